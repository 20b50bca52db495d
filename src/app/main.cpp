#include "app/font_warmup.h"
#include "app/module_output.h"
#include "app/orvella_app.h"
#include "app/tag_module.h"
#include "app/usage.h"
#include "model/freed_memory.h"

#include <QDBusConnection>

#include <cstdio>

int main(int argc, char **argv)
{
    // Before any other thread allocates: see limitAllocatorArenas.
    limitAllocatorArenas();
    QByteArrayList given;
    for (int i = 1; i < argc; ++i)
        given.append(QByteArray(argv[i]));
    // Asking for the usage or the version starts nothing: no window, no bus, no running player told.
    const Usage::Reading reading = Usage::read(given);
    if (reading.request != Usage::Request::Run) {
        const QByteArray text =
            (reading.request == Usage::Request::Help ? Usage::helpText() : Usage::versionText())
                .toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The window's first frame draws text: fontconfig reads its configuration meanwhile, beside Qt.
    const FontWarmup fonts;
    // Files on the command line will be opened as soon as the window shows: the output's and the
    // tag reader's modules load now, as linked libraries would, and GStreamer starts beside the
    // window rather than after it. Without any, none is loaded until the first file is opened.
    if (!reading.files.isEmpty()) {
        ModuleOutputFactory::startInBackground();
        TagModule::load();
    }
    OrvellaApp app(argc, argv, [] { return std::make_unique<ModuleOutputFactory>(); });
    // The arguments as the system passed them: a file name need not be valid UTF-8, and decoded
    // it could not be told apart from another.
    return app.run(reading.files, OrvellaApp::connectSessionBus());
}

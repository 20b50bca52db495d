#include "app/font_warmup.h"
#include "app/module_output.h"
#include "app/orvella_app.h"
#include "app/tag_module.h"
#include "app/usage.h"

#include <QDBusConnection>

#include <cstdio>
#include <malloc.h>

int main(int argc, char **argv)
{
    // glibc gives every thread that allocates an arena of its own (up to eight per core): the
    // threads that read a library's files and GStreamer's streaming threads would each keep one,
    // mostly empty, for the rest of the run. Two are plenty for a music player.
    mallopt(M_ARENA_MAX, 2);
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

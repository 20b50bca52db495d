#include "gst_audio_output.h"
#include "orvella_app.h"

#include <QDBusConnection>

int main(int argc, char **argv)
{
    OrvellaApp app(argc, argv, [] { return std::make_unique<GstAudioOutputFactory>(); });
    return app.run(QCoreApplication::arguments().mid(1), QDBusConnection::sessionBus());
}

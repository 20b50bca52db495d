#include "gst_audio_output.h"
#include "orvella_app.h"

#include <QDBusConnection>

#include <malloc.h>

int main(int argc, char **argv)
{
    // glibc gives every thread that allocates an arena of its own (up to eight per core): the
    // threads that read a library's files and GStreamer's streaming threads would each keep one,
    // mostly empty, for the rest of the run. Two are plenty for a music player.
    mallopt(M_ARENA_MAX, 2);
    OrvellaApp app(argc, argv, [] { return std::make_unique<GstAudioOutputFactory>(); });
    return app.run(QCoreApplication::arguments().mid(1), QDBusConnection::sessionBus());
}

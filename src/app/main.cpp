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
    // Files on the command line will be opened as soon as the window shows: GStreamer starts now,
    // beside the window rather than after it. Without any, it waits for the first file opened.
    if (argc > 1)
        GstAudioOutputFactory::startInBackground();
    OrvellaApp app(argc, argv, [] { return std::make_unique<GstAudioOutputFactory>(); });
    // The arguments as the system passed them: a file name need not be valid UTF-8, and decoded
    // it could not be told apart from another.
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return app.run(arguments, QDBusConnection::sessionBus());
}

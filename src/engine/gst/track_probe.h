#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class PipelineReaper;

// What opening one file with its decoder alone tells: whether it plays, its length, and how the
// sound stream is to read it. Never touches the sound server: the probe prerolls the file into a
// sink that throws the sound away.
struct TrackProbe
{
    QByteArray uri;   // what the stream's playbin is given
    QString path;     // the local file, when it is one
    bool fed = false; // read past refused tags at its front (GstFileFeed), not through `uri`
    double duration = 0;
    QString error; // empty when the file opens

    // Opens `url` on the calling thread and gives the answer as soon as GStreamer has given it: a
    // refused file fails in the time GStreamer took to refuse it, a file GStreamer stays silent
    // on after a few seconds. The pipeline goes to `reaper` to be shut down.
    static TrackProbe open(const QUrl &url, PipelineReaper &reaper);

    // How many probe pipelines this process has built.
    static int pipelinesBuilt();
};

#pragma once

#include <QLoggingCategory>
#include <QString>

// The output's own messages: what the bus handlers drop, how the stream is built and torn down.
// Silent by default; QT_LOGGING_RULES="orvella.output.debug=true" shows them.
Q_DECLARE_LOGGING_CATEGORY(lcOutput)

namespace GstStartup {

// Starts GStreamer once per process, on whichever thread asks first; later askers wait for it.
// Empty when it started, else why not.
QString start();

// Starts GStreamer on a thread of its own and returns at once; the process waits for that thread on
// its way out.
void startInBackground();

// How many decoding pipelines this process has built.
int pipelinesBuilt();
void countPipeline();

} // namespace GstStartup

#pragma once

#include <QLoggingCategory>
#include <QString>

// What the GStreamer output says of its work: silent by default, turned on with
// QT_LOGGING_RULES="orvella.output.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcOutput)

namespace gstStart {

// Starts GStreamer once per process, on whichever thread asks first; later askers wait for it.
// Empty when it started, else why not.
QString startGStreamer();

// Starts GStreamer on a thread of its own and returns at once; the process waits for that thread
// on its way out.
void startInBackground();

// The output's readable texts, in the context the translations know them by.
QString tr(const char *text);

QString fromUtf8(const char *text);

} // namespace gstStart

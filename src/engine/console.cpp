#include "engine/console.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::mutex &sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

ConsoleSink &currentSink()
{
    static ConsoleSink sink;
    return sink;
}

void writeToStandardOutput(const QString &text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

void writeConsoleLine(const QString &text)
{
    // Held while the sink runs: a sink being replaced is never called after setConsoleSink returns.
    std::lock_guard lock(sinkMutex());
    if (currentSink())
        currentSink()(text);
    else
        writeToStandardOutput(text);
}

ConsoleSink setConsoleSink(ConsoleSink sink)
{
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

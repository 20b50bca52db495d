#include "model/time_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

QString formattedTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");
    // 2^63 seconds and more do not fit a signed 64-bit count: show the largest count instead of
    // overflowing.
    constexpr double limit = 9223372036854775807.0;
    const std::int64_t whole = seconds >= limit ? INT64_MAX : static_cast<std::int64_t>(std::floor(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
    return QString::fromLatin1(text);
}

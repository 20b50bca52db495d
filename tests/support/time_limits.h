#pragma once

#include <QtGlobal>

// A limit that only tells a hang from a slow machine, stretched where the build itself is slow:
// ORVELLA_TEST_SLOWDOWN (the sanitizer preset sets it; address checking with full stacks on every
// allocation makes tag reading and decoding many times slower) multiplies it.
inline int hangLimitMs(int ms)
{
    bool ok = false;
    const int factor = qEnvironmentVariableIntValue("ORVELLA_TEST_SLOWDOWN", &ok);
    return ok && factor > 1 ? ms * factor : ms;
}

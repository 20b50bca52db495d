#pragma once

#include <cmath>

// The power of one frequency in a run of samples (Goertzel's filter): what the recorders use to tell
// which tone they heard.
template<typename Samples> double tonePower(const Samples &samples, double frequency, double sampleRate)
{
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
    double s1 = 0, s2 = 0;
    for (const auto x : samples) {
        const double s0 = double(x) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

#pragma once

#include <QString>

// Seconds as "m:ss": minutes without leading zeros and without an hours field, two-digit seconds,
// the fraction dropped. Anything negative, infinite or not a number reads "0:00".
QString formattedTime(double seconds);

/*
 * Runs FcInit beside the constructing thread, which waits only at destruction.
 */
#include "app/font_warmup.h"

#include <fontconfig/fontconfig.h>

FontWarmup::FontWarmup() : m_reader([] { FcInit(); })
{
}

FontWarmup::~FontWarmup()
{
    // A std::thread destroyed while still joinable ends the program.
    m_reader.join();
}

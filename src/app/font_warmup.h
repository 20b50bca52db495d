#pragma once

#include <thread>

// Reads the desktop's font configuration (fontconfig's files and caches) on a thread of its own
// from the first moment of the run, while Qt connects to the display: the window's first frame
// draws text, and on the main thread that reading came on top of everything else before it.
// What it reads is fontconfig's one configuration of the process, which Qt then finds loaded.
// Joins the thread when destroyed.
class FontWarmup
{
public:
    FontWarmup();
    ~FontWarmup();
    FontWarmup(const FontWarmup &) = delete;
    FontWarmup &operator=(const FontWarmup &) = delete;

private:
    std::thread m_reader;
};

#pragma once

#include "engine/gst_handles.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// Ends pipelines away from the thread that lets them go: shutting one down waits for its streaming
// threads, and a thread stuck in a demuxer, or a sink waiting on a stalled sound server, can take
// minutes. One thread for the whole run works through them in order.
//
// Threads: add() from any thread; the worker alone touches the pipelines it was given.
class GstTeardown
{
public:
    GstTeardown();
    // Waits a bounded time for the shutdowns under way; a pipeline stuck for longer is left to the
    // end of the process, with the worker.
    ~GstTeardown();
    GstTeardown(const GstTeardown &) = delete;
    GstTeardown &operator=(const GstTeardown &) = delete;

    // Sets `pipeline` to NULL and lets go of it. Its bus handler is taken away first, so that nothing
    // it posts while it stops reaches its former owner.
    void add(GstElementPtr pipeline);
    // Whether every pipeline handed over has gone, within `limit`.
    bool waitIdle(std::chrono::milliseconds limit);

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<GstElementPtr> queue; // guarded by mutex
        int busy = 0;                    // guarded by mutex: pipelines being ended
        bool quit = false;               // guarded by mutex
    };
    static void run(const std::shared_ptr<Shared> &shared);

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_thread;
};

#pragma once

#include "engine/gst_handles.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Shuts pipelines down on one thread of its own, one after another, away from the thread that let
// them go: a shutdown waits for the pipeline's streaming threads, and one stuck in a demuxer can
// take minutes. Thread-safe.
class PipelineReaper
{
public:
    PipelineReaper();
    // Waits a bounded time for the shutdowns still queued; a pipeline stuck for longer is left to
    // the end of the process.
    ~PipelineReaper();
    PipelineReaper(const PipelineReaper &) = delete;
    PipelineReaper &operator=(const PipelineReaper &) = delete;

    // Returns at once; the pipeline is set to NULL and released on the reaper's thread.
    void add(GstElementPtr pipeline, GstBusPtr bus);

    // Whether every pipeline handed over so far is gone, waiting at most `limit`.
    bool waitIdle(std::chrono::milliseconds limit);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

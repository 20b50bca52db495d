#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Ends pipelines away from the threads that let them go: shutting one down waits for its streaming
// threads, and a thread stuck in a demuxer can take minutes. One thread of its own takes the jobs
// in turn; it is started with the first job and stopped with the reaper.
class PipelineReaper
{
public:
    PipelineReaper();
    // Waits a few seconds at most for the jobs under way; a pipeline stuck for longer is left to
    // the end of the process, with the reaper's thread.
    ~PipelineReaper();
    PipelineReaper(const PipelineReaper &) = delete;
    PipelineReaper &operator=(const PipelineReaper &) = delete;

    // Runs `job` on the reaper's thread, after the jobs before it. Returns at once.
    void add(std::function<void()> job);

    // Waits a bounded time for every job given so far to end. False when some are still running.
    bool waitIdle(std::chrono::milliseconds limit);

private:
    // Shared with the thread, which may outlive the reaper when a job never ends.
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs; // guarded by `mutex`
        bool running = false;                   // a job is running; guarded by `mutex`
        bool stopping = false;                  // guarded by `mutex`
    };
    static void run(const std::shared_ptr<Queue> &queue);

    std::shared_ptr<Queue> m_queue;
    std::thread m_thread; // the reaper's own: started, joined and (if stuck) let go only here
};

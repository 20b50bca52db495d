#include "engine/gst/pipeline_reaper.h"

#include <gst/gst.h>

#include <utility>

// What the reaper's thread shares with its owner; the thread keeps it alive if it outlives the
// owner (a pipeline stuck in its shutdown at the end of the process).
struct PipelineReaper::Shared
{
    struct Entry
    {
        GstElementPtr pipeline;
        GstBusPtr bus;
    };
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by `mutex`.
    std::deque<Entry> queue;
    bool busy = false;
    bool quitting = false;
};

PipelineReaper::PipelineReaper() : m_shared(std::make_shared<Shared>())
{
    m_thread = std::thread([shared = m_shared] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->quitting || !shared->queue.empty(); });
            if (shared->queue.empty())
                return;
            Shared::Entry entry = std::move(shared->queue.front());
            shared->queue.pop_front();
            shared->busy = true;
            lock.unlock();
            gst_element_set_state(entry.pipeline.get(), GST_STATE_NULL);
            if (entry.bus)
                gst_bus_set_sync_handler(entry.bus.get(), nullptr, nullptr, nullptr);
            entry = {};
            lock.lock();
            shared->busy = false;
            shared->changed.notify_all();
        }
    });
}

PipelineReaper::~PipelineReaper()
{
    const bool idle = waitIdle(std::chrono::seconds(3));
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->quitting = true;
        m_shared->changed.notify_all();
    }
    if (idle)
        m_thread.join();
    else
        m_thread.detach(); // stuck in a shutdown: left to the end of the process
}

void PipelineReaper::add(GstElementPtr pipeline, GstBusPtr bus)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->queue.push_back({std::move(pipeline), std::move(bus)});
    m_shared->changed.notify_all();
}

bool PipelineReaper::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, limit,
                                      [this] { return m_shared->queue.empty() && !m_shared->busy; });
}

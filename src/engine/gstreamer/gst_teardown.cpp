/*
 * Shuts pipelines down on one worker thread, fed through a mutex-guarded queue in a `Shared`
 * block. The worker holds its own reference to that block, so it can outlive this object when the
 * destructor detaches it. One condition variable serves both directions: it wakes the worker for
 * new work or quitting, and waitIdle() when a pipeline has gone.
 */
#include "engine/gstreamer/gst_teardown.h"

#include "engine/gstreamer/gst_startup.h"

GstTeardown::GstTeardown() : m_thread([shared = m_shared] { run(shared); })
{
}

GstTeardown::~GstTeardown()
{
    const bool idle = waitIdle(std::chrono::seconds(3));
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->quit = true;
    }
    m_shared->changed.notify_all();
    if (idle) {
        m_thread.join();
    } else {
        // A pipeline that never stops would keep the process from ending; the worker owns what it
        // still holds and goes with the process.
        qCWarning(lcOutput) << "a pipeline did not stop in time; left to the end of the process";
        m_thread.detach();
    }
}

void GstTeardown::add(GstElementPtr pipeline)
{
    if (!pipeline)
        return;
    if (GstBusPtr bus{gst_element_get_bus(pipeline.get())})
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(std::move(pipeline));
    }
    m_shared->changed.notify_all();
}

bool GstTeardown::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, limit,
                                      [this] { return m_shared->queue.empty() && m_shared->busy == 0; });
}

void GstTeardown::run(const std::shared_ptr<Shared> &shared)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->quit || !shared->queue.empty(); });
        // `quit` alone does not end the loop: what is still queued is worked off first.
        if (shared->queue.empty())
            return;
        GstElementPtr pipeline = std::move(shared->queue.front());
        shared->queue.pop_front();
        // Raised under the same lock as the pop, so waitIdle() cannot find the queue empty and
        // `busy` at 0 while this pipeline is still stopping.
        ++shared->busy;
        lock.unlock();
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        pipeline.reset();
        lock.lock();
        --shared->busy;
        shared->changed.notify_all();
    }
}

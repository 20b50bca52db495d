#include "engine/gst/pipeline_reaper.h"

PipelineReaper::PipelineReaper() : m_queue(std::make_shared<Queue>())
{
}

PipelineReaper::~PipelineReaper()
{
    const bool idle = waitIdle(std::chrono::seconds(3));
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->stopping = true;
        m_queue->changed.notify_all();
    }
    if (!m_thread.joinable())
        return;
    if (idle)
        m_thread.join();
    else
        m_thread.detach(); // a stuck shutdown: the thread ends with the process
}

void PipelineReaper::add(std::function<void()> job)
{
    std::lock_guard lock(m_queue->mutex);
    m_queue->jobs.push_back(std::move(job));
    m_queue->changed.notify_all();
    if (!m_thread.joinable())
        m_thread = std::thread([queue = m_queue] { run(queue); });
}

bool PipelineReaper::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_queue->mutex);
    return m_queue->changed.wait_for(lock, limit,
                                     [this] { return m_queue->jobs.empty() && !m_queue->running; });
}

void PipelineReaper::run(const std::shared_ptr<Queue> &queue)
{
    std::unique_lock lock(queue->mutex);
    for (;;) {
        queue->changed.wait(lock, [&] { return !queue->jobs.empty() || queue->stopping; });
        if (queue->jobs.empty())
            return;
        std::function<void()> job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        queue->running = true;
        lock.unlock();
        job();
        job = nullptr; // what the job held goes here too, off the lock
        lock.lock();
        queue->running = false;
        queue->changed.notify_all();
    }
}

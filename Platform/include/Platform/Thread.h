// Named threads with a requested priority that is tried and may fall back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <Platform/Event.h>

namespace Platform
{

enum EThreadPriority
{
    THREAD_PRIORITY_IDLE = -15,
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
    THREAD_PRIORITY_ABOVE_NORMAL = 1,
    THREAD_PRIORITY_HIGHEST = 2,
    THREAD_PRIORITY_TIME_CRITICAL = 15,
};

// One worker thread. The owner stops it through an event of its own and joins it before
// freeing what it uses; the destructor joins as a last resort, it never detaches.
class CThread
{
public:
    CThread() = default;
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread. The name is cut to Linux's 15 characters. A priority that cannot
    // be had (real-time priority for an unprivileged user) falls back to normal silently.
    bool Start(const std::string& name, std::function<void()> body,
               EThreadPriority priority = THREAD_PRIORITY_NORMAL);

    // Waits for the thread to end, at most timeoutMs. True when it has ended and was joined
    // (or never ran). On time-out the thread is still running and still owned.
    bool Join(uint32_t timeoutMs = INFINITE_WAIT);

    bool IsRunning() const;
    bool IsStarted() const { return m_thread.joinable(); }
    // Signalled (manual reset) when the body has returned.
    const HEvent& FinishedEvent() const { return m_finished; }
    // The priority that the thread really got.
    EThreadPriority ActualPriority() const { return m_actualPriority; }
    // Changes the priority of the running thread, with the same fall-back as Start; returns
    // the priority it really got (normal when the thread does not run).
    EThreadPriority SetPriority(EThreadPriority priority);
    bool IsCurrentThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

private:
    std::thread m_thread;
    HEvent m_finished;
    EThreadPriority m_actualPriority = THREAD_PRIORITY_NORMAL;
};

// Names the calling thread (cut to 15 characters).
void SetCurrentThreadName(const std::string& name);
std::string GetCurrentThreadName();

} // namespace Platform

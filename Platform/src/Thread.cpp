#include <Platform/Thread.h>

#include <pthread.h>
#include <sched.h>

namespace Platform
{

namespace
{

// Linux names threads with at most 15 characters.
std::string CutName(const std::string& name)
{
    return name.substr(0, 15);
}

// Real-time scheduling for the higher priorities; an unprivileged user is refused and the
// thread keeps normal scheduling.
EThreadPriority ApplyPriority(EThreadPriority priority, pthread_t thread = pthread_self())
{
    if (priority <= THREAD_PRIORITY_NORMAL)
    {
        // Back to normal scheduling, for a thread that had real-time priority before.
        sched_param normal{};
        pthread_setschedparam(thread, SCHED_OTHER, &normal);
        return THREAD_PRIORITY_NORMAL;
    }
    sched_param param{};
    const int maxPriority = sched_get_priority_max(SCHED_FIFO);
    const int minPriority = sched_get_priority_min(SCHED_FIFO);
    param.sched_priority = priority == THREAD_PRIORITY_TIME_CRITICAL ? maxPriority : minPriority + priority;
    if (param.sched_priority > maxPriority)
        param.sched_priority = maxPriority;
    if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0)
        return priority;
    return THREAD_PRIORITY_NORMAL;
}

} // namespace

CThread::~CThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool CThread::Start(const std::string& name, std::function<void()> body, EThreadPriority priority)
{
    if (m_thread.joinable())
        return false;
    m_finished = CreateEvent(true, false);
    HEvent finished = m_finished;
    // The priority is applied by the thread itself, before its body runs.
    HEvent started = CreateEvent(true, false);
    // The body waits until the handle is stored, so that it may join or test itself.
    HEvent go = CreateEvent(true, false);
    EThreadPriority* actual = &m_actualPriority;
    try
    {
        m_thread = std::thread(
            [name = CutName(name), body = std::move(body), finished, started, go, priority, actual]() mutable
            {
                pthread_setname_np(pthread_self(), name.c_str());
                *actual = ApplyPriority(priority);
                started->Set();
                WaitForSingleObject(go, INFINITE_WAIT);
                body();
                finished->Set();
            });
    }
    catch (...)
    {
        return false;
    }
    WaitForSingleObject(started, INFINITE_WAIT);
    go->Set();
    return true;
}

EThreadPriority CThread::SetPriority(EThreadPriority priority)
{
    if (!IsRunning())
        return THREAD_PRIORITY_NORMAL;
    m_actualPriority = ApplyPriority(priority, m_thread.native_handle());
    return m_actualPriority;
}

bool CThread::Join(uint32_t timeoutMs)
{
    if (!m_thread.joinable())
        return true;
    if (m_thread.get_id() == std::this_thread::get_id())
        return false;
    if (WaitForSingleObject(m_finished, timeoutMs) != WAIT_OBJECT_0)
        return false;
    m_thread.join();
    return true;
}

bool CThread::IsRunning() const
{
    return m_thread.joinable() && m_finished && !m_finished->IsSet();
}

void SetCurrentThreadName(const std::string& name)
{
    pthread_setname_np(pthread_self(), CutName(name).c_str());
}

std::string GetCurrentThreadName()
{
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return buffer;
}

} // namespace Platform

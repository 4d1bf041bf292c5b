/*
 * Builds events on Linux eventfd descriptors so that waits can use poll(). Each CEvent keeps a
 * boolean under its mutex and mirrors it in the descriptor's counter; Set and Reset change both
 * together. TryAcquire is the step that claims a signal, clearing an auto-reset event.
 * WaitForMultipleObjects polls all descriptors and then claims the lowest-index object that is
 * still signalled, polling again when another waiter took it first.
 */
#include <Platform/Event.h>

#include <Platform/Clock.h>

#include <cerrno>
#include <poll.h>
#include <span>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace Platform
{

namespace
{

// Reads the counter back to 0. With EFD_NONBLOCK, a counter already at 0 gives EAGAIN and the loop
// ends; it repeats only on EINTR.
void DrainFd(int fd)
{
    uint64_t value = 0;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR)
    {
    }
}

// Adds 1 to the counter, which makes the descriptor readable to poll.
void PokeFd(int fd)
{
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR)
    {
    }
}

// Remaining time of a wait that started at 'start'; INFINITE_WAIT stays infinite.
int RemainingPollMs(uint32_t timeoutMs, uint64_t start)
{
    // -1 is poll's infinite time-out. With 100 ms and 30 ms elapsed, the result is 70.
    if (timeoutMs == INFINITE_WAIT)
        return -1;
    const uint64_t elapsed = GetTickCount64() - start;
    if (elapsed >= timeoutMs)
        return 0;
    return static_cast<int>(timeoutMs - elapsed);
}

} // namespace

CEvent::CEvent(bool manualReset, bool initialState) : m_bManual(manualReset)
{
    // Non-blocking, so draining a counter that is already 0 cannot hang; CLOEXEC keeps the
    // descriptor out of child programs.
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd < 0)
        throw std::runtime_error("eventfd failed");
    if (initialState)
        Set();
}

CEvent::~CEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The descriptor's counter is kept at 0 or 1 so that it mirrors the boolean state.
void CEvent::Set()
{
    std::lock_guard lock(m_lock);
    if (!m_bSignalled)
    {
        m_bSignalled = true;
        PokeFd(m_fd);
    }
}

void CEvent::Reset()
{
    std::lock_guard lock(m_lock);
    if (m_bSignalled)
    {
        m_bSignalled = false;
        DrainFd(m_fd);
    }
}

bool CEvent::IsSet() const
{
    std::lock_guard lock(m_lock);
    return m_bSignalled;
}

bool CEvent::TryAcquire()
{
    std::lock_guard lock(m_lock);
    if (!m_bSignalled)
        return false;
    // A manual-reset event stays signalled and lets every waiter through; an auto-reset event is
    // used up by the first one that acquires it.
    if (!m_bManual)
    {
        m_bSignalled = false;
        DrainFd(m_fd);
    }
    return true;
}

HEvent CreateEvent(bool manualReset, bool initialState)
{
    return std::make_shared<CEvent>(manualReset, initialState);
}

uint32_t WaitForSingleObject(CWaitable& object, uint32_t timeoutMs)
{
    CWaitable* list[1] = {&object};
    return WaitForMultipleObjects(std::span<CWaitable* const>(list, 1), timeoutMs);
}

uint32_t WaitForMultipleObjects(std::span<CWaitable* const> objects, uint32_t timeoutMs)
{
    // An empty list fails at once rather than sleeping out the time-out.
    if (objects.empty())
        return WAIT_FAILED;
    // Most waits are on a handful of objects: those need no allocation.
    constexpr size_t kInline = 8;
    pollfd inlineFds[kInline];
    std::vector<pollfd> moreFds;
    // Size 0 when the list is too long; the vector then takes the span's place.
    std::span<pollfd> fds(inlineFds, objects.size() <= kInline ? objects.size() : 0);
    if (objects.size() > kInline)
    {
        moreFds.resize(objects.size());
        fds = moreFds;
    }
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // A null object fails the whole wait before anything is polled.
        if (objects[i] == nullptr)
            return WAIT_FAILED;
        fds[i] = pollfd{objects[i]->WaitFd(), POLLIN, 0};
    }
    const uint64_t start = GetTickCount64();
    for (;;)
    {
        // poll reports every object ready when it returns, so the lowest signalled index wins
        // below even when a higher one became ready earlier.
        for (auto& f : fds)
            f.revents = 0;
        // The time-out is recomputed on every pass, so retries after EINTR or a lost race do not
        // stretch the total wait.
        const int rc = ::poll(fds.data(), fds.size(), RemainingPollMs(timeoutMs, start));
        if (rc < 0)
        {
            if (errno == EINTR)
                continue;
            return WAIT_FAILED;
        }
        if (rc > 0)
        {
            for (size_t i = 0; i < fds.size(); ++i)
            {
                // Hang-up and error count as ready, and the object's TryAcquire decides.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && objects[i]->TryAcquire())
                    return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
                // A descriptor that is not open fails the wait.
                if (fds[i].revents & POLLNVAL)
                    return WAIT_FAILED;
            }
        }
        // Another waiter took the signal first, or nothing was ready in time.
        if (RemainingPollMs(timeoutMs, start) == 0)
            return WAIT_TIMEOUT;
    }
}

// Turns the shared handles into raw pointers; the caller's handles keep the events alive during
// the wait.
uint32_t WaitForMultipleObjects(std::span<const HEvent> events, uint32_t timeoutMs)
{
    constexpr size_t kInline = 8;
    CWaitable* inlineList[kInline];
    std::vector<CWaitable*> moreList;
    std::span<CWaitable*> list(inlineList, events.size() <= kInline ? events.size() : 0);
    if (events.size() > kInline)
    {
        moreList.resize(events.size());
        list = moreList;
    }
    for (size_t i = 0; i < events.size(); ++i)
    {
        if (!events[i])
            return WAIT_FAILED;
        list[i] = events[i].get();
    }
    return WaitForMultipleObjects(std::span<CWaitable* const>(list.data(), list.size()), timeoutMs);
}

} // namespace Platform

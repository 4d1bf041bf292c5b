/*
 * A recursive mutex built on an internal lock and condition variable: Lock lets the owning thread
 * re-enter by counting depth, and otherwise waits, forever or up to a timeout, for depth zero;
 * Unlock ignores callers that are not the owner.
 */
#include <Platform/Mutex.h>

#include <Platform/Event.h>

#include <chrono>

namespace Platform
{

bool CMutex::Lock(uint32_t timeoutMs)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(m_state);
    if (m_depth > 0 && m_owner == self)
    {
        ++m_depth;
        return true;
    }
    const auto isFree = [this] { return m_depth == 0; };
    if (timeoutMs == INFINITE_WAIT)
        m_free.wait(lock, isFree);
    else if (!m_free.wait_for(lock, std::chrono::milliseconds(timeoutMs), isFree))
        return false;
    m_owner = self;
    m_depth = 1;
    return true;
}

void CMutex::Unlock()
{
    std::lock_guard lock(m_state);
    if (m_depth == 0 || m_owner != std::this_thread::get_id())
        return;
    if (--m_depth == 0)
    {
        m_owner = std::thread::id();
        m_free.notify_one();
    }
}

} // namespace Platform

#include <Platform/Mutex.h>

#include <Platform/Event.h>

#include <chrono>

namespace Platform
{

bool CMutex::Lock(uint32_t timeoutMs)
{
    if (timeoutMs == INFINITE_WAIT)
    {
        m_mutex.lock();
        return true;
    }
    if (timeoutMs == 0)
        return m_mutex.try_lock();
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

} // namespace Platform

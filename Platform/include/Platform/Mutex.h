// Owner-recursive mutexes with timed waits, and critical sections.
#pragma once

#include <cstdint>
#include <mutex>

namespace Platform
{

// A mutex that its owner may take again; waits are bounded in milliseconds.
class CMutex
{
public:
    // True when taken; false on time-out. INFINITE_WAIT waits for ever.
    bool Lock(uint32_t timeoutMs);
    void Unlock() { m_mutex.unlock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_timed_mutex m_mutex;
};

// A critical section: a plain recursive mutex without time-outs.
class CCriticalSection
{
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Takes a CMutex for a scope with a bounded wait; check Locked() before touching what it guards.
class CTimedLock
{
public:
    CTimedLock(CMutex& mutex, uint32_t timeoutMs) : m_mutex(mutex), m_bLocked(mutex.Lock(timeoutMs)) {}
    ~CTimedLock()
    {
        if (m_bLocked)
            m_mutex.Unlock();
    }
    CTimedLock(const CTimedLock&) = delete;
    CTimedLock& operator=(const CTimedLock&) = delete;
    bool Locked() const { return m_bLocked; }

private:
    CMutex& m_mutex;
    bool m_bLocked;
};

} // namespace Platform

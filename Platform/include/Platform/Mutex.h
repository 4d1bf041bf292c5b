// Owner-recursive mutexes with timed waits, and critical sections.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Platform
{

// A mutex that its owner may take again; waits are bounded in milliseconds.
// Built from a plain mutex and a condition variable (owner and depth) rather than
// std::recursive_timed_mutex, whose timed lock the thread sanitizer cannot follow.
class CMutex
{
public:
    // True when taken; false on time-out. INFINITE_WAIT waits for ever.
    bool Lock(uint32_t timeoutMs);
    // Releases one level; a thread that does not own the mutex releases nothing.
    void Unlock();
    // For std::lock_guard / std::unique_lock.
    void lock() { Lock(0xFFFFFFFFu); }
    void unlock() { Unlock(); }
    bool try_lock() { return Lock(0); }

private:
    std::mutex m_state;
    std::condition_variable m_free;
    std::thread::id m_owner;
    uint32_t m_depth = 0;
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

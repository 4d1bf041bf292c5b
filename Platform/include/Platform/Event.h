// Events, waits and wait-any, built on eventfd so that one poll() can wait on events,
// sockets and serial lines together, and Qt can watch an event with a QSocketNotifier.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace Platform
{

// Time-outs are milliseconds; 0 polls, INFINITE_WAIT waits for ever.
inline constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

// Results of the waits: the index of the signalled object, or one of these.
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Something a wait can wait for: readable descriptor plus an acquire step that
// decides whether the readiness really belongs to this waiter (an auto-reset event
// is consumed by exactly one waiter).
class CWaitable
{
public:
    virtual ~CWaitable() = default;
    virtual int WaitFd() const = 0;
    // Called after poll() saw the descriptor readable; true when the wait is satisfied.
    virtual bool TryAcquire() = 0;
};

// An event with Win32 semantics: auto-reset (released to one waiter, then clear) or
// manual-reset (stays set until Reset), with an initial state.
class CEvent final : public CWaitable
{
public:
    CEvent(bool manualReset, bool initialState);
    ~CEvent() override;
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // True when signalled; does not consume an auto-reset signal.
    bool IsSet() const;
    bool IsManualReset() const { return m_bManual; }

    int WaitFd() const override { return m_fd; }
    bool TryAcquire() override;

private:
    int m_fd = -1;
    bool m_bManual;
    mutable std::mutex m_lock;
    bool m_bSignalled = false;
};

// Events are shared: an event outlives every waiter that holds it.
using HEvent = std::shared_ptr<CEvent>;
HEvent CreateEvent(bool manualReset, bool initialState);

// A plain descriptor as a waitable (socket, serial line, pipe): satisfied when readable.
class CFdWaitable final : public CWaitable
{
public:
    explicit CFdWaitable(int fd) : m_fd(fd) {}
    int WaitFd() const override { return m_fd; }
    bool TryAcquire() override { return true; }

private:
    int m_fd;
};

uint32_t WaitForSingleObject(CWaitable& object, uint32_t timeoutMs);
inline uint32_t WaitForSingleObject(const HEvent& event, uint32_t timeoutMs)
{
    return event ? WaitForSingleObject(*event, timeoutMs) : WAIT_FAILED;
}

// Waits until any object is signalled; when several are, the lowest index wins.
// Returns WAIT_OBJECT_0 + index, WAIT_TIMEOUT, or WAIT_FAILED (empty list, null entry).
uint32_t WaitForMultipleObjects(std::span<CWaitable* const> objects, uint32_t timeoutMs);
uint32_t WaitForMultipleObjects(std::span<const HEvent> events, uint32_t timeoutMs);

} // namespace Platform

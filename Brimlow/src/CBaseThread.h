// A worker thread that repeats one unit of work until it is asked to stop or its work says so.
#pragma once

#include <Platform/Thread.h>

#include <atomic>
#include <cstdint>
#include <string>

class CBaseThread
{
public:
    enum EStopResult
    {
        STOP_SIGNALLED,    // the thread ended after being asked
        STOP_TIMED_OUT,    // the thread did not end in time; it is still owned and not joined
        STOP_QUIT_ALREADY, // the thread was not running (never started, or ended by itself)
    };

    explicit CBaseThread(const char* name);
    // Derived classes stop the thread in their own destructor, while SignalStop still works.
    virtual ~CBaseThread() = default;
    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    // Asks the thread to stop: wakes whatever its work waits on.
    virtual void SignalStop() = 0;
    // One unit of work; false ends the thread.
    virtual bool ProcessOne() = 0;
    // Run first and last on the new thread.
    virtual void OnThreadStart();
    virtual void OnThreadExit() {}

    bool IsRunning() const { return m_bRunning.load(); }
    // True while a thread exists that was not joined yet (running, or not ended in time).
    bool HasThread() const { return m_thread.IsStarted(); }
    uint32_t GetThreadId() const { return m_nThreadId.load(); }
    const std::string& GetName() const { return m_sName; }

protected:
    bool StartThread();
    // Asks the thread to stop and joins it, waiting at most timeoutMs; writes the outcome to
    // the debugger output.
    EStopResult StopThread(uint32_t timeoutMs);

private:
    void ThreadProc();
    void WriteStopText(const char* outcome) const;

    std::string m_sName;
    std::atomic<uint32_t> m_nThreadId{0};
    std::atomic<bool> m_bRunning{false};
    Platform::CThread m_thread;
};

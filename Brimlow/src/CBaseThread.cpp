/*
 * Runs a named worker loop on its own thread. StartThread sets the running flag and starts the
 * thread on ThreadProc, which records the thread id, applies the name and calls ProcessOne until
 * it returns false or the flag is cleared, then calls OnThreadExit. StopThread clears the flag,
 * calls SignalStop so that a waiting ProcessOne can return, then joins with a timeout and writes
 * one of three outcomes to the debug output.
 */
#include "CBaseThread.h"

#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <unistd.h>

CBaseThread::CBaseThread(const char* name) : m_sName(name != nullptr ? name : "") {}

void CBaseThread::OnThreadStart()
{
    if (!m_sName.empty())
        Platform::SetCurrentThreadName(m_sName);
}

bool CBaseThread::StartThread()
{
    if (m_thread.IsStarted())
        return false;
    // The flag is set before the thread starts, so that the loop does not end at once; if the
    // start fails, it is cleared again.
    m_bRunning = true;
    if (!m_thread.Start(m_sName, [this] { ThreadProc(); }))
    {
        m_bRunning = false;
        return false;
    }
    return true;
}

void CBaseThread::ThreadProc()
{
    m_nThreadId = static_cast<uint32_t>(gettid());
    OnThreadStart();
    // Trace only: the program's own output stays clean unless tracing is asked for.
    Platform::OutputDebugString(
        Platform::StrFormat("Thread ID=0x%04X   %s\n", GetThreadId(), m_sName.c_str()));
    while (m_bRunning)
    {
        if (!ProcessOne())
            m_bRunning = false;
    }
    OnThreadExit();
}

CBaseThread::EStopResult CBaseThread::StopThread(uint32_t timeoutMs)
{
    // The exchange lets only the caller that actually clears the flag call SignalStop; a second
    // StopThread goes on to the plain join below.
    if (m_thread.IsStarted() && m_bRunning.exchange(false))
    {
        SignalStop();
        if (m_thread.Join(timeoutMs))
        {
            WriteStopText("that the thread WAS signalled OK... :)\n");
            return STOP_SIGNALLED;
        }
        WriteStopText("that the thread was NOT signalled, we timed out... :(\n");
        return STOP_TIMED_OUT;
    }
    // Ended by itself, or asked before and not ended in time: it still has to be joined.
    if (m_thread.IsStarted() && !m_thread.Join(timeoutMs))
    {
        WriteStopText("that the thread was NOT signalled, we timed out... :(\n");
        return STOP_TIMED_OUT;
    }
    WriteStopText("that the thread has QUIT already so we are OK... :)\n");
    return STOP_QUIT_ALREADY;
}

void CBaseThread::WriteStopText(const char* outcome) const
{
    Platform::OutputDebugString(
        Platform::StrFormat("The thread 0x%X (%s) has output %s", GetThreadId(), m_sName.c_str(), outcome));
}

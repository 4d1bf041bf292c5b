/*
 * Runs the boot-loader dialogue that restores a controller's factory defaults over a link, and
 * publishes its progress as a status. DoReset breaks into the boot loader with eReset and answers
 * each prompt line taken from the link's unsolicited queue. It waits on the stop event and the
 * link's unsolicited event together, and Stop, called from another thread, ends that wait as a
 * failure. m_oStatusLock guards the status and its text, so GetStatus can be polled while DoReset
 * runs. Copies share the link, but each gets its own stop event.
 */
#include <Quorlan/CResetFlashMemory.h>

#include "BootLoaderLink.h"

#include <Platform/Clock.h>
#include <Vantrel/CVantrel.h>

#include <algorithm>
#include <array>

namespace
{
// Passed to eReset both to enter the boot loader and after a restore.
constexpr uint32_t kResetFlags = 10;
const char* const kFailedText = "Restore Factory Defaults failed to complete";
} // namespace

CResetFlashMemory::CResetFlashMemory(CVantrel* link)
    : m_pLink(link), m_hStop(Platform::CreateEvent(true, false))
{
    m_oErrorLog.SetModuleName("Quorlan");
    m_oErrorLog.SetClassName("CResetFlashMemory");
}

CResetFlashMemory::CResetFlashMemory(const CResetFlashMemory& other)
    : m_pLink(other.m_pLink), m_oTimeouts(other.m_oTimeouts), m_hStop(Platform::CreateEvent(true, false)),
      m_oErrorLog(other.m_oErrorLog)
{
    // The status is read through GetStatus, so the other object's lock is held while it is copied.
    m_eStatus = other.GetStatus(m_sStatus);
}

CResetFlashMemory& CResetFlashMemory::operator=(const CResetFlashMemory& other)
{
    if (this != &other)
    {
        std::string text;
        // Read into locals first, so the two objects' status locks are never held at the same
        // time.
        const EResetStatus status = other.GetStatus(text);
        m_pLink = other.m_pLink;
        m_oTimeouts = other.m_oTimeouts;
        m_oErrorLog = other.m_oErrorLog;
        SetStatus(status, text);
    }
    return *this;
}

CResetFlashMemory::~CResetFlashMemory() = default;

EResetStatus CResetFlashMemory::GetStatus(std::string& text) const
{
    std::lock_guard lock(m_oStatusLock);
    text = m_sStatus;
    return m_eStatus;
}

void CResetFlashMemory::SetStatus(EResetStatus status, const std::string& text)
{
    std::lock_guard lock(m_oStatusLock);
    m_eStatus = status;
    m_sStatus = text;
}

void CResetFlashMemory::Stop()
{
    m_hStop->Set();
}

void CResetFlashMemory::SendTelegram(const std::string& text)
{
    Quorlan::SendBootLoaderLine(*m_pLink, text, m_oErrorLog);
}

bool CResetFlashMemory::DoReset()
{
    // Every call runs the whole dialogue: an earlier result says nothing about this reset.
    SetStatus(eResetWaiting, std::string());
    // With no link the reset fails at once, after the status has passed through eResetWaiting.
    if (m_pLink == nullptr)
    {
        SetStatus(eResetFailed, kFailedText);
        return false;
    }
    CVantrel& link = *m_pLink;
    auto fail = [&]
    {
        SetStatus(eResetFailed, kFailedText);
        // The stop event is cleared so a later DoReset does not end at once.
        m_hStop->Reset();
        // Boot-loader lines must not wait for the link's next user.
        Quorlan::DrainBootLoaderLines(link, 0, nullptr, 0);
        return false;
    };
    // Enabled before the break, so a "?" that follows it at once is queued, not dropped.
    link.EnableUnsolicitedTelegrams();
    link.eReset(kResetFlags);

    // One wait for each step ("?", "Safe?", "Started", "Finished"), the last one with the time
    // the reformatting takes.
    const uint64_t limit =
        Platform::GetTickCount64() + 4ull * m_oTimeouts.m_nFirstMs + m_oTimeouts.m_nStartedMs;
    uint32_t timeout = m_oTimeouts.m_nFirstMs;
    uint64_t deadline = Platform::GetTickCount64() + timeout;
    bool reformatSent = false;
    bool started = false;
    bool restored = false;
    const std::array<Platform::HEvent, 2> events{m_hStop, link.GetUnsolicitedEventHandle()};
    while (!restored)
    {
        const uint64_t now = Platform::GetTickCount64();
        const uint64_t until = std::min(deadline, limit);
        // A passed deadline waits 0, which times out at once unless a line is already signalled.
        const uint32_t wait = now >= until ? 0 : static_cast<uint32_t>(until - now);
        const uint32_t result = Platform::WaitForMultipleObjects(events, wait);
        // Index 0 is the stop event: being stopped and running out of time both fail.
        if (result == Platform::WAIT_OBJECT_0 || result == Platform::WAIT_TIMEOUT)
            return fail();
        // Any other result waits again.
        if (result != Platform::WAIT_OBJECT_0 + 1)
            continue;
        // Every queued line is answered: "Started" and "Finished" may come together.
        std::string line;
        bool any = false;
        while (!restored && Quorlan::TakeBootLoaderLine(link, line))
        {
            any = true;
            if (line == "?" || line == "Safe?")
            {
                // After the Reformat a prompt means the boot loader restarted without reporting
                // the end; reformatting again would only repeat that.
                if (reformatSent)
                    return fail();
                if (line == "?")
                    SendTelegram("SAFE\r\n");
                else
                {
                    SendTelegram("Reformat");
                    reformatSent = true;
                }
            }
            else if (line == "Started")
            {
                SetStatus(eResetRestoring, "Restoring Factory Defaults");
                if (!started)
                    timeout += m_oTimeouts.m_nStartedMs;
                started = true;
            }
            else if (line == "Finished")
            {
                SetStatus(eResetRestored, "Factory Defaults Restored");
                restored = true;
            }
        }
        if (any)
            deadline = Platform::GetTickCount64() + timeout;
        // The overall limit applies even while lines keep coming.
        if (!restored && Platform::GetTickCount64() >= limit)
            return fail();
    }

    // The second eReset follows a successful restore.
    link.eReset(kResetFlags);
    const uint64_t now = Platform::GetTickCount64();
    // The last argument is the larger of the time left before limit and m_nDrainMs: 5000 ms left
    // and a 500 ms drain give 5000.
    Quorlan::DrainBootLoaderLines(link, m_oTimeouts.m_nDrainMs, m_hStop,
                                  std::max<uint64_t>(limit > now ? limit - now : 0, m_oTimeouts.m_nDrainMs));
    m_hStop->Reset();
    return true;
}

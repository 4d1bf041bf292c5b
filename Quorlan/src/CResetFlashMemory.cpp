#include <Quorlan/CResetFlashMemory.h>

#include "BootLoaderLink.h"

#include <Platform/Clock.h>
#include <Platform/Event.h>
#include <Vantrel/CVantrel.h>

namespace
{
constexpr uint32_t kResetFlags = 10;
const char* const kFailedText = "Restore Factory Defaults failed to complete";
} // namespace

CResetFlashMemory::CResetFlashMemory(CVantrel* link) : m_pLink(link)
{
    m_oErrorLog.SetModuleName("Quorlan");
    m_oErrorLog.SetClassName("CResetFlashMemory");
}

CResetFlashMemory::~CResetFlashMemory() = default;

EResetStatus CResetFlashMemory::GetStatus(std::string& text) const
{
    text = m_sStatus;
    return m_eStatus;
}

void CResetFlashMemory::SendTelegram(const std::string& text)
{
    Quorlan::SendBootLoaderLine(*m_pLink, text, m_oErrorLog);
}

bool CResetFlashMemory::DoReset()
{
    // Every call runs the whole dialogue: an earlier result says nothing about this reset.
    m_eStatus = eResetWaiting;
    m_sStatus.clear();
    if (m_pLink == nullptr)
    {
        m_eStatus = eResetFailed;
        m_sStatus = kFailedText;
        return false;
    }
    CVantrel& link = *m_pLink;
    // Enabled before the break, so a "?" that follows it at once is queued, not dropped.
    link.EnableUnsolicitedTelegrams();
    link.eReset(kResetFlags);

    uint32_t timeout = m_oTimeouts.m_nFirstMs;
    uint64_t deadline = Platform::GetTickCount64() + timeout;
    const Platform::HEvent event = link.GetUnsolicitedEventHandle();
    while (m_eStatus != eResetRestored)
    {
        const uint64_t now = Platform::GetTickCount64();
        const uint32_t wait = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        const uint32_t result = Platform::WaitForSingleObject(event, wait);
        if (result == Platform::WAIT_TIMEOUT)
        {
            m_eStatus = eResetFailed;
            m_sStatus = kFailedText;
            // Boot-loader lines must not wait for the link's next user.
            Quorlan::DrainBootLoaderLines(link, 0, nullptr);
            return false;
        }
        if (result != Platform::WAIT_OBJECT_0)
            continue;
        // Every queued line is answered: "Started" and "Finished" may come together.
        std::string line;
        bool any = false;
        while (m_eStatus != eResetRestored && Quorlan::TakeBootLoaderLine(link, line))
        {
            any = true;
            if (line == "?")
                SendTelegram("SAFE\r\n");
            else if (line == "Safe?")
                SendTelegram("Reformat");
            else if (line == "Started")
            {
                m_eStatus = eResetRestoring;
                m_sStatus = "Restoring Factory Defaults";
                timeout += m_oTimeouts.m_nStartedMs;
            }
            else if (line == "Finished")
            {
                m_eStatus = eResetRestored;
                m_sStatus = "Factory Defaults Restored";
            }
        }
        if (any)
            deadline = Platform::GetTickCount64() + timeout;
    }

    link.eReset(kResetFlags);
    Quorlan::DrainBootLoaderLines(link, m_oTimeouts.m_nDrainMs, nullptr);
    return true;
}

#include "BootLoaderLink.h"

#include <Brimlow/CErrorLog.h>
#include <Vantrel/CTelegram.h>
#include <Vantrel/CVantrel.h>

#include <array>

namespace Quorlan
{

void SendBootLoaderLine(CVantrel& link, const std::string& text, CErrorLog& log)
{
    CTelegram telegram(eAscii, text + "\r\n");
    const CTelegram::EErrorCode result = link.eTelegramSend(telegram, false);
    if (result != CTelegram::eNoError)
        log.Log(static_cast<int32_t>(0x80004005u), "SendTelegram",
                "Error 0x%x sending a line to the boot loader", result);
}

bool TakeBootLoaderLine(CVantrel& link, std::string& line)
{
    CTelegram telegram;
    if (!link.bGetUnsolicitedTelegram(telegram, false))
        return false;
    line =
        telegram.m_sData.size() > 2 ? telegram.m_sData.substr(0, telegram.m_sData.size() - 2) : std::string();
    return true;
}

void DrainBootLoaderLines(CVantrel& link, uint32_t waitMs, const Platform::HEvent& stop)
{
    std::string discarded;
    for (;;)
    {
        while (TakeBootLoaderLine(link, discarded))
        {
        }
        if (stop && stop->IsSet())
            return;
        uint32_t result;
        if (stop)
        {
            const std::array<Platform::HEvent, 2> events{link.GetUnsolicitedEventHandle(), stop};
            result = Platform::WaitForMultipleObjects(events, waitMs);
        }
        else
            result = Platform::WaitForSingleObject(link.GetUnsolicitedEventHandle(), waitMs);
        if (result != Platform::WAIT_OBJECT_0)
        {
            while (TakeBootLoaderLine(link, discarded))
            {
            }
            return;
        }
    }
}

} // namespace Quorlan

/*
 * Carries the boot-loader dialogue over a link broker. Lines go out as Ascii telegrams with CR LF
 * added, and come back as unsolicited telegrams with their last two characters cut. The drain
 * empties the unsolicited queue, then waits on the link's unsolicited event (and the stop event
 * when one is given). It repeats until a wait ends some other way, the stop is set or the overall
 * limit passes. The command check splits text at every CR or LF and compares each piece with the
 * boot loader's answers.
 */
#include "BootLoaderLink.h"

#include <Brimlow/CErrorLog.h>
#include <Vantrel/CTelegram.h>
#include <Vantrel/CVantrel.h>

#include <Platform/Clock.h>

#include <algorithm>
#include <array>
#include <string_view>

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
    // "OK\r\n" gives "OK"; "\r\n" or anything shorter gives an empty text.
    line =
        telegram.m_sData.size() > 2 ? telegram.m_sData.substr(0, telegram.m_sData.size() - 2) : std::string();
    return true;
}

void DrainBootLoaderLines(CVantrel& link, uint32_t waitMs, const Platform::HEvent& stop, uint64_t limitMs)
{
    const uint64_t end = Platform::GetTickCount64() + limitMs;
    std::string discarded;
    for (;;)
    {
        while (TakeBootLoaderLine(link, discarded))
        {
        }
        if (stop && stop->IsSet())
            return;
        const uint64_t now = Platform::GetTickCount64();
        if (now >= end)
            return;
        // The wait never runs past the end: with waitMs 500 and 200 ms left, it waits 200.
        const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(waitMs, end - now));
        uint32_t result;
        if (stop)
        {
            const std::array<Platform::HEvent, 2> events{link.GetUnsolicitedEventHandle(), stop};
            result = Platform::WaitForMultipleObjects(events, wait);
        }
        else
            result = Platform::WaitForSingleObject(link.GetUnsolicitedEventHandle(), wait);
        // A time-out, the stop event (index 1) or a failed wait ends the drain after one last
        // sweep of the queue; only the link's event loops again.
        if (result != Platform::WAIT_OBJECT_0)
        {
            while (TakeBootLoaderLine(link, discarded))
            {
            }
            return;
        }
    }
}

bool IsBootLoaderCommand(const std::string& text)
{
    static const std::array<std::string_view, 5> kCommands{"SAFE", "Load File", "Complete", "Abort",
                                                           "Reformat"};
    std::string_view rest = text;
    for (;;)
    {
        // At npos, substr takes the rest, so the last piece is checked before the loop returns
        // false. For "x\r\nAbort" the pieces are "x", an empty one between CR and LF, then
        // "Abort", which matches.
        const size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        if (std::find(kCommands.begin(), kCommands.end(), line) != kCommands.end())
            return true;
        if (end == std::string_view::npos)
            return false;
        rest.remove_prefix(end + 1);
    }
}

} // namespace Quorlan

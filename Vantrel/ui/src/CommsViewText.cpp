/*
 * Turns a telegram's fields into the texts of one Comms View row and one output-file line. The
 * direction comes from the mode and the status from the error code, and the icon number comes from
 * both. The time is shown in either of two forms, and the data as hex, as decoded text or as plain
 * text. A search mark and a file name made from a window title are produced here too. The
 * functions keep no state: each one takes values and returns a new string.
 */
#include <VantrelUi/CommsViewText.h>

#include <Vantrel/CDebugDecoder.h>

#include <Platform/Text.h>
#include <Sorbane/CSorbane.h>

#include <cstring>

namespace CommsViewText
{

std::string DecodeTelegramMode(int mode)
{
    switch (mode)
    {
    case eModeError:
        return "!!!ERROR!!!";
    case eModeInbound:
        return "<--Inbound";
    case eModeOutbound:
        return "Outbound-->";
    case eModeHeld:
        return "Out.held...";
    case eModeSent:
        return "Out.sent-->";
    case eModeRawRx:
        return "<--Raw Rx";
    case eModeRawTx:
        return "Raw Tx-->";
    case eModeLogKilled:
        return "Log Killed";
    default:
        // Any mode outside the listed ones gives an empty direction text.
        return std::string();
    }
}

std::string DecodeTelegramStatus(CTelegram::EErrorCode error)
{
    switch (error)
    {
    case CTelegram::eNoError:
        return "OK";
    case CTelegram::eRxTimeout:
        return "Timeout";
    case CTelegram::eDevNoConnection:
        return "No Connection";
    default:
        // Other codes are shown as eight upper-case hex digits, so 0x4000 gives "Error
        // (0x00004000)".
        return Platform::StrFormat("Error (0x%08X)", static_cast<unsigned>(error));
    }
}

int TelegramIcon(int mode, CTelegram::EErrorCode error)
{
    // On the receive side, OK gives 3, eRxUnsolicitedIgnored gives 5 and any other error gives 7.
    // On the send side, OK gives 2 and any error gives 6. Every other mode gives 0, whatever its
    // error.
    if (mode == eModeInbound || mode == eModeRawRx)
    {
        if (error == CTelegram::eNoError)
            return 3;
        return error == CTelegram::eRxUnsolicitedIgnored ? 5 : 7;
    }
    if (mode == eModeOutbound || mode == eModeRawTx)
        return error == CTelegram::eNoError ? 2 : 6;
    return 0;
}

std::string sFormatTime(double ms)
{
    Platform::SYSTEMTIME time;
    // When the conversion fails, the text is "Invalid" and the time fields are not read.
    if (!CSorbane::AdjustedPCMilliSecsToSYSTEMTIME(ms, time))
        return "Invalid";
    return Platform::StrFormat("%02d:%02d:%02d.%03d", time.wHour, time.wMinute, time.wSecond,
                               time.wMilliseconds);
}

std::string DecodeTelegramTime(const CTelegram& telegram, ETimeFrame frame, bool longForm)
{
    const CTimeStamp stamp = telegram.m_oTimeTag.oGetTimeStamp(frame);
    if (!stamp.m_bValid)
        return "Invalid";
    // The short form is the time of day, such as "10:11:12.345". The long form prints the raw
    // milliseconds, the accuracy and the source, as in "1234.500 (0.250) [COM1]".
    if (!longForm)
        return sFormatTime(stamp.m_dTime);
    return Platform::StrFormat("%.3lf (%.3lf) [%s]", stamp.m_dTime, stamp.m_dAccuracy,
                               stamp.m_sSource.c_str());
}

std::string DecodeTelegramData(const CTelegram& telegram, int viewMode, CDebugDecoder* decoder)
{
    // View mode 1 is hex and ignores the decoder. Each byte becomes two upper-case digits and a
    // space, so "A\0B" gives "41 00 42 ", and the reserve of three characters per byte is exact.
    if (viewMode == 1)
    {
        std::string hex;
        hex.reserve(telegram.m_sData.size() * 3);
        for (const char c : telegram.m_sData)
            hex += Platform::StrFormat("%02X ", static_cast<unsigned char>(c));
        return hex;
    }
    if (decoder)
        return decoder->DecodeData(telegram.m_sData);
    // Shown as the text it is: up to the first NUL.
    return std::string(telegram.m_sData.c_str(), std::strlen(telegram.m_sData.c_str()));
}

std::string SearchForString(const CTelegram& telegram, const std::string& search)
{
    // The search is case-sensitive and matches bytes anywhere in the data, NULs included. An empty
    // search never gives a hit.
    if (search.empty() || telegram.m_sData.find(search) == std::string::npos)
        return std::string();
    return "FOUND";
}

std::string FileLine(const std::string& direction, const std::string& time, const std::string& data,
                     const std::string& status, const std::string& portTime, double applicationTime)
{
    std::string line = direction + '\t' + time + '\t' + data + '\t' + status + '\t' + portTime + '\t' +
                       Platform::StrFormat("%f", applicationTime);
    // CR and LF are removed from the whole joined line, fields included, so each record stays on
    // one line before its own CRLF. Tabs inside the data are kept.
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
    return line + "\r\n";
}

std::string OutputFileName(const std::string& title)
{
    std::string name;
    for (const char c : title)
    {
        const auto u = static_cast<unsigned char>(c);
        // Path separators are dropped outright, so a title cannot lead into another folder. For
        // example, "../../etc/passwd" becomes "....etcpasswd" before the trim below.
        if (c == '\\' || c == '/')
            continue;
        if (u < 0x20 || u == 0x7F || std::strchr(":*?\"<>|", c) != nullptr)
            name += '_';
        else
            name += c;
    }
    // Only leading dots and spaces are trimmed, so ".." or an empty title leaves nothing and
    // becomes "_". Inner dots stay, as in "Survey on ..COM1".
    const size_t first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (name.empty())
        name = "_";
    return name + ".vno";
}

} // namespace CommsViewText

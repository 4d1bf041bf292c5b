// One command exchange of a script run, handed by value from the script thread to the timing
// window: the PC milliseconds of the send and of the reply, the two texts and the failure (a
// time-out or the broker's error), which is never shown as a reply.
#pragma once

#include <Platform/Text.h>

#include <QMetaType>

#include <cstdint>
#include <string>

struct CTimingRecord
{
    double m_dSent = 0.0;
    double m_dReceived = 0.0;
    std::string m_sReceived;
    std::string m_sSent;
    // The broker's error code when the exchange failed (0: a reply or the time-out). A failed
    // exchange has no reply text; its received time is the moment it failed.
    uint32_t m_nError = 0;
    // What the error means: the broker's own port error at that moment ("" when it gave none).
    std::string m_sErrorText;
    // No reply came within the item's time-out (m_nTimeoutMs); the received time is the end of
    // the wait.
    bool m_bTimedOut = false;
    uint32_t m_nTimeoutMs = 0;

    bool IsFailure() const { return m_nError != 0 || m_bTimedOut; }
};

// What the terminal and the reply column show: the reply text, "Time-out after <n> ms", or
// "Error (0x%08X)" followed by what the error means.
inline std::string TimingReplyText(const CTimingRecord& record)
{
    if (record.m_nError)
        return Platform::StrFormat("Error (0x%08X)", record.m_nError) +
               (record.m_sErrorText.empty() ? std::string() : ": " + record.m_sErrorText);
    if (record.m_bTimedOut)
        return Platform::StrFormat("Time-out after %u ms", record.m_nTimeoutMs);
    return record.m_sReceived;
}

// The reply field of the script log line, whose format readers of the logs rely on: the reply
// text (empty after a time-out), or the error code alone.
inline std::string TimingLogReplyText(const CTimingRecord& record)
{
    return record.m_nError ? Platform::StrFormat("Error (0x%08X)", record.m_nError) : record.m_sReceived;
}
Q_DECLARE_METATYPE(CTimingRecord)

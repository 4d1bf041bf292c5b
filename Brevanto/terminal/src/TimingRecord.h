// One command exchange of a script run, handed by value from the script thread to the timing
// window: the PC milliseconds of the send and of the reply, the two texts and the failure.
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
};

// What the reply column shows: the reply text, or "Error (0x%08X)" for a failed exchange.
inline std::string TimingReplyText(const CTimingRecord& record)
{
    return record.m_nError ? Platform::StrFormat("Error (0x%08X)", record.m_nError) : record.m_sReceived;
}
Q_DECLARE_METATYPE(CTimingRecord)

/*
 * Turns raw telegram data from the link into one line of debug text, and tells a filter whether to
 * flag a telegram. Decoding passes a few control strings through untouched. It reports data
 * shorter than a header, or data that will not read as a packet. Otherwise it builds a packet,
 * converts its header to host order and prints type, status, time stamp, length, port and
 * sequence. View mode 1 gives the long form and any other mode the short form; time stamps are
 * resolved through the class-wide time resolver.
 */
#include <Quorlan/CTavroDebugDecoder.h>

#include "NameTables.h"

#include <Quorlan/CPacket.h>
#include <Quorlan/CTavroTimeResolver.h>

#include <Platform/Text.h>
#include <Vantrel/CTelegram.h>

#include <memory>

namespace
{

// The telegram's own header made current, its time in host order. Null for data that holds no
// complete header or does not fit a packet read from the link (8 to 215 bytes). Every later read
// stays inside the packet's buffer and its used length.
std::unique_ptr<CPacket> ReadPacket(const std::string& data)
{
    std::unique_ptr<CPacket> packet = CPacket::FromLinkBytes(data);
    if (!packet || !packet->PopHeader())
        return nullptr;
    packet->GetHeader()->ToHostOrder();
    return packet;
}

// Data starting with '?' or 'V', and the exact strings "CTS TRIGGER" and "BREAK", are shown as
// they are; empty data is not passed through.
bool IsPassedUnchanged(const std::string& data)
{
    return (!data.empty() && (data[0] == '?' || data[0] == 'V')) || data == "CTS TRIGGER" || data == "BREAK";
}

} // namespace

// Mode 1 is the long view; filter type 2 gives 1 for every telegram that reads as a packet.
CTavroDebugDecoder::CTavroDebugDecoder()
{
    m_nDataViewMode = 1;
    m_nTelegramFilterType = 2;
}

CTavroDebugDecoder::~CTavroDebugDecoder() = default;

std::string CTavroDebugDecoder::DecodeData(const std::string& data)
{
    if (IsPassedUnchanged(data))
        return data;
    // Data shorter than a header gets a length report; anything else that still fails to read is
    // taken as too long for a link packet.
    if (data.size() < static_cast<size_t>(CPacketHeader::kSize))
        return Platform::StrFormat("Bad Telegram. Len=%zu", data.size());
    std::unique_ptr<CPacket> packet = ReadPacket(data);
    if (!packet)
        return Platform::StrFormat("Data too big? (%zu)", data.size());

    const std::string type = GetPacketType(packet.get());
    const std::string time = GetTimeStamp(packet.get());
    const CPacketHeader& header = *packet->GetHeader();
    if (m_nDataViewMode == 1)
        return Platform::StrFormat("%s S=%s %s L=%d P=%d PN=%d: %s", type.c_str(),
                                   GetTelegramStatus(packet.get()).c_str(), time.c_str(),
                                   packet->GetDataLength(), header.GetPort(), header.GetSequence(),
                                   packet->GetDataString());
    return Platform::StrFormat("%s, %s, Len %04d, Port %02d", type.c_str(), time.c_str(),
                               packet->GetDataLength(), header.GetPort());
}

// Returns 1 for any telegram with an error, whatever the filter type; type 1 also returns 1 for
// "CTS TRIGGER". Data that does not read as a packet returns 0. Otherwise type 0 matches received
// data, type 1 matches sync packets, types 2 and 3 match everything, and unknown types match
// nothing.
int CTavroDebugDecoder::HasFilteredTelegram(const CTelegram& telegram)
{
    if (telegram.m_eError != CTelegram::eNoError)
        return 1;
    if (m_nTelegramFilterType == 1 && telegram.m_sData == "CTS TRIGGER")
        return 1;
    const std::unique_ptr<CPacket> packet = ReadPacket(telegram.m_sData);
    if (!packet)
        return 0;
    switch (m_nTelegramFilterType)
    {
    case 0:
        return packet->GetHeader()->GetKind() == CPacketHeader::kRxData ? 1 : 0;
    case 1:
        return packet->GetHeader()->GetType() == eSync ? 1 : 0;
    case 2:
    case 3:
        return 1;
    default:
        return 0;
    }
}

std::string CTavroDebugDecoder::GetPacketType(CPacket* packet) const
{
    const CPacketHeader& header = *packet->GetHeader();
    // A nonzero type is named from the type table; type 0 falls back to the text for the header's
    // kind.
    if (header.GetType() != 0)
        return PacketTypeName(header.GetType());
    return CPacketHeader::GetKindText(header.GetKind());
}

std::string CTavroDebugDecoder::GetTelegramStatus(CPacket* packet) const
{
    return CPacketHeader::GetStatusName(packet->GetHeader()->GetStatus());
}

std::string CTavroDebugDecoder::GetTimeStamp(CPacket* packet) const
{
    const uint32_t time = packet->GetHeader()->GetTime();
    // A time of 0 prints "TS=0" without asking the resolver.
    if (time == 0)
        return "TS=0";
    // Empty when no resolver exists or the time does not resolve.
    return Platform::StrFormat("TS=%s(%u)", CTavroTimeResolver::FormatTimeStamp(time).c_str(), time);
}

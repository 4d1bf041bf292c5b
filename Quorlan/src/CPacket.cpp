/*
 * Builds and walks packets made of stacked headers followed by data in one buffer. m_nHeader is
 * the offset of the current header: pushing moves it back by one header size and carries the type
 * outward, and popping moves it forward to expose the header inside. Data is appended at m_nUsed
 * up to kMaxUsed. The text tables name kinds and statuses.
 */
#include <Quorlan/CPacket.h>

#include <algorithm>

void ReverseBytes(void* bytes, int length)
{
    // Only 2-, 4- and 8-byte values are reversed; any other length or a null pointer leaves the
    // bytes alone.
    if (bytes == nullptr || (length != 2 && length != 4 && length != 8))
        return;
    auto* p = static_cast<uint8_t*>(bytes);
    std::reverse(p, p + length);
}

const char* CPacketHeader::GetKindText(int kind)
{
    switch (kind)
    {
    case 0:
        return "Null Pkt";
    case 1:
        return "Tx Data";
    case 3:
        return "Rx Data";
    case 4:
        return "Config Data";
    default:
        return "Unknown";
    }
}

const char* CPacketHeader::GetStatusText(int status)
{
    static constexpr const char* kTexts[] = {
        "Unknown",       "Ok",           "Buf Full",    "Timeout",   "Incomplete",   "Buf Overflow",
        "Unmatched DLE", "PSU Disabled", "PSU Tripped", "Cannot Tx", "No PSU Comms", "PSU Comms Errors"};
    if (status < 0 || status >= static_cast<int>(std::size(kTexts)))
        return "Unknown";
    return kTexts[status];
}

const char* CPacketHeader::GetStatusName(int status)
{
    // The names have one entry more than the texts: status 12 is "NoCts" here but "Unknown" from
    // GetStatusText.
    static constexpr const char* kNames[] = {"Undefined",  "Ok",     "BufFull", "Timeout", "Incomplete",
                                             "Overflow",   "BadDle", "NoPwr",   "Tripped", "CantTx",
                                             "PsuOffline", "CrcErr", "NoCts"};
    if (status < 0 || status >= static_cast<int>(std::size(kNames)))
        return "NoStatus";
    return kNames[status];
}

CPacket::CPacket(int kind, int type, bool oneHeaderOnly)
{
    // The buffer starts zeroed: the reserved envelope slot holds no stale bytes.
    GetHeader()->SetMoreHeaders(true);
    // Otherwise the current header starts one header in, which leaves the first slot for an
    // envelope that PushHeader fills later.
    if (!oneHeaderOnly)
    {
        m_nHeader = CPacketHeader::kSize;
        GetHeader()->SetMoreHeaders(false);
    }
    // Data starts right after the current header, so a new packet holds no data.
    m_nUsed = DataOffset();
    GetHeader()->Init(kind, type, 0);
}

std::unique_ptr<CPacket> CPacket::FromLinkBytes(std::string_view bytes)
{
    // Less than one header or more than kReceiveCapacity gives null.
    if (bytes.size() < static_cast<size_t>(CPacketHeader::kSize) ||
        bytes.size() > static_cast<size_t>(kReceiveCapacity))
        return nullptr;
    auto packet = std::make_unique<CPacket>(CPacketHeader::kRxData, 0, true);
    packet->AppendData(bytes.data(), static_cast<int>(bytes.size()));
    // Through the controller's header and back, so that the local header takes its type.
    packet->PopHeader();
    packet->PushHeader();
    return packet;
}

bool CPacket::AppendData(const void* bytes, int length)
{
    // The check is written as a subtraction so that m_nUsed + length cannot overflow; any failure
    // leaves the packet unchanged, and a zero length always succeeds.
    if (length < 0 || length > kMaxUsed - m_nUsed || (bytes == nullptr && length > 0))
        return false;
    if (length > 0)
        std::memcpy(m_ab + m_nUsed, bytes, static_cast<size_t>(length));
    m_nUsed += length;
    return true;
}

bool CPacket::AppendByte(uint8_t byte)
{
    if (m_nUsed >= kMaxUsed)
        return false;
    m_ab[m_nUsed++] = byte;
    return true;
}

const char* CPacket::GetDataString()
{
    // The terminator sits just past the data and is not counted; the next append overwrites it.
    m_ab[m_nUsed] = 0;
    return reinterpret_cast<const char*>(GetData());
}

bool CPacket::PushHeader()
{
    // Fails when there is no room before the current header.
    if (m_nHeader < CPacketHeader::kSize)
        return false;
    // The type is read before moving outward; the new header keeps its kind and port bytes from
    // the buffer.
    const int type = GetHeader()->GetType();
    m_nHeader -= CPacketHeader::kSize;
    CPacketHeader* header = GetHeader();
    header->SetSequence(0);
    header->SetStatus(CPacketHeader::kStatusOk);
    header->SetMoreHeaders(true);
    header->SetType(type);
    return true;
}

bool CPacket::PushRoutingHeader(int kind, int port, bool high)
{
    if (!PushHeader())
        return false;
    CPacketHeader* header = GetHeader();
    header->SetPort(port);
    header->SetKind(kind);
    if (high)
        header->SetHighFlag();
    else
        header->ClearHighFlag();
    return true;
}

bool CPacket::PopHeader()
{
    // Fails when less than one header of data follows; the exposed header is marked as having no
    // more headers inside it.
    if (GetDataLength() < CPacketHeader::kSize)
        return false;
    m_nHeader += CPacketHeader::kSize;
    GetHeader()->SetMoreHeaders(false);
    return true;
}

template <typename Read>
int CPacket::ReadInner(Read read)
{
    // Restoring with PushHeader also resets the outer header's sequence to 0 and its status to Ok.
    if (GetHeader()->HasMoreHeaders() && PopHeader())
    {
        const int value = read(*GetHeader());
        PushHeader();
        return value;
    }
    return read(*GetHeader());
}

int CPacket::GetInnerPort()
{
    return ReadInner([](const CPacketHeader& header) { return header.GetPort(); });
}

int CPacket::GetInnerKind()
{
    return ReadInner([](const CPacketHeader& header) { return header.GetKind(); });
}

void CPacket::ClearData(int kind, int type)
{
    // All data is dropped and the current header reinitialised; any headers outside it stay.
    m_nUsed = DataOffset();
    GetHeader()->Init(kind, type, 0);
}

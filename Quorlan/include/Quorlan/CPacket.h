// Link packets: the 8-byte header and the packet buffer in which headers stack in front of the
// payload. Only the bytes behind the outermost (local routing) header go on the wire.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

// The header bytes go to the wire as they lie in memory; the time field is swapped by the
// explicit order toggles below, which assume a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "link packet time order assumes a little-endian host");

// Reverses 2, 4 or 8 bytes in place; any other length is left alone.
void ReverseBytes(void* bytes, int length);

class CPacketHeader
{
public:
    static constexpr int kSize = 8;

    // Packet kinds.
    static constexpr int kNull = 0;
    static constexpr int kTxData = 1;
    static constexpr int kRxData = 3;
    static constexpr int kConfigData = 4;
    static constexpr int kCtsTimed = 5;
    static constexpr int kMetrics = 6;
    static constexpr int kStatus = 7;

    // Status codes the system sets or tests.
    static constexpr int kStatusOk = 1;
    static constexpr int kStatusBufFull = 2;
    static constexpr int kStatusNoCts = 12;

    // Both constructors clear all eight bytes first, so no flag bit is ever left undefined.
    CPacketHeader() { Init(0, 0, 0); }
    CPacketHeader(int kind, int type, int port) { Init(kind, type, port); }

    // Kind, status 1, type, port, sequence 0, time 0; the three flag bits of byte 2 stay as they are.
    void Init(int kind, int type, int port)
    {
        m_ab[0] = 0;
        SetKind(kind);
        SetStatus(kStatusOk);
        SetType(type);
        m_ab[2] &= 0xE0;
        SetPort(port);
        SetSequence(0);
        SetTime(0);
    }

    void SetKind(int kind) { m_ab[0] = static_cast<uint8_t>((m_ab[0] & 0x1F) | ((kind & 7) << 5)); }
    int GetKind() const { return m_ab[0] >> 5; }
    void SetStatus(int status) { m_ab[0] = static_cast<uint8_t>((m_ab[0] & 0xE0) | (status & 0x1F)); }
    int GetStatus() const { return m_ab[0] & 0x1F; }
    void SetType(int type) { m_ab[1] = static_cast<uint8_t>(type); }
    int GetType() const { return m_ab[1]; }
    // False, and the header unchanged, for a port outside 0 to 31.
    bool SetPort(int port)
    {
        if (port < 0 || port > 31)
            return false;
        m_ab[2] = static_cast<uint8_t>((m_ab[2] & 0xE0) | port);
        return true;
    }
    int GetPort() const { return m_ab[2] & 0x1F; }
    void SetSequence(int sequence) { m_ab[3] = static_cast<uint8_t>(sequence); }
    int GetSequence() const { return m_ab[3]; }
    // Bytes 4 to 7 as one value in the byte order they have now.
    void SetTime(uint32_t time) { std::memcpy(m_ab + 4, &time, 4); }
    uint32_t GetTime() const
    {
        uint32_t time;
        std::memcpy(&time, m_ab + 4, 4);
        return time;
    }

    void SetHighFlag() { m_ab[2] |= 0x80; }
    void ClearHighFlag() { m_ab[2] &= 0x7F; }
    bool GetHighFlag() const { return (m_ab[2] & 0x80) != 0; }
    void SetMoreHeaders(bool more)
    {
        m_ab[2] = static_cast<uint8_t>(more ? (m_ab[2] | 0x40) : (m_ab[2] & ~0x40));
    }
    bool HasMoreHeaders() const { return (m_ab[2] & 0x40) != 0; }
    void SetAuxFlag() { m_ab[2] |= 0x20; }
    bool GetAuxFlag() const { return (m_ab[2] & 0x20) != 0; }

    // The wire is big-endian, the PC little-endian: both are the same swap of the time bytes.
    void ToHostOrder() { ReverseBytes(m_ab + 4, 4); }
    void ToNetworkOrder() { ReverseBytes(m_ab + 4, 4); }

    const uint8_t* Bytes() const { return m_ab; }

    // "Null Pkt", "Tx Data", "Rx Data", "Config Data"; "Unknown" for any other kind.
    static const char* GetKindText(int kind);
    // The descriptive status texts ("Ok", "Buf Full", ...); "Unknown" for others.
    static const char* GetStatusText(int status);
    // The short status names of the packet decoder ("Ok", "BufFull", ...); "NoStatus" for others.
    static const char* GetStatusName(int status);

private:
    uint8_t m_ab[kSize] = {};
};
static_assert(sizeof(CPacketHeader) == CPacketHeader::kSize);

// One packet with its header stack. Positions are kept as offsets into the packet's own buffer,
// so a copy is a complete, independent packet.
class CPacket
{
public:
    static constexpr int kBufferSize = 224;
    // One byte always stays free for the NUL of GetDataString.
    static constexpr int kMaxUsed = kBufferSize - 1;
    // Payload room of a packet to send (one envelope slot reserved) and of one read from the link.
    static constexpr int kSendCapacity = kMaxUsed - 2 * CPacketHeader::kSize;
    static constexpr int kReceiveCapacity = kMaxUsed - CPacketHeader::kSize;

    // Packets to send are made with room for one envelope (oneHeaderOnly false), packets read
    // from the link with one header only.
    CPacket(int kind, int type, bool oneHeaderOnly);

    // A packet read from a link telegram: its bytes (a controller header and its payload) behind
    // a local header of kind 3 (Rx Data) that is current and carries the controller header's type.
    // Null when the bytes hold no complete header or do not fit.
    static std::unique_ptr<CPacket> FromLinkBytes(std::string_view bytes);

    CPacketHeader* GetHeader() { return reinterpret_cast<CPacketHeader*>(m_ab + m_nHeader); }
    const CPacketHeader* GetHeader() const
    {
        return reinterpret_cast<const CPacketHeader*>(m_ab + m_nHeader);
    }
    uint8_t* GetData() { return m_ab + m_nHeader + CPacketHeader::kSize; }
    const uint8_t* GetData() const { return m_ab + m_nHeader + CPacketHeader::kSize; }
    // The bytes behind the current header.
    int GetDataLength() const { return m_nUsed - DataOffset(); }
    int GetDataCapacity() const { return kMaxUsed - DataOffset(); }
    // The bytes from the start of the buffer up to the used length, every header included.
    int GetUsedLength() const { return m_nUsed; }

    // False, nothing copied, when the bytes would not fit.
    bool AppendData(const void* bytes, int length);
    bool AppendByte(uint8_t byte);
    bool IsFull() const { return m_nUsed >= kMaxUsed; }
    // The bytes behind the current header as a C text (a NUL is written behind the last byte).
    const char* GetDataString();

    // Wraps the packet in an envelope: the current header moves 8 bytes towards the start and
    // gets sequence 0, status 1, more-headers set and the inner header's type. False, nothing
    // changed, when no slot is left in front.
    bool PushHeader();
    // PushHeader, then port, kind and high flag of the new envelope.
    bool PushRoutingHeader(int kind, int port, bool high);
    // Unwraps: the header behind the current one becomes current and its more-headers flag is
    // cleared. False, nothing changed, when fewer than 8 bytes lie behind the current header.
    bool PopHeader();
    // The port (kind) of the header behind the envelope when the more-headers flag is set, else
    // of the current header. The envelope is unwrapped and wrapped again, which rewrites its
    // sequence, status, more-headers flag and type.
    int GetInnerPort();
    int GetInnerKind();

    // Drops everything behind the current header and does Init(kind, type, 0) on it.
    void ClearData(int kind = 0, int type = 0);

    // PC milliseconds of the packet's arrival.
    void SetTime(double time) { m_dTime = time; }
    double GetTime() const { return m_dTime; }

private:
    int DataOffset() const { return m_nHeader + CPacketHeader::kSize; }
    template <typename Read>
    int ReadInner(Read read);

    // Offset of the current header in m_ab; the data follow it.
    int m_nHeader = 0;
    int m_nUsed = 0;
    double m_dTime = 0.0;
    uint8_t m_ab[kBufferSize] = {};
};

// The simulated controller's own view of the link's wire format: DLE frames and the 8-byte
// packet header. Written from the frame tables of the link format, independently of the PC's
// framing code, so that a fault shared by both ends cannot hide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport::SimWire
{

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;

// The start code a telegram type is framed with (2, 17, 54 -> 0x02; 55 -> 0x05; 56 -> 0x07;
// 57..60 -> 0x11..0x14; 61..64 -> 0x1C..0x1F); nothing for a type that is not byte-stuffed.
std::optional<uint8_t> StartCodeOf(int type);
// The type a received start code stands for (0x02 -> 2, 0x05 -> 55, ...); 0 when the byte is no
// start code.
int TypeOfStartCode(uint8_t code);

// DLE, start code, the data with every 0x10 doubled, DLE ETX, and CR LF for type 17.
// An unknown type is framed with STX.
std::string Frame(std::string_view data, int type = 2);

// One frame that the parser closed.
struct CParsedFrame
{
    int type = 0;          // from the start code; 0 for a frame cut short by a new start
    bool complete = false; // false: a new DLE + start code came before DLE ETX
    std::string data;      // unstuffed
    std::string raw;       // the bytes on the line, from the DLE before the start code to the ETX
};

// Rebuilds frames from a byte stream split anywhere. Bytes outside frames are dropped (or
// handed to the outside-bytes sink for a caller that watches them).
class CParser
{
public:
    // The frames closed by these bytes, complete or cut short, in order.
    std::vector<CParsedFrame> Feed(std::string_view bytes, std::string* outside = nullptr);
    bool FrameOpen() const { return m_open; }
    void Reset();

private:
    bool m_dleSeen = false;
    bool m_open = false;
    CParsedFrame m_partial;
};

// The packet header: kind 0..7 and status 0..31 in byte 0, the type in byte 1, the high, more-
// headers and aux flags and the port (0..31) in byte 2, the sequence in byte 3, and the
// controller's time in microseconds, most significant byte first, in bytes 4 to 7.
struct CHeader
{
    uint8_t kind = 0;
    uint8_t status = 1;
    uint8_t type = 0;
    bool high = false;
    bool moreHeaders = false;
    bool aux = false;
    uint8_t port = 0;
    uint8_t sequence = 0;
    uint32_t time = 0;

    std::string Encode() const;
    // Nothing when fewer than 8 bytes.
    static std::optional<CHeader> Decode(std::string_view bytes);
};

constexpr size_t kHeaderSize = 8;
// The most payload one packet carries either way (215 bytes of frame data at most).
constexpr size_t kMaxPayload = 207;

} // namespace TestSupport::SimWire

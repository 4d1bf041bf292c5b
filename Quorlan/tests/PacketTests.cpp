/*
 * Checks the eight-byte packet header and the packet buffer built around it, byte by byte. A
 * header keeps the kind in the top three bits of byte 0, the type in byte 1, and the port in the
 * low five bits of byte 2 under three flag bits; the time sits in bytes 4 to 7. A packet holds one
 * or two header slots in front of its data. PushHeader or PushRoutingHeader wraps the current
 * header in an envelope whose bytes then count as data, and PopHeader unwraps it again.
 * FromLinkBytes builds a packet from raw link bytes the same way, with the received header inside
 * an envelope.
 */
#include <Quorlan/CPacket.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::array<uint8_t, 8>;

// Copies the header's raw eight bytes so that whole headers can be compared as arrays, and a
// mismatch shows every byte.
Bytes HeaderBytes(const CPacketHeader& header)
{
    Bytes bytes;
    std::memcpy(bytes.data(), header.Bytes(), bytes.size());
    return bytes;
}

// One header row: the kind, type and port passed to the constructor and the eight bytes they must
// produce.
struct CHeaderCase
{
    const char* name;
    int kind;
    int type;
    int port;
    Bytes expected;
};

// Header bytes of the packets the PC sends and the flag bits, one row each.
TEST(PacketHeader, BytesOfEveryKindAndFlag)
{
    // Byte 0 is kind shifted left by five with the low bit set, so kind 6 gives 0xC0|1 = 0xC1.
    // Byte 1 is the type unchanged, even for 0x03 and 0x10. Byte 2 is the port, so 31 gives 0x1F.
    // Kind 9 keeps only its low three bits, 9 & 7 = 1, and so matches kind 1's 0x21.
    const CHeaderCase cases[] = {
        {"metrics request", 6, 40, 3, {0xC1, 0x28, 0x03, 0, 0, 0, 0, 0}},
        {"ping (type byte 0x13)", 0, 19, 0, {0x01, 0x13, 0x00, 0, 0, 0, 0, 0}},
        {"tx data on port 31", 1, 0, 31, {0x21, 0x00, 0x1F, 0, 0, 0, 0, 0}},
        {"rx data (ETX-valued type 0x03)", 3, 3, 2, {0x61, 0x03, 0x02, 0, 0, 0, 0, 0}},
        {"config GetSysConfig", 4, 35, 0, {0x81, 0x23, 0x00, 0, 0, 0, 0, 0}},
        {"cts-timed data", 5, 14, 7, {0xA1, 0x0E, 0x07, 0, 0, 0, 0, 0}},
        {"status request", 7, 46, 0, {0xE1, 0x2E, 0x00, 0, 0, 0, 0, 0}},
        {"DLE-valued type 0x10", 1, 16, 1, {0x21, 0x10, 0x01, 0, 0, 0, 0, 0}},
        {"kind 9 keeps its low bits", 9, 0, 0, {0x21, 0x00, 0x00, 0, 0, 0, 0, 0}},
    };
    for (const CHeaderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built on the stack: no flag bit may carry anything but zero.
        const CPacketHeader header(c.kind, c.type, c.port);
        EXPECT_EQ(HeaderBytes(header), c.expected);
        // GetKind returns the masked kind, not the value passed in.
        EXPECT_EQ(header.GetKind(), c.kind & 7);
        EXPECT_EQ(header.GetType(), c.type);
        EXPECT_EQ(header.GetPort(), c.port);
        EXPECT_FALSE(header.GetHighFlag());
        EXPECT_FALSE(header.HasMoreHeaders());
        EXPECT_FALSE(header.GetAuxFlag());
    }

    struct CFlagCase
    {
        const char* name;
        void (*set)(CPacketHeader&);
        uint8_t byte2;
    };
    // The flags share byte 2 with port 5: high is 0x80, more-headers 0x40 and aux 0x20, so high
    // alone gives 0x85 and all three give 0xE5. A cleared flag gives back the bare 0x05.
    const CFlagCase flags[] = {
        {"high", [](CPacketHeader& h) { h.SetHighFlag(); }, 0x85},
        {"more headers", [](CPacketHeader& h) { h.SetMoreHeaders(true); }, 0x45},
        {"aux", [](CPacketHeader& h) { h.SetAuxFlag(); }, 0x25},
        {"all three", [](CPacketHeader& h) { h.SetHighFlag(), h.SetMoreHeaders(true), h.SetAuxFlag(); },
         0xE5},
        {"high set then cleared", [](CPacketHeader& h) { h.SetHighFlag(), h.ClearHighFlag(); }, 0x05},
        {"more set then cleared", [](CPacketHeader& h) { h.SetMoreHeaders(true), h.SetMoreHeaders(false); },
         0x05},
    };
    for (const CFlagCase& f : flags)
    {
        SCOPED_TRACE(f.name);
        CPacketHeader header(1, 0, 5);
        f.set(header);
        EXPECT_EQ(header.Bytes()[2], f.byte2);
        EXPECT_EQ(header.GetPort(), 5);
        // Setting a flag must leave byte 0 and the port bits as they were.
        EXPECT_EQ(header.Bytes()[0], 0x21);
    }
}

TEST(PacketHeader, SettersTouchOnlyTheirOwnBits)
{
    CPacketHeader header;
    // A default header is kind 0 and type 0, so only the always-set low bit of byte 0 shows.
    EXPECT_EQ(HeaderBytes(header), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}));
    header.SetHighFlag();
    header.SetAuxFlag();
    header.SetMoreHeaders(true);

    // Ports outside 0 to 31 are refused and leave byte 2 as it was: the three flags alone are
    // 0xE0. Port 31 then fills the low bits to 0xFF.
    EXPECT_FALSE(header.SetPort(32));
    EXPECT_FALSE(header.SetPort(-1));
    EXPECT_EQ(header.Bytes()[2], 0xE0);
    EXPECT_TRUE(header.SetPort(31));
    EXPECT_EQ(header.Bytes()[2], 0xFF);

    header.SetStatus(12);
    header.SetKind(5);
    EXPECT_EQ(header.GetStatus(), 12);
    EXPECT_EQ(header.GetKind(), 5);
    // Status keeps its low five bits: 33 is binary 100001, which leaves 1. The kind next to it
    // must not change.
    header.SetStatus(33); // only five bits
    EXPECT_EQ(header.GetStatus(), 1);
    EXPECT_EQ(header.GetKind(), 5);

    // Init keeps the flags and replaces the rest.
    header.SetSequence(9);
    header.SetTime(0xDEADBEEF);
    // Sequence, time and status are cleared while the three flags survive, so byte 2 is 0xE0 |
    // port 3 = 0xE3.
    header.Init(6, 40, 3);
    EXPECT_EQ(HeaderBytes(header), (Bytes{0xC1, 0x28, 0xE3, 0, 0, 0, 0, 0}));
}

TEST(PacketHeader, TimeGoesOnTheWireMostSignificantByteFirst)
{
    CPacketHeader header(3, 12, 4);
    header.SetTime(0x12345678);
    // ToNetworkOrder turns the time into big-endian bytes 4 to 7 (12 34 56 78), and ToHostOrder
    // turns it back so GetTime reads the same value.
    header.ToNetworkOrder();
    EXPECT_EQ(HeaderBytes(header), (Bytes{0x61, 0x0C, 0x04, 0, 0x12, 0x34, 0x56, 0x78}));
    header.ToHostOrder();
    EXPECT_EQ(header.GetTime(), 0x12345678u);

    uint8_t two[] = {1, 2};
    uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t three[] = {1, 2, 3};
    // Lengths two and eight come back reversed. The expectation for length three is that it stays
    // as it was.
    ReverseBytes(two, 2);
    ReverseBytes(eight, 8);
    ReverseBytes(three, 3);
    EXPECT_EQ(std::vector<uint8_t>(two, two + 2), (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(std::vector<uint8_t>(eight, eight + 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(std::vector<uint8_t>(three, three + 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(PacketHeader, KindAndStatusTexts)
{
    // Only kinds 0, 1, 3 and 4 have texts. Kinds 5 to 7 are valid three-bit values but still read
    // "Unknown".
    const std::pair<int, const char*> kinds[] = {{0, "Null Pkt"}, {1, "Tx Data"},     {2, "Unknown"},
                                                 {3, "Rx Data"},  {4, "Config Data"}, {5, "Unknown"},
                                                 {6, "Unknown"},  {7, "Unknown"},     {-1, "Unknown"}};
    for (const auto& [kind, text] : kinds)
        EXPECT_STREQ(CPacketHeader::GetKindText(kind), text) << kind;

    struct CStatusCase
    {
        int status;
        const char* name;
        const char* text;
    };
    // The short name and the display text are separate tables: 12 has a name but no text, and 13
    // upward, as well as negatives, share "NoStatus".
    const CStatusCase statuses[] = {
        {0, "Undefined", "Unknown"},    {1, "Ok", "Ok"},
        {2, "BufFull", "Buf Full"},     {5, "Overflow", "Buf Overflow"},
        {6, "BadDle", "Unmatched DLE"}, {11, "CrcErr", "PSU Comms Errors"},
        {12, "NoCts", "Unknown"},       {13, "NoStatus", "Unknown"},
        {31, "NoStatus", "Unknown"},    {-1, "NoStatus", "Unknown"},
    };
    for (const CStatusCase& c : statuses)
    {
        EXPECT_STREQ(CPacketHeader::GetStatusName(c.status), c.name) << c.status;
        EXPECT_STREQ(CPacketHeader::GetStatusText(c.status), c.text) << c.status;
    }
}

TEST(Packet, CapacityOfSendAndReceivePackets)
{
    struct CCase
    {
        bool oneHeaderOnly;
        int capacity;
        int dataOffset;
    };
    // A send packet reserves two header slots (16 bytes) so it can be wrapped once, leaving 207
    // data bytes. A receive packet reserves one slot and has 215. Both add up to 223.
    for (const CCase c : {CCase{false, 207, 16}, CCase{true, 215, 8}})
    {
        SCOPED_TRACE(c.oneHeaderOnly ? "receive packet" : "send packet");
        CPacket packet(1, 0, c.oneHeaderOnly);
        EXPECT_EQ(packet.GetDataCapacity(), c.capacity);
        EXPECT_EQ(packet.GetUsedLength(), c.dataOffset);
        const std::vector<uint8_t> payload(static_cast<size_t>(c.capacity), 0x5A);
        // An append that does not fit is refused whole: nothing is copied and the length stays 0.
        EXPECT_FALSE(packet.AppendData(payload.data(), c.capacity + 1));
        EXPECT_EQ(packet.GetDataLength(), 0);
        // Capacity minus one, then one byte, fills the packet exactly, after which every further
        // append of one or more bytes fails.
        EXPECT_TRUE(packet.AppendData(payload.data(), c.capacity - 1));
        EXPECT_FALSE(packet.IsFull());
        EXPECT_TRUE(packet.AppendByte(0x41));
        EXPECT_TRUE(packet.IsFull());
        EXPECT_FALSE(packet.AppendByte(0x42));
        EXPECT_FALSE(packet.AppendData("x", 1));
        // An empty append succeeds even with a null pointer, while a negative length is refused.
        EXPECT_TRUE(packet.AppendData(nullptr, 0));
        EXPECT_FALSE(packet.AppendData("x", -1));
        EXPECT_EQ(packet.GetDataLength(), c.capacity);
        // The terminating NUL still fits behind a full packet.
        EXPECT_EQ(std::strlen(packet.GetDataString()), static_cast<size_t>(c.capacity));
    }
}

TEST(Packet, SendPacketWrapsAndUnwrapsItsEnvelope)
{
    // A send packet of kind 0 and type 19, with the envelope slot still free in front of its
    // header.
    CPacket packet(0, 19, false);
    EXPECT_FALSE(packet.GetHeader()->HasMoreHeaders());
    packet.GetHeader()->SetPort(4);
    packet.GetHeader()->SetStatus(2);
    packet.GetHeader()->SetSequence(3);
    packet.AppendData("abc", 3);
    const int before = packet.GetDataLength();

    ASSERT_TRUE(packet.PushHeader());
    const CPacketHeader* envelope = packet.GetHeader();
    EXPECT_EQ(envelope->GetType(), 19);
    // The envelope takes the inner type but its own status 1 and sequence 0, not the inner 2 and
    // 3.
    EXPECT_EQ(envelope->GetStatus(), 1);
    EXPECT_EQ(envelope->GetSequence(), 0);
    EXPECT_TRUE(envelope->HasMoreHeaders());
    // The inner header's eight bytes now count as data, so the length grows from 3 to 11.
    EXPECT_EQ(packet.GetDataLength(), before + 8);
    // No slot is left in front of the envelope.
    EXPECT_FALSE(packet.PushHeader());
    EXPECT_EQ(packet.GetHeader(), envelope);

    const CPacketHeader* current = packet.GetHeader();
    // GetInnerPort reads the port of the header behind the envelope without moving the current
    // header.
    EXPECT_EQ(packet.GetInnerPort(), 4);
    EXPECT_EQ(packet.GetInnerKind(), 0);
    EXPECT_EQ(packet.GetHeader(), current);

    // Unwrapping restores the inner header's port and sequence and takes its eight bytes back out
    // of the data.
    ASSERT_TRUE(packet.PopHeader());
    EXPECT_EQ(packet.GetHeader()->GetPort(), 4);
    EXPECT_EQ(packet.GetHeader()->GetSequence(), 3);
    EXPECT_FALSE(packet.GetHeader()->HasMoreHeaders());
    EXPECT_EQ(packet.GetDataLength(), before);
    EXPECT_EQ(std::string(packet.GetDataString()), "abc");
    // Fewer than eight bytes behind: nothing to unwrap.
    EXPECT_FALSE(packet.PopHeader());
    // With nothing left to unwrap, GetInnerPort still gives the current header's port.
    EXPECT_EQ(packet.GetInnerPort(), 4);
}

TEST(Packet, RoutingHeaderSetsKindPortAndHighFlag)
{
    for (const bool high : {false, true})
    {
        // A request packet (kind 4, type 30) whose own header has the high flag set, so the loop
        // shows that the envelope's flag follows the argument instead.
        CPacket packet(4, 30, false);
        packet.GetHeader()->SetHighFlag();
        // The routing envelope takes the kind and port given, here data kind 1 to port 9. It keeps
        // the inner type 30 and marks that more headers follow.
        ASSERT_TRUE(packet.PushRoutingHeader(1, 9, high));
        EXPECT_EQ(packet.GetHeader()->GetKind(), 1);
        EXPECT_EQ(packet.GetHeader()->GetPort(), 9);
        EXPECT_EQ(packet.GetHeader()->GetType(), 30);
        EXPECT_EQ(packet.GetHeader()->GetHighFlag(), high);
        EXPECT_TRUE(packet.GetHeader()->HasMoreHeaders());
    }
}

TEST(Packet, ClearDataAndCopies)
{
    CPacket packet(1, 2, false);
    packet.GetHeader()->SetHighFlag();
    packet.AppendData("hello", 5);
    CPacket copy = packet;
    // ClearData with arguments empties the data and sets a new kind and type but keeps the flags.
    // Without arguments, kind and type go to 0.
    packet.ClearData(4, 29);
    EXPECT_EQ(packet.GetDataLength(), 0);
    EXPECT_EQ(packet.GetHeader()->GetKind(), 4);
    EXPECT_EQ(packet.GetHeader()->GetType(), 29);
    EXPECT_TRUE(packet.GetHeader()->GetHighFlag());
    packet.ClearData();
    EXPECT_EQ(packet.GetHeader()->GetKind(), 0);
    EXPECT_EQ(packet.GetHeader()->GetType(), 0);
    // A copy is a packet of its own.
    EXPECT_EQ(std::string(copy.GetDataString()), "hello");
    EXPECT_EQ(copy.GetHeader()->GetType(), 2);
    // The packet's time is a double of its own. The copy's time changes and the original keeps 0.
    copy.SetTime(12.5);
    EXPECT_EQ(copy.GetTime(), 12.5);
    EXPECT_EQ(packet.GetTime(), 0.0);
}

TEST(Packet, ReadFromLinkBytes)
{
    // A controller header (kind 3, type 12, port 4, time 0x01020304 big-endian) and payload.
    const std::string wire = std::string("\x61\x0C\x04\x00\x01\x02\x03\x04", 8) + "$GPGGA";
    // Every wire byte, header included, becomes data behind an envelope marked as having more
    // headers. So the data length is the full 14, and the inner port comes from wire byte 2.
    auto packet = CPacket::FromLinkBytes(wire);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->GetHeader()->GetKind(), 3);
    EXPECT_EQ(packet->GetHeader()->GetType(), 12);
    EXPECT_TRUE(packet->GetHeader()->HasMoreHeaders());
    EXPECT_EQ(packet->GetDataLength(), static_cast<int>(wire.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->GetData()), wire.size()), wire);
    EXPECT_EQ(packet->GetInnerPort(), 4);
    // After unwrapping, the time is still in wire order until ToHostOrder reverses bytes 4 to 7.
    ASSERT_TRUE(packet->PopHeader());
    packet->GetHeader()->ToHostOrder();
    EXPECT_EQ(packet->GetHeader()->GetTime(), 0x01020304u);
    EXPECT_EQ(std::string(packet->GetDataString()), "$GPGGA");

    // Too short for a header, too long for a packet: no packet. The largest that fits does.
    EXPECT_EQ(CPacket::FromLinkBytes(std::string(7, '\0')), nullptr);
    EXPECT_EQ(CPacket::FromLinkBytes({}), nullptr);
    EXPECT_EQ(CPacket::FromLinkBytes(std::string(216, 'x')), nullptr);
    EXPECT_NE(CPacket::FromLinkBytes(std::string(215, 'x')), nullptr);
    auto bare = CPacket::FromLinkBytes(std::string(8, '\0'));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->GetDataLength(), 8);
}

} // namespace

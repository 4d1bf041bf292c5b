// The simulated controller against the real PC-side serial stack (serial agent and broker, over a
// pseudo-terminal pair and over the fake line), driven by hand as the controller client would.
#include <TestSupport/SimController.h>
#include <TestSupport/SimFraming.h>
#include <TestSupport/SimLink.h>
#include <TestSupport/Wait.h>

#include <Comms/CCommsManager.h>

#include <Vantrel/CVantrel.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestSupport::CSimConfig;
using TestSupport::CSimController;
using TestSupport::CSimLink;
using TestSupport::CSimReply;
using TestSupport::ESimBootStep;
namespace SimWire = TestSupport::SimWire;

namespace
{

using ETransport = CSimController::ETransport;

// Each int becomes one char, so frames with 0x00 or 0x10 bytes can be written out literally
// without a string literal stopping at a NUL.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// Two upper-case hex digits and a space per byte, so mismatches print readably. For example,
// "\x10" "A" gives "10 41 ". The 4-byte buffer holds those three characters plus the terminator.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes)
    {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    return out;
}

// Telegrams from the broker's unsolicited queue until `count` came or the time ran out.
std::vector<CTelegram> Collect(CVantrel& link, size_t count, int timeoutMs = 3000)
{
    // Polls without blocking and stops taking at count, so surplus telegrams stay queued for the
    // next call. On timeout, it returns what it has, which may be fewer than count.
    std::vector<CTelegram> out;
    TestSupport::WaitUntil(
        [&]
        {
            CTelegram t;
            while (out.size() < count && link.bGetUnsolicitedTelegram(t, false))
                out.push_back(t);
            return out.size() >= count;
        },
        timeoutMs);
    return out;
}

struct CPacketIn
{
    SimWire::CHeader header;
    std::string payload;
};

// Packets (type-2 telegrams) from the link, CTS and break telegrams skipped.
std::vector<CPacketIn> CollectPackets(CVantrel& link, size_t count, int timeoutMs = 3000)
{
    // Non-packet telegrams and packets whose header fails to decode are consumed and dropped. The
    // payload is everything after the kHeaderSize header bytes.
    std::vector<CPacketIn> out;
    TestSupport::WaitUntil(
        [&]
        {
            CTelegram t;
            while (out.size() < count && link.bGetUnsolicitedTelegram(t, false))
            {
                if (t.m_eType != eByteStuffed)
                    continue;
                const auto h = SimWire::CHeader::Decode(t.m_sData);
                if (h)
                    out.push_back({*h, t.m_sData.substr(SimWire::kHeaderSize)});
            }
            return out.size() >= count;
        },
        timeoutMs);
    return out;
}

// Status defaults to 1, which the tests below expect on the last packet of a reply; 2 marks
// earlier packets.
SimWire::CHeader Header(int kind, int type, int port, int status = 1)
{
    SimWire::CHeader h;
    h.kind = static_cast<uint8_t>(kind);
    h.type = static_cast<uint8_t>(type);
    h.port = static_cast<uint8_t>(port);
    h.status = static_cast<uint8_t>(status);
    return h;
}

// ASSERT_EQ in a void helper returns only from the helper, so the calling test goes on after a
// failed send.
void SendPacket(CVantrel& link, const SimWire::CHeader& h, const std::string& payload = {})
{
    CTelegram tx(eByteStuffed, h.Encode() + payload);
    ASSERT_EQ(link.eTelegramSend(tx), 0u);
}

void SendAscii(CVantrel& link, const std::string& text)
{
    CTelegram tx(eAscii, text);
    ASSERT_EQ(link.eTelegramSend(tx), 0u);
}

// Both the device configuration and the data configuration must succeed. packets selects
// byte-stuffed frames instead of Ascii lines, and unsolicited telegrams must be enabled for
// Collect to see anything.
void UseLinkSettings(CVantrel& link, bool packets)
{
    ASSERT_EQ(link.eSetDeviceConfiguration("Config(115200,8,N,1,1),Break(100)"), 0u);
    ASSERT_EQ(link.eSetDataConfiguration(packets ? "Transmit(ByteStuffed),Receive(ByteStuffed)"
                                                 : "Transmit(Ascii),Receive(Ascii)"),
              0u);
    link.EnableUnsolicitedTelegrams();
}

// Names the two instances of each parameterised test "Pty" and "FakeLine".
std::string TransportName(const ::testing::TestParamInfo<ETransport>& info)
{
    return info.param == ETransport::Pty ? "Pty" : "FakeLine";
}

} // namespace

// ---- The wire format, from the frame tables ----

TEST(SimWire, FramesAndParsesTheTableExamples)
{
    struct CFrameCase
    {
        int type;
        std::string data;
        std::string wire;
    };
    // Each row gives type, data and expected wire bytes. Row one: 10 02 opens type 2, the data
    // byte 0x10 is doubled, and 10 03 closes. Type 17 adds 0D 0A after the close, and types 55, 58
    // and 63 differ only in the start code.
    const CFrameCase frames[] = {
        {2, Bytes({0x41, 0x10, 0x42}), Bytes({0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x03})},
        {17, Bytes({0x41}), Bytes({0x10, 0x02, 0x41, 0x10, 0x03, 0x0D, 0x0A})},
        {55, "", Bytes({0x10, 0x05, 0x10, 0x03})},
        {58, "", Bytes({0x10, 0x12, 0x10, 0x03})},
        {63, "", Bytes({0x10, 0x1E, 0x10, 0x03})},
        {2, "", Bytes({0x10, 0x02, 0x10, 0x03})},
        // No other byte is escaped.
        {2, Bytes({0x03, 0x02, 0x11}), Bytes({0x10, 0x02, 0x03, 0x02, 0x11, 0x10, 0x03})},
    };
    for (const auto& c : frames)
        EXPECT_EQ(Hex(SimWire::Frame(c.data, c.type)), Hex(c.wire)) << "type " << c.type;

    struct CParseCase
    {
        const char* name;
        std::vector<std::string> buffers;
        // Closed frames in order: type (0: cut short) and data.
        std::vector<std::pair<int, std::string>> frames;
    };
    // Type 0 in a case marks a frame cut short; the loop checks complete against it.
    const CParseCase parses[] = {
        {"start code 0x1D", {Bytes({0x10, 0x1D, 0x01, 0x10, 0x03})}, {{62, Bytes({0x01})}}},
        {"split over two buffers", {Bytes({0x10, 0x02, 0x41}), Bytes({0x42, 0x10, 0x03})}, {{2, "AB"}}},
        {"a new start cuts the open frame",
         {Bytes({0x10, 0x02, 0x41, 0x10, 0x02, 0x42, 0x10, 0x03})},
         {{0, "A"}, {2, "B"}}},
        {"bytes before the first frame are dropped",
         {Bytes({0x41, 0x03, 0x10, 0x02, 0x42, 0x10, 0x03})},
         {{2, "B"}}},
        {"doubled DLE split between buffers",
         {Bytes({0x10, 0x02, 0x10}), Bytes({0x10, 0x10, 0x03})},
         {{2, "\x10"}}},
        {"ETX and STX inside data",
         {Bytes({0x10, 0x02, 0x03, 0x02, 0x10, 0x03})},
         {{2, Bytes({0x03, 0x02})}}},
    };
    for (const auto& c : parses)
    {
        // A fresh parser per case, fed the buffers in order, so state carried between buffers is
        // exercised, as in the doubled DLE split across two buffers.
        SimWire::CParser parser;
        std::vector<SimWire::CParsedFrame> got;
        for (const auto& b : c.buffers)
            for (auto& f : parser.Feed(b))
                got.push_back(f);
        ASSERT_EQ(got.size(), c.frames.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].type, c.frames[i].first) << c.name;
            EXPECT_EQ(got[i].complete, c.frames[i].first != 0) << c.name;
            EXPECT_EQ(Hex(got[i].data), Hex(c.frames[i].second)) << c.name;
        }
    }
}

TEST(SimWire, HeaderBitsAndBigEndianTime)
{
    // Unset fields encode as zero bytes. The second case shows time written big-endian, 0x01020304
    // becoming 01 02 03 04. Decoding 7 of the 8 bytes fails.
    EXPECT_EQ(Hex(Header(6, 40, 3).Encode()), Hex(Bytes({0xC1, 0x28, 0x03, 0, 0, 0, 0, 0})));

    SimWire::CHeader h = Header(1, 0, 5, 2);
    h.high = true;
    h.aux = true;
    h.sequence = 7;
    h.time = 0x01020304;
    const std::string wire = h.Encode();
    EXPECT_EQ(Hex(wire), Hex(Bytes({0x22, 0x00, 0xA5, 0x07, 0x01, 0x02, 0x03, 0x04})));
    const auto back = SimWire::CHeader::Decode(wire);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->kind, 1);
    EXPECT_EQ(back->status, 2);
    EXPECT_TRUE(back->high);
    EXPECT_TRUE(back->aux);
    EXPECT_FALSE(back->moreHeaders);
    EXPECT_EQ(back->port, 5);
    EXPECT_EQ(back->sequence, 7);
    EXPECT_EQ(back->time, 0x01020304u);
    EXPECT_FALSE(SimWire::CHeader::Decode(wire.substr(0, 7)).has_value());
}

// ---- Over the real serial stack, on both transports ----

class SimOverLine : public ::testing::TestWithParam<ETransport>
{
};

// Every TEST_P of SimOverLine runs once over a pseudo-terminal and once over the fake line.
INSTANTIATE_TEST_SUITE_P(Transports, SimOverLine, ::testing::Values(ETransport::Pty, ETransport::FakeLine),
                         TransportName);

// The handshake as the controller client runs it: break, prompt, version request and answer,
// then the configuration read in packets.
TEST_P(SimOverLine, HandshakeAndConfigurationRead)
{
    CSimLink sim(CSimConfig::Typical(), GetParam());
    ASSERT_NE(sim.Link(), nullptr) << sim.OpenError();
    CVantrel& link = *sim.Link();
    UseLinkSettings(link, false);
    // Clears anything already received, so the prompt collected after the reset is the first
    // telegram.
    link.Flush();

    // The reset sends a break; the simulator must see it before its "?" prompt is expected.
    link.eReset(1);
    ASSERT_TRUE(sim.Sim().WaitForBreaks(1));
    auto got = Collect(link, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m_sData, "?\r\n");

    const std::string request = "V1.01.17a.00, 1.02\r\n";
    SendAscii(link, request);
    got = Collect(link, 1);
    ASSERT_EQ(got.size(), 1u);
    // The simulator answers with its own version line, not the request, and moves to the packet
    // phase.
    EXPECT_EQ(got[0].m_sData, "V1.01.07.00,V1.00,V1.02,V1.02\r\n");
    EXPECT_EQ(sim.Sim().Received(), request);
    EXPECT_EQ(sim.Sim().Phase(), CSimController::EPhase::Packet);

    // The PC must switch to byte-stuffed frames before sending its configuration read (type 35,
    // port 0). The raw frame check shows the header unescaped, since it holds no 0x10 byte.
    ASSERT_EQ(link.eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)"), 0u);
    SendPacket(link, Header(4, 35, 0));
    const auto frame = sim.Sim().WaitForFrame(35, 0);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(Hex(frame->raw), Hex(Bytes({0x10, 0x02, 0x81, 0x23, 0, 0, 0, 0, 0, 0, 0x10, 0x03})));

    const size_t ports = CSimConfig::Typical().ports.size();
    // One port-list packet (type 43) comes first, then one type-36 packet per configured port, so
    // packets[2] describes the second port.
    const auto packets = CollectPackets(link, 1 + ports);
    ASSERT_EQ(packets.size(), 1 + ports);
    EXPECT_EQ(packets[0].header.type, 43);
    EXPECT_EQ(packets[0].header.status, 2);
    EXPECT_EQ(packets[0].payload, *CSimConfig::Typical().portList);
    for (size_t i = 1; i < packets.size(); ++i)
    {
        EXPECT_EQ(packets[i].header.type, 36);
        // Every packet but the last carries status 2; for example, with three ports, packets 1 and
        // 2 have status 2 and packet 3 has status 1.
        EXPECT_EQ(packets[i].header.status, i + 1 < packets.size() ? 2 : 1);
        EXPECT_NE(packets[i].header.time, 0u);
    }
    EXPECT_EQ(packets[2].payload, "Port(1,Name(Link),Hw(Serial,RS232),Use(Link Port))");
}

namespace
{

struct CExchange
{
    const char* name;
    SimWire::CHeader request;
    std::string payload;
    // The replies in order: type, port, status, payload.
    struct CReply
    {
        int type;
        int port;
        int status;
        std::string payload;
    };
    std::vector<CReply> replies;
};

// Sends each request and checks the packets that follow it. A request without replies is
// followed by a Ping, whose answer must then be the next packet.
void RunExchanges(CSimLink& sim, const std::vector<CExchange>& exchanges)
{
    CVantrel& link = *sim.Link();
    for (const auto& e : exchanges)
    {
        // The request goes out with its payload; expected is copied so the Ping answer can be
        // appended without changing the table.
        SendPacket(link, e.request, e.payload);
        auto expected = e.replies;
        if (expected.empty())
        {
            // With no reply expected, a Ping follows. If any reply had been queued, it would
            // arrive before the Ping Ok answer and fail the type check.
            SendPacket(link, Header(0, 19, 0));
            expected.push_back({26, sim.Sim().LinkPort(), 1, "Ping Ok"});
        }
        const auto got = CollectPackets(link, expected.size());
        ASSERT_EQ(got.size(), expected.size()) << e.name;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].header.type, expected[i].type) << e.name << " #" << i;
            EXPECT_EQ(got[i].header.port, expected[i].port) << e.name << " #" << i;
            EXPECT_EQ(got[i].header.status, expected[i].status) << e.name << " #" << i;
            // Sequence numbers restart at 0 for each reply, so packet i carries sequence i.
            EXPECT_EQ(got[i].header.sequence, i) << e.name << " #" << i;
            EXPECT_EQ(Hex(got[i].payload), Hex(expected[i].payload)) << e.name << " #" << i;
        }
    }
}

// Starts the simulator already in the packet phase, so no break or version handshake is needed.
CSimConfig PacketPhase()
{
    CSimConfig c = CSimConfig::Typical();
    c.startInPacketPhase = true;
    return c;
}

// A nonzero time makes the simulator record the frame as an echo and not answer it, as the echo
// count at the end checks.
SimWire::CHeader Echo(SimWire::CHeader h)
{
    h.time = 123456;
    return h;
}

SimWire::CHeader High(SimWire::CHeader h)
{
    h.high = true;
    return h;
}

SimWire::CHeader HighData(int port, int status = 1)
{
    return High(Header(1, 0, port, status));
}

} // namespace

// Every request type the PC sends and the reply it waits for, with header bytes 0x10 and 0x03
// (port 16, port 3) on the way out and back.
TEST_P(SimOverLine, AnswersEachRequestAsTheClientExpects)
{
    CSimConfig config = PacketPhase();
    // The three texts come back as three status replies: status 2, 2, then 1.
    config.statusTexts = {"one,", "two,", "three"};
    CSimLink sim(config, GetParam());
    ASSERT_NE(sim.Link(), nullptr) << sim.OpenError();
    UseLinkSettings(*sim.Link(), true);

    // Data sent in two packets is acknowledged (type 21) only after the one with status 1. Port 16
    // and port 3 put 0x10 and 0x03 into the header.
    RunExchanges(
        sim, {
                 {"ping", Header(0, 19, 0), "", {{26, 1, 1, "Ping Ok"}}},
                 {"status in three packets",
                  Header(7, 46, 1),
                  "",
                  {{45, 1, 2, "one,"}, {45, 1, 2, "two,"}, {45, 1, 1, "three"}}},
                 {"link metrics", Header(6, 40, 1), "", {{39, 1, 1, "Rx(0),Tx(0),Errors(0)"}}},
                 {"clear link metrics", Header(6, 41, 1), "", {{39, 1, 1, "Rx(0),Tx(0),Errors(0)"}}},
                 {"port metrics", Header(6, 40, 2), "", {{38, 2, 1, "Rx(0),Tx(0),Errors(0)"}}},
                 {"clear port metrics: no reply", Header(6, 41, 2), "", {}},
                 {"data, two packets", HighData(2, 2), "first ", {}},
                 {"data, last packet", HighData(2, 1), "second", {{21, 2, 1, ""}}},
                 {"break", High(Header(1, 20, 2)), "", {{23, 2, 1, ""}}},
                 {"device configuration on port 16",
                  Header(4, 30, 16),
                  "Name(Serial 9),Type(Serial,RS232),Config(4800,8,N,1,0),Break(0)",
                  {{27, 16, 1, ""}}},
                 {"device configuration read back",
                  Header(4, 29, 16),
                  "",
                  {{30, 16, 1, "Name(Serial 9),Type(Serial,RS232),Config(4800,8,N,1,0),Break(0)"}}},
                 {"default device configuration",
                  Header(4, 29, 3),
                  "",
                  {{30, 3, 1, "Name(Serial 2),Type(Serial,RS232),Config(9600,8,N,1,0),Break(0)"}}},
                 {"transmit configuration", Header(4, 32, 3), "Ascii", {{27, 3, 1, ""}}},
                 {"receive configuration", Header(4, 34, 3), "Nmea(Frequency(100))", {{27, 3, 1, ""}}},
                 {"transmit configuration read back", Header(4, 31, 3), "", {{32, 3, 1, "Transmit(Ascii)"}}},
                 {"receive configuration read back",
                  Header(4, 33, 3),
                  "",
                  {{34, 3, 1, "Receive(Nmea(Frequency(100)))"}}},
                 {"PC time: no reply", Header(4, 65, 6), "TAVRO=1, PC=2, UTC=0\r\n", {}},
                 {"an echo of the controller's own packet is not answered", Echo(Header(0, 19, 0)), "", {}},
             });

    // The PC's header byte 0x10 (port 16) went over the line doubled.
    const auto frame = sim.Sim().WaitForFrame(30, 16);
    ASSERT_TRUE(frame.has_value());
    // The first bytes are the start code, the two header bytes, then 0x10 doubled to 10 10, then
    // 00.
    EXPECT_EQ(Hex(frame->raw.substr(0, 7)), Hex(Bytes({0x10, 0x02, 0x81, 0x1E, 0x10, 0x10, 0x00})));
    const auto frames = sim.Sim().Frames();
    // Exactly one frame, the Echo ping, was flagged as an echo.
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.echo; }), 1);
}

// Reply rules: late, refused, error status, silenced, other payloads; data from the controller
// with 0x10 and 0x03 in its header and payload; frames of any length.
TEST_P(SimOverLine, ReplyRulesInjectedDataAndRawFrames)
{
    CSimLink sim(PacketPhase(), GetParam());
    ASSERT_NE(sim.Link(), nullptr) << sim.OpenError();
    CVantrel& link = *sim.Link();
    UseLinkSettings(link, true);

    // SetReply overrides the answer to one request type: type 30 gets a type-28 refusal, type 40
    // two payloads with status 5 on the last, type 46 a 300 ms delay, and breaks (type 20) no
    // answer.
    CSimReply refuse;
    refuse.type = 28;
    sim.Sim().SetReply(30, refuse);
    CSimReply errorStatus;
    errorStatus.status = 5;
    errorStatus.payloads = {"part 1", "part 2"};
    sim.Sim().SetReply(40, errorStatus);
    CSimReply late;
    // 300 ms is well inside CollectPackets' 3000 ms, so the late reply still counts.
    late.delayMs = 300;
    late.payloads = {"late"};
    sim.Sim().SetReply(46, late);
    CSimReply none;
    none.answer = false;
    sim.Sim().SetReply(20, none);

    RunExchanges(
        sim, {
                 {"refused device configuration", Header(4, 30, 4), "Config(1,8,N,1,0)", {{28, 4, 1, ""}}},
                 {"two-packet reply with error status",
                  Header(6, 40, 2),
                  "",
                  {{38, 2, 2, "part 1"}, {38, 2, 5, "part 2"}}},
                 {"late status", Header(7, 46, 1), "", {{45, 1, 1, "late"}}},
                 {"no answer to a break", Header(1, 20, 2), "", {}},
             });

    // The 300-byte payload is split at kMaxPayload: the first packet is full with status 2, and
    // the rest follows with sequence 1 and status 1.
    sim.Sim().InjectData(3, 16, Bytes({'a', 0x10, 0x03, 'b'}));
    sim.Sim().InjectData(16, 1, std::string(300, 'x'));
    auto got = CollectPackets(link, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].header.kind, 3);
    EXPECT_EQ(got[0].header.type, 16);
    EXPECT_EQ(got[0].header.port, 3);
    EXPECT_EQ(Hex(got[0].payload), Hex(Bytes({'a', 0x10, 0x03, 'b'})));
    EXPECT_EQ(got[1].header.port, 16);
    EXPECT_EQ(got[1].header.status, 2);
    EXPECT_EQ(got[1].payload.size(), SimWire::kMaxPayload);
    EXPECT_EQ(got[2].header.status, 1);
    EXPECT_EQ(got[2].header.sequence, 1);
    EXPECT_EQ(got[2].payload.size(), 300 - SimWire::kMaxPayload);

    // A raw frame is passed through unsplit, even at 300 bytes, so Collect, not CollectPackets,
    // reads it back whole.
    sim.Sim().SendRawFrame(std::string(300, 'y'));
    sim.Sim().SendRawFrame("abc");
    const auto raw = Collect(link, 2);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].m_sData, std::string(300, 'y'));
    EXPECT_EQ(raw[1].m_sData, "abc");

    // Silent: nothing answers until it speaks again.
    sim.Sim().SetSilent(true);
    // Frames before this count are skipped, so the wait finds this Ping, proving the silent
    // simulator received it. The 300 ms look then shows no answer.
    const size_t before = sim.Sim().FrameCount();
    SendPacket(link, Header(0, 19, 0));
    ASSERT_TRUE(sim.Sim().WaitForFrame(19, 0, 3000, before).has_value());
    EXPECT_TRUE(CollectPackets(link, 1, 300).empty());
    sim.Sim().SetSilent(false);
    SendPacket(link, Header(0, 19, 0));
    got = CollectPackets(link, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.type, 26);
}

// Once the PC enables the timer, each tick comes as a kind-5 packet on the timer port, just
// after a CTS edge that the PC's broker reports.
TEST_P(SimOverLine, TimerTicksFollowTheirCtsEdges)
{
    CSimConfig config = PacketPhase();
    config.tickIntervalMs = 600;
    config.tickPayload = "tick";
    CSimLink sim(config, GetParam());
    ASSERT_NE(sim.Link(), nullptr) << sim.OpenError();
    CVantrel& link = *sim.Link();
    UseLinkSettings(link, true);
    EXPECT_FALSE(sim.Sim().TimerEnabled());

    // Type 30 on port 6 with Enabled(Yes) turns the timer on; its acknowledgement (type 27) is the
    // first telegram.
    SendPacket(link, Header(4, 30, 6), "Enabled(Yes)");
    std::vector<CTelegram> got;
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&]
        {
            CTelegram t;
            // Everything is kept, CTS telegrams included, until two telegrams whose first byte is
            // 0xA1 have come; the loop below checks that those are the kind-5 ticks.
            while (link.bGetUnsolicitedTelegram(t, false))
                got.push_back(t);
            return std::count_if(got.begin(), got.end(),
                                 [](const CTelegram& t) {
                                     return t.m_eType == eByteStuffed &&
                                            static_cast<uint8_t>(t.m_sData[0]) == 0xA1;
                                 }) >= 2;
        },
        5000));
    ASSERT_EQ(got[0].m_eType, eByteStuffed);
    EXPECT_EQ(SimWire::CHeader::Decode(got[0].m_sData)->type, 27);
    double lastCts = -1.0;
    int ticks = 0;
    for (const auto& t : got)
    {
        if (t.m_eType == eTrigger)
        {
            EXPECT_EQ(t.m_sData, "CTS TRIGGER");
            lastCts = t.m_oTimeTag.oGetApplicationTimeStamp().m_dTime;
            continue;
        }
        const auto h = SimWire::CHeader::Decode(t.m_sData);
        ASSERT_TRUE(h.has_value());
        if (h->kind != 5)
            continue;
        ++ticks;
        EXPECT_EQ(h->port, 6);
        EXPECT_EQ(h->status, 1);
        EXPECT_EQ(t.m_sData.substr(SimWire::kHeaderSize), "tick");
        ASSERT_GE(lastCts, 0.0) << "tick " << ticks << " came without a CTS edge before it";
        EXPECT_LE(lastCts, t.m_oTimeTag.oGetApplicationTimeStamp().m_dTime);
        // Reset after each tick, so each tick needs a CTS edge of its own before it, not one
        // shared with the previous tick.
        lastCts = -1.0;
    }
    EXPECT_EQ(ticks, 2);
}

// ---- Handshake faults and the boot loader (in-process: each costs a break) ----

namespace
{

struct CDialogue
{
    const char* name;
    std::function<void(CSimConfig&)> configure;
    // Each step: what the PC sends (nothing for the first, which follows the break) and the
    // lines it then receives; no lines: nothing comes.
    std::vector<std::pair<std::string, std::vector<std::string>>> steps;
};

// Runs over the fake line unless told otherwise. Reset with a break first, then each step sends
// its text and compares whole lines in order.
void RunDialogue(const CDialogue& d, ETransport transport = ETransport::FakeLine)
{
    CSimConfig config = CSimConfig::Typical();
    if (d.configure)
        d.configure(config);
    CSimLink sim(config, transport);
    ASSERT_NE(sim.Link(), nullptr) << sim.OpenError();
    CVantrel& link = *sim.Link();
    UseLinkSettings(link, false);
    link.eReset(10);
    for (const auto& [send, expect] : d.steps)
    {
        if (!send.empty())
            SendAscii(link, send);
        // Nothing expected: a short look, then the next step shows that nothing was queued.
        const auto got = Collect(link, expect.empty() ? 1 : expect.size(), expect.empty() ? 300 : 3000);
        // A step expecting nothing gets an empty vector only if no telegram came within 300 ms.
        std::vector<std::string> lines;
        for (const auto& t : got)
            lines.push_back(t.m_sData);
        EXPECT_EQ(lines, expect) << d.name << ", after " << Hex(send);
    }
}

} // namespace

TEST(SimDialogues, HandshakeFaults)
{
    const char* version = "V1.01.07.00,V1.00,V1.02,V1.02\r\n";
    const char* request = "V1.01.17a.00, 1.02\r\n";
    const CDialogue dialogues[] = {
        {"a wrong first answer",
         [](CSimConfig& c) { c.wrongVersionLines = {"Huh?"}; },
         {{"", {"?\r\n"}}, {request, {"Huh?\r\n"}}, {request, {version}}}},
        {"no prompt", [](CSimConfig& c) { c.sendPrompt = false; }, {{request, {version}}}},
        {"no answer to the version request",
         [](CSimConfig& c) { c.answerVersion = false; },
         {{"", {"?\r\n"}}, {request, {}}}},
        {"banner and prompt in one write",
         [](CSimConfig& c)
         {
             // Banner and prompt sent in one write must still arrive as two line telegrams.
             c.bannerLines = {"TAVRO boot 2.1"};
             c.bannerSameWrite = true;
         },
         {{"", {"TAVRO boot 2.1\r\n", "?\r\n"}}}},
    };
    for (const auto& d : dialogues)
        RunDialogue(d);
}

TEST(SimDialogues, BootLoader)
{
    // The file announcement line of the upload dialogue, answered with "S Record" like each record
    // after it.
    const std::string announce = "fw.s19,V 0.00.00.00,BOOT,W\r\n";
    const CDialogue dialogues[] = {
        {"upload",
         nullptr,
         {{"", {"?\r\n"}},
          {"SAFE\r\n\r\n", {"Safe?\r\n"}},
          {"Load File\r\n\r\n", {"File Info\r\n"}},
          {announce, {"S Record\r\n"}},
          {"S1130000\n\r\n", {"S Record\r\n"}},
          {"S9030000FC\n\r\n", {"S Record\r\n"}},
          {"Complete\r\n", {"All Done\r\n"}}}},
        {"flash reset",
         nullptr,
         {{"", {"?\r\n"}},
          {"SAFE\r\n\r\n", {"Safe?\r\n"}},
          {"Reformat\r\n", {"Started\r\n", "Finished\r\n"}}}},
        {"Started and Finished in one write",
         [](CSimConfig& c)
         {
             // With no delay and one write, "Started" and "Finished" must still arrive as separate
             // lines.
             c.bootFinishDelayMs = 0;
             c.bootBurst = true;
         },
         {{"", {"?\r\n"}},
          {"SAFE\r\n\r\n", {"Safe?\r\n"}},
          {"Reformat\r\n", {"Started\r\n", "Finished\r\n"}}}},
        {"silent after Load File",
         [](CSimConfig& c) { c.bootSilentAt = ESimBootStep::FileInfo; },
         {{"", {"?\r\n"}}, {"SAFE\r\n\r\n", {"Safe?\r\n"}}, {"Load File\r\n\r\n", {}}}},
        {"link lost after the first record",
         [](CSimConfig& c)
         {
             // The announcement is answered, but the next record and the Abort after it get
             // nothing.
             c.bootSilentAt = ESimBootStep::Record;
             c.bootSilentRecord = 2;
         },
         {{"", {"?\r\n"}},
          {"SAFE\r\n\r\n", {"Safe?\r\n"}},
          {"Load File\r\n\r\n", {"File Info\r\n"}},
          {announce, {"S Record\r\n"}},
          {"S1130000\n\r\n", {}},
          {"Abort\r\n", {}}}},
        {"a refused record",
         [](CSimConfig& c) { c.bootRefuseRecord = 1; },
         {{"", {"?\r\n"}},
          {"SAFE\r\n\r\n", {"Safe?\r\n"}},
          {"Load File\r\n\r\n", {"File Info\r\n"}},
          {announce, {"S Record\r\n"}},
          {"S1130000\n\r\n", {"Bad Record\r\n"}},
          {"Abort\r\n", {"All Done\r\n"}}}},
        {"extra lines before each answer, in one write",
         [](CSimConfig& c)
         {
             c.bootExtraLines = {"Erasing"};
             c.bootBurst = true;
         },
         {{"", {"?\r\n"}}, {"SAFE\r\n\r\n", {"Erasing\r\n", "Safe?\r\n"}}}},
        {"a prompt without its line end",
         [](CSimConfig& c) { c.promptCrLf = false; },
         {{"SAFE\r\n\r\n", {"?Safe?\r\n"}}}},
    };
    for (const auto& d : dialogues)
        RunDialogue(d);
}

// The upload over a pseudo-terminal: the bytes the controller received are exactly those sent.
TEST(SimDialogues, UploadOverPtyRecordsEveryLine)
{
    CSimLink sim(CSimConfig::Typical(), ETransport::Pty);
    ASSERT_NE(sim.Link(), nullptr) << sim.OpenError();
    CVantrel& link = *sim.Link();
    UseLinkSettings(link, false);
    link.eReset(10);
    // The prompt after the break must come before any boot-loader line is sent.
    ASSERT_EQ(Collect(link, 1).size(), 1u);
    const std::vector<std::string> sent = {"SAFE\r\n\r\n", "Load File\r\n\r\n", "fw,V 0.00.00.00,BOOT,W\r\n",
                                           "S1130000\n\r\n", "Complete\r\n"};
    std::string all;
    for (const auto& s : sent)
    {
        SendAscii(link, s);
        all += s;
        ASSERT_EQ(Collect(link, 1).size(), 1u) << s;
    }
    // Received holds the bytes exactly as sent. Lines, below, splits them at "\n" as well as
    // "\r\n", so "S1130000\n\r\n" gives two lines.
    EXPECT_EQ(sim.Sim().Received(), all);
    const std::vector<std::string> lines = {
        "SAFE\r\n",   "\r\n", "Load File\r\n", "\r\n", "fw,V 0.00.00.00,BOOT,W\r\n",
        "S1130000\n", "\r\n", "Complete\r\n"};
    EXPECT_EQ(sim.Sim().Lines(), lines);
    ASSERT_EQ(sim.Sim().Breaks().size(), 1u);
    // The break's off time is at or after its on time.
    EXPECT_GE(sim.Sim().Breaks()[0].offMs, sim.Sim().Breaks()[0].onMs);
}

namespace
{

// After the link changes to Ascii lines, the first line may carry the end of a prompt that
// straddled the change; once a whole prompt has come, lines are read whole.
void AwaitWholePrompt(CVantrel& link)
{
    // Drops telegrams until a whole "?\r\n" arrives, so later lines are not mixed with a prompt
    // cut by the mode change.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&]
        {
            CTelegram t;
            while (link.bGetUnsolicitedTelegram(t, false))
                if (t.m_sData == "?\r\n")
                    return true;
            return false;
        }));
}

} // namespace

// Without a break (a real pseudo-terminal): the prompt comes by itself (the PC drops it while it
// speaks packets), and a version request or SAFE is taken even while the controller speaks packets.
TEST(SimDialogues, WithoutABreak)
{
    CSimConfig config = CSimConfig::Typical();
    // Lets the simulator take a version request while in the packet phase, which each round after
    // the first relies on.
    config.versionInPacketPhase = true;
    CSimLink sim(config, ETransport::FakeLine);
    ASSERT_NE(sim.Link(), nullptr) << sim.OpenError();
    CVantrel& link = *sim.Link();
    UseLinkSettings(link, false);
    // The prompts start once the PC reads Ascii lines, so that none is cut by the change.
    sim.Sim().Configure([](CSimConfig& c) { c.promptEveryMs = 50; });
    auto got = Collect(link, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m_sData, "?\r\n");

    // Each round switches to Ascii, flushes, waits for a whole prompt, asks for the version and
    // pings in packets, so the second round starts from the packet phase.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(link.eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
        link.Flush();
        AwaitWholePrompt(link);
        SendAscii(link, "V1.01.17a.00, 1.02\r\n");
        ASSERT_TRUE(TestSupport::WaitUntil(
            [&]
            {
                CTelegram t;
                while (link.bGetUnsolicitedTelegram(t, false))
                    if (t.m_sData[0] == 'V')
                        return true;
                return false;
            }))
            << "round " << round;
        EXPECT_EQ(sim.Sim().Phase(), CSimController::EPhase::Packet);
        ASSERT_EQ(link.eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)"), 0u);
        SendPacket(link, Header(0, 19, 0));
        const auto packets = CollectPackets(link, 1);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].header.type, 26);
    }
    // One version request per round.
    EXPECT_EQ(sim.Sim().VersionRequests(), 2);

    // A boot-loader dialogue may start from the packet phase too.
    ASSERT_EQ(link.eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    AwaitWholePrompt(link);
    SendAscii(link, "SAFE\r\n\r\n");
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&]
        {
            CTelegram t;
            while (link.bGetUnsolicitedTelegram(t, false))
                if (t.m_sData == "Safe?\r\n")
                    return true;
            return false;
        }));
    // SAFE moves the simulator straight from the packet phase into the boot loader.
    EXPECT_EQ(sim.Sim().Phase(), CSimController::EPhase::Boot);
}

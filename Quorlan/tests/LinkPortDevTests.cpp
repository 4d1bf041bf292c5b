// The link port device against a recording link broker: CTS timing of pulses, parked replies,
// wake-ups, malformed telegrams and the relay thread's end.
#include <Brimlow/CErrorLog.h>
#include <Quorlan/CLinkPortDev.h>
#include <Quorlan/CPacket.h>
#include <TestSupport/FakeBroker.h>
#include <TestSupport/UdpListener.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using TestSupport::CFakeBroker;

namespace
{

constexpr int kLinkPort = 3;

// A controller header (time in wire order) and its payload, as a link telegram.
CTelegram LinkTelegram(int kind, int type, int port, uint32_t time, const std::string& payload,
                       double appTime, ETelegramType telegramType = eByteStuffed)
{
    CPacketHeader header(kind, type, port);
    header.SetTime(time);
    header.ToNetworkOrder();
    std::string bytes(reinterpret_cast<const char*>(header.Bytes()), CPacketHeader::kSize);
    bytes += payload;
    CTelegram telegram(telegramType, bytes);
    telegram.m_oTimeTag.SetApplicationTimeStamp(appTime, 10.0);
    return telegram;
}

CTelegram CtsEdge(double appTime)
{
    CTelegram telegram(eTrigger);
    telegram.m_oTimeTag.SetApplicationTimeStamp(appTime, 10.0);
    return telegram;
}

class LinkPortDevTest : public ::testing::Test
{
protected:
    LinkPortDevTest() : m_device("Link", eLinkDevice, 1, eLinkPortUse, kLinkPort, &m_link)
    {
        // The link broker after the handshake.
        m_link.eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)");
        m_link.EnableUnsolicitedTelegrams();
    }

    // Hands the telegram to the link broker and reads once, as the pump would.
    std::unique_ptr<CPacket> Feed(const CTelegram& telegram)
    {
        m_link.Inject(telegram);
        EXPECT_TRUE(m_link.WaitUntilInjected());
        return m_device.GetPacket();
    }

    CFakeBroker m_link{"COM1"};
    CLinkPortDev m_device;
};

struct CtsCase
{
    const char* name;
    std::vector<double> edges;
    double pulseAt;
    double expectedTime;
    int expectedStatus;
    double expectedCts;
};

TEST_F(LinkPortDevTest, PulsesAreTimedFromTheLastCtsEdgeWithinTheWindow)
{
    const CtsCase cases[] = {
        {"bounce ignored", {10000, 10400}, 10700, 10000, 1, 10000},
        {"edge after 500 ms moves", {10000, 10600}, 11000, 10600, 1, 10600},
        {"at 750 ms too late", {10000}, 10750, 10250, 12, 10000},
        {"before the edge", {10000}, 9990, 9490, 12, 10000},
        {"no edge ever", {}, 5000, 4500, 12, 0},
    };
    for (const CtsCase& c : cases)
    {
        CFakeBroker link("COM2");
        link.EnableUnsolicitedTelegrams();
        CLinkPortDev device("Link", eLinkDevice, 1, eLinkPortUse, kLinkPort, &link);
        for (double edge : c.edges)
        {
            link.Inject(CtsEdge(edge));
            ASSERT_TRUE(link.WaitUntilInjected());
            EXPECT_EQ(device.GetPacket(), nullptr) << c.name;
        }
        EXPECT_DOUBLE_EQ(device.GetLastCtsTime(), c.expectedCts) << c.name;
        link.Inject(LinkTelegram(CPacketHeader::kCtsTimed, eSync, 5, 0x01020304, "", c.pulseAt));
        ASSERT_TRUE(link.WaitUntilInjected());
        auto packet = device.GetPacket();
        ASSERT_NE(packet, nullptr) << c.name;
        EXPECT_DOUBLE_EQ(packet->GetTime(), c.expectedTime) << c.name;
        EXPECT_EQ(packet->GetHeader()->GetKind(), CPacketHeader::kRxData) << c.name;
        ASSERT_TRUE(packet->PopHeader());
        EXPECT_EQ(packet->GetHeader()->GetStatus(), c.expectedStatus) << c.name;
        // Still in wire order: the router turns it.
        EXPECT_EQ(packet->GetHeader()->GetTime(), 0x04030201u) << c.name;
    }
}

TEST_F(LinkPortDevTest, APulseTooFarFromItsEdgeIsLoggedOnlyAfterAnEdge)
{
    TestSupport::CUdpListener listener;
    CErrorLog log;
    log.SetIPAddress(0x7F000001);
    log.SetPortNumber(listener.Port());
    auto tooOld = [&](const std::string& line) { return line.find("Cts to old") != std::string::npos; };

    EXPECT_NE(Feed(LinkTelegram(CPacketHeader::kCtsTimed, eSync, 5, 0, "", 5000.0)), nullptr);
    EXPECT_EQ(Feed(CtsEdge(10000.0)), nullptr);
    EXPECT_NE(Feed(LinkTelegram(CPacketHeader::kCtsTimed, eSync, 5, 0, "", 10750.25)), nullptr);
    ASSERT_TRUE(listener.WaitFor(tooOld));
    std::vector<std::string> lines;
    for (const std::string& line : listener.Datagrams())
        if (tooOld(line))
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("poGetPacket"), std::string::npos);
    EXPECT_NE(
        lines[0].find("Set Tel Rx Time fail: Cts to old. AppTime=10750.250, CtsTime=10000.000, Diff=750.250"),
        std::string::npos)
        << lines[0];
}

TEST_F(LinkPortDevTest, OtherKindsTakeTheTelegramTimeAndTheControllerType)
{
    auto packet = Feed(LinkTelegram(CPacketHeader::kRxData, eNmea, 5, 7, "$GPGGA", 1234.5));
    ASSERT_NE(packet, nullptr);
    EXPECT_DOUBLE_EQ(packet->GetTime(), 1234.5);
    EXPECT_EQ(packet->GetHeader()->GetType(), eNmea);
    EXPECT_EQ(packet->GetInnerPort(), 5);
    ASSERT_TRUE(packet->PopHeader());
    EXPECT_EQ(std::string(packet->GetDataString()), "$GPGGA");
}

TEST_F(LinkPortDevTest, MalformedTelegramsAreDroppedAndReadingGoesOn)
{
    const std::vector<CTelegram> bad = {
        CTelegram(eByteStuffed, std::string(7, 'x')),
        CTelegram(eByteStuffed, std::string(CPacket::kReceiveCapacity + 1, 'x')),
        CTelegram(eAscii, std::string(20, 'x')),
        []
        {
            CTelegram t(eByteStuffed, std::string(20, 'x'));
            t.m_eError = 0x1000;
            return t;
        }(),
        []
        {
            CTelegram t(eNoType, std::string(20, 'x'));
            t.m_eError = 0x1000;
            return t;
        }(),
        CTelegram(eByteStuffed05Debug, std::string(20, 'x')),
    };
    for (const CTelegram& telegram : bad)
        EXPECT_EQ(Feed(telegram), nullptr) << telegram.m_sData.size() << " type " << telegram.m_eType;
    auto largest =
        Feed(LinkTelegram(CPacketHeader::kRxData, eAscii, 5, 0,
                          std::string(CPacket::kReceiveCapacity - CPacketHeader::kSize, 'y'), 1.0));
    ASSERT_NE(largest, nullptr);
    ASSERT_TRUE(largest->PopHeader());
    EXPECT_EQ(largest->GetDataLength(), CPacket::kReceiveCapacity - CPacketHeader::kSize);
}

// A packet as the router hands it to the link: the controller header wrapped in an envelope.
std::unique_ptr<CPacket> Routed(int type, int innerPort, const std::string& payload = "")
{
    auto packet = std::make_unique<CPacket>(CPacketHeader::kConfigData, type, false);
    packet->GetHeader()->SetPort(innerPort);
    packet->AppendData(payload.data(), static_cast<int>(payload.size()));
    packet->PushRoutingHeader(CPacketHeader::kTxData, kLinkPort, false);
    return packet;
}

TEST_F(LinkPortDevTest, RepliesAreParkedAndEverythingElseGoesToTheController)
{
    struct Case
    {
        int type;
        int innerPort;
        const char* parkedIn; // "ping", "metrics", "status" or nullptr for sent
    } const cases[] = {
        {ePingOk, kLinkPort, "ping"},      {ePingOk, 7, nullptr},
        {eLinkPortMetrics, 7, "metrics"},  {eTavroStatus, 9, "status"},
        {eGetMetrics, kLinkPort, nullptr},
    };
    for (const Case& c : cases)
    {
        const size_t before = m_link.TransmitCount();
        m_device.PutPacket(Routed(c.type, c.innerPort));
        ASSERT_TRUE(m_device.WaitUntilSent(5000)) << c.type;
        std::unique_ptr<CPacket> ping = m_device.GetPingReply();
        std::unique_ptr<CPacket> metrics = m_device.GetMetricsReply();
        std::unique_ptr<CPacket> status = m_device.GetStatusReply();
        const std::string where = c.parkedIn ? c.parkedIn : "";
        EXPECT_EQ(ping != nullptr, where == "ping") << c.type;
        EXPECT_EQ(metrics != nullptr, where == "metrics") << c.type;
        EXPECT_EQ(status != nullptr, where == "status") << c.type;
        EXPECT_EQ(m_link.TransmitCount(), before + (c.parkedIn ? 0 : 1)) << c.type;
    }
    // The GetMetrics request without payload: its 8-byte header alone, type 2.
    const CTelegram sent = m_link.Transmitted().back();
    EXPECT_EQ(sent.m_eType, eByteStuffed);
    ASSERT_EQ(sent.m_sData.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(sent.m_sData[1]), eGetMetrics);
}

TEST_F(LinkPortDevTest, RepliesQueueInOrderWithoutWaitingAndAPurgeDropsThem)
{
    // The packets of one reply are all kept, in order, however slow the requester.
    m_device.PutPacket(Routed(eLinkPortMetrics, 1, "first"));
    m_device.PutPacket(Routed(eLinkPortMetrics, 1, "second"));
    EXPECT_TRUE(m_device.GetMetricsEvent()->IsSet());
    for (const char* expected : {"first", "second"})
    {
        auto reply = m_device.GetMetricsReply();
        ASSERT_NE(reply, nullptr);
        reply->PopHeader();
        EXPECT_EQ(std::string(reply->GetDataString()), expected);
    }
    EXPECT_EQ(m_device.GetMetricsReply(), nullptr);
    EXPECT_FALSE(m_device.GetMetricsEvent()->IsSet());

    // A late reply to an earlier request is purged before the next request is sent.
    m_device.PutPacket(Routed(eTavroStatus, 1, "stale"));
    m_device.PutPacket(Routed(eTavroStatus, 1, "stale too"));
    m_device.PurgeStatusReply();
    EXPECT_FALSE(m_device.GetStatusEvent()->IsSet());
    EXPECT_EQ(m_device.GetStatusReply(), nullptr);

    // A requester that never comes costs a bounded queue: the oldest go, and the log says so
    // once for the five (the first and then every hundredth drop).
    TestSupport::CUdpListener listener;
    CErrorLog log;
    log.SetIPAddress(0x7F000001);
    log.SetPortNumber(listener.Port());
    for (size_t i = 0; i < CLinkPortDev::kMaxParked + 5; ++i)
        m_device.PutPacket(Routed(ePingOk, kLinkPort, std::to_string(i)));
    auto oldest = m_device.GetPingReply();
    ASSERT_NE(oldest, nullptr);
    oldest->PopHeader();
    EXPECT_EQ(std::string(oldest->GetDataString()), "5");
    auto dropped = [](const std::string& line) { return line.find("not collected") != std::string::npos; };
    ASSERT_TRUE(listener.WaitFor(dropped));
    const auto lines = listener.Datagrams();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), dropped), 1);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.find("Reply of type 26 dropped: 1 replies not collected") !=
                                      std::string::npos;
                           }),
              lines.end());
}

TEST_F(LinkPortDevTest, ASlowLinkSendHoldsNeitherThePumpNorTheOrder)
{
    // The serial link pauses before every telegram; the first send here waits until released.
    const Platform::HEvent release = Platform::CreateEvent(true, false);
    m_link.SetOnTransmit(
        [&](CFakeBroker& broker, const CTelegram&)
        {
            if (broker.TransmitCount() == 1)
                Platform::WaitForSingleObject(release, 5000);
        });
    auto pump = std::async(std::launch::async,
                           [this]
                           {
                               for (int type : {eGetMetrics, eDevConfig, ePcTime})
                                   m_device.PutPacket(Routed(type, 7));
                           });
    // The pump's calls return while the link is still busy with the first packet.
    EXPECT_EQ(pump.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(m_device.WaitUntilSent(0));
    // Link data still reaches the pump meanwhile.
    EXPECT_NE(Feed(LinkTelegram(CPacketHeader::kRxData, eAscii, 5, 1000, "data", 1.0)), nullptr);
    release->Set();
    ASSERT_TRUE(m_device.WaitUntilSent(5000));
    const auto sent = m_link.Transmitted();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(sent[0].m_sData[1]), eGetMetrics);
    EXPECT_EQ(static_cast<uint8_t>(sent[1].m_sData[1]), eDevConfig);
    EXPECT_EQ(static_cast<uint8_t>(sent[2].m_sData[1]), ePcTime);
    pump.get();
}

TEST_F(LinkPortDevTest, TheQueueForTheControllerIsBoundedAndSaysWhatItDrops)
{
    TestSupport::CUdpListener listener;
    CErrorLog log;
    log.SetIPAddress(0x7F000001);
    log.SetPortNumber(listener.Port());
    // A link that does not get its first packet out: everything behind it queues.
    const Platform::HEvent release = Platform::CreateEvent(true, false);
    m_link.SetOnTransmit(
        [&](CFakeBroker& broker, const CTelegram&)
        {
            if (broker.TransmitCount() == 1)
                Platform::WaitForSingleObject(release, 10000);
        });
    m_device.PutPacket(Routed(eDevConfig, 7, "in hand"));
    ASSERT_TRUE(m_link.WaitForTransmits(1));
    for (size_t i = 0; i < CLinkPortDev::kMaxToSend + 2; ++i)
        m_device.PutPacket(Routed(eDevConfig, 7, std::to_string(i)));
    const auto dropped = [](const std::string& line)
    { return line.find("for the controller dropped") != std::string::npos; };
    EXPECT_TRUE(listener.WaitFor(dropped));
    release->Set();
    ASSERT_TRUE(m_device.WaitUntilSent(30000));

    // The queue's worth went out in order; the two behind it did not, and the log said so once
    // (the first and then every hundredth drop).
    const auto sent = m_link.Transmitted();
    ASSERT_EQ(sent.size(), 1 + CLinkPortDev::kMaxToSend);
    EXPECT_EQ(sent.back().m_sData.substr(CPacketHeader::kSize), std::to_string(CLinkPortDev::kMaxToSend - 1));
    const auto lines = listener.Datagrams();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), dropped), 1);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line)
                           {
                               return line.find(
                                          "Packet of type 30 for the controller dropped: 4096 queued for the "
                                          "link, 1 dropped in all") != std::string::npos;
                           }),
              lines.end());
}

TEST_F(LinkPortDevTest, NoWakeUpIsLostWhileTelegramsStream)
{
    constexpr int kCount = 10000;
    std::thread producer(
        [this]
        {
            for (int i = 0; i < kCount; ++i)
                m_link.Inject(
                    LinkTelegram(CPacketHeader::kRxData, eAscii, 5, static_cast<uint32_t>(i), "", 1.0));
        });
    int received = 0;
    while (received < kCount)
    {
        // A lost wake-up leaves telegrams queued behind a clear event: the wait then fails.
        ASSERT_EQ(Platform::WaitForSingleObject(m_device.GetWaitHandle(), 5000), Platform::WAIT_OBJECT_0)
            << "after " << received;
        while (auto packet = m_device.GetPacket())
        {
            // Taken from the link in batches, handed out in the order they came.
            ASSERT_TRUE(packet->PopHeader());
            packet->GetHeader()->ToHostOrder();
            ASSERT_EQ(packet->GetHeader()->GetTime(), static_cast<uint32_t>(received));
            ++received;
        }
    }
    producer.join();
    EXPECT_EQ(received, kCount);
}

// When the pump lets go of the link for a handshake, which flushes the link's queue, what the
// device took from that queue and has not handed out is forgotten with it.
TEST_F(LinkPortDevTest, TakenTelegramsAreDroppedWithTheLinksQueue)
{
    for (uint32_t i = 0; i < 3; ++i)
        m_link.Inject(LinkTelegram(CPacketHeader::kRxData, eAscii, 5, i, "", 1.0));
    ASSERT_TRUE(m_link.WaitUntilInjected());
    ASSERT_NE(m_device.GetPacket(), nullptr);
    m_device.DropTaken();
    m_link.Flush();
    EXPECT_EQ(m_device.GetPacket(), nullptr);
    EXPECT_NE(Feed(LinkTelegram(CPacketHeader::kRxData, eAscii, 5, 9, "", 1.0)), nullptr);
}

TEST(LinkPortDevLifetime, GoesWhileTelegramsArrive)
{
    CFakeBroker link("COM3");
    link.EnableUnsolicitedTelegrams();
    std::atomic<bool> stop{false};
    std::thread producer(
        [&]
        {
            for (int i = 0; !stop; ++i)
                link.Inject(CtsEdge(i * 1000.0));
        });
    for (int round = 0; round < 20; ++round)
    {
        CLinkPortDev device("Link", eLinkDevice, 1, eLinkPortUse, kLinkPort, &link);
        ASSERT_EQ(Platform::WaitForSingleObject(device.GetWaitHandle(), 5000), Platform::WAIT_OBJECT_0);
    }
    stop = true;
    producer.join();
}

} // namespace

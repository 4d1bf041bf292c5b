#include <Comms/CCommsManager.h>
#include <Comms/CSerialBroker.h>

#include <TestSupport/FakeSerialLine.h>
#include <TestSupport/PtyPair.h>
#include <TestSupport/Wait.h>

#include <Platform/Clock.h>
#include <Platform/Trace.h>
#include <Sorbane/CSorbane.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using TestSupport::WaitUntil;

namespace
{

const char* kFirstConfig = "NAME(COM3),TYPE(SERIAL,232),CONFIG(9600,8,N,1,0)";

std::vector<CTelegram> Collect(CVantrel& broker, size_t count, int timeoutMs = 5000)
{
    std::vector<CTelegram> out;
    WaitUntil(
        [&]
        {
            CTelegram t;
            while (broker.bGetUnsolicitedTelegram(t, false))
                out.push_back(t);
            return out.size() >= count;
        },
        timeoutMs);
    return out;
}

std::string Joined(const std::vector<CTelegram>& telegrams)
{
    std::string all;
    for (const auto& t : telegrams)
        all += t.m_sData;
    return all;
}

// Pool, registry and broker on a pseudo-terminal registered as COM3; the test plays the
// instrument on the master.
class CPtyBroker : public ::testing::Test
{
protected:
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports{"COM3=" + pty.SlavePath()};
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::unique_ptr<Instrumentation> registry = std::make_unique<Instrumentation>();
    std::unique_ptr<CSerialBroker> broker = std::make_unique<CSerialBroker>(pool.get(), registry.get());

    void SetUp() override
    {
        ASSERT_TRUE(pty.IsOpen());
        ASSERT_EQ(broker->eSetDeviceConfiguration(kFirstConfig), 0u);
        broker->SetName("COM3");
        broker->EnableUnsolicitedTelegrams();
    }
    void TearDown() override
    {
        broker.reset();
        EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
    }
    CCommDev& Device() { return *registry->Device(3); }
    CTelegram::EErrorCode Send(ETelegramType type, const std::string& data)
    {
        CTelegram t(type, data);
        uint32_t timeout = 0;
        return broker->eTelegramTransmit(t, timeout);
    }
};

} // namespace

TEST_F(CPtyBroker, DeviceConfigurations)
{
    std::string config;
    broker->eGetDeviceConfiguration(config);
    EXPECT_EQ(config, "CONFIG(9600,8,78,1)");
    EXPECT_EQ(Device().GetLineSettings(), (Platform::CSerialSettings{9600, 8, Platform::EParity::None, 1}));

    EXPECT_EQ(broker->eSetDeviceConfiguration("Config(19200,7,E,2,1)"), 0u);
    EXPECT_EQ(Device().GetLineSettings(), (Platform::CSerialSettings{19200, 7, Platform::EParity::Even, 2}));
    broker->eGetDeviceConfiguration(config);
    EXPECT_EQ(config, "CONFIG(19200,7,69,2)");
    EXPECT_EQ(broker->GetPortNumber(), 3);

    for (const char* refused : {"Config(0,8,N,1,0)", "Config(-5,8,N,1,0)", "Config(9600,9,N,1,0)",
                                "Config(9600,8,N,3,0)", "Config(9600,8,X,1,0)", "Config(x,8,N,1,0)"})
    {
        EXPECT_EQ(broker->eSetDeviceConfiguration(refused), 0x20000u) << refused;
        EXPECT_EQ(Device().GetLineSettings().baud, 19200) << refused;
        EXPECT_EQ(Device().GetStatus(), 1);
    }
    EXPECT_EQ(broker->eSetDeviceConfiguration("Config(250000,8,o,1,0),Break(100),EnableCTS(No),PSU(OFF)"),
              0u);
    EXPECT_EQ(Device().GetLineSettings(), (Platform::CSerialSettings{250000, 8, Platform::EParity::Odd, 1}));
}

TEST_F(CPtyBroker, AsciiLinesArriveInOrderWithTheirStamps)
{
    const double before = CSorbane::GetPCMilliSecs();
    ASSERT_TRUE(pty.Write(std::string("\0\0A\nhello\nwor", 13)));
    auto first = Collect(*broker, 2);
    ASSERT_TRUE(pty.Write("ld\n"));
    auto rest = Collect(*broker, 1);
    first.insert(first.end(), rest.begin(), rest.end());
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].m_sData, "A\n"); // leading NULs stripped
    EXPECT_EQ(first[1].m_sData, "hello\n");
    EXPECT_EQ(first[2].m_sData, "world\n");
    for (const auto& t : first)
    {
        EXPECT_EQ(t.m_eType, eAscii);
        EXPECT_EQ(t.m_oTimeTag.oGetPortTimeStamp().m_sSource, "COM3");
        EXPECT_EQ(t.m_oTimeTag.oGetPortTimeStamp().m_dAccuracy, 10.0);
        EXPECT_GE(t.m_oTimeTag.oGetApplicationTimeStamp().m_dTime, before - 20.0);
    }
}

TEST_F(CPtyBroker, BurstsAndTimeOutsLoseNothing)
{
    // 300 bytes and more with no end character, then the end: handed on in order.
    std::string burst;
    for (int i = 0; i < 700; ++i)
        burst += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(pty.Write(burst + "\n"));
    std::vector<CTelegram> got;
    WaitUntil(
        [&]
        {
            auto more = Collect(*broker, 1, 50);
            got.insert(got.end(), more.begin(), more.end());
            return Joined(got).size() >= burst.size() + 1;
        });
    EXPECT_EQ(Joined(got), burst + "\n");

    // An inter-character time-out hands a burst on by itself.
    broker->eSetDataConfiguration("Transmit(Ascii),Receive(Char_Timeout)");
    ASSERT_TRUE(pty.Write("no end here"));
    auto timed = Collect(*broker, 1);
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(timed[0].m_sData, "no end here");
}

TEST_F(CPtyBroker, TransmitInChunks)
{
    broker->EnableLogging();
    std::string data;
    for (int i = 0; i < 600; ++i)
        data += static_cast<char>(i % 251);
    EXPECT_EQ(Send(eAscii, data), 0u);
    EXPECT_EQ(pty.Read(600), data);
    std::vector<size_t> chunks;
    CTelegram log;
    while (broker->bGetDebugTelegram(log))
        if (log.m_eMode == eModeRawTx)
            chunks.push_back(log.m_sData.size());
    EXPECT_EQ(chunks, (std::vector<size_t>{256, 256, 88}));
    broker->DisableLogging();

    EXPECT_EQ(Send(eNmea, "$GP*00"), 0x1u);
    EXPECT_EQ(Send(eByteStuffed12, std::string("\x41\x10\x42", 3)), 0u);
    EXPECT_EQ(pty.Read(8), std::string("\x10\x12\x41\x10\x10\x42\x10\x03", 8));
    EXPECT_EQ(pty.ReadUntilQuiet(50), "");

    // Writes bigger than the pseudo-terminal holds, while the far end reads late.
    std::string big(20000, 'z');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('0' + i % 10);
    EXPECT_EQ(Send(eRaw, big), 0u);
    EXPECT_EQ(pty.Read(big.size(), 10000), big);
}

TEST_F(CPtyBroker, ByteStuffedFramesAtAnySplit)
{
    EXPECT_EQ(broker->eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)"), 0u);
    std::mt19937 random(3);
    std::string stream;
    std::vector<std::pair<int, std::string>> sent;
    const int types[] = {2, 17, 55, 56, 57, 60, 61, 64};
    for (int i = 0; i < 16; ++i)
    {
        std::string data;
        for (int k = 0; k < 10 + i; ++k)
            data += "\x10\x03\x02zA"[random() % 5];
        const int type = types[i % 8];
        sent.emplace_back(type == 17 ? 2 : type, data);
        stream += ByteStuffFrame(type, data);
    }
    // Back-dating at 9600 baud may reach back over the whole stream (the pseudo-terminal is instant).
    const double before = CSorbane::GetPCMilliSecs() - static_cast<double>(stream.size()) * 10000.0 / 9600.0;
    for (size_t position = 0; position < stream.size();)
    {
        const size_t n = std::min<size_t>(1 + random() % 9, stream.size() - position);
        ASSERT_TRUE(pty.Write(stream.substr(position, n)));
        position += n;
    }
    const auto got = Collect(*broker, sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ(got[i].m_eType, sent[i].first) << i;
        EXPECT_EQ(got[i].m_sData, sent[i].second) << i;
        EXPECT_GE(got[i].m_oTimeTag.oGetApplicationTimeStamp().m_dTime, before - 20.0);
    }
}

TEST_F(CPtyBroker, NmeaFramingDropsWhatIsOutside)
{
    EXPECT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Nmea)"), 0u);
    ASSERT_TRUE(pty.Write("garbage$GPZDA,1*4Fxx\r\n$GPGGA,2*11"));
    const auto got = Collect(*broker, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].m_sData, "$GPZDA,1*4F\n\r");
    EXPECT_EQ(got[1].m_sData, "$GPGGA,2*11\n\r");
    EXPECT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Xio)"), 0x100u);
}

TEST_F(CPtyBroker, HangUpOfTheFarEndIsAClearError)
{
    pty.CloseMaster();
    EXPECT_TRUE(WaitUntil([&] { return Device().LineLost(); }));
    EXPECT_EQ(Device().GetStatus(), 0);
    EXPECT_EQ(Send(eAscii, "x"), 0x20000u);
}

TEST(SerialBroker, PortThatDoesNotOpen)
{
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports("COM3=" + pty.SlavePath());
    auto pool = std::make_unique<QMgr>();
    Instrumentation registry;
    {
        CSerialBroker unmapped(pool.get(), &registry);
        EXPECT_EQ(unmapped.eSetDeviceConfiguration("NAME(COM9),TYPE(SERIAL,232),CONFIG(9600,8,N,1,0)"),
                  0x20000u);
        CTelegram t(eAscii, "x");
        uint32_t timeout = 0;
        EXPECT_EQ(unmapped.eTelegramTransmit(t, timeout), 0x20000u);
    }
    {
        // Held by another program: the exclusive open fails, and the lock is not kept after.
        const int other = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX), 0);
        CSerialBroker held(pool.get(), &registry);
        EXPECT_EQ(held.eSetDeviceConfiguration(kFirstConfig), 0x20000u);
        close(other);
        EXPECT_EQ(held.eSetDeviceConfiguration(kFirstConfig), 0u);
    }
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

// ---- Fake line: CTS, breaks, RTS, errors, vanishing ----

namespace
{

class CFakeBroker : public ::testing::Test
{
protected:
    std::shared_ptr<TestSupport::CFakeLine> line = std::make_shared<TestSupport::CFakeLine>();
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::unique_ptr<Instrumentation> registry = std::make_unique<Instrumentation>(
        [this](const std::string&, std::string*) { return line->MakeLine(); });
    std::unique_ptr<CSerialBroker> broker = std::make_unique<CSerialBroker>(pool.get(), registry.get());

    void SetUp() override
    {
        ASSERT_EQ(broker->eSetDeviceConfiguration("NAME(COM3),TYPE(SERIAL,232),CONFIG(115200,8,N,1,1)"), 0u);
        broker->SetName("COM3");
        broker->EnableUnsolicitedTelegrams();
    }
    void TearDown() override
    {
        broker.reset();
        EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
    }
};

} // namespace

// NULs are dropped before a line's first byte only: the rest of a line cut at the size limit
// keeps them.
TEST_F(CFakeBroker, NulsAreDroppedOnlyBeforeALinesFirstByte)
{
    ASSERT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    ASSERT_EQ(registry->Device(3)->SetComm(eCommEndChar, '\n'), 1);
    registry->Device(3)->SetComm(eCommTextLine, 'F');
    line->Receive(std::string("\0\0A\n", 4) + std::string(256, 'x') + std::string("\0\0y\n", 4));
    const auto got = Collect(*broker, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].m_sData, "A\n");
    EXPECT_EQ(got[1].m_sData, std::string(256, 'x'));
    EXPECT_EQ(got[2].m_sData, std::string("\0\0y\n", 4));
}

// A byte-stuffed frame over the parser's cap reaches the reader cut, with the error of an
// incomplete frame; the trace says so and how much was dropped, and the next frame is whole.
TEST_F(CFakeBroker, AnOverlongByteStuffedFrameIsCutAndTold)
{
    std::mutex traceLock;
    std::string trace;
    Platform::SetTraceSink(
        [&](std::string_view text)
        {
            std::lock_guard lock(traceLock);
            trace.append(text);
        });
    struct CRestore
    {
        ~CRestore() { Platform::SetTraceSink({}); }
    } restore;
    ASSERT_EQ(broker->eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)"), 0u);
    const size_t kMax = CByteStuffParser::kMaxFrameBytes;
    line->Receive(ByteStuffFrame(2, std::string(kMax + 4464, 'a')) + ByteStuffFrame(2, "next"));
    const auto got = Collect(*broker, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].m_eType, eNoType);
    EXPECT_EQ(got[0].m_eError, kRxIncomplete);
    EXPECT_TRUE(got[0].m_sData == std::string(kMax, 'a')) << got[0].m_sData.size();
    EXPECT_EQ(got[1].m_eType, eByteStuffed);
    EXPECT_EQ(got[1].m_eError, 0u);
    EXPECT_EQ(got[1].m_sData, "next");
    const auto told = [&](const std::string& text)
    {
        std::lock_guard lock(traceLock);
        return trace.find(text) != std::string::npos;
    };
    // Traced after the buffer that held them was parsed: a moment after the telegrams arrived.
    EXPECT_TRUE(WaitUntil(
        [&] { return told("CSerialBroker: COM3: a byte-stuffed frame over 65536 bytes was cut"); }));
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            return told("CSerialBroker: COM3: 4464 bytes of a cut frame dropped (1 frames cut, 4464 bytes "
                        "dropped in all)");
        }));
    // The operator's notice is the newest told, taken once.
    EXPECT_EQ(broker->sTakeReceiveNotice(), "4464 bytes of a cut frame dropped (1 frames cut, 4464 bytes "
                                            "dropped in all)");
    EXPECT_EQ(broker->sTakeReceiveNotice(), "");
}

TEST_F(CFakeBroker, CtsEdgeAndBreakBecomeTriggerTelegrams)
{
    CCommDev& device = *registry->Device(3);
    line->InjectCtsEdge();
    auto got = Collect(*broker, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m_sData, "CTS TRIGGER");
    EXPECT_EQ(got[0].m_eType, eTrigger);
    EXPECT_EQ(got[0].m_oTimeTag.oGetApplicationTimeStamp().m_dTime, device.GetCTSTimeStamp());
    EXPECT_EQ(got[0].m_oTimeTag.oGetApplicationTimeStamp().m_dAccuracy, 10.0);

    line->InjectBreak();
    got = Collect(*broker, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m_sData, "BREAK");
    EXPECT_EQ(got[0].m_eType, eTrigger);
    EXPECT_EQ(got[0].m_oTimeTag.oGetApplicationTimeStamp().m_dTime, device.GetBREAKTimeStamp());
    EXPECT_GT(device.GetBREAKTimeStamp(), 0.0);

    // With CTS events off an edge gives nothing.
    ASSERT_EQ(broker->eSetDeviceConfiguration("Config(115200,8,N,1,0)"), 0u);
    const uint64_t rounds = device.GetRoundCount();
    line->InjectCtsEdge();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            device.WakeReader();
            return device.GetRoundCount() > rounds + 3;
        }));
    EXPECT_TRUE(Collect(*broker, 1, 20).empty());
}

TEST_F(CFakeBroker, BreakAndRtsReachTheLine)
{
    // Through the broker interface, as the terminal's script runner drives it.
    CVantrel& base = *broker;
    EXPECT_EQ(base.SetCTS(true), 0u);
    EXPECT_EQ(base.SetCTS(false), 0u);
    const auto rts = line->RtsChanges();
    ASSERT_EQ(rts.size(), 2u);
    EXPECT_TRUE(rts[0].on);
    EXPECT_FALSE(rts[1].on);

    const uint64_t start = Platform::GetTickCount64();
    broker->SendBreak();
    const uint64_t end = Platform::GetTickCount64();
    const auto breaks = line->BreakChanges();
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_TRUE(breaks[0].on);
    EXPECT_FALSE(breaks[1].on);
    EXPECT_GE(breaks[1].tickMs - breaks[0].tickMs, 299u);
    EXPECT_GE(end - breaks[1].tickMs, 9u);
    EXPECT_GE(end - start, 309u);
}

TEST_F(CFakeBroker, FailedWritesGiveTheirBufferBackAndDoNotStall)
{
    line->FailWrites(1);
    CTelegram a(eAscii, "first");
    CTelegram b(eAscii, "second");
    uint32_t timeout = 0;
    EXPECT_EQ(broker->eTelegramTransmit(a, timeout), 0u);
    EXPECT_EQ(broker->eTelegramTransmit(b, timeout), 0u);
    EXPECT_TRUE(WaitUntil([&] { return line->Written() == "second"; }));
    EXPECT_EQ(registry->Device(3)->GetWriteFailures(), 1u);

    // Partial writes are continued until everything is out.
    line->LimitWrite(7);
    std::string long_(1000, 'q');
    CTelegram c(eRaw, long_);
    EXPECT_EQ(broker->eTelegramTransmit(c, timeout), 0u);
    EXPECT_TRUE(WaitUntil([&] { return line->Written() == "second" + long_; }));
}

TEST_F(CFakeBroker, RefusedSettingsAndAVanishedDevice)
{
    line->RefuseSettings(true);
    EXPECT_EQ(broker->eSetDeviceConfiguration("Config(19200,8,N,1,0)"), 0x20000u);
    EXPECT_EQ(line->Settings().baud, 115200);
    line->RefuseSettings(false);

    line->Receive("kept\n");
    auto got = Collect(*broker, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m_sData, "kept\n");

    line->InjectLineError();
    line->Vanish();
    EXPECT_TRUE(WaitUntil([&] { return registry->Device(3)->LineLost(); }));
    CTelegram t(eAscii, "x");
    uint32_t timeout = 0;
    EXPECT_EQ(broker->eTelegramTransmit(t, timeout), 0x20000u);
}

TEST(CommDev, CtsEdgesWithinHalfASecondAreIgnored)
{
    auto line = std::make_shared<TestSupport::CFakeLine>();
    auto pool = std::make_unique<QMgr>();
    std::atomic<double> now{1000.0};
    CCommDev device([&](const std::string&, std::string*) { return line->MakeLine(); });
    device.SetClock([&] { return now.load(); });
    CDCB dcb;
    std::strcpy(dcb.name, "COM3");
    dcb.port = 3;
    dcb.baud = 9600;
    dcb.pool = pool.get();
    ASSERT_EQ(device.Initialise(&dcb), 1);
    device.SetComm(eCommCtsEvents, 1);
    auto edgeAt = [&](double t)
    {
        device.GetCTSEvent()->Reset();
        now = t;
        line->InjectCtsEdge();
        const uint64_t rounds = device.GetRoundCount();
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                device.WakeReader();
                return device.GetRoundCount() > rounds + 2;
            }));
        return device.GetCTSEvent()->IsSet();
    };
    EXPECT_TRUE(edgeAt(1000.0));
    EXPECT_FALSE(edgeAt(1300.0));
    EXPECT_EQ(device.GetCTSTimeStamp(), 1000.0);
    EXPECT_TRUE(edgeAt(1600.0));
    EXPECT_EQ(device.GetCTSTimeStamp(), 1600.0);
    EXPECT_EQ(device.Kill(), 1);
    EXPECT_EQ(device.Kill(), 0);
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

TEST_F(CFakeBroker, ReconfiguringWhileTrafficFlowsIsSafe)
{
    // A device configuration reaches the open device while its reader frames sensor data and
    // writes go out; the reader must never see the settings half-changed.
    ASSERT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Nmea)"), 0u);
    std::atomic<bool> stop{false};
    std::thread feeder(
        [&]
        {
            while (!stop.load())
            {
                line->Receive("$GPZDA,1*4F\r\n");
                CTelegram t(eAscii, "ping");
                uint32_t timeout = 0;
                broker->eTelegramTransmit(t, timeout);
            }
        });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(broker->eSetDeviceConfiguration("Config(115200,8,N,1,1)"), 0u);
    stop = true;
    feeder.join();
    EXPECT_TRUE(WaitUntil([&] { return !registry->Device(3)->WriteBusy(); }));
}

TEST_F(CFakeBroker, ChunksQueuedWhileTheDeviceIsReconfiguredStillGoOut)
{
    // A configuration of the open device takes the write queue away from it until the broker
    // hands it back; what was queued in between must go out then, not wait for the next send.
    CDCB dcb;
    std::strcpy(dcb.name, "COM3");
    dcb.port = 3;
    dcb.baud = 115200;
    dcb.pool = pool.get();
    ASSERT_EQ(registry->Initialise(&dcb), 1);
    CTelegram t(eAscii, "queued");
    uint32_t timeout = 0;
    EXPECT_EQ(broker->eTelegramTransmit(t, timeout), 0u);
    EXPECT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    EXPECT_TRUE(WaitUntil([&] { return line->Written() == "queued"; }));
}

TEST_F(CFakeBroker, ARefusedLineSettingIsNotReportedAsTheSetting)
{
    line->RefuseSettings(true);
    EXPECT_EQ(broker->eSetDeviceConfiguration("Config(19200,7,E,2,0)"), 0x20000u);
    line->RefuseSettings(false);
    std::string config;
    broker->eGetDeviceConfiguration(config);
    EXPECT_EQ(config, "CONFIG(115200,8,78,1)");
    // The port goes on working, and a later configuration does not trip over the refused one.
    EXPECT_EQ(broker->eSetDeviceConfiguration("Break(100)"), 0u);
    EXPECT_EQ(line->Settings().baud, 115200);
}

// ---- Client notifications and the data thread's priority ----

namespace
{

class CClientBroker : public CSerialBroker
{
public:
    using CSerialBroker::AdviseClients;
    using CSerialBroker::CSerialBroker;
    using CSerialBroker::SetCommsPriority;
};

class CClientBrokerTest : public ::testing::Test
{
protected:
    std::shared_ptr<TestSupport::CFakeLine> line = std::make_shared<TestSupport::CFakeLine>();
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::unique_ptr<Instrumentation> registry = std::make_unique<Instrumentation>(
        [this](const std::string&, std::string*) { return line->MakeLine(); });
    std::unique_ptr<CClientBroker> broker = std::make_unique<CClientBroker>(pool.get(), registry.get());

    void SetUp() override
    {
        ASSERT_EQ(broker->eSetDeviceConfiguration(kFirstConfig), 0u);
        broker->SetName("COM3");
        broker->EnableUnsolicitedTelegrams();
    }
};

} // namespace

// Each client gets an event of its own; only AdviseClients sets them (received data does not),
// and they stay set, being manual-reset.
TEST_F(CClientBrokerTest, ClientEventsAreSetByAdviseClientsOnly)
{
    Platform::HEvent first = broker->GetRecieveNotification();
    Platform::HEvent second = broker->GetRecieveNotification();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);

    line->Receive("DATA\n");
    ASSERT_EQ(Collect(*broker, 1).size(), 1u);
    EXPECT_FALSE(first->IsSet());
    EXPECT_FALSE(second->IsSet());

    broker->AdviseClients();
    EXPECT_EQ(Platform::WaitForSingleObject(first, 0), Platform::WAIT_OBJECT_0);
    EXPECT_EQ(Platform::WaitForSingleObject(first, 0), Platform::WAIT_OBJECT_0) << "manual reset";
    EXPECT_TRUE(second->IsSet());

    first->Reset();
    Platform::HEvent late = broker->GetRecieveNotification();
    EXPECT_FALSE(late->IsSet()) << "a new client starts reset";
    broker->AdviseClients();
    EXPECT_TRUE(first->IsSet());
    EXPECT_TRUE(late->IsSet());
}

// The level bands of SetCommsPriority; a level between the bands leaves the priority alone. The
// data thread goes on receiving whatever priority it got.
TEST_F(CClientBrokerTest, CommsPriorityBands)
{
    using Platform::THREAD_PRIORITY_ABOVE_NORMAL;
    using Platform::THREAD_PRIORITY_HIGHEST;
    using Platform::THREAD_PRIORITY_NORMAL;
    struct Case
    {
        int before; // a level set first
        int level;
        Platform::EThreadPriority expected;
    };
    const Case cases[] = {
        {4920, 4951, THREAD_PRIORITY_NORMAL},       {4860, 60000, THREAD_PRIORITY_NORMAL},
        {5000, 4949, THREAD_PRIORITY_ABOVE_NORMAL}, {5000, 4901, THREAD_PRIORITY_ABOVE_NORMAL},
        {5000, 4899, THREAD_PRIORITY_HIGHEST},      {5000, 4851, THREAD_PRIORITY_HIGHEST},
        {4920, 4950, THREAD_PRIORITY_ABOVE_NORMAL}, {4851, 4900, THREAD_PRIORITY_HIGHEST},
        {4949, 4850, THREAD_PRIORITY_ABOVE_NORMAL}, {4899, 0, THREAD_PRIORITY_HIGHEST},
        {4899, -4951, THREAD_PRIORITY_HIGHEST},
    };
    EXPECT_EQ(broker->GetCommsPriority(), THREAD_PRIORITY_NORMAL);
    for (const Case& c : cases)
    {
        broker->SetCommsPriority(c.before);
        broker->SetCommsPriority(c.level);
        EXPECT_EQ(broker->GetCommsPriority(), c.expected) << c.before << " then " << c.level;
    }
    line->Receive("STILL HERE\n");
    const auto got = Collect(*broker, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m_sData, "STILL HERE\n");
    broker->SetCommsPriority(5000);
}

namespace
{

class CResettableBroker : public CSerialBroker
{
public:
    using CSerialBroker::CSerialBroker;
    using CSerialBroker::ResetParameters;
    using CSerialBroker::StartListenForDataThread;
};

// Plays a flood that never lets up: every telegram the data thread hands on brings one more
// buffer into its read queue, as the device's reader would, until the test calls it off.
class CFloodBroker : public CSerialBroker
{
public:
    CFloodBroker(QMgr* pool, Instrumentation* registry, const std::atomic<bool>& flooding)
        : CSerialBroker(pool, registry), m_pPool(pool), m_pRegistry(registry), m_flooding(flooding)
    {
    }
    // The thread stops before this object goes, so it never calls an override half destroyed.
    ~CFloodBroker() override { StopListenForDataThread(); }

    std::atomic<uint64_t> handed{0};

    void TelegramReceived(CTelegram&) override
    {
        ++handed;
        if (!m_flooding.load())
            return;
        ReplyMechanism reader;
        m_pRegistry->Device(3)->WhoIsReader(&reader);
        Buffer* b = m_pPool->GetBuf(0);
        if (b == nullptr || reader.queue == 0)
        {
            if (b != nullptr)
                m_pPool->PutBuf(0, b);
            return;
        }
        b->Clear();
        std::memcpy(b->data, "flood\n", 6);
        b->length = 6;
        b->port = 3;
        b->time = CSorbane::GetPCMilliSecs();
        if (m_pPool->PutBuf(reader.queue, b) == 0)
            m_pPool->PutBuf(0, b);
        reader.event->Set();
    }

private:
    QMgr* m_pPool;
    Instrumentation* m_pRegistry;
    const std::atomic<bool>& m_flooding;
};

} // namespace

// Forgetting the parameters: the numbers and parity read 0 and a configuration must name the port
// again, while the port held stays open and receiving and the CTS text survives. Starting the
// data thread by hand starts nothing: the one thread comes with the first configuration.
TEST(SerialBroker, ResetParametersKeepsTheCtsTextAndThePortHeld)
{
    auto line = std::make_shared<TestSupport::CFakeLine>();
    auto pool = std::make_unique<QMgr>();
    Instrumentation registry([&](const std::string&, std::string*) { return line->MakeLine(); });
    {
        CResettableBroker broker(pool.get(), &registry);
        broker.StartListenForDataThread(); // before the port opens: nothing to start
        ASSERT_EQ(broker.eSetDeviceConfiguration("NAME(COM3),TYPE(SERIAL,232),CONFIG(115200,8,N,1,1)"), 0u);
        broker.StartListenForDataThread(); // and after: still one data thread
        broker.SetName("COM3");
        broker.EnableUnsolicitedTelegrams();

        broker.ResetParameters();
        std::string config;
        broker.eGetDeviceConfiguration(config);
        EXPECT_EQ(config, "CONFIG(0,0,0,0)");
        EXPECT_EQ(broker.GetPortNumber(), 3);
        // No name any more: refused, and the open port is left as it was.
        EXPECT_EQ(broker.eSetDeviceConfiguration("CONFIG(19200,7,E,2,1)"), 0x20000u);
        EXPECT_EQ(registry.Device(3)->GetLineSettings().baud, 115200);
        line->Receive("held\n");
        auto got = Collect(broker, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].m_sData, "held\n");

        // Named again with no line settings: CTS events follow the kept CTS text ("1").
        broker.ResetParameters();
        broker.eSetDeviceConfiguration("NAME(COM3),TYPE(SERIAL,232)");
        line->InjectCtsEdge();
        got = Collect(broker, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].m_sData, "CTS TRIGGER");
        EXPECT_TRUE(Collect(broker, 1, 50).empty()) << "one data thread hands each telegram on once";
    }
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
    EXPECT_EQ(registry.Device(3), nullptr);
}

// A flood that never lets the read queue run empty, nor the read event stay clear, must not hold
// off the data thread's stop: the broker goes within a bounded wait, and gives every buffer back.
TEST(SerialBroker, AFloodThatNeverLetsUpDoesNotHoldOffTheEnd)
{
    auto line = std::make_shared<TestSupport::CFakeLine>();
    auto pool = std::make_unique<QMgr>();
    Instrumentation registry([&](const std::string&, std::string*) { return line->MakeLine(); });
    std::atomic<bool> flooding{true};
    auto broker = std::make_unique<CFloodBroker>(pool.get(), &registry, flooding);
    ASSERT_EQ(broker->eSetDeviceConfiguration(kFirstConfig), 0u);
    ASSERT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    line->Receive("start\n");
    ASSERT_TRUE(WaitUntil([&] { return broker->handed.load() > 1000; }));

    std::atomic<bool> ended{false};
    std::thread ender(
        [&]
        {
            broker.reset();
            ended = true;
        });
    const bool endedInTime = WaitUntil([&] { return ended.load(); }, 5000);
    flooding = false; // lets a thread that missed its stop end after all
    ender.join();
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

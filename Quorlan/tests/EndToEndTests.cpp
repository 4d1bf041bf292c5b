// The controller manager end to end: the simulated controller on a pseudo-terminal pair, the real
// serial agent and broker on the PC's end (breaks and CTS edges through the line seam), and the
// manager behind a port manager in the program's order (serial ports first, controllers second).
// Every connect costs the handshake's pause after the prompt, so each test connects once and
// checks several things on that controller; the cases of the fault table run as tests of their own.
#include <Quorlan/CQuorlan.h>
#include <Quorlan/CTavroClient.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <TestSupport/Hex.h>
#include <TestSupport/SimController.h>
#include <TestSupport/SimLink.h>
#include <TestSupport/UdpListener.h>
#include <TestSupport/Wait.h>

#include <Brimlow/CErrorLog.h>
#include <Comms/CCommsManager.h>
#include <Vantrel/CPortManager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using TestSupport::CSimConfig;
using TestSupport::CSimController;
using TestSupport::CSimFrame;
using TestSupport::CSimPortDesc;
using TestSupport::CSimReply;
namespace SimWire = TestSupport::SimWire;

namespace
{

constexpr CTelegram::EErrorCode kNoDevice = CVantrelTavro::eNoDevice;
constexpr const char* kSerial1 = "\\\\Alpha\\Serial 1";

using TestSupport::HexBytes;

// The controller on a pty, the serial agent that opens its line as COM7 and the controller
// manager, both held by one port manager; the link is opened through the port manager as the
// program opens it.
class CBench
{
public:
    explicit CBench(CSimConfig config = CSimConfig::Typical())
        : m_sim(std::make_unique<CSimController>(std::move(config))),
          m_ports(std::make_unique<CPortManager>())
    {
        m_ports->AddPortAgent(TestSupport::MakeSimSerialAgent(*m_sim, "COM7"));
        auto tavros = std::make_unique<CQuorlan>();
        m_tavros = tavros.get();
        m_ports->AddPortAgent(std::move(tavros));
        m_link = m_ports->GetPort("COM7");
    }

    ~CBench()
    {
        // The controllers go before the serial agent that owns their link: the manager's
        // destructor removes every controller still registered.
        m_ports->RemovePortAgent(m_tavros).reset();
        if (m_link != nullptr)
            m_ports->ReleasePort(m_link);
        m_ports.reset();
        m_sim.reset();
    }

    CBench(const CBench&) = delete;
    CBench& operator=(const CBench&) = delete;

    CSimController& Sim() { return *m_sim; }
    CPortManager& Ports() { return *m_ports; }
    CQuorlan& Tavros() { return *m_tavros; }
    CVantrel* Link() const { return m_link; }

    ETavroError Add() { return m_tavros->AddTavro("Alpha", m_link); }

    // A controller port opened through the port manager as a document opens it: Ascii both
    // ways, received data queued.
    CVantrelTavro* OpenAscii(const std::string& name)
    {
        auto* broker = dynamic_cast<CVantrelTavro*>(m_ports->GetPort(name));
        if (broker != nullptr)
        {
            EXPECT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u) << name;
            broker->EnableUnsolicitedTelegrams();
        }
        return broker;
    }

    // The names of the controller's ports among everything the port manager lists.
    std::vector<std::string> ControllerPorts()
    {
        std::vector<std::string> names;
        std::vector<tag_EPortType> types;
        m_ports->GetActualPorts(names, types);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n.rfind("\\\\Alpha\\", 0) != 0; }),
                    names.end());
        return names;
    }

private:
    std::unique_ptr<CSimController> m_sim;
    std::unique_ptr<CPortManager> m_ports;
    CQuorlan* m_tavros = nullptr;
    CVantrel* m_link = nullptr;
};

// The next telegram of the broker's queue, waiting at most timeoutMs.
std::optional<CTelegram> Next(CVantrel& broker, int timeoutMs = 3000)
{
    CTelegram telegram;
    if (TestSupport::WaitUntil([&] { return broker.bGetUnsolicitedTelegram(telegram, false); }, timeoutMs))
        return telegram;
    return std::nullopt;
}

// Data the controller sends to Serial 1 after everything it was told to send before; once the
// broker has it, the pump has dealt with all that came earlier on the link.
void ExpectMarker(CBench& bench, CVantrel& serial, const std::string& text, uint32_t delayMs = 0)
{
    SimWire::CHeader h;
    h.kind = 3;
    h.type = eAscii;
    h.port = 2;
    bench.Sim().SendPacket(h, text, delayMs);
    for (;;)
    {
        const auto telegram = Next(serial, static_cast<int>(delayMs) + 3000);
        ASSERT_TRUE(telegram.has_value()) << "waiting for " << text;
        if (telegram->m_sData == text)
            return;
    }
}

CSimReply NoReply()
{
    CSimReply r;
    r.answer = false;
    return r;
}

CSimReply LateReply(uint32_t delayMs, std::vector<std::string> payloads = {})
{
    CSimReply r;
    r.delayMs = delayMs;
    r.payloads = std::move(payloads);
    return r;
}

CSimReply Refusal()
{
    CSimReply r;
    r.type = 28; // ConfigErr
    return r;
}

std::vector<CSimFrame> FramesOf(CSimController& sim, int type, int port, size_t from)
{
    std::vector<CSimFrame> out;
    const auto frames = sim.Frames();
    for (size_t i = from; i < frames.size(); ++i)
        if (frames[i].valid && !frames[i].echo && frames[i].header.type == type &&
            frames[i].header.port == port)
            out.push_back(frames[i]);
    return out;
}

TEST(ControllerEndToEnd, DataGoBothWaysWithAcknowledgementsAndRequestsTakeTheirReplies)
{
    CSimConfig config = CSimConfig::Typical();
    config.statusTexts = {"Status: ", "all ports ", "running"};
    CBench bench(config);
    ASSERT_NE(bench.Link(), nullptr);
    ASSERT_EQ(bench.Add(), eTavroOk);
    CSimController& sim = bench.Sim();
    // The handshake's break reached the controller through the seam, and one request did it.
    EXPECT_EQ(sim.Breaks().size(), 1u);
    EXPECT_EQ(sim.VersionRequests(), 1);
    EXPECT_EQ(bench.Tavros().GetTavroVersion("Alpha"), "1.01.07.00");

    // The port manager lists the COM port first, then the controller's ports.
    std::vector<std::string> names;
    std::vector<tag_EPortType> types;
    bench.Ports().GetActualPorts(names, types);
    const auto serialAt = std::find(names.begin(), names.end(), kSerial1);
    ASSERT_NE(serialAt, names.end());
    EXPECT_EQ(types[static_cast<size_t>(serialAt - names.begin())], ePortTypeSerial);
    EXPECT_EQ(names.front().rfind("\\\\", 0), std::string::npos) << names.front();

    const size_t beforeOpen = sim.FrameCount();
    CVantrelTavro* serial = bench.OpenAscii(kSerial1);
    ASSERT_NE(serial, nullptr);
    // Opening asked the controller for the port's device, transmit and receive configurations.
    for (const int type : {29, 31, 33})
        EXPECT_TRUE(sim.WaitForFrame(type, 2, 1000, beforeOpen).has_value()) << type;

    // A transmit goes out as one packet of the port, is acknowledged by TxOk, and carries the
    // controller's time of the acknowledgement.
    size_t from = sim.FrameCount();
    const uint32_t before = sim.ControllerTime();
    CTelegram tx(eAscii, "$PCTX,1*00\r\n");
    CTelegram rx;
    EXPECT_EQ(serial->eTelegramSend(tx, 1000, rx, 0), 0u);
    const uint32_t after = sim.ControllerTime();
    auto frame = sim.WaitForFrame(0, 2, 1000, from);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(HexBytes(frame->data.substr(0, 8)), "21 00 82 00 00 00 00 00");
    EXPECT_EQ(frame->payload, "$PCTX,1*00\r\n");
    const CTimeStamp stamp = tx.m_oTimeTag.oGetLocalTavroTimeStamp();
    EXPECT_TRUE(stamp.m_bValid);
    EXPECT_EQ(stamp.m_sSource, "Alpha");
    EXPECT_GE(stamp.m_dTime, before * 0.001);
    EXPECT_LE(stamp.m_dTime, after * 0.001);

    // A long transmit with bytes that the framing and a raw line must carry (DLE, ETX, XON,
    // XOFF) goes in packets of at most 207 bytes, all but the last with status 2.
    std::string awkward;
    for (int i = 0; i < 450; ++i)
        awkward += std::string{'\x10', '\x03', '\x11', '\x13', 'a', 'b'}[static_cast<size_t>(i % 6)];
    awkward += "\r\n";
    from = sim.FrameCount();
    tx = CTelegram(eAscii, awkward);
    EXPECT_EQ(serial->eTelegramSend(tx, 1000, rx, 0), 0u);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return FramesOf(sim, 0, 2, from).size() >= 3; }, 2000));
    const auto parts = FramesOf(sim, 0, 2, from);
    ASSERT_EQ(parts.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        joined += parts[i].payload;
        EXPECT_LE(parts[i].payload.size(), SimWire::kMaxPayload);
        EXPECT_EQ(parts[i].header.sequence, i);
        EXPECT_EQ(parts[i].header.status, i + 1 < parts.size() ? 2 : 1);
    }
    EXPECT_EQ(joined, awkward);

    // Data from the controller arrive as telegrams of the port, a message of several packets as
    // one telegram.
    for (const std::string& text : {std::string("$GPZDA,120000.00,17,12,2026,00,00*6B\r\n"), awkward})
    {
        sim.InjectData(2, eAscii, text);
        const auto received = Next(*serial);
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(received->m_sData, text);
        EXPECT_EQ(received->m_eError, 0u);
        EXPECT_TRUE(received->m_oTimeTag.oGetApplicationTimeStamp().m_bValid);
    }

    // The link-level requests (the Ping's type byte is XOFF on a terminal line).
    std::string reply;
    from = sim.FrameCount();
    EXPECT_EQ(bench.Tavros().Ping("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Ping Ok");
    frame = sim.WaitForFrame(19, 0, 1000, from);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(HexBytes(frame->raw), "10 02 01 13 00 00 00 00 00 00 10 03");
    EXPECT_EQ(bench.Tavros().GetTavroStatus("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Status: all ports running");
    std::string metrics = "Clear";
    from = sim.FrameCount();
    EXPECT_EQ(bench.Tavros().eGetMetrics("Alpha", metrics), 0u);
    EXPECT_EQ(metrics, "Rx(0),Tx(0),Errors(0)");
    EXPECT_TRUE(sim.WaitForFrame(41, 1, 1000, from).has_value());

    EXPECT_EQ(bench.Ports().ReleasePort(serial), 1);
}

TEST(ControllerEndToEnd, TicksAreTimedByTheCtsEdgeBeforeThem)
{
    CSimConfig config = CSimConfig::Typical();
    config.tickIntervalMs = 600;
    config.tickPayload = "tick";
    CBench bench(config);
    ASSERT_EQ(bench.Add(), eTavroOk);
    auto* timer = dynamic_cast<CVantrelTavro*>(bench.Ports().GetPort("\\\\Alpha\\Timer 1"));
    ASSERT_NE(timer, nullptr);
    timer->EnableUnsolicitedTelegrams();

    // With its edge, a tick is on time; without one it is marked as not timed by CTS.
    struct Case
    {
        bool cts;
        CTelegram::EErrorCode error;
    } const cases[] = {{true, 0}, {false, CVirtualDev::kNoCtsError}};
    for (const Case& c : cases)
    {
        bench.Sim().Configure([&](CSimConfig& s) { s.ctsWithTicks = c.cts; });
        // Drop what came before the change, then look at the next two ticks.
        for (CTelegram old; timer->bGetUnsolicitedTelegram(old, false);)
        {
        }
        (void)Next(*timer);
        for (int i = 0; i < 2; ++i)
        {
            const auto tick = Next(*timer);
            ASSERT_TRUE(tick.has_value()) << c.cts;
            EXPECT_EQ(tick->m_eType, eSync);
            EXPECT_EQ(tick->m_sData, "tick");
            EXPECT_EQ(tick->m_eError & CVirtualDev::kNoCtsError, c.error) << "with CTS edges: " << c.cts;
        }
    }
    EXPECT_EQ(bench.Ports().ReleasePort(timer), 1);
}

TEST(ControllerEndToEnd, ResetThenRemoveWhileAPortIsHeldThenAddAgain)
{
    CBench bench;
    ASSERT_EQ(bench.Add(), eTavroOk);
    CSimController& sim = bench.Sim();
    CVantrelTavro* serial = bench.OpenAscii(kSerial1);
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(serial->eSetDeviceConfiguration("Config(4800,8,N,1,0)"), 0u);

    // A reset handshakes again and sends the known configurations again. Packets already on their
    // way to the controller (five metrics clears that wait for nothing; the link takes 30 ms for
    // each) still reach it as packets, before the reset's break.
    size_t from = sim.FrameCount();
    for (int i = 0; i < 5; ++i)
    {
        std::string clear = "Clear";
        EXPECT_EQ(serial->GetPortMetrics(clear), 0u);
    }
    ASSERT_TRUE(sim.WaitForFrame(eClrMetrics, 2, 2000, from).has_value());
    EXPECT_EQ(bench.Tavros().ResetTavro("Alpha"), eTavroOk);
    ASSERT_EQ(sim.Breaks().size(), 2u);
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return FramesOf(sim, eClrMetrics, 2, from).size() >= 5; }, 2000));
    for (const CSimFrame& frame : FramesOf(sim, eClrMetrics, 2, from))
        EXPECT_LE(frame.atMs, sim.Breaks()[1].onMs);
    EXPECT_EQ(sim.VersionRequests(), 2);
    const auto again = sim.WaitForFrame(30, 2, 1000, from);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->payload.find("Config(4800,8,N,1,0)"), std::string::npos) << again->payload;
    EXPECT_TRUE(sim.WaitForFrame(32, 2, 1000, from).has_value());
    EXPECT_TRUE(sim.WaitForFrame(34, 2, 1000, from).has_value());
    // Last, the timer is enabled again.
    const auto timer = FramesOf(sim, 30, 6, from);
    ASSERT_FALSE(timer.empty());
    EXPECT_EQ(timer.back().payload, "Enabled(Yes)");
    EXPECT_TRUE(serial->IsUnsolicitedEnabled());
    CTelegram tx(eAscii, "after reset\r\n");
    CTelegram rx;
    EXPECT_EQ(serial->eTelegramSend(tx, 1000, rx, 0), 0u);
    ExpectMarker(bench, *serial, "still here\r\n");

    // Removal while a transmit waits for an acknowledgement that never comes: the transmit ends
    // with an error, the controller is sent a break, and the broker the application still holds
    // answers every later call with an error.
    sim.SetReply(0, NoReply());
    from = sim.FrameCount();
    auto pending = std::async(std::launch::async,
                              [serial]
                              {
                                  CTelegram never(eAscii, "never acknowledged\r\n");
                                  CTelegram none;
                                  return serial->eTelegramSend(never, 60000, none, 0);
                              });
    ASSERT_TRUE(sim.WaitForFrame(0, 2, 3000, from).has_value());
    EXPECT_EQ(bench.Tavros().RemoveTavro("Alpha"), eTavroOk);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get(), kNoDevice);
    EXPECT_TRUE(sim.WaitForBreaks(3));
    tx = CTelegram(eAscii, "later\r\n");
    EXPECT_EQ(serial->eTelegramSend(tx, 100, rx, 0), kNoDevice);
    EXPECT_EQ(serial->eSetDeviceConfiguration("Config(9600,8,N,1,0)"), kNoDevice);
    std::string text;
    EXPECT_EQ(serial->eGetDataConfiguration(text), kNoDevice);
    EXPECT_EQ(bench.Ports().ReleasePort(serial), 1);
    EXPECT_TRUE(bench.ControllerPorts().empty());
    EXPECT_EQ(bench.Ports().GetPort(kSerial1), nullptr);
    EXPECT_EQ(bench.Tavros().Ping("Alpha", text), eTavroUnknownName);

    // The link is the serial agent's again and carries a new controller.
    sim.SetReply(0, CSimReply{});
    EXPECT_EQ(bench.Add(), eTavroOk);
    serial = bench.OpenAscii(kSerial1);
    ASSERT_NE(serial, nullptr);
    tx = CTelegram(eAscii, "again\r\n");
    EXPECT_EQ(serial->eTelegramSend(tx, 1000, rx, 0), 0u);
    EXPECT_EQ(bench.Ports().ReleasePort(serial), 1);
}

TEST(ControllerEndToEnd, ASilentControllerIsReportedLostAfterFourSeconds)
{
    TestSupport::CUdpListener listener;
    CErrorLog log;
    log.SetIPAddress(0x7F000001);
    log.SetPortNumber(listener.Port());
    CBench bench;
    ASSERT_EQ(bench.Add(), eTavroOk);
    const Platform::HEvent failure = bench.Tavros().GetTavroFailureEvent("Alpha");
    ASSERT_NE(failure, nullptr);
    CVantrelTavro* serial = bench.OpenAscii(kSerial1);
    ASSERT_NE(serial, nullptr);
    // Ticks keep the link busy until the controller falls silent.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return bench.Sim().TicksSent() >= 1; }, 3000));
    EXPECT_FALSE(failure->IsSet());
    EXPECT_EQ(serial->sGetPortError(), "");

    bench.Sim().SetSilent(true);
    EXPECT_EQ(Platform::WaitForSingleObject(failure, 8000), Platform::WAIT_OBJECT_0);
    // Its ports say so, as a lost serial line does, so a terminal on one can tell its operator.
    EXPECT_EQ(serial->sGetPortError(), "TAVRO Alpha is not answering on its link");
    const std::regex line("Timeout: Setting TAVRO reset event\\. Last Comms @ [0-9]+\\.[0-9]{3}\\. "
                          "Time now [0-9]+\\.[0-9]{3}");
    EXPECT_TRUE(
        listener.WaitFor([&](const std::string& d)
                         { return d.find("MainThread") != std::string::npos && std::regex_search(d, line); },
                         3000))
        << (listener.Datagrams().empty() ? std::string("no datagram") : listener.Datagrams().back());

    // A lost controller is reported, not dropped: it stays registered and answers again once
    // it speaks.
    bench.Sim().SetSilent(false);
    std::string reply;
    EXPECT_EQ(bench.Tavros().Ping("Alpha", reply), eTavroOk);
    EXPECT_EQ(serial->sGetPortError(), "");
    EXPECT_EQ(bench.Ports().ReleasePort(serial), 1);
}

TEST(ControllerEndToEnd, FaultsAfterConnectingEndInAClearResult)
{
    CBench bench;
    ASSERT_EQ(bench.Add(), eTavroOk);
    CSimController& sim = bench.Sim();
    CVantrelTavro* serial = bench.OpenAscii(kSerial1);
    ASSERT_NE(serial, nullptr);
    std::string reply;

    // A late Ping reply: no answer in time, and the next Ping has its own answer, not the late one.
    sim.SetReply(19, LateReply(2500, {"Late"}));
    EXPECT_EQ(bench.Tavros().Ping("Alpha", reply), eTavroNoAnswer);
    sim.SetReply(19, CSimReply{});
    ExpectMarker(bench, *serial, "after the late Ping\r\n", 1000);
    EXPECT_EQ(bench.Tavros().Ping("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Ping Ok");

    // Status and metrics that nobody asked for are not taken as the answers to the next requests.
    SimWire::CHeader unrequested;
    unrequested.kind = 4;
    unrequested.port = 1;
    unrequested.type = eTavroStatus;
    sim.SendPacket(unrequested, "Unrequested status");
    unrequested.type = eLinkPortMetrics;
    sim.SendPacket(unrequested, "Unrequested metrics");
    ExpectMarker(bench, *serial, "after the unrequested\r\n");
    EXPECT_EQ(bench.Tavros().GetTavroStatus("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Status: all ports running");
    std::string metrics;
    EXPECT_EQ(bench.Tavros().eGetMetrics("Alpha", metrics), 0u);
    EXPECT_EQ(metrics, "Rx(0),Tx(0),Errors(0)");

    // A refused configuration fails with the controller's error.
    sim.SetReply(30, Refusal());
    EXPECT_EQ(serial->eSetDeviceConfiguration("Config(4800,8,N,1,0)"), 0x200000u);
    sim.SetReply(30, CSimReply{});
    EXPECT_EQ(serial->eSetDeviceConfiguration("Config(4800,8,N,1,0)"), 0u);

    // A late acknowledgement fails its transmit and does not acknowledge the next one.
    sim.SetReply(0, LateReply(700));
    CTelegram tx(eAscii, "late ack\r\n");
    CTelegram rx;
    EXPECT_NE(serial->eTelegramSend(tx, 200, rx, 0), 0u);
    sim.SetReply(0, CSimReply{});
    ExpectMarker(bench, *serial, "after the late ack\r\n", 1000);
    const uint32_t before = sim.ControllerTime();
    tx = CTelegram(eAscii, "on time\r\n");
    EXPECT_EQ(serial->eTelegramSend(tx, 1000, rx, 0), 0u);
    EXPECT_GE(tx.m_oTimeTag.oGetLocalTavroTimeStamp().m_dTime, before * 0.001);

    // Frames too long or too short for a packet, a header naming a port the controller does not
    // have, and bytes outside any frame are dropped; the link carries on.
    sim.SendRawFrame(std::string(216, 'x'));
    sim.SendRawFrame(std::string("\x61\x01\x02", 3));
    SimWire::CHeader stray;
    stray.kind = 3;
    stray.type = eAscii;
    stray.port = 16;
    sim.SendPacket(stray, "port 16\r\n");
    sim.SendRawBytes("noise\x03\r\n");
    ExpectMarker(bench, *serial, "after the bad frames\r\n");
    EXPECT_EQ(bench.Tavros().Ping("Alpha", reply), eTavroOk);
    EXPECT_EQ(bench.Ports().ReleasePort(serial), 1);
}

// ---- Faults while connecting: each a controller of its own ----

// The handshake's timing by the controller's clock, after its first break: the version request
// comes no sooner than 1000 ms after the prompt, and without a prompt no sooner than 2000 ms
// after the break. The controller's own timings, so literal here.
void ExpectHandshakeTiming(const CSimController& sim)
{
    const auto breaks = sim.Breaks();
    ASSERT_FALSE(breaks.empty());
    const uint64_t breakOn = breaks[0].onMs;
    const auto lines = sim.Lines();
    const auto lineTimes = sim.LineTimes();
    ASSERT_EQ(lines.size(), lineTimes.size());
    size_t request = 0;
    while (request < lines.size() && (lineTimes[request] < breakOn || lines[request].rfind('V', 0) != 0))
        ++request;
    ASSERT_LT(request, lines.size()) << "no version request after the break";
    const uint64_t requestAt = lineTimes[request];
    // Nothing else came from the PC between the break and its version request.
    for (size_t i = 0; i < request; ++i)
        EXPECT_LT(lineTimes[i], breakOn) << lines[i];
    std::optional<uint64_t> prompt;
    for (const uint64_t at : sim.PromptTimes())
        if (at >= breakOn && at <= requestAt)
            prompt = at;
    if (prompt)
        EXPECT_GE(requestAt - *prompt, 1000u) << "the pause after the prompt";
    else
        EXPECT_GE(requestAt - breakOn, 2000u) << "the silence before the version request";
}

std::vector<CSimPortDesc> SmallPorts()
{
    return {{0, "Map", "Map", "System Port"},
            {1, "Link", "Serial,RS232", "Link Port"},
            {2, "Serial 1", "Serial,RS232", "Data Port"}};
}

struct CConnectFault
{
    const char* name;
    std::function<void(CSimConfig&)> arrange;
    ETavroError expected;
    // The controller's ports listed afterwards.
    std::vector<std::string> ports;
    // After a refusal, a good controller is added on the same link (a connect of its own, so
    // only for one fault of each step: handshake, configuration read, version check).
    bool addAgain = false;
};

const CConnectFault kConnectFaults[] = {
    {"NoPrompt", [](CSimConfig& c) { c.sendPrompt = false; }, eTavroOk, {}},
    {"BannerAndPromptInOneWrite",
     [](CSimConfig& c)
     {
         c.bannerLines = {"TAVRO boot", "ready"};
         c.bannerSameWrite = true;
     },
     eTavroOk,
     {}},
    {"OneWrongVersionLine", [](CSimConfig& c) { c.wrongVersionLines = {"?"}; }, eTavroOk, {}},
    {"TwoWrongVersionLines",
     [](CSimConfig& c) {
         c.wrongVersionLines = {"?", "Bad command"};
     },
     eTavroConnectFailed,
     {},
     true},
    {"Silent",
     [](CSimConfig& c)
     {
         c.sendPrompt = false;
         c.answerVersion = false;
     },
     eTavroConnectFailed,
     {}},
    {"OldSoftware",
     [](CSimConfig& c) { c.versionLine = "V1.0.0.29,V1.00,V1.02,V1.02"; },
     eTavroOldSoftware,
     {},
     true},
    {"OldProtocolAndSdcFpga",
     [](CSimConfig& c) { c.versionLine = "V1.1.7.0,V0.99,V1.02,V1.01"; },
     eTavroOldSdcFpga,
     {}},
    {"NoPortList", [](CSimConfig& c) { c.portList.reset(); }, eTavroConnectFailed, {}},
    {"PortListWithoutDescriptions", [](CSimConfig& c) { c.ports.clear(); }, eTavroConnectFailed, {}},
    {"NegativeCount",
     [](CSimConfig& c)
     {
         c.portList = "Map(1),Serial(-2),Timer(3)";
         c.ports = SmallPorts();
     },
     eTavroConnectFailed,
     {}},
    {"ThirtyThreePorts",
     [](CSimConfig& c)
     {
         c.portList = "Map(1),Serial(31),Timer(1)";
         c.ports = SmallPorts();
     },
     eTavroConnectFailed,
     {},
     true},
    {"NoMapPort",
     [](CSimConfig& c)
     {
         c.portList = "Map(1),Serial(2)";
         c.ports = {{1, "Link", "Serial,RS232", "Link Port"}, {2, "Serial 1", "Serial,RS232", "Data Port"}};
     },
     eTavroConnectFailed,
     {}},
    {"NoLinkPort",
     [](CSimConfig& c)
     {
         c.portList = "Map(1),Serial(2)";
         c.ports = {{0, "Map", "Map", "System Port"}, {2, "Serial 1", "Serial,RS232", "Data Port"}};
     },
     eTavroConnectFailed,
     {}},
    {"RepeatedPortNumber",
     [](CSimConfig& c)
     {
         c.portList = "Map(1),Serial(2)";
         c.ports = SmallPorts();
         c.ports.push_back({2, "Again", "Serial,Tcvr", "Data Port"});
     },
     eTavroOk,
     {kSerial1}},
    {"EveryConfigurationRefused",
     [](CSimConfig& c)
     {
         c.portList = "Map(1),Serial(2)";
         c.ports = SmallPorts();
         c.replies[30] = Refusal();
     },
     eTavroOk,
     {kSerial1}},
};

class ControllerConnectFaults : public ::testing::TestWithParam<CConnectFault>
{
};

INSTANTIATE_TEST_SUITE_P(Faults, ControllerConnectFaults, ::testing::ValuesIn(kConnectFaults),
                         [](const ::testing::TestParamInfo<CConnectFault>& info) { return info.param.name; });

// Every fault ends AddTavro with its result (its own deadlines bound the wait); a refused
// controller leaves nothing registered and is sent a break, and the link can carry a good one.
TEST_P(ControllerConnectFaults, EndInAClearResult)
{
    const CConnectFault& fault = GetParam();
    CSimConfig config = CSimConfig::Typical();
    fault.arrange(config);
    CBench bench(config);
    ASSERT_NE(bench.Link(), nullptr);
    EXPECT_EQ(bench.Add(), fault.expected);
    ExpectHandshakeTiming(bench.Sim());
    if (fault.expected == eTavroOk)
    {
        if (!fault.ports.empty())
        {
            EXPECT_EQ(bench.ControllerPorts(), fault.ports);
        }
        std::string reply;
        EXPECT_EQ(bench.Tavros().Ping("Alpha", reply), eTavroOk);
        return;
    }
    EXPECT_EQ(bench.Tavros().GetLinkPort("Alpha"), nullptr);
    EXPECT_TRUE(bench.ControllerPorts().empty());
    EXPECT_TRUE(bench.Sim().WaitForBreaks(2));
    if (!fault.addAgain)
        return;
    bench.Sim().Configure([](CSimConfig& c) { c = CSimConfig::Typical(); });
    EXPECT_EQ(bench.Add(), eTavroOk);
    EXPECT_FALSE(bench.ControllerPorts().empty());
}

// ---- Stress ----

// Two whole lives of a controller over the real serial stack while the controller streams data
// and ticks. As in the program, one thread (the worker) adds, resets and removes, and another
// (the user interface) lists and opens ports through the port manager; a third sends on the port
// the worker opened. The sanitizer builds run this too.
TEST(ControllerStress, AddResetRemoveAndDataOverAPseudoTerminal)
{
    CSimConfig config = CSimConfig::Typical();
    config.tickIntervalMs = 600;
    CBench bench(config);
    ASSERT_NE(bench.Link(), nullptr);
    CQuorlan& tavros = bench.Tavros();
    std::atomic<bool> stop{false};
    std::atomic<int> listings{0};
    std::thread userInterface(
        [&]
        {
            while (!stop)
            {
                (void)bench.ControllerPorts();
                if (CVantrel* port = bench.Ports().GetPort("\\\\Alpha\\Serial 2"))
                    bench.Ports().ReleasePort(port);
                ++listings;
            }
        });
    std::atomic<int> acknowledged{0};
    std::string line(60, 'd');
    line += "\r\n";
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(tavros.AddTavro("Alpha", bench.Link()), eTavroOk);
        auto* serial = dynamic_cast<CVantrelTavro*>(tavros.GetPort(kSerial1));
        ASSERT_NE(serial, nullptr);
        ASSERT_EQ(serial->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
        serial->EnableUnsolicitedTelegrams();
        for (int i = 0; i < 200; ++i)
            bench.Sim().InjectData(2 + i % 3, eAscii, line);
        std::atomic<bool> sending{true};
        std::thread sender(
            [&]
            {
                while (sending)
                {
                    CTelegram tx(eAscii, "out\r\n");
                    CTelegram rx;
                    if (serial->eTelegramSend(tx, 500, rx, 0) == 0)
                        ++acknowledged;
                    for (CTelegram in; serial->bGetUnsolicitedTelegram(in, false);)
                    {
                    }
                }
            });
        EXPECT_EQ(tavros.ResetTavro("Alpha"), eTavroOk);
        for (int i = 0; i < 100; ++i)
            bench.Sim().InjectData(2, eAscii, line);
        std::string reply;
        EXPECT_EQ(tavros.Ping("Alpha", reply), eTavroOk);
        EXPECT_EQ(tavros.RemoveTavro("Alpha"), eTavroOk);
        sending = false;
        sender.join();
        EXPECT_EQ(tavros.ReleasePort(serial), 1);
    }
    stop = true;
    userInterface.join();
    EXPECT_GT(listings.load(), 0);
    EXPECT_GT(acknowledged.load(), 0);
}

} // namespace

// The controller manager over an in-process controller (FakeTavro.h): registration results, the
// names and listings of a controller's ports, requests to the controller, reset and removal.
// Each connect costs the handshake's one-second pause after the prompt, so every test that needs
// a controller connects once and checks several things on it.
#include "FakeTavro.h"

#include <Quorlan/CQuorlan.h>
#include <Quorlan/CTavroClient.h>
#include <Quorlan/CVantrelTavro.h>
#include <TestSupport/Hex.h>
#include <TestSupport/Wait.h>
#include <Vantrel/CPortManager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

using QuorlanTest::CFakeTavro;
using QuorlanTest::CReply;
using QuorlanTest::CSent;

namespace
{

// The error every broker call returns once its controller has been removed. The tests below
// compare against it after RemoveTavro and while a transmit is cut short by it.
constexpr CTelegram::EErrorCode kNoDevice = 0x2000000;

using TestSupport::HexBytes;

// Builds an Ascii telegram from text, the form the ports opened with OpenAscii send.
CTelegram Data(const std::string& text)
{
    return CTelegram(eAscii, text);
}

// Each test gets a manager with "Alpha" registered over a fake link that offers every kind of
// port. SetUp's AddTavro runs the whole handshake, so one break and one version line are already
// on the link when a test begins.
class ConnectedManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Link port 3 is where "Serial 1" lives on this controller. Its configuration requests are
        // accepted unless a test turns the error on.
        m_link.SetConfigError(3, false);
        // A fatal failure here ends SetUp, and the test body is then not run.
        ASSERT_EQ(m_manager.AddTavro("Alpha", &m_link), eTavroOk);
    }

    // Builds the full name of backslash, backslash, controller, backslash, port. Each successful
    // lookup adds a holder that ReleasePort must give back. Null comes back if the name is unknown
    // or the port is not a CVantrelTavro.
    CVantrelTavro* Port(const std::string& name)
    {
        return dynamic_cast<CVantrelTavro*>(m_manager.GetPort("\\\\Alpha\\" + name));
    }

    // A port opened as a document opens it: Ascii both ways, received data queued.
    CVantrelTavro* OpenAscii(const std::string& name)
    {
        CVantrelTavro* broker = Port(name);
        // Names the manager does not offer come back null, and callers assert on that.
        if (broker != nullptr)
        {
            EXPECT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u) << name;
            broker->EnableUnsolicitedTelegrams();
        }
        return broker;
    }

    // The manager keeps this link pointer. Declaring the link before the manager means the manager
    // is destroyed first, while the link it breaks and disables on teardown still exists.
    CFakeTavro m_link{QuorlanTest::EveryKindOfPort()};
    CQuorlan m_manager;
};

TEST(Manager, WithoutAControllerEveryOperationSaysSo)
{
    CQuorlan manager;
    // A null link is refused before any name is recorded, which is why every later call reports
    // the name as unknown.
    EXPECT_EQ(manager.AddTavro("Alpha", nullptr), eTavroNoLink);
    std::string text = "Clear";
    // Metrics has its own error value and writes a prompt into the caller's text instead of
    // leaving "Clear" there.
    EXPECT_EQ(manager.eGetMetrics("Alpha", text), 0x8000000u);
    EXPECT_EQ(text, "Please connect to TAVRO first");
    EXPECT_EQ(manager.RemoveTavro("Alpha"), eTavroUnknownName);
    EXPECT_EQ(manager.ResetTavro("Alpha"), eTavroUnknownName);
    EXPECT_EQ(manager.Ping("Alpha", text), eTavroUnknownName);
    EXPECT_EQ(manager.GetTavroStatus("Alpha", text), eTavroUnknownName);
    EXPECT_EQ(manager.GetTavroVersion("Alpha"), "");
    EXPECT_EQ(manager.GetTavroSdcFpgaVersion("Alpha"), "");
    EXPECT_EQ(manager.GetLinkPort("Alpha"), nullptr);
    EXPECT_EQ(manager.GetTavroFailureEvent("Alpha"), nullptr);
    EXPECT_EQ(manager.GetPort("\\\\Alpha\\Serial 1"), nullptr);
    // The manager's own version is static, and it is the first field of the version line sent
    // during the handshake.
    EXPECT_EQ(CQuorlan::GetManagerVersion(), "1.01.17a.00");
}

TEST_F(ConnectedManager, TheHandshakeAndTheConfigurationRequestGoOutAsTheControllerExpects)
{
    // One break, then the version request as the only text line.
    EXPECT_EQ(m_link.Breaks(), 1);
    // The handshake's only text line: "V", the manager version, then a second version field.
    EXPECT_EQ(m_link.AsciiSent(), std::vector<std::string>{"V1.01.17a.00, 1.02\r\n"});
    const auto configurations = m_link.Configurations();
    const auto has = [&](const std::string& text)
    { return std::find(configurations.begin(), configurations.end(), text) != configurations.end(); };
    // Ascii framing is used for the handshake. The last configuration switches both directions to
    // ByteStuffed for the packets that follow.
    EXPECT_TRUE(has("device:Config(115200,8,N,1,1),Break(100)"));
    EXPECT_TRUE(has("data:Transmit(Ascii),Receive(Ascii)"));
    EXPECT_EQ(configurations.back(), "data:Transmit(ByteStuffed),Receive(ByteStuffed)");

    // The configuration request: a lone header, kind 4, type 35, port 0, all else 0.
    const auto requests = m_link.SentOfType(eGetSysConfig);
    ASSERT_EQ(requests.size(), 1u);
    // 0x81 is kind 4 in the top three bits plus the low bit, 0x23 is type 35, and 0x00 is port 0.
    // Everything after is zero.
    EXPECT_EQ(HexBytes(requests[0].header), "81 23 00 00 00 00 00 00");
    EXPECT_TRUE(requests[0].data.empty());

    // After connecting: the map's routes to port 0, then the timer enabled.
    const auto configs = m_link.SentOfType(eDevConfig);
    // "81 1E" is kind 4, type 30. The first such request carries the map's routes, and its text
    // names link port 3. The second goes to port 13, the timer.
    ASSERT_GE(configs.size(), 2u);
    EXPECT_EQ(configs[0].port, 0);
    EXPECT_EQ(HexBytes(configs[0].header.substr(0, 4)), "81 1E 00 00");
    EXPECT_NE(configs[0].data.find("Port 3(2)"), std::string::npos) << configs[0].data;
    EXPECT_EQ(configs[1].port, 13);
    EXPECT_EQ(configs[1].data, "Enabled(Yes)");

    EXPECT_EQ(m_manager.GetTavroVersion("Alpha"), "1.01.07.00");
    EXPECT_EQ(m_manager.GetTavroProtocol("Alpha"), "1.00");
    EXPECT_EQ(m_manager.GetTavroUartFpgaVersion("Alpha"), "1.02");
    EXPECT_EQ(m_manager.GetTavroSdcFpgaVersion("Alpha"), "1.02");
    // GetLinkPort hands back the very pointer given to AddTavro.
    EXPECT_EQ(m_manager.GetLinkPort("Alpha"), &m_link);
    EXPECT_NE(m_manager.GetTavroFailureEvent("Alpha"), nullptr);
}

TEST_F(ConnectedManager, ListsEveryPortByHardware)
{
    std::vector<std::string> names;
    std::vector<tag_EPortType> types;
    // The overload with port types. The overload with strings at the next call lists the same
    // names in the same order.
    m_manager.GetActualPorts(names, types);
    const std::vector<std::string> typedNames = {
        "\\\\Alpha\\CF 1",   "\\\\Alpha\\Serial 1",     "\\\\Alpha\\Tcvr 1",       "\\\\Alpha\\RS485 1",
        "\\\\Alpha\\Loop 1", "\\\\Alpha\\Analogue 1,1", "\\\\Alpha\\Analogue 1,2", "\\\\Alpha\\Trigger 1",
        "\\\\Alpha\\Sync 1", "\\\\Alpha\\Sync 2",       "\\\\Alpha\\Sdc 1"};
    EXPECT_EQ(names, typedNames);
    EXPECT_EQ(types, (std::vector<tag_EPortType>{ePortTypeSerial, ePortTypeSerial, ePortTypeTransceiver,
                                                 ePortTypeSerial, ePortTypeSerial, ePortTypeAnalogue,
                                                 ePortTypeAnalogue, ePortTypeTrigger, ePortTypeSync,
                                                 ePortTypeTrigger, ePortTypeSdc}));

    std::vector<std::string> described;
    std::vector<std::string> descriptions;
    // The string overload gives hardware descriptions in the same text as the name tables, for
    // example "Serial,RS232,CF" for CF 1.
    m_manager.GetActualPorts(described, descriptions);
    EXPECT_EQ(described, typedNames);
    ASSERT_EQ(descriptions.size(), described.size());
    EXPECT_EQ(descriptions[0], "Serial,RS232,CF");
    EXPECT_EQ(descriptions[5], "Analogue");

    // Only the open-able list has the timer; the map and the link are never offered.
    std::vector<std::string> available;
    descriptions.clear();
    // The available list is the actual list with the timer appended last, and its description
    // closes the descriptions list.
    m_manager.GetAvailablePorts(available, descriptions);
    std::vector<std::string> expected = typedNames;
    expected.push_back("\\\\Alpha\\Timer 1");
    EXPECT_EQ(available, expected);
    EXPECT_EQ(descriptions.back(), "Timer");
}

TEST_F(ConnectedManager, OpensPortsByTheirFullNameOnly)
{
    struct Case
    {
        const char* name;
        bool found;
    } const cases[] = {
        {"\\\\Alpha\\Serial 1", true},  {"\\\\Alpha", false},           {"\\Alpha\\Serial 1", false},
        {"\\\\alpha\\Serial 1", false}, {"\\\\Alpha\\serial 1", false}, {"\\\\Alpha\\Analogue 1,2", true},
        {"\\\\Alpha\\Link", false},     {"\\\\Alpha\\Map", true},
    };
    // Each hit here also takes a holder, and the Serial 1 hit is the table's holder counted below.
    for (const Case& c : cases)
        EXPECT_EQ(m_manager.GetPort(c.name) != nullptr, c.found) << c.name;

    CVantrelTavro* serial = Port("Serial 1");
    ASSERT_NE(serial, nullptr);
    EXPECT_TRUE(serial->IsInUse());
    EXPECT_EQ(serial->sGetName(), "\\\\Alpha\\Serial 1");
    // Opening asked the controller for the port's configuration once.
    EXPECT_EQ(m_link.SentOfType(eGetDevConfig).size() >= 1, true);
    // In use or not, the same broker is handed out again. It has three holders now (the table's
    // and the two here) and stays in use until the last of them gives it back.
    EXPECT_EQ(Port("Serial 1"), serial);
    for (int holders = 3; holders > 0; --holders)
    {
        EXPECT_TRUE(serial->IsInUse()) << holders;
        // Every release while holders remain reports 1.
        EXPECT_EQ(m_manager.ReleasePort(serial), 1) << holders;
    }
    EXPECT_FALSE(serial->IsInUse());
    // Releasing a broker with no holders left, or a pointer that is not one of this manager's
    // brokers, reports 0.
    EXPECT_EQ(m_manager.ReleasePort(serial), 0);
    EXPECT_EQ(m_manager.ReleasePort(&m_link), 0);
}

// Two holders of one port through the port manager, as two documents on one port: the first
// release leaves the other's port exactly as it was; only the last one turns it off.
TEST(ManagerHolds, APortKeepsItsDataAndLoggingUntilItsLastHolderLetsGo)
{
    // A small controller whose Serial 1 sits on link port 2.
    CFakeTavro link(QuorlanTest::SmallController());
    CPortManager ports;
    auto owned = std::make_unique<CQuorlan>();
    CQuorlan& tavros = *owned;
    // The port manager now owns the Quorlan object. The reference taken before the move still
    // names that same object, because only the pointer moved.
    ports.AddPortAgent(std::move(owned));
    ASSERT_EQ(tavros.AddTavro("Alpha", &link), eTavroOk);
    const std::string name = "\\\\Alpha\\Serial 1";
    auto* serial = dynamic_cast<CVantrelTavro*>(ports.GetPort(name));
    ASSERT_NE(serial, nullptr);
    // The second GetPort hands out the same broker and adds the second holder.
    ASSERT_EQ(ports.GetPort(name), serial);
    ASSERT_EQ(serial->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    serial->EnableUnsolicitedTelegrams();
    serial->EnableLogging();

    // The first release leaves one holder, so the settings made through the broker must all stay.
    EXPECT_EQ(ports.ReleasePort(serial), 1);
    EXPECT_TRUE(serial->IsInUse());
    EXPECT_TRUE(serial->IsUnsolicitedEnabled());
    EXPECT_TRUE(serial->bIsLogging());
    // The other holder still receives.
    link.SendData(2, "still held\r\n");
    CTelegram received;
    // WaitUntil polls until the queued telegram arrives, since the fake delivers it from its own
    // thread.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return serial->bGetUnsolicitedTelegram(received, false); }));
    EXPECT_EQ(received.m_sData, "still held\r\n");

    // The last holder's release turns off queuing and logging, and a further release has nothing
    // to give back.
    EXPECT_EQ(ports.ReleasePort(serial), 1);
    EXPECT_FALSE(serial->IsInUse());
    EXPECT_FALSE(serial->IsUnsolicitedEnabled());
    EXPECT_FALSE(serial->bIsLogging());
    EXPECT_EQ(ports.ReleasePort(serial), 0);
}

TEST_F(ConnectedManager, ARegisteredNameOrLinkIsRefusedBeforeTheLinkIsTouched)
{
    CFakeTavro other;
    // The flush probe counts flushes, so the test can prove the refused link was not even cleared.
    other.PlantFlushProbe();
    EXPECT_EQ(m_manager.AddTavro("Alpha", &other), eTavroDuplicateName);
    EXPECT_EQ(other.FlushCount(), 0u);
    EXPECT_EQ(other.Breaks(), 0);
    EXPECT_TRUE(other.Configurations().empty());

    // The registered controller's link keeps its queue through a refused AddTavro.
    const size_t before = m_link.SentOfType(ePing).size();
    m_link.PlantFlushProbe();
    // The same link under a new name is refused as already in use. Its queue is not flushed, so
    // the next Ping to Alpha still works, and the one break is still the one from SetUp.
    EXPECT_EQ(m_manager.AddTavro("Beta", &m_link), eTavroLinkInUse);
    EXPECT_EQ(m_link.FlushCount(), 0u);
    std::string reply;
    EXPECT_EQ(m_manager.Ping("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Pong");
    EXPECT_EQ(m_link.SentOfType(ePing).size(), before + 1);
    EXPECT_EQ(m_link.Breaks(), 1);
}

TEST_F(ConnectedManager, ANameDifferentOnlyInCaseIsAnotherController)
{
    CFakeTavro other;
    // Names compare with case, so "ALPHA" registers as a second controller whose brokers are
    // distinct from Alpha's.
    EXPECT_EQ(m_manager.AddTavro("ALPHA", &other), eTavroOk);
    EXPECT_NE(m_manager.GetPort("\\\\ALPHA\\Serial 1"), Port("Serial 1"));
    // Removing "ALPHA" must leave "Alpha" registered and answering.
    EXPECT_EQ(m_manager.RemoveTavro("ALPHA"), eTavroOk);
    std::string reply;
    EXPECT_EQ(m_manager.Ping("Alpha", reply), eTavroOk);
}

TEST_F(ConnectedManager, RequestsToTheControllerGoOutAsPacketsAndTakeTheirReplies)
{
    std::string reply;
    EXPECT_EQ(m_manager.Ping("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Pong");
    const auto pings = m_link.SentOfType(ePing);
    ASSERT_EQ(pings.size(), 1u);
    // 0x01 is kind 0, and 0x13 is type 19, the ping, sent to port 0.
    EXPECT_EQ(HexBytes(pings[0].header), "01 13 00 00 00 00 00 00");

    // A status in three packets is joined without a separator; it goes to the link port (2).
    EXPECT_EQ(m_manager.GetTavroStatus("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Up and running");
    const auto status = m_link.SentOfType(46);
    ASSERT_EQ(status.size(), 1u);
    // "E1 2E 02" is kind 7, type 46, to link port 2.
    EXPECT_EQ(HexBytes(status[0].header.substr(0, 4)), "E1 2E 02 00");

    struct Case
    {
        const char* text;
        int type;
        const char* answer;
    } const cases[] = {
        {"Clear", eClrMetrics, "Cleared"}, {"clear", eGetMetrics, "Rx=10"}, {"", eGetMetrics, "Rx=10"}};
    for (const Case& c : cases)
    {
        std::string text = c.text;
        EXPECT_EQ(m_manager.eGetMetrics("Alpha", text), 0u) << c.text;
        EXPECT_EQ(text, c.answer) << c.text;
        const CSent last = m_link.Sent().back();
        EXPECT_EQ(last.type, c.type) << c.text;
        EXPECT_EQ(last.kind, 6) << c.text;
        EXPECT_EQ(last.port, 2) << c.text;
    }
}

// A reply that comes after the request has given up must be parked, not handed to the next request
// of the same type or of another type.
TEST_F(ConnectedManager, ALateReplyNeitherHangsThePumpNorAnswersTheNextRequest)
{
    int pings = 0;
    m_link.SetScript(
        ePing,
        [&](const CSent&)
        {
            ++pings;
            // Only the first ping is answered late, after 2500, which is longer than Ping waits.
            // Each reply carries its count, so a stale answer would show as "Pong 1".
            const uint32_t delay = pings == 1 ? 2500 : 0;
            return std::vector<CReply>{{4, ePingOk, 2, 1, "Pong " + std::to_string(pings), delay}};
        });
    std::string reply;
    EXPECT_EQ(m_manager.Ping("Alpha", reply), eTavroNoAnswer);
    // Waits until the late reply has really been put on the link before anything else is asked.
    ASSERT_TRUE(m_link.WaitUntilInjected(5000));
    // A round trip behind the late "Pong 1" makes sure the pump has parked it by now; the
    // next Ping gets its own answer.
    EXPECT_EQ(m_manager.GetTavroStatus("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Up and running");
    EXPECT_EQ(m_manager.Ping("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Pong 2");

    // The same for a late status.
    int statuses = 0;
    m_link.SetScript(
        46,
        [&](const CSent&)
        {
            ++statuses;
            const uint32_t delay = statuses == 1 ? 2500 : 0;
            return std::vector<CReply>{{7, eTavroStatus, 2, 1, "Status " + std::to_string(statuses), delay}};
        });
    EXPECT_EQ(m_manager.GetTavroStatus("Alpha", reply), eTavroNoAnswer);
    ASSERT_TRUE(m_link.WaitUntilInjected(5000));
    EXPECT_EQ(m_manager.Ping("Alpha", reply), eTavroOk);
    EXPECT_EQ(m_manager.GetTavroStatus("Alpha", reply), eTavroOk);
    EXPECT_EQ(reply, "Status 2");

    // Data still flow both ways.
    CVantrelTavro* serial = OpenAscii("Serial 1");
    ASSERT_NE(serial, nullptr);
    CTelegram tx = Data("$GPZDA\r\n");
    CTelegram rx;
    // Returning 0 means the transmit was acknowledged after the late replies.
    EXPECT_EQ(serial->eTelegramSend(tx, 1000, rx, 0), 0u);
    // Link port 3 is Serial 1 on this controller, so the injected line must land in that broker's
    // queue.
    m_link.SendData(3, "hello\r\n");
    CTelegram received;
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return serial->bGetUnsolicitedTelegram(received, false); }));
    EXPECT_EQ(received.m_sData, "hello\r\n");
}

TEST_F(ConnectedManager, AReplyThatNeverEndsIsCutOff)
{
    m_link.SetScript(46,
                     [](const CSent&)
                     {
                         std::vector<CReply> replies;
                         // Three times the limit, as one-character packets each a little later
                         // than the last, so the client meets its packet limit long before the
                         // stream ends.
                         for (int i = 0; i < 3 * CTavroClient::kMaxReplyPackets; ++i)
                             replies.push_back({7, eTavroStatus, 2, 2, "x", static_cast<uint32_t>(i)});
                         return replies;
                     });
    std::string reply;
    EXPECT_EQ(m_manager.GetTavroStatus("Alpha", reply), eTavroNoAnswer);
    // One character per packet, so at most kMaxReplyPackets characters can have been joined before
    // the cut.
    EXPECT_LE(reply.size(), static_cast<size_t>(CTavroClient::kMaxReplyPackets));
}

TEST_F(ConnectedManager, ARefusedConfigurationFailsAtOnceWithTheControllersError)
{
    CVantrelTavro* serial = Port("Serial 1");
    ASSERT_NE(serial, nullptr);
    // The fake now refuses port 3's configuration, and the controller's error is handed back at
    // once as the call's result.
    m_link.SetConfigError(3, true);
    EXPECT_EQ(serial->eSetDeviceConfiguration("Config(4800,8,N,1,0)"), 0x200000u);
    m_link.SetConfigError(3, false);
    // With the refusal cleared, the same configuration succeeds, so the earlier failure left
    // nothing behind.
    EXPECT_EQ(serial->eSetDeviceConfiguration("Config(4800,8,N,1,0)"), 0u);
}

TEST_F(ConnectedManager, AResetHandshakesAgainWhileTransmitsAreRefused)
{
    CVantrelTavro* serial = OpenAscii("Serial 1");
    CVantrelTavro* trigger = Port("Trigger 1");
    ASSERT_NE(serial, nullptr);
    ASSERT_NE(trigger, nullptr);
    // Ticks keep packets coming from the controller throughout the reset.
    m_link.StartTicks(200);
    const size_t configsBefore = m_link.SentOfType(eDevConfig).size();

    // The reset runs on another thread so the test can act while it is in progress. A second break
    // shows its handshake has begun.
    auto reset = std::async(std::launch::async, [&] { return m_manager.ResetTavro("Alpha"); });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return m_link.Breaks() == 2; }));
    for (CVantrelTavro* broker : {serial, trigger})
    {
        CTelegram tx = Data("during\r\n");
        uint32_t timeout = 500;
        // During the handshake every broker refuses transmits with this code, the trigger as well
        // as the serial port.
        EXPECT_EQ(broker->eTelegramTransmit(tx, timeout), 0x40u) << broker->sGetName();
    }
    EXPECT_EQ(reset.get(), eTavroOk);
    // One version line from connecting and one from the reset.
    EXPECT_EQ(m_link.AsciiSent().size(), 2u);
    // The known configurations went out again (the map's, the serial port's, the timer's).
    EXPECT_GT(m_link.SentOfType(eDevConfig).size(), configsBefore + 2);
    // The held broker's queuing setting survives the reset.
    EXPECT_TRUE(serial->IsUnsolicitedEnabled());

    // The pump has the link again.
    CTelegram tx = Data("after\r\n");
    CTelegram rx;
    // Both data and requests must work after the reset, which shows the pump reads the link again.
    EXPECT_EQ(serial->eTelegramSend(tx, 1000, rx, 0), 0u);
    std::string reply;
    EXPECT_EQ(m_manager.Ping("Alpha", reply), eTavroOk);
    m_link.StopTicks();
}

TEST_F(ConnectedManager, AFailedResetStillRestoresTheBrokers)
{
    CVantrelTavro* serial = Port("Serial 1");
    ASSERT_NE(serial, nullptr);
    // Both handshakes get only answers that are no version line.
    m_link.SetVersion("V1.01.07.00,V1.00,V1.02,V1.02", 4);
    // The reset reports failure but must not leave the broker with transmits disabled, as they
    // were during the handshake.
    EXPECT_EQ(m_manager.ResetTavro("Alpha"), eTavroResetFailed);
    EXPECT_FALSE(serial->IsTransmitDisabled());
}

TEST_F(ConnectedManager, RemovingWhileAPortIsHeldLeavesTheBrokerAnsweringWithAnError)
{
    CVantrelTavro* serial = OpenAscii("Serial 1");
    ASSERT_NE(serial, nullptr);
    // A transmit that waits for an acknowledgement that never comes is under way.
    m_link.SetScript(0, [](const CSent&) { return std::vector<CReply>{}; });
    auto transmit = std::async(std::launch::async,
                               [serial]
                               {
                                   CTelegram tx = Data("never acknowledged\r\n");
                                   CTelegram rx;
                                   return serial->eTelegramSend(tx, 60000, rx, 0);
                               });
    // A kind 1 packet to port 3 shows the transmit is on the link and waiting.
    ASSERT_TRUE(m_link.WaitForSent([](const CSent& s) { return s.kind == 1 && s.port == 3; }));

    EXPECT_EQ(m_manager.RemoveTavro("Alpha"), eTavroOk);
    // Removal ends the waiting transmit with kNoDevice well before its 60000 wait runs out.
    EXPECT_EQ(transmit.get(), kNoDevice);
    // Removal sends a break of its own and turns off the link's unsolicited data.
    EXPECT_EQ(m_link.Breaks(), 2);
    EXPECT_FALSE(m_link.UnsolicitedEnabled());

    CTelegram tx = Data("later\r\n");
    CTelegram rx;
    // The broker outlives its controller while held, and every call on it answers kNoDevice.
    EXPECT_EQ(serial->eTelegramSend(tx, 100, rx, 0), kNoDevice);
    EXPECT_EQ(serial->eSetDeviceConfiguration("Config(4800,8,N,1,0)"), kNoDevice);
    std::string text;
    EXPECT_EQ(serial->eGetDataConfiguration(text), kNoDevice);
    // Releasing after removal still counts as giving back a holder.
    EXPECT_EQ(m_manager.ReleasePort(serial), 1);

    std::vector<std::string> names;
    std::vector<std::string> descriptions;
    m_manager.GetAvailablePorts(names, descriptions);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(m_manager.GetPort("\\\\Alpha\\Serial 1"), nullptr);
    // The name is gone after removal, so listings are empty, lookups are null and a second removal
    // reports an unknown name.
    EXPECT_EQ(m_manager.RemoveTavro("Alpha"), eTavroUnknownName);
}

TEST(Manager, TheDestructorRemovesEveryControllerWhileDataStream)
{
    CFakeTavro link(QuorlanTest::SmallController());
    {
        CQuorlan manager;
        ASSERT_EQ(manager.AddTavro("Alpha", &link), eTavroOk);
        // The broker is never released: the destructor has to cope with a port still held.
        auto* serial = dynamic_cast<CVantrelTavro*>(manager.GetPort("\\\\Alpha\\Serial 1"));
        ASSERT_NE(serial, nullptr);
        serial->EnableUnsolicitedTelegrams();
        link.StartTicks(20);
        for (int i = 0; i < 200; ++i)
            link.SendData(2, "data " + std::to_string(i) + "\r\n", eAscii, static_cast<uint32_t>(i));
        // Waiting for more than 50 injected packets makes sure the destructor runs while data are
        // still streaming in.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return link.InjectedCount() > 50; }));
    }
    // The controller was let go: a break on the link, and its queue no longer fed.
    EXPECT_EQ(link.Breaks(), 2);
    EXPECT_FALSE(link.UnsolicitedEnabled());
    link.StopTicks();
}

} // namespace

namespace
{

TEST(Manager, AddResetAndRemoveRunBesideListingOpeningAndData)
{
    // Two rounds of a controller's whole life while another thread lists and opens its ports and
    // a third sends on the port it got; the sanitizer builds run this too.
    CFakeTavro link(QuorlanTest::SmallController());
    CQuorlan manager;
    std::atomic<bool> stop{false};
    std::atomic<int> listings{0};
    // The lister runs through both rounds, including the times when Alpha is not registered and
    // GetPort returns null.
    std::thread lister(
        [&]
        {
            while (!stop)
            {
                std::vector<std::string> names;
                std::vector<tag_EPortType> types;
                manager.GetActualPorts(names, types);
                // Every port it gets is released at once, so its holders never pile up on the
                // broker.
                if (CVantrel* port = manager.GetPort("\\\\Alpha\\Serial 1"))
                    manager.ReleasePort(port);
                ++listings;
            }
        });
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(manager.AddTavro("Alpha", &link), eTavroOk);
        auto* serial = dynamic_cast<CVantrelTavro*>(manager.GetPort("\\\\Alpha\\Serial 1"));
        ASSERT_NE(serial, nullptr);
        serial->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)");
        serial->EnableUnsolicitedTelegrams();
        link.StartTicks(10);
        // Inbound data staggered two apart keep the pump busy while the reset and the removal run.
        for (uint32_t i = 0; i < 100; ++i)
            link.SendData(2, "in\r\n", eAscii, i * 2);
        std::atomic<bool> sending{true};
        std::thread sender(
            [&]
            {
                // The sender ignores results: after the reset begins or after removal, its sends
                // are expected to fail, not to crash.
                while (sending)
                {
                    CTelegram tx(eAscii, "out\r\n");
                    CTelegram rx;
                    serial->eTelegramSend(tx, 200, rx, 0);
                    CTelegram in;
                    while (serial->bGetUnsolicitedTelegram(in, false))
                    {
                    }
                }
            });
        // Reset and removal run while the sender is still using the broker.
        EXPECT_EQ(manager.ResetTavro("Alpha"), eTavroOk);
        EXPECT_EQ(manager.RemoveTavro("Alpha"), eTavroOk);
        sending = false;
        // The sender is joined before ReleasePort, so no thread still uses the pointer when its
        // holder is given back.
        sender.join();
        link.StopTicks();
        manager.ReleasePort(serial);
    }
    stop = true;
    lister.join();
    // A nonzero count shows the lister really ran alongside the rounds.
    EXPECT_GT(listings.load(), 0);
}

} // namespace

// The controller client: the port list and the port factory without a link, then connecting over
// the in-process controller (FakeTavro.h) with the controller's faults, undo, failure detection and
// the error texts.
#include "FakeTavro.h"

#include <Brimlow/CErrorLog.h>
#include <Quorlan/CLinkPortDev.h>
#include <Quorlan/CQuorlan.h>
#include <Quorlan/CTavroClient.h>
#include <Quorlan/CTavroTimeResolver.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <TestSupport/UdpListener.h>
#include <TestSupport/Wait.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using QuorlanTest::CControllerShape;
using QuorlanTest::CFakeTavro;
using QuorlanTest::CReply;
using QuorlanTest::CSent;

namespace
{

TEST(TavroClient, ThePortListGivesTheGroupsAndIsCheckedBeforeUse)
{
    struct Case
    {
        const char* text;
        bool accepted;
        int total;
        int timerStart;
    } const cases[] = {
        {"Map(1),Ethernet(0),Pipe(0),CfSerial(2),Serial(4),Trigger(2),Sdc(1),Timer(2)", true, 12, 10},
        // No Sdc: the timers start where the Sdc group would have.
        {"Map(1),Serial(4),Trigger(2),Timer(1)", true, 8, 7},
        {"map(1),Serial(2),Timer(1)", true, 3, 2},
        {"Map(1),Serial(30),Timer(1)", true, 32, 31},
        {"Map(1),Serial(31),Timer(1)", false, 0, 0},
        {"Map(1),Serial(-1),Timer(3)", false, 0, 0},
        {"Map(1),Serial(99999999999),Timer(1)", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        CTavroClient client;
        CTavroConfig config("Alpha", nullptr);
        EXPECT_EQ(client.ParsePortList(c.text, &config), c.accepted) << c.text;
        if (!c.accepted)
        {
            EXPECT_EQ(config.m_pCounts, nullptr) << c.text;
            EXPECT_EQ(client.GetPortCount(), 0) << c.text;
            continue;
        }
        ASSERT_NE(config.m_pCounts, nullptr) << c.text;
        EXPECT_EQ(config.m_pCounts->m_nTotal, c.total) << c.text;
        EXPECT_EQ(config.m_pCounts->m_anStart[CPortCounts::eTimer], c.timerStart) << c.text;
        EXPECT_EQ(client.GetPortCount(), c.total) << c.text;
    }
}

TEST(TavroClient, ThePortFactoryMakesTheDeviceAndBrokersOfEachUseAndHardware)
{
    struct Case
    {
        const char* hardware;
        const char* use;
        int kind; // 0: no device
        const std::type_info* broker;
        int records;
    } const cases[] = {
        {"Serial,Tcvr", "Data Port", eSerialDevice, &typeid(CVantrelTavroSerial), 1},
        {"Serial,RS232", "Data Port", eSerialDevice, &typeid(CVantrelTavroSerial), 1},
        {"Serial,RS485", "Data Port", eSerialDevice, &typeid(CVantrelTavroSerial), 1},
        {"Serial,CurrentLoop", "Data Port", eSerialDevice, &typeid(CVantrelTavroSerial), 1},
        {"Serial,RS232,CF", "Data Port", eSerialDevice, &typeid(CVantrelTavroSerial), 1},
        {"Analogue", "Data Port", eAnalogueDevice, &typeid(CVantrelAnalogue), 2},
        {"SDC", "Data Port", eSdcDevice, &typeid(CVantrelSdc), 1},
        {"Gpio", "Data Port", 0, nullptr, 0},
        {"Map", "System Port", eMapDevice, &typeid(CVantrelMap), 1},
        {"Serial,RS232", "System Port", 0, nullptr, 0},
        {"Timer", "Timer Port", eTimerDevice, &typeid(CVantrelTimer), 1},
        {"Trigger", "Trigger Port", eTriggerDevice, &typeid(CVantrelTrigger), 1},
        {"Sync", "Sync Port", eSyncDevice, &typeid(CVantrelSync), 1},
        {"Trigger", "Sync Port", eTriggerDevice, &typeid(CVantrelTrigger), 1},
        {"Serial,PSU", "PSU Port", 0, nullptr, 0},
        {"Serial,RS232", "data port", 0, nullptr, 0},
        {"Serial,RS232", "Link Port", eLinkDevice, nullptr, 0},
    };
    CTavroTimeResolver resolver;
    for (const Case& c : cases)
    {
        CTavroClient client;
        CTavroConfig config("Alpha", nullptr);
        ASSERT_TRUE(client.ParsePortList("Map(1),Serial(4)", &config));
        const std::string text =
            std::string("Port(3,Name(Port A),Hw(") + c.hardware + "),Use(" + c.use + "))";
        client.HandleSysConfig(text, &config);
        const CDeviceDriver* device = client.GetPortDevice(3);
        const std::string what = std::string(c.hardware) + " / " + c.use;
        EXPECT_EQ(device != nullptr ? device->GetPortKind() : 0, c.kind) << what;
        EXPECT_EQ(client.IsLinkPort(3), c.kind == eLinkDevice) << what;
        ASSERT_EQ(config.m_aPorts.size(), static_cast<size_t>(c.records)) << what;
        for (size_t i = 0; i < config.m_aPorts.size(); ++i)
        {
            const CPortConfig& record = *config.m_aPorts[i];
            EXPECT_EQ(typeid(*record.m_pBroker), *c.broker) << what;
            EXPECT_EQ(record.m_sHardware, c.hardware) << what;
            EXPECT_EQ(record.m_nPortNumber, 3) << what;
            const std::string name = c.records == 2 ? "Port A," + std::to_string(i + 1) : "Port A";
            EXPECT_EQ(record.m_sName, name) << what;
            EXPECT_EQ(record.m_pBroker->sGetName(), "\\\\Alpha\\" + name) << what;
            EXPECT_EQ(dynamic_cast<CVantrelTavro*>(record.m_pBroker.get())->GetDevice(), device) << what;
        }
    }
}

TEST(TavroClient, DescriptionsOutsideTheTableOrRepeatedAreIgnored)
{
    CTavroClient client;
    CTavroConfig config("Alpha", nullptr);
    ASSERT_TRUE(client.ParsePortList("Map(1),Serial(3)", &config));
    EXPECT_FALSE(client.HandleSysConfig("Port(4,Name(S),Hw(Serial,RS232),Use(Data Port))", &config));
    EXPECT_FALSE(client.HandleSysConfig("Port(-1,Name(S),Hw(Serial,RS232),Use(Data Port))", &config));
    EXPECT_TRUE(client.HandleSysConfig("Port(2,Name(First),Hw(Serial,RS232),Use(Data Port))", &config));
    const CDeviceDriver* first = client.GetPortDevice(2);
    EXPECT_FALSE(client.HandleSysConfig("Port(2,Name(Second),Hw(Serial,Tcvr),Use(Data Port))", &config));
    EXPECT_EQ(client.GetPortDevice(2), first);
    ASSERT_EQ(config.m_aPorts.size(), 1u);
    EXPECT_EQ(config.m_aPorts[0]->m_sName, "First");
    // A description without its use makes no device.
    EXPECT_TRUE(client.HandleSysConfig("Port(0,Name(M),Hw(Map))", &config));
    EXPECT_EQ(client.GetPortDevice(0), nullptr);
}

TEST(TavroClient, ErrorCodeTextNamesEachByteOfTheSet)
{
    const std::pair<CTelegram::EErrorCode, const char*> cases[] = {
        {0x201, "Illegal Telegram Type + Rx Timeout"},
        {0x8001, "Illegal Telegram Type"},
        {0x300, ""},
        {0, ""},
        {0x2000000, "No device"},
        {0x8200002, "No Tx Ack + Illegal device config request + Named Tavro not known"},
        {0x40000000, ""},
        {0x40, ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ErrorCodeText(code), text) << std::hex << code;
}

// ---- Connecting ----

TEST(TavroConnect, TheControllersInputIsCheckedAndAFailureLeavesNothingBehind)
{
    const auto shape = [](std::string list, std::vector<std::string> descriptions)
    {
        CControllerShape s = QuorlanTest::SmallController();
        s.portList = std::move(list);
        s.descriptions = std::move(descriptions);
        return s;
    };
    const std::string map = "Port(0,Name(Map),Hw(Map),Use(System Port))";
    const std::string link = "Port(1,Name(Link),Hw(Serial,RS232),Use(Link Port))";
    const std::string serial = "Port(2,Name(Serial 1),Hw(Serial,RS232),Use(Data Port))";
    struct Case
    {
        const char* name;
        CControllerShape shape;
        std::function<void(CFakeTavro&)> arrange;
        ETavroError expected;
        size_t records;
    } const cases[] = {
        {"good", QuorlanTest::SmallController(), nullptr, eTavroOk, 2},
        {"negative count", shape("Map(1),Serial(-2),Timer(3)", {map, link}), nullptr, eTavroConnectFailed, 0},
        {"33 ports", shape("Map(1),Serial(31),Timer(1)", {map, link}), nullptr, eTavroConnectFailed, 0},
        {"no link port", shape("Map(1),Serial(2)", {map, serial}), nullptr, eTavroConnectFailed, 0},
        {"no map port", shape("Map(1),Serial(2)", {link, serial}), nullptr, eTavroConnectFailed, 0},
        {"port 0 not a map",
         shape("Map(1),Serial(2)", {"Port(0,Name(S),Hw(Serial,RS232),Use(Data Port))", link}), nullptr,
         eTavroConnectFailed, 0},
        {"repeated description",
         shape("Map(1),Serial(2)", {map, link, serial, "Port(2,Name(Again),Hw(Serial,Tcvr),Use(Data Port))"}),
         nullptr, eTavroOk, 1},
        {"port 12 of 3",
         shape("Map(1),Serial(2)", {map, link, "Port(12,Name(Far),Hw(Serial,RS232),Use(Data Port))"}),
         nullptr, eTavroOk, 0},
        {"port list ends the read", shape("Map(1),Serial(2)", {}),
         [](CFakeTavro& c) { c.SetPortListStatus(1); }, eTavroConnectFailed, 0},
        {"other packets before the port list", QuorlanTest::SmallController(),
         [](CFakeTavro& c) {
             c.SetBeforePortList({{4, eTxOk, 0, 2, ""}, {3, eAscii, 2, 2, "early"}});
         },
         eTavroOk, 2},
        {"old software", QuorlanTest::SmallController(),
         [](CFakeTavro& c) { c.SetVersion("V1.0.0.29,V1.00,V1.02,V1.02"); }, eTavroOldSoftware, 0},
        {"oldest acceptable", QuorlanTest::SmallController(),
         [](CFakeTavro& c) { c.SetVersion("V1.0.0.30,V1.00,V1.02,V1.02"); }, eTavroOk, 2},
        {"old protocol and SDC FPGA", QuorlanTest::SmallController(),
         [](CFakeTavro& c) { c.SetVersion("V1.1.7.0,V0.99,V1.02,V1.01"); }, eTavroOldSdcFpga, 0},
        {"one wrong version line", QuorlanTest::SmallController(),
         [](CFakeTavro& c) { c.SetVersion("V1.01.07.00,V1.00,V1.02,V1.02", 1); }, eTavroOk, 2},
        {"two wrong version lines", QuorlanTest::SmallController(),
         [](CFakeTavro& c) { c.SetVersion("V1.01.07.00,V1.00,V1.02,V1.02", 2); }, eTavroConnectFailed, 0},
    };
    for (const Case& c : cases)
    {
        CFakeTavro controller(c.shape);
        if (c.arrange)
            c.arrange(controller);
        CQuorlan manager;
        EXPECT_EQ(manager.AddTavro("Alpha", &controller), c.expected) << c.name;
        std::vector<std::string> names;
        std::vector<std::string> descriptions;
        manager.GetAvailablePorts(names, descriptions);
        EXPECT_EQ(names.size(), c.records) << c.name;
        if (c.expected == eTavroOk)
            continue;
        // Nothing registered, and the controller was sent a break when a client had been made.
        EXPECT_EQ(manager.GetLinkPort("Alpha"), nullptr) << c.name;
        EXPECT_EQ(controller.Breaks(), 2) << c.name;
    }
}

TEST(TavroConnect, WithoutAPromptTheVersionRequestFollowsTheSilence)
{
    CFakeTavro controller;
    controller.SetPrompt(false);
    CQuorlan manager;
    EXPECT_EQ(manager.AddTavro("Alpha", &controller), eTavroOk);
    ASSERT_EQ(controller.AsciiSent().size(), 1u);
    EXPECT_EQ(controller.AsciiSent(), std::vector<std::string>{"V1.01.17a.00, 1.02\r\n"});
}

TEST(TavroConnect, AChatteringLineCannotHoldThePromptStepForEver)
{
    // Lines every 500 ms for a minute and never a prompt.
    CFakeTavro controller;
    controller.SetPrompt(false);
    CQuorlan manager;
    controller.SetLinesBeforePrompt({"noise"});
    for (uint32_t i = 1; i <= 120; ++i)
        controller.Inject(CTelegram(eAscii, "noise\r\n"), i * 500);
    EXPECT_EQ(manager.AddTavro("Alpha", &controller), eTavroOk);
    EXPECT_LT(controller.InjectedCount(), 100u);
}

TEST(TavroConnect, WithoutAPortListConnectingFails)
{
    CFakeTavro controller;
    controller.SetSendPortList(false);
    CQuorlan manager;
    EXPECT_EQ(manager.AddTavro("Alpha", &controller), eTavroConnectFailed);
    EXPECT_EQ(controller.Breaks(), 2);
}

TEST(TavroConnect, DescriptionsThatNeverEndFailAfterTenQuietSeconds)
{
    CFakeTavro controller;
    controller.SetEndDescriptions(false);
    CQuorlan manager;
    EXPECT_EQ(manager.AddTavro("Alpha", &controller), eTavroConnectFailed);
    EXPECT_EQ(controller.Breaks(), 2);
}

TEST(TavroConnect, UndoWhileTicksAndDataStreamIsClean)
{
    // The client is running (pump, timer ticks, data) when the version check refuses it: the
    // controller starts ticking and sending as soon as its timer is enabled.
    CFakeTavro controller;
    controller.SetVersion("V1.0.0.29,V1.00,V1.02,V1.02");
    controller.SetScript(eDevConfig,
                         [&controller](const CSent& sent)
                         {
                             if (sent.port == controller.Shape().timerPort)
                             {
                                 controller.StartTicks(5);
                                 for (uint32_t i = 0; i < 100; ++i)
                                     controller.SendData(2, "data\r\n", eAscii, i);
                             }
                             return controller.DefaultReply(sent);
                         });
    CQuorlan manager;
    EXPECT_EQ(manager.AddTavro("Alpha", &controller), eTavroOldSoftware);
    EXPECT_EQ(controller.Breaks(), 2);
    controller.StopTicks();
    // The time frames went with it: the name can be added again.
    controller.SetScript(eDevConfig, nullptr);
    controller.SetVersion("V1.01.07.00,V1.00,V1.02,V1.02");
    EXPECT_EQ(manager.AddTavro("Alpha", &controller), eTavroOk);
}

TEST(TavroPump, SilenceAndLateTransmitsAreReportedAsALostController)
{
    TestSupport::CUdpListener listener;
    CErrorLog log;
    log.SetIPAddress(0x7F000001);
    log.SetPortNumber(listener.Port());
    const auto lines = [&](bool timeout)
    {
        size_t count = 0;
        for (const std::string& line : listener.Datagrams())
        {
            if (line.find("MainThread") == std::string::npos)
                continue;
            const bool first =
                line.find("Timeout: Setting TAVRO reset event. Last Comms @ ") != std::string::npos;
            const bool second =
                !first && line.find("Setting TAVRO reset event. Last Comms @ ") != std::string::npos;
            if ((timeout && first) || (!timeout && second))
                ++count;
        }
        return count;
    };

    CFakeTavro controller;
    CQuorlan manager;
    ASSERT_EQ(manager.AddTavro("Alpha", &controller), eTavroOk);
    const Platform::HEvent failure = manager.GetTavroFailureEvent("Alpha");
    ASSERT_NE(failure, nullptr);
    auto* serial = dynamic_cast<CVantrelTavro*>(manager.GetPort("\\\\Alpha\\Serial 1"));
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(serial->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);

    // Rule 1: no packet at all for 4 s, and again 4 s later.
    EXPECT_EQ(Platform::WaitForSingleObject(failure, 6000), Platform::WAIT_OBJECT_0);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return lines(true) >= 1; }, 3000));
    EXPECT_EQ(Platform::WaitForSingleObject(failure, 6000), Platform::WAIT_OBJECT_0);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return lines(true) >= 2; }, 3000));
    EXPECT_EQ(lines(false), 0u);

    // Rule 2: the last link data is more than 5 s old when a port transmits; the data still go.
    CTelegram tx(eAscii, "late\r\n");
    CTelegram rx;
    EXPECT_EQ(serial->eTelegramSend(tx, 3000, rx, 0), 0u);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return lines(false) >= 1; }, 3000));
    EXPECT_TRUE(controller.WaitForSent([](const CSent& s) { return s.kind == 1 && s.data == "late\r\n"; }));

    // Once per silence, however many packets wait behind it. The TxOk that ends a transmit came
    // through the pump after it had dealt with the packets, and a line of the test's own, logged
    // behind them, shows that the log has said all it will about them.
    const auto reportsBy = [&](const char* marker)
    {
        log.Log(static_cast<int32_t>(0x80004005u), "Marker", "%s", marker);
        EXPECT_TRUE(listener.WaitFor([&](const std::string& line)
                                     { return line.find(marker) != std::string::npos; }));
        return lines(false);
    };
    EXPECT_EQ(reportsBy("after one late packet"), 1u);

    // A new silence (rule 1 twice: more than 5 s), and a telegram of three packets behind it.
    const size_t silences = lines(true);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return lines(true) >= silences + 2; }, 12000));
    tx = CTelegram(eAscii, std::string(2 * CVirtualDev::kPacketData + 10, 'x'));
    EXPECT_EQ(serial->eTelegramSend(tx, 3000, rx, 0), 0u);
    EXPECT_EQ(reportsBy("after three late packets"), 2u);
}

TEST(TavroPump, TicksKeepTheControllerAliveAndEachTickIsAnsweredWithThePcTime)
{
    CFakeTavro controller;
    CQuorlan manager;
    ASSERT_EQ(manager.AddTavro("Alpha", &controller), eTavroOk);
    const Platform::HEvent failure = manager.GetTavroFailureEvent("Alpha");
    controller.StartTicks(100);
    EXPECT_TRUE(controller.WaitForSent([](const CSent& s) { return s.type == ePcTime && s.port == 3; }));
    const auto times = controller.SentOfType(ePcTime);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times[0].kind, CPacketHeader::kConfigData);
    EXPECT_EQ(times[0].data.rfind("TAVRO=", 0), 0u) << times[0].data;
    controller.StopTicks();
    EXPECT_FALSE(failure->IsSet());
}

// ---- Reset ----

TEST(TavroReset, AResetForgetsTheSyncPairsAndStaysSilentWhileItRuns)
{
    TestSupport::CUdpListener listener;
    CErrorLog log;
    log.SetIPAddress(0x7F000001);
    log.SetPortNumber(listener.Port());
    const auto reports = [&]
    {
        std::vector<std::string> found;
        for (const std::string& line : listener.Datagrams())
            if (line.find("Setting TAVRO reset event") != std::string::npos)
                found.push_back(line);
        return found;
    };
    CFakeTavro controller;
    CTavroTimeResolver resolver;
    ASSERT_EQ(resolver.AddTavro("Alpha"), 1);
    CTavroConfig config("Alpha", &controller);
    auto client = std::make_unique<CTavroClient>();
    ASSERT_TRUE(client->Connect(&config, &resolver));
    const Platform::HEvent failure = client->GetFailureEvent();
    ASSERT_NE(failure, nullptr);
    // Connecting sent the map's and the timer's configurations before any link data had passed
    // the pump: the late-transmit rule says nothing without a last link time.
    EXPECT_FALSE(failure->IsSet());

    // A sync pair from the ticks; a ping behind them shows the pump has dealt with them all.
    controller.StartTicks(100);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return resolver.ResolveTavroTimeToAppTime(1) != 0.0; }, 3000));
    controller.StopTicks();
    std::string text;
    ASSERT_EQ(client->Ping(text, config.m_pCounts->m_nTotal), 0u);

    // The reset's first version request goes unanswered: it runs past the pump's 4 s silence.
    controller.SetPrompt(false);
    controller.SetAnswerVersion(false);
    const size_t requests = controller.AsciiSent().size();
    auto reset = std::async(std::launch::async, [&] { return client->Reset(&config); });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return controller.AsciiSent().size() > requests; }, 5000));
    controller.SetAnswerVersion(true);
    EXPECT_TRUE(reset.get());
    EXPECT_GT(controller.AsciiSent().size(), requests + 1);
    EXPECT_FALSE(failure->IsSet());
    EXPECT_EQ(reports(), std::vector<std::string>{});
    // The controller's clock started again: the old pair no longer resolves its times.
    EXPECT_EQ(resolver.ResolveTavroTimeToAppTime(1), 0.0);

    // No link data since the reset: a port's transmit is no late transmit.
    auto* serial = dynamic_cast<CVantrelTavro*>(config.m_aPorts[1]->m_pBroker.get());
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(serial->GetDevice()->GetPortKind(), eSerialDevice);
    ASSERT_EQ(serial->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    CTelegram tx(eAscii, "after the reset\r\n");
    CTelegram rx;
    EXPECT_EQ(serial->eTelegramSend(tx, 1000, rx, 0), 0u);
    EXPECT_FALSE(failure->IsSet());

    // As the manager does: the pump stops, the brokers let go, the devices go, then the brokers.
    client->StopPump();
    for (const auto& record : config.m_aPorts)
        if (auto* broker = dynamic_cast<CVantrelTavro*>(record->m_pBroker.get()))
            broker->DetachDevice();
    client.reset();
}

// A link that does not get its packets out within the reset's wait: what is still queued is
// dropped, counted in the log, before the handshake switches the link to Ascii, which would
// refuse it; the packet in hand still goes out before the break.
TEST(TavroReset, DropsWhatTheLinkHasNotSentBeforeItsHandshake)
{
    TestSupport::CUdpListener listener;
    CErrorLog log;
    log.SetIPAddress(0x7F000001);
    log.SetPortNumber(listener.Port());
    CFakeTavro controller;
    CTavroTimeResolver resolver;
    ASSERT_EQ(resolver.AddTavro("Alpha"), 1);
    CTavroConfig config("Alpha", &controller);
    auto client = std::make_unique<CTavroClient>();
    ASSERT_TRUE(client->Connect(&config, &resolver));
    auto* serial = dynamic_cast<CVantrelTavro*>(config.m_aPorts[1]->m_pBroker.get());
    ASSERT_NE(serial, nullptr);
    ASSERT_EQ(serial->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);

    // The first packet of a telegram of three stalls the link; the other two queue behind it.
    const Platform::HEvent release = Platform::CreateEvent(true, false);
    controller.SetScript(0,
                         [&](const CSent& sent)
                         {
                             if (sent.sequence == 0)
                                 Platform::WaitForSingleObject(release, 30000);
                             return controller.DefaultReply(sent);
                         });
    CTelegram tx(eAscii, std::string(2 * CVirtualDev::kPacketData + 10, 'x'));
    CTelegram rx;
    EXPECT_EQ(serial->eTelegramSend(tx, 0, rx, 0), CVirtualDev::kNoTxAck);
    ASSERT_TRUE(controller.WaitForSent([](const CSent& s) { return s.kind == 1 && s.sequence == 0; }));
    // The pump has taken all three from the port, and routes what it took before it lets go of
    // the link for the reset.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !serial->GetDevice()->GetWaitHandle()->IsSet(); }));

    auto reset = std::async(std::launch::async, [&] { return client->Reset(&config); });
    const auto dropped = [](const std::string& line)
    {
        return line.find("2 packets for TAVRO Alpha not sent within 5000 ms, dropped before the reset") !=
               std::string::npos;
    };
    EXPECT_TRUE(listener.WaitFor(dropped, 15000));
    release->Set();
    EXPECT_TRUE(reset.get());

    // Only the packet in hand reached the controller, and before the reset's break.
    std::vector<CSent> data;
    for (const CSent& sent : controller.Sent())
        if (sent.kind == 1)
            data.push_back(sent);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].sequence, 0);
    ASSERT_EQ(controller.BreakTimes().size(), 2u);
    EXPECT_LT(data[0].pcTime, controller.BreakTimes().back());

    controller.SetScript(0, nullptr);
    client->StopPump();
    for (const auto& record : config.m_aPorts)
        if (auto* broker = dynamic_cast<CVantrelTavro*>(record->m_pBroker.get()))
            broker->DetachDevice();
    client.reset();
}

} // namespace

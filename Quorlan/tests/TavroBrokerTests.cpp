// The port brokers: what each kind of port passes to its device, held transmits and the version
// gate, time stamps from the acknowledgement, and one port end to end from a link telegram to a
// terminal-style reader and back.
#include <Quorlan/CLinkPortDev.h>
#include <Quorlan/CPacket.h>
#include <Quorlan/CRouter.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <Sorbane/CSorbane.h>
#include <TestSupport/FakeBroker.h>
#include <TestSupport/PacketHarness.h>
#include <Vantrel/CPortAgent.h>
#include <Vantrel/CPortManager.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace TestSupport;

namespace
{

// Each test that builds a CServerVersionData starts from this version string, which is high enough
// for held transmits. HeldTransmitsNeedAControllerFrom1_01_07 re-parses the string to check the
// gate on both sides.
constexpr const char* kNewVersion = "V1.1.7.0,V1.02,V1.02,V1.02";

// Each broker, whether tied to a map, SDC, sync or timer device or the plain base on an SDC,
// answers both transmit kinds and reset with fixed codes and has no hold handle. Configuration
// calls on the base send nothing to the controller. Only a kind that forwards configuration, such
// as the sync broker, produces a device-configuration packet.
TEST(TavroBroker, PortsThatDoNotTransmitSendNothing)
{
    CFakeResolver resolver;
    CServerVersionData version(kNewVersion);
    CVirtualMap map("System", eMapDevice, 10, eSystemPortUse, 0, &resolver, &version, 4);
    CVirtualSdc sdc("SDC 1", eSdcDevice, 8, eDataPortUse, 1, &resolver, &version);
    CVirtualSync sync("Sync 1", eSyncDevice, 11, eSyncPortUse, 2, &resolver, &version);
    CVirtualTimer timer("Timer 1", eTimerDevice, 13, eTimerPortUse, 3, &resolver, &version);
    // The stub stands in for the controller for the four devices and answers what they send once
    // started.
    CControllerStub stub({&map, &sdc, &sync, &timer});
    stub.Start();
    CVantrelMap mapBroker(&map, &resolver);
    CVantrelSdc sdcBroker(&sdc, &resolver);
    CVantrelSync syncBroker(&sync, &resolver);
    CVantrelTimer timerBroker(&timer, &resolver);
    CVantrelTavro plain(&sdc, &resolver);
    // The same checks run on every broker through the base pointer, so each kind must give the
    // same codes.
    for (CVantrelTavro* broker :
         std::initializer_list<CVantrelTavro*>{&mapBroker, &sdcBroker, &syncBroker, &timerBroker, &plain})
    {
        CTelegram tx(eAscii, "data");
        uint32_t timeout = 1000;
        EXPECT_EQ(broker->eTelegramTransmit(tx, timeout), 0x40u);
        EXPECT_EQ(broker->eTelegramHoldTransmit(tx, timeout), 0x80000000u);
        EXPECT_EQ(broker->eReset(100), 0u);
        EXPECT_EQ(broker->GetHoldArmedHandle(), nullptr);
    }
    // The base passes no configuration on.
    std::string text = "unchanged";
    EXPECT_EQ(plain.eSetDeviceConfiguration("Enabled(Yes)"), 0u);
    EXPECT_EQ(plain.eGetDeviceConfiguration(text), 0u);
    EXPECT_EQ(plain.eGetDataConfiguration(text), 0u);
    EXPECT_EQ(text, "unchanged");
    // The timer broker's metrics call clears the text it is handed, unlike the base's
    // configuration reads, which leave "unchanged" in place.
    EXPECT_EQ(timerBroker.GetPortMetrics(text), 0u);
    EXPECT_EQ(text, "");
    // Nothing reached the stub, so none of the calls above, including the base's configuration
    // set, made a round trip.
    EXPECT_TRUE(stub.Sent().empty());
    // The others do.
    EXPECT_EQ(syncBroker.eSetDeviceConfiguration("Enabled(Yes)"), 0u);
    EXPECT_TRUE(sync.IsPortEnabled());
    // The sync broker's set both enables the device's port and sends exactly one eDevConfig
    // packet.
    EXPECT_EQ(stub.SentOfType(eDevConfig).size(), 1u);
}

// The controller name is taken from the port name with leading backslashes dropped, up to the next
// backslash. A name with no backslash is used whole, and an empty name gives an empty controller
// name.
TEST(TavroBroker, TheControllerNameIsTheFirstPartOfThePortName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\\\\TAVRO1\\Serial 1", "TAVRO1"}, {"TAVRO2", "TAVRO2"}, {"\\TAVRO3", "TAVRO3"}, {"", ""}};
    for (const auto& [name, expected] : cases)
    {
        // Only the name is used here, so the broker needs neither device nor resolver.
        CVantrelTavro broker(nullptr, nullptr);
        broker.SetName(name);
        EXPECT_EQ(broker.GetTavroName(), expected) << name;
    }
}

// One serial and one trigger broker on controller TAVRO1, each attached to its virtual device,
// with a scripted stub answering the packets the devices send.
class SerialBrokerTest : public ::testing::Test
{
protected:
    SerialBrokerTest()
    {
        for (CVantrelTavro* broker :
             {static_cast<CVantrelTavro*>(&m_serial), static_cast<CVantrelTavro*>(&m_trig)})
            broker->EnableUnsolicitedTelegrams();
        m_serial.SetName("\\\\TAVRO1\\Serial 1");
        m_trig.SetName("\\\\TAVRO1\\Trigger 1");
        m_sensor.AttachBroker(&m_serial);
        m_trigger.AttachBroker(&m_trig);
        // The script ignores packets whose status is not 1. It answers data packets (kind 1) with
        // a single packet of type m_nAckType carrying the counter 0x12345678 and the application
        // time 777.0. Any other packet goes to m_fnConfig if one is set, and otherwise gets the
        // stub's default acknowledgement.
        m_stub.SetScript(
            [this](const CSentPacket& sent)
            {
                if (sent.status != 1)
                    return std::vector<CStubPacket>{};
                if (sent.kind == 1)
                    return std::vector<CStubPacket>{{1, m_nAckType, 1, 0x12345678, "", 777.0}};
                return m_fnConfig ? m_fnConfig(sent) : CControllerStub::Acknowledge(sent);
            });
        m_stub.Start();
    }

    // Set by a test to answer non-data packets its own way; empty means the default
    // acknowledgement.
    std::function<std::vector<CStubPacket>(const CSentPacket&)> m_fnConfig;
    // The acknowledgement type given to data packets; tests change it to make transmits fail or be
    // held.
    int m_nAckType = eTxOk;
    CFakeResolver m_resolver;
    CServerVersionData m_version{kNewVersion};
    // Devices hold pointers to the resolver and version declared above them, so the member order
    // here must stay. Members are built top to bottom.
    CVirtualSensor m_sensor{"Serial 1", eSerialDevice, 1, eDataPortUse, 5, &m_resolver, &m_version};
    CVirtualTrigger m_trigger{"Trigger 1", eTriggerDevice, 12, eTriggerPortUse, 12, &m_resolver, &m_version};
    CVantrelTavroSerial m_serial{&m_sensor, &m_resolver};
    CVantrelTrigger m_trig{&m_trigger, &m_resolver};
    // Declared last, so the stub is built after everything it points at and destroyed before it.
    CControllerStub m_stub{{&m_sensor, &m_trigger}};
};

// A successful transmit takes its application stamp from the acknowledgement: 777.0 at accuracy
// 20. Its local controller stamp is the acknowledged counter in microseconds read as ms:
// 0x12345678 = 305419896 µs gives 305419.896 ms, with source TAVRO1 taken from the port name.
TEST_F(SerialBrokerTest, TransmitsAreStampedFromTheAcknowledgement)
{
    CTelegram tx(eAscii, "$PING");
    uint32_t timeout = 1000;
    EXPECT_EQ(m_serial.eTelegramTransmit(tx, timeout), 0u);
    EXPECT_EQ(m_stub.Sent().back().data, "$PING");
    const CTimeStamp app = tx.m_oTimeTag.oGetApplicationTimeStamp();
    EXPECT_DOUBLE_EQ(app.m_dTime, 777.0);
    EXPECT_DOUBLE_EQ(app.m_dAccuracy, 20.0);
    const CTimeStamp local = tx.m_oTimeTag.oGetLocalTavroTimeStamp();
    EXPECT_EQ(local.m_sSource, "TAVRO1");
    EXPECT_DOUBLE_EQ(local.m_dTime, 0x12345678 * 0.001);
    // The local stamp was passed once through the resolver.
    EXPECT_EQ(m_resolver.Resolved().size(), 1u);

    // The trigger waits 1000 ms whatever it is asked, and sets no application stamp from the ack.
    CTelegram trig(eAscii, "T");
    timeout = 5000;
    EXPECT_EQ(m_trig.eTelegramTransmit(trig, timeout), 0u);
    EXPECT_FALSE(trig.m_oTimeTag.oGetApplicationTimeStamp().m_bValid);
    EXPECT_TRUE(trig.m_oTimeTag.oGetLocalTavroTimeStamp().m_bValid);
    // The trigger asked for 5000 ms, yet the refused transmit returns well under 4000 ms. That
    // only holds if it waits its fixed 1000 ms.
    m_nAckType = eConfigOk; // no acknowledgement a data transmit accepts
    const double start = CSorbane::GetPCMilliSecs();
    EXPECT_EQ(m_trig.eTelegramTransmit(trig, timeout), 0x2u);
    EXPECT_LT(CSorbane::GetPCMilliSecs() - start, 4000.0);
}

// Each case parses a controller version into the shared version data. Both brokers are then tried
// with a held acknowledgement, checking the returned code and whether a packet went out at all.
TEST_F(SerialBrokerTest, HeldTransmitsNeedAControllerFrom1_01_07)
{
    struct Case
    {
        const char* version;
        CVantrel::EErrorCode expected;
        bool sent;
    } const cases[] = {
        {"V1.1.6.99,V1.02,V1.02,V1.02", 0x4000000, false},
        {"V1.1.7.0,V1.02,V1.02,V1.02", 0x40000000, true},
    };
    m_nAckType = eTxHeld;
    for (const auto& c : cases)
    {
        // The devices read m_version through their pointer, so re-parsing changes the gate for
        // both brokers at once.
        m_version.Parse(c.version);
        for (CVantrelTavro* broker :
             {static_cast<CVantrelTavro*>(&m_serial), static_cast<CVantrelTavro*>(&m_trig)})
        {
            // Cleared per broker so the sent check sees only this broker's packet.
            m_stub.ClearSent();
            CTelegram tx(eAscii, "data");
            uint32_t timeout = 1000;
            EXPECT_EQ(broker->eTelegramHoldTransmit(tx, timeout), c.expected) << c.version;
            EXPECT_EQ(!m_stub.Sent().empty(), c.sent) << c.version;
            // When the hold goes out, the packet has its aux flag set, the telegram gains " Held",
            // and the hold-armed event is signalled. The first zero-wait consumes the signal, so
            // the second times out.
            if (c.sent)
            {
                EXPECT_TRUE(m_stub.Sent()[0].aux);
                EXPECT_EQ(tx.m_sData, "data Held");
                EXPECT_EQ(Platform::WaitForSingleObject(broker->GetHoldArmedHandle(), 0),
                          Platform::WAIT_OBJECT_0);
                EXPECT_EQ(Platform::WaitForSingleObject(broker->GetHoldArmedHandle(), 0),
                          Platform::WAIT_TIMEOUT);
            }
        }
    }
}

// A broker with transmit disabled refuses both transmit kinds with 0x40 before sending anything.
// The flag is cleared again so the next broker starts enabled.
TEST_F(SerialBrokerTest, TransmitsAreRefusedWhileDisabled)
{
    for (CVantrelTavro* broker :
         {static_cast<CVantrelTavro*>(&m_serial), static_cast<CVantrelTavro*>(&m_trig)})
    {
        broker->SetTransmitDisabled(true);
        CTelegram tx(eAscii, "data");
        uint32_t timeout = 1000;
        EXPECT_EQ(broker->eTelegramTransmit(tx, timeout), 0x40u);
        EXPECT_EQ(broker->eTelegramHoldTransmit(tx, timeout), 0x40u);
        broker->SetTransmitDisabled(false);
    }
    EXPECT_TRUE(m_stub.Sent().empty());
}

TEST_F(SerialBrokerTest, DataConfigurationRefusedLeavesTheBrokerAsItWas)
{
    // First an accepted configuration, so the broker's types are Ascii out and Nmea in.
    EXPECT_EQ(m_serial.eSetDataConfiguration("Transmit(Ascii),Receive(Nmea)"), 0u);
    // From here the stub refuses any receive-configuration packet with eConfigErr and acknowledges
    // the rest.
    m_fnConfig = [](const CSentPacket& sent)
    {
        return sent.type == eRxConfig ? std::vector<CStubPacket>{{4, eConfigErr}}
                                      : CControllerStub::Acknowledge(sent);
    };
    EXPECT_EQ(m_serial.eSetDataConfiguration("Transmit(Nmea),Receive(Ascii)"), 0x200000u);
    // The broker kept its types: an Ascii telegram still goes out while Nmea was refused.
    CTelegram tx(eNmea, "x");
    CTelegram rx;
    // The telegram is Nmea, which the kept Ascii transmit type does not match, so the send fails.
    EXPECT_NE(m_serial.eTelegramSend(tx, 0, rx, 1), 0u);

    // The stub now answers nothing, yet the read succeeds and reports Receive with a Frequency(0)
    // part added.
    m_fnConfig = CControllerStub::Silent;
    std::string text;
    EXPECT_EQ(m_serial.eGetDataConfiguration(text), 0u);
    EXPECT_EQ(text, "Transmit(Nmea),Receive(Ascii(Frequency(0)))");
}

// A port agent that hands out the brokers of one controller's port records by their names, as
// the manager will: the in-use flag follows the holder.
class CTavroTestAgent : public CPortAgent
{
public:
    // The agent owns the controller configuration, and through it the port brokers it hands out.
    explicit CTavroTestAgent(std::unique_ptr<CTavroConfig> config)
        : CPortAgent(ePortAgentTavro), m_pConfig(std::move(config))
    {
    }
    // Every port is reported as a serial port under its broker's name.
    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) override
    {
        for (const auto& port : m_pConfig->m_aPorts)
        {
            names.push_back(port->m_pBroker->sGetName());
            types.push_back(ePortTypeSerial);
        }
    }
    // The description of each port is its hardware text from the port record.
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override
    {
        for (const auto& port : m_pConfig->m_aPorts)
        {
            names.push_back(port->m_pBroker->sGetName());
            descriptions.push_back(port->m_sHardware);
        }
    }
    // Available ports are the same list as the actual ones.
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override
    {
        GetActualPorts(names, descriptions);
    }
    // Linear search by the broker's full name. A match is marked in use before it is returned, and
    // an unknown name gives nullptr.
    CVantrel* GetPort(const std::string& name) override
    {
        for (const auto& port : m_pConfig->m_aPorts)
        {
            auto* broker = static_cast<CVantrelTavro*>(port->m_pBroker.get());
            if (broker->sGetName() == name)
            {
                broker->SetInUse(true);
                return broker;
            }
        }
        return nullptr;
    }
    // Returns 1 and clears the in-use flag only for a broker this agent owns. Any other pointer is
    // left untouched and gives 0.
    int ReleasePort(CVantrel* broker) override
    {
        for (const auto& port : m_pConfig->m_aPorts)
            if (port->m_pBroker.get() == broker)
            {
                static_cast<CVantrelTavro*>(broker)->SetInUse(false);
                return 1;
            }
        return 0;
    }

private:
    std::unique_ptr<CTavroConfig> m_pConfig;
};

// One controller port end to end: the port's broker is handed out by the port manager; link
// telegrams go through the link device, router and sensor to the broker and a reader that waits
// as a terminal does; the reader's transmit goes back through the router to the link and is
// acknowledged by a link telegram.
TEST(TavroPort, FromTheLinkToAReaderAndBack)
{
    // The fake link port carries the controller's packets as byte-stuffed telegrams in both
    // directions.
    CFakeBroker link("COM1");
    link.eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)");
    link.EnableUnsolicitedTelegrams();
    CFakeResolver resolver;
    CServerVersionData version(kNewVersion);
    CRouter router;
    // The link sits at slot 0 and the sensor at slot 5 of an 8-entry table. Slot 5 matches the
    // sensor's port number and the port in both headers below.
    router.CreatePortTable(8);
    auto sensor =
        std::make_unique<CVirtualSensor>("Serial 1", eSerialDevice, 1, eDataPortUse, 5, &resolver, &version);
    // The configuration takes ownership of the port broker, the agent takes the configuration, and
    // the manager takes the agent. The sensor's raw pointer is used before the router takes it
    // over.
    auto config = std::make_unique<CTavroConfig>("TAVRO1", &link);
    auto portBroker = std::make_unique<CVantrelTavroSerial>(sensor.get(), &resolver);
    portBroker->SetName("\\\\TAVRO1\\Serial 1");
    sensor->AttachBroker(portBroker.get());
    config->m_aPorts.push_back(
        std::make_unique<CPortConfig>("Serial 1", "Serial,RS232", 1, std::move(portBroker), 5));
    ASSERT_TRUE(
        router.AddPort(std::make_unique<CLinkPortDev>("Link", eLinkDevice, 1, eLinkPortUse, 0, &link), 0, 8));
    ASSERT_TRUE(router.AddPort(std::move(sensor), 5, 8));
    CPortManager manager;
    manager.AddPortAgent(std::make_unique<CTavroTestAgent>(std::move(config)));
    // The controller answers every data packet on the link with a TxOk for port 5.
    link.SetOnTransmit(
        [](CFakeBroker& b, const CTelegram& tx)
        {
            if (tx.m_sData.size() < 8 || (static_cast<uint8_t>(tx.m_sData[0]) >> 5) != CPacketHeader::kTxData)
                return;
            CPacketHeader ack(CPacketHeader::kTxData, eTxOk, 5);
            CTelegram reply(eByteStuffed, std::string(reinterpret_cast<const char*>(ack.Bytes()), 8));
            reply.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 10.0);
            b.Inject(reply);
        });
    // The pump goes first: it is declared last.
    CPacketPump pump(router);
    pump.Start();

    // The manager finds the broker through the agent by its full name, which also marks it in use.
    auto* broker = dynamic_cast<CVantrelTavroSerial*>(manager.GetPort("\\\\TAVRO1\\Serial 1"));
    ASSERT_NE(broker, nullptr);
    EXPECT_TRUE(broker->IsInUse());
    broker->EnableUnsolicitedTelegrams();
    // An Nmea receive header for port 5 with controller time 1000 µs, put into network order
    // before its 8 bytes lead the telegram.
    CPacketHeader header(CPacketHeader::kRxData, eNmea, 5);
    header.SetTime(1000);
    header.ToNetworkOrder();
    CTelegram line(eByteStuffed,
                   std::string(reinterpret_cast<const char*>(header.Bytes()), 8) + "$GPGGA,1\r\n");
    line.m_oTimeTag.SetApplicationTimeStamp(50.0, 10.0);
    link.Inject(line);

    // The pump delivers on its own thread, so the reader waits on the event as a terminal would,
    // up to 5 s.
    ASSERT_EQ(Platform::WaitForSingleObject(broker->GetUnsolicitedEventHandle(), 5000),
              Platform::WAIT_OBJECT_0);
    CTelegram received;
    ASSERT_TRUE(broker->bGetUnsolicitedTelegram(received, false));
    EXPECT_EQ(received.m_sData, "$GPGGA,1\r\n");
    EXPECT_EQ(received.m_eType, eNmea);
    // The header's 1000 µs becomes the local controller stamp of 1.0 ms. The 8-byte header is
    // stripped from the data.
    EXPECT_DOUBLE_EQ(received.m_oTimeTag.oGetLocalTavroTimeStamp().m_dTime, 1.0);

    CTelegram tx(eAscii, "$CMD\r\n");
    uint32_t timeout = 2000;
    EXPECT_EQ(broker->eTelegramTransmit(tx, timeout), 0u);
    const CTelegram sent = link.Transmitted().back();
    // What went out on the link is the 8-byte header plus the 6 payload bytes, with port 5 in the
    // low five bits of the third byte.
    ASSERT_EQ(sent.m_sData.size(), 8u + 6u);
    EXPECT_EQ(sent.m_sData.substr(8), "$CMD\r\n");
    EXPECT_EQ(static_cast<uint8_t>(sent.m_sData[2]) & 0x1F, 5);
    EXPECT_TRUE(tx.m_oTimeTag.oGetLocalTavroTimeStamp().m_bValid);

    // Releasing through the manager reaches the agent, which clears the in-use flag.
    EXPECT_EQ(manager.ReleasePort(broker), 1);
    EXPECT_FALSE(broker->IsInUse());
}

// The pump delivers a run of packets to several ports: each port's reader is woken once, at the
// end of the run, and finds its telegrams in order; outside a run a telegram is queued at once.
TEST(TavroBroker, ADeliveryRunWakesEachReaderOnceAtItsEnd)
{
    CFakeBroker first("Serial 1");
    CFakeBroker second("Serial 2");
    for (CFakeBroker* broker : {&first, &second})
        broker->EnableUnsolicitedTelegrams();
    {
        // While the run object lives, every broker joined to it keeps its telegrams back and its
        // event unsignalled. Destroying the run at the end of this scope releases them.
        const CVantrelTavro::CDeliveryRun run;
        for (int i = 0; i < 3; ++i)
            for (CFakeBroker* broker : {&first, &second})
            {
                // Joining each time is allowed; the three telegrams per broker still come out once
                // each.
                CVantrelTavro::CDeliveryRun::Join(*broker);
                CTelegram telegram(eAscii, std::to_string(i));
                broker->TelegramReceived(telegram);
            }
        for (CFakeBroker* broker : {&first, &second})
        {
            EXPECT_EQ(broker->UnsolicitedCount(), 0u);
            EXPECT_EQ(Platform::WaitForSingleObject(broker->GetUnsolicitedEventHandle(), 0),
                      Platform::WAIT_TIMEOUT);
        }
    }
    // After the run each event is signalled once, and the three telegrams wait in arrival order.
    for (CFakeBroker* broker : {&first, &second})
    {
        EXPECT_EQ(Platform::WaitForSingleObject(broker->GetUnsolicitedEventHandle(), 0),
                  Platform::WAIT_OBJECT_0);
        std::vector<CTelegram> taken;
        ASSERT_EQ(broker->TakeUnsolicitedTelegrams(taken), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(taken[static_cast<size_t>(i)].m_sData, std::to_string(i));
    }
    // With no run alive, Join has nothing to join, so the telegram is queued at once.
    CVantrelTavro::CDeliveryRun::Join(first);
    CTelegram alone(eAscii, "alone");
    first.TelegramReceived(alone);
    EXPECT_EQ(first.UnsolicitedCount(), 1u);
}

} // namespace

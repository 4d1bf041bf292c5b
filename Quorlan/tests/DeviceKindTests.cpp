// The device kinds against the packet harness: serial settings and power codes, breaks, pulse
// pairing, trigger, timer and sync, analogue conversion, map and SDC, and their texts for old and
// new controllers.
#include <Quorlan/CPacket.h>
#include <Quorlan/CRouter.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <Sorbane/CSorbane.h>
#include <TestSupport/PacketHarness.h>

#include "UtcText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace TestSupport;

namespace
{

// The newer and older controller version strings; the description test builds each device once
// with each of them and expects a different text for each.
constexpr const char* kNewVersion = "V1.1.7.0,V1.02,V1.02,V1.02";
constexpr const char* kOldVersion = "V1.0.0.30,V1.0,V1.02,V1.02";

// The character time is bits per character divided by the baud, in milliseconds, cut to three
// decimals. 8N1 at 9600 is 10 bits, or 1.0416 ms, expected as 1.041. 8E1 at 19200 is 11 bits, or
// 0.5729 ms, expected as 0.572. 7E2 at 115200 is 11 bits, or 0.0954 ms, expected as 0.095.
TEST(SerialDevice, ConfigSetsTheLineAndTheCharacterTime)
{
    CServerVersionData version(kNewVersion);
    // An empty Config field keeps the earlier value, so Config(19200,,E) after 9600,8,N,1 keeps 8
    // data bits and 1 stop bit. Extra trailing fields are accepted. Break alone or a bare Config
    // is accepted but leaves every line setting at zero.
    struct Case
    {
        std::vector<const char*> texts;
        int baud;
        int dataBits;
        char parity;
        int stopBits;
        double characterTime;
    } const cases[] = {
        {{"Config(9600,8,N,1,0)"}, 9600, 8, 'N', 1, 1.041},
        {{"Config(9600,8,N,1,0)", "Config(19200,,E)"}, 19200, 8, 'E', 1, 0.572},
        {{"Config(115200,7,E,2,1,9)"}, 115200, 7, 'E', 2, 0.095},
        {{"Break(5)"}, 0, 0, 0, 0, 0.0},
        {{"Config"}, 0, 0, 0, 0, 0.0},
    };
    for (const auto& c : cases)
    {
        // Each row gets a new device, so no setting carries over between rows. Within a row the
        // texts are applied in order, and the last one labels any failure.
        CVirtualSerialDev device("Serial 1", eSerialDevice, 1, eDataPortUse, 5, nullptr, &version);
        for (const char* text : c.texts)
            EXPECT_TRUE(device.ApplyDeviceProperties(text));
        EXPECT_EQ(device.GetBaud(), c.baud) << c.texts.back();
        EXPECT_EQ(device.GetDataBits(), c.dataBits) << c.texts.back();
        EXPECT_EQ(device.GetParity(), c.parity) << c.texts.back();
        EXPECT_EQ(device.GetStopBits(), c.stopBits) << c.texts.back();
        EXPECT_DOUBLE_EQ(device.GetCharacterTime(), c.characterTime) << c.texts.back();
    }
}

// The same setting gives a different code on each port. OFF gives 02 on port 4, 42 on port 5 and
// 82 on ports 2 and 6. USBL gives 3A on port 4. VORSEK is refused on port 6, which leaves 82 in
// place. Unreadable or missing values are still accepted: zz and a bare PSU give the OFF code.
TEST(TransceiverDevice, PowerSupplyCodes)
{
    CServerVersionData version(kNewVersion);
    struct Case
    {
        int port;
        const char* text;
        bool accepted;
        const char* psu;
    } const cases[] = {
        {4, "PSU(OFF)", true, "02"},     {5, "PSU(OFF)", true, "42"},  {5, "PSU(VORSEK)", true, "76"},
        {6, "PSU(VORSEK)", false, "82"}, {4, "PSU(USBL)", true, "3A"}, {4, "PSU(40)", true, "42"},
        {4, "PSU(zz)", true, "02"},      {4, "PSU(a)", true, "A0"},    {4, "PSU", true, "02"},
        {2, "PSU(OFF)", true, "82"},
    };
    for (const auto& c : cases)
    {
        CVirtualTcvr device("Serial 2", eSerialDevice, 2, eDataPortUse, c.port, nullptr, &version);
        EXPECT_EQ(device.ApplyDeviceProperties(c.text), c.accepted) << c.port << c.text;
        EXPECT_EQ(device.GetPsu(), c.psu) << c.port << c.text;
    }
    // With no Config text applied, Describe prints an empty Config(). Break shows the device's own
    // starting value of 20.
    CVirtualTcvr device("Serial 2", eSerialDevice, 2, eDataPortUse, 6, nullptr, &version);
    std::string text;
    device.Describe(text);
    EXPECT_EQ(text, "Name(Serial 2),Type(Serial,Tcvr),Config(),Break(20),PSU(82)");
}

// Clears the shared pulse-pairing record after each test, so a UTC text left pending by one test
// cannot pair with a pulse in the next.
class DeviceHarness : public ::testing::Test
{
protected:
    ~DeviceHarness() override { CPulsePairing::Clear(); }

    // Names the broker, lets it take unsolicited telegrams and marks it in use before hooking it
    // to the device. The analogue fixture calls this twice on one device, once per channel broker.
    template <class Broker, class Device>
    void Attach(Broker& broker, Device& device, const char* name)
    {
        broker.SetName(name);
        broker.EnableUnsolicitedTelegrams();
        broker.SetInUse(true);
        device.AttachBroker(&broker);
    }

    CFakeResolver m_resolver;
    CServerVersionData m_version{kNewVersion};
};

// Old controllers get reduced texts. The sensor keeps EnableCTS(Yes) where new ones show
// 1PpsSource(CTS), and a trigger's Mode shrinks to just Sync or Trigger. New controllers show
// trigger widths in stored microseconds, so Low(50) appears as Low(50000). A lower-case yes leaves
// Sync disabled, and SDC drops the unknown Foo(1).
TEST_F(DeviceHarness, DescriptionsForOldAndNewControllers)
{
    CServerVersionData old(kOldVersion);
    struct Case
    {
        std::function<std::unique_ptr<CVirtualDev>(const CServerVersionData*)> make;
        const char* config;
        const char* newText;
        const char* oldText;
    } const cases[] = {
        {[this](const CServerVersionData* v) {
             return std::make_unique<CVirtualSensor>("Serial 1", eSerialDevice, 1, eDataPortUse, 5,
                                                     &m_resolver, v);
         },
         "Config(9600,8,N,1,0),EnableCTS(Yes)",
         "Name(Serial 1),Type(Serial,RS232),Config(9600,8,N,1,0),Break(0),1PpsSource(CTS)",
         "Name(Serial 1),Type(Serial,RS232),Config(9600,8,N,1,0),Break(0),EnableCTS(Yes)"},
        {[this](const CServerVersionData* v)
         {
             return std::make_unique<CVirtualTrigger>("Trigger 1", eTriggerDevice, 12, eTriggerPortUse, 12,
                                                      &m_resolver, v);
         },
         "Enabled(Yes),Mode(Output1pps,HiLoHi,Low(50),Sync,PreUtc)",
         "Name(Trigger 1),Type(Trigger),Enabled(Yes),Mode(Output1pps,HiLoHi,Low(50000),Sync,Positive,PreUtc)",
         "Name(Trigger 1),Type(Trigger),Enabled(Yes),Mode(Sync)"},
        {[this](const CServerVersionData* v)
         {
             return std::make_unique<CVirtualTrigger>("Trigger 2", eTriggerDevice, 12, eTriggerPortUse, 13,
                                                      &m_resolver, v);
         },
         "", "Name(Trigger 2),Type(Trigger),Enabled(No),Mode(Trigger,Positive,PostUtc)",
         "Name(Trigger 2),Type(Trigger),Enabled(No),Mode(Trigger)"},
        {[this](const CServerVersionData* v) {
             return std::make_unique<CVirtualTimer>("Timer 1", eTimerDevice, 13, eTimerPortUse, 14,
                                                    &m_resolver, v);
         },
         "", "Name(Timer 1),Type(Timer),Enabled(Yes)", "Name(Timer 1),Type(Timer),Enabled(Yes)"},
        {[this](const CServerVersionData* v) {
             return std::make_unique<CVirtualSync>("Sync 1", eSyncDevice, 11, eSyncPortUse, 15, &m_resolver,
                                                   v);
         },
         "Enabled(yes)", "Name(Sync 1),Type(Sync),Enabled(No)", "Name(Sync 1),Type(Sync),Enabled(No)"},
        {[this](const CServerVersionData* v)
         { return std::make_unique<CVirtualSdc>("SDC 1", eSdcDevice, 8, eDataPortUse, 16, &m_resolver, v); },
         "Enabled(Yes),Foo(1)", "Name(SDC 1),Type(SDC),Enabled(Yes)", "Name(SDC 1),Type(SDC),Enabled(Yes)"},
    };
    for (const auto& c : cases)
    {
        // Each case is built twice from the same factory, once per controller version. The pointer
        // comparison then picks which expected text applies.
        for (const CServerVersionData* version : {&m_version, &old})
        {
            auto device = c.make(version);
            EXPECT_TRUE(device->ApplyDeviceProperties(c.config));
            std::string text;
            device->Describe(text);
            EXPECT_EQ(text, version == &old ? c.oldText : c.newText);
        }
    }
}

// Each Mode text resets sync, polarity, PreUtc and Output1pps to their defaults unless they are
// named. The widths carry over until one is given, and giving one zeroes the other: High(20) sets
// 20000 and clears Low. Milliseconds are stored as microseconds.
TEST_F(DeviceHarness, TriggerModeAndWidthUnits)
{
    CVirtualTrigger trigger("Trigger 1", eTriggerDevice, 12, eTriggerPortUse, 12, &m_resolver, &m_version);
    struct Case
    {
        const char* text;
        bool sync, positive, preUtc, output, hiLoHi;
        int low, high;
    } const cases[] = {
        {"Mode(HiLoHi,Low(50))", false, true, false, false, true, 50000, 0},
        {"Mode(Sync,Negative,PreUtc)", true, false, true, false, true, 50000, 0},
        {"Mode(High(20),,Output1pps)", false, true, false, true, true, 0, 20000},
        {"Mode", false, true, false, false, true, 0, 20000},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(trigger.ApplyDeviceProperties(c.text));
        EXPECT_EQ(trigger.m_bSyncMode, c.sync) << c.text;
        EXPECT_EQ(trigger.m_bPositive, c.positive) << c.text;
        EXPECT_EQ(trigger.m_bPreUtc, c.preUtc) << c.text;
        EXPECT_EQ(trigger.m_bOutput1pps, c.output) << c.text;
        EXPECT_EQ(trigger.m_bHiLoHi, c.hiLoHi) << c.text;
        EXPECT_EQ(trigger.m_nLowWidth, c.low) << c.text;
        EXPECT_EQ(trigger.m_nHighWidth, c.high) << c.text;
    }

    // Read from the controller: its text is in stored units, and the application sees its own.
    CControllerStub stub({&trigger});
    // The stub answers only the configuration request with a text in stored units. Every other
    // packet is simply acknowledged.
    stub.SetScript(
        [](const CSentPacket& sent)
        {
            if (sent.type == eGetDevConfig)
                return std::vector<CStubPacket>{
                    {4, eDevConfig, 1, 0,
                     "Enabled(Yes),Mode(Output1pps,HiLoHi,Low(40000),Trigger,Positive,PostUtc)"}};
            return CControllerStub::Acknowledge(sent);
        });
    stub.Start();
    std::string text;
    // GetDeviceConfiguration keeps the controller's 40000 µs internally but hands the application
    // Low(40).
    EXPECT_EQ(trigger.GetDeviceConfiguration(text), 0u);
    EXPECT_EQ(trigger.m_nLowWidth, 40000);
    EXPECT_EQ(text, "Name(Trigger "
                    "1),Type(Trigger),Enabled(Yes),Mode(Output1pps,HiLoHi,Low(40),Trigger,Positive,PostUtc)");
    // The application's text round-trips, and the controller gets microseconds.
    EXPECT_EQ(trigger.SetDeviceConfiguration(text), 0u);
    EXPECT_EQ(trigger.m_nLowWidth, 40000);
    EXPECT_EQ(stub.SentOfType(eDevConfig).back().data,
              "Name(Trigger "
              "1),Type(Trigger),Enabled(Yes),Mode(Output1pps,HiLoHi,Low(40000),Trigger,Positive,PostUtc)");
}

// The application's milliseconds are stored as microseconds in an int: a width whose stored value
// would not fit is refused with the configuration error, nothing of the mode changes and nothing
// goes to the controller. The largest widths that fit, either sign, are taken.
TEST_F(DeviceHarness, TriggerWidthsThatDoNotFitAreRefused)
{
    CVirtualTrigger trigger("Trigger 1", eTriggerDevice, 12, eTriggerPortUse, 12, &m_resolver, &m_version);
    CControllerStub stub({&trigger});
    stub.SetScript(CControllerStub::Acknowledge);
    stub.Start();
    // Sets a known starting state, Low(50) stored as 50000 µs. Its sent text becomes the
    // description that refused cases must leave unchanged.
    ASSERT_EQ(trigger.SetDeviceConfiguration("Mode(Output1pps,HiLoHi,Low(50))"), 0u);
    const std::string before = stub.SentOfType(eDevConfig).back().data;

    // INT_MAX is 2147483647 µs, so 2147483 ms (2147483000 µs) fits and 2147484 ms does not. On the
    // negative side -2147483000 fits above INT_MIN and -2147484000 does not. In the first row,
    // Sync is refused along with the bad width.
    struct Case
    {
        const char* text;
        CTelegram::EErrorCode result;
        int low, high;
    } const cases[] = {
        {"Mode(Sync,Low(3000000))", 0x200000, 50000, 0},
        {"Mode(High(2147484))", 0x200000, 50000, 0},
        {"Mode(Low(-2147484))", 0x200000, 50000, 0},
        {"Mode(Low(99999999999))", 0x200000, 50000, 0},
        {"Mode(Output1pps,HiLoHi,Low(2147483))", 0, 2147483000, 0},
        {"Mode(Output1pps,LoHiLo,High(-2147483))", 0, 0, -2147483000},
    };
    for (const Case& c : cases)
    {
        // Counts the configuration packets before each case, so a refused case can be shown to
        // have sent nothing.
        const size_t sent = stub.SentOfType(eDevConfig).size();
        EXPECT_EQ(trigger.SetDeviceConfiguration(c.text), c.result) << c.text;
        EXPECT_EQ(trigger.m_nLowWidth, c.low) << c.text;
        EXPECT_EQ(trigger.m_nHighWidth, c.high) << c.text;
        if (c.result != 0)
        {
            EXPECT_EQ(stub.SentOfType(eDevConfig).size(), sent) << c.text;
            std::string text;
            trigger.Describe(text);
            EXPECT_EQ(text, before) << c.text;
        }
    }
    // The last accepted case is what reached the controller, in microseconds. Enabled(No) is the
    // trigger's starting value, because no text here enabled it.
    EXPECT_EQ(stub.SentOfType(eDevConfig).back().data,
              "Name(Trigger 1),Type(Trigger),Enabled(No),Mode(Output1pps,LoHiLo,High(-2147483000),Trigger,"
              "Positive,PostUtc)");
}

// The script's reply to a break is read through a reference, so the loop below can change the
// reply between calls.
TEST_F(DeviceHarness, BreakSetsTheHoldOffOnlyWhenAcknowledged)
{
    CVirtualSensor sensor("Serial 1", eSerialDevice, 1, eDataPortUse, 5, &m_resolver, &m_version);
    CControllerStub stub({&sensor});
    int breakReply = eBreakOk;
    stub.SetScript(
        [&breakReply](const CSentPacket& sent)
        {
            if (sent.type == eTxBreak)
                return std::vector<CStubPacket>{{1, breakReply}};
            return CControllerStub::Acknowledge(sent);
        });
    stub.Start();
    EXPECT_TRUE(sensor.ApplyDeviceProperties("Break(100)"));

    // An acknowledged break holds off the next transmit for the SendBreak argument, 500 ms
    // (allowing 10 ms of slack), not for the configured Break(100).
    EXPECT_EQ(sensor.SendBreak(500), 0u);
    const double acknowledged = CSorbane::GetPCMilliSecs();
    EXPECT_EQ(sensor.Transmit("x", 1, 1, 0, 1000, false), 0u);
    EXPECT_GE(CSorbane::GetPCMilliSecs() - acknowledged, 490.0);

    // eNoBreak and eCannotBreak each return their own code and set no hold-off. A one-minute break
    // request therefore must not delay the transmit that follows.
    for (int reply : {eNoBreak, eCannotBreak})
    {
        breakReply = reply;
        EXPECT_EQ(sensor.SendBreak(60000), reply == eNoBreak ? 0x40000u : 0x100000u);
        // No hold-off: a minute's wait would stall this transmit.
        EXPECT_EQ(sensor.Transmit("x", 1, 1, 0, 1000, false), 0u);
    }
    // With no reply at all, SendBreak waits at least about 600 ms before returning 0x10.
    stub.SetScript(CControllerStub::Silent);
    const double start = CSorbane::GetPCMilliSecs();
    EXPECT_EQ(sensor.SendBreak(0), 0x10u);
    EXPECT_GE(CSorbane::GetPCMilliSecs() - start, 590.0);
}

// The text passed in chooses the request: Clear sends the clear packet and returns an empty text
// without waiting for a reply, while Get returns the metrics text from the reply. The first packet
// sent shows that the clear went first.
TEST_F(DeviceHarness, MetricsAreAskedForOrCleared)
{
    CVirtualSensor sensor("Serial 1", eSerialDevice, 1, eDataPortUse, 5, &m_resolver, &m_version);
    CControllerStub stub({&sensor});
    stub.SetScript(
        [](const CSentPacket& sent)
        {
            return sent.type == eGetMetrics ? std::vector<CStubPacket>{{6, eMetrics, 1, 0, "Rx(10),Tx(2)"}}
                                            : std::vector<CStubPacket>{};
        });
    stub.Start();
    std::string text = "Clear";
    EXPECT_EQ(sensor.GetPortMetrics(text), 0u);
    EXPECT_EQ(text, "");
    text = "Get";
    EXPECT_EQ(sensor.GetPortMetrics(text), 0u);
    EXPECT_EQ(text, "Rx(10),Tx(2)");
    ASSERT_TRUE(stub.WaitForSent(2));
    EXPECT_EQ(stub.Sent()[0].type, eClrMetrics);
}

class PairingTest : public DeviceHarness
{
protected:
    // Attaches one broker each to a sensor, a trigger and a timer under the same controller name.
    // The sensor is set to receive ZDA UTC texts before the stub starts, so its texts can be
    // paired with pulses.
    PairingTest()
    {
        Attach(m_broker, m_sensor, "\\\\TAVRO1\\Serial 1");
        Attach(m_triggerBroker, m_trigger, "\\\\TAVRO1\\Trigger 1");
        Attach(m_timerBroker, m_timer, "\\\\TAVRO1\\Timer 1");
        m_sensor.ApplyDataProperties("Receive(ZdaUtc)");
        m_stub.Start();
    }

    // Pushes a packet into a device and blocks until the stub reports that it was delivered. The
    // checks that follow can then read the brokers without racing the delivery.
    void Deliver(CVirtualDev& device, const CStubPacket& packet)
    {
        m_stub.Inject(&device, packet);
        ASSERT_TRUE(m_stub.WaitUntilDelivered());
    }
    // Waits until count packets have been sent, then returns the newest PC-time text, or an empty
    // string if none was sent.
    std::string LastPcTime(size_t count)
    {
        EXPECT_TRUE(m_stub.WaitForSent(count));
        const auto sent = m_stub.SentOfType(ePcTime);
        return sent.empty() ? std::string() : sent.back().data;
    }

    // The fourth field of a delivered packet is the controller time in microseconds. The ZDA text
    // is stamped at 1000000, and pulses are placed relative to it.
    static constexpr const char* kZda = "$GPZDA,120000.00,17,12,2026,00,00*4A\r\n";
    static constexpr double kPcTime = 1000000.0;

    CVirtualSensor m_sensor{"Serial 1", eSerialDevice, 1, eDataPortUse, 5, &m_resolver, &m_version};
    CVirtualTrigger m_trigger{"Trigger 1", eTriggerDevice, 12, eTriggerPortUse, 12, &m_resolver, &m_version};
    CVirtualTimer m_timer{"Timer 1", eTimerDevice, 13, eTimerPortUse, 14, &m_resolver, &m_version};
    CRecordingBroker<CVantrelTavroSerial> m_broker{&m_sensor, &m_resolver};
    CRecordingBroker<CVantrelTrigger> m_triggerBroker{&m_trigger, &m_resolver};
    CRecordingBroker<CVantrelTimer> m_timerBroker{&m_timer, &m_resolver};
    CControllerStub m_stub{{&m_sensor, &m_trigger, &m_timer}};
};

TEST_F(PairingTest, APulseWithinASecondCarriesTheUtcTime)
{
    const double utc = ParseUtcTime(kZda);
    ASSERT_GT(utc, 0.0);
    // The UTC time and the PC time are milliseconds counted from GetUtcEpoch(). The PC-time text
    // carries them as whole seconds, after multiplying by 0.001 and truncating.
    const int64_t utcSeconds = static_cast<int64_t>((GetUtcEpoch() + utc) * 0.001);
    const int64_t pcSeconds = static_cast<int64_t>((GetUtcEpoch() + kPcTime) * 0.001);
    struct Case
    {
        const char* name;
        uint32_t pulseAt;
        bool preUtc;
        bool paired;
    } const cases[] = {
        {"400 ms later", 1400000, false, true},
        {"1.2 s later", 2200000, false, false},
        {"PreUtc", 1400000, true, true},
        {"before the text", 900000, false, true},
    };
    size_t pcTimes = 0;
    for (const Case& c : cases)
    {
        // Every case re-sends the ZDA text first, because each pulse consumes or discards the
        // pending text, as the IsPending check after it confirms.
        m_sensor.ApplyDeviceProperties(c.preUtc ? "Mode(PreUtc)" : "Mode(PostUtc)");
        Deliver(m_sensor, {3, eZdaUtc, 1, 1000000, kZda});
        Deliver(m_sensor, {5, eSync, 1, c.pulseAt, "", kPcTime});
        // The PC-time text gives the pulse's controller time, the PC seconds and the UTC seconds.
        // UTC is 0 when the pulse was not paired.
        const std::string expected =
            "TAVRO=" + std::to_string(c.pulseAt) + ", PC=" + std::to_string(pcSeconds) +
            ", UTC=" + (c.paired ? std::to_string(utcSeconds + (c.preUtc ? 1 : 0)) : std::string("0")) +
            "\r\n";
        EXPECT_EQ(LastPcTime(++pcTimes), expected) << c.name;
        const CTelegram pulse = m_broker.Received().back();
        EXPECT_EQ(pulse.m_eType, eSync) << c.name;
        EXPECT_EQ(pulse.m_eMode, eModeUnset) << c.name;
        const CTimeStamp stamp = pulse.m_oTimeTag.oGetUtcTimeStamp();
        EXPECT_EQ(stamp.m_bValid, c.paired) << c.name;
        if (c.paired)
        {
            EXPECT_DOUBLE_EQ(stamp.m_dTime, utc + (c.preUtc ? 1000.0 : 0.0)) << c.name;
        }
        EXPECT_EQ(pulse.m_oTimeTag.oGetLocalTavroTimeStamp().m_sSource, "TAVRO1") << c.name;
        EXPECT_FALSE(CPulsePairing::IsPending());
    }
    // The resolver records one sync for each pulse delivered, four in all.
    EXPECT_EQ(m_resolver.Synced().size(), std::size(cases));
}

TEST_F(PairingTest, UtcTextsPairOnlyWhenReadable)
{
    // A sensor not set for UTC drops the text; an unreadable text is delivered but never paired.
    m_sensor.ApplyDataProperties("Receive(Nmea)");
    // While the sensor receives Nmea, the ZDA text reaches no broker and starts no pairing.
    Deliver(m_sensor, {3, eZdaUtc, 1, 1000000, kZda});
    EXPECT_TRUE(m_broker.Received().empty());
    EXPECT_FALSE(CPulsePairing::IsPending());

    m_sensor.ApplyDataProperties("Receive(Multi)");
    Deliver(m_sensor, {3, eZdaUtc, 1, 1000000, kZda});
    EXPECT_TRUE(CPulsePairing::IsPending());
    // An unreadable ZDA text is still delivered, but it clears the pending text left by the
    // readable one. The pulse that follows is therefore unpaired and sends UTC=0.
    Deliver(m_sensor, {3, eZdaUtc, 1, 1000000, "$GPZDA,garbage"});
    EXPECT_EQ(m_broker.Received().size(), 2u);
    EXPECT_FALSE(CPulsePairing::IsPending());
    Deliver(m_sensor, {5, eSync, 1, 1100000});
    EXPECT_FALSE(m_broker.Received().back().m_oTimeTag.oGetUtcTimeStamp().m_bValid);
    EXPECT_TRUE(LastPcTime(1).ends_with("UTC=0\r\n"));
}

// A timer, a trigger and a serial sensor share one pending UTC text through CPulsePairing.
TEST_F(PairingTest, TriggersAndTimersShareTheRecord)
{
    Deliver(m_sensor, {3, eZdaUtc, 1, 1000000, kZda});
    // A timer tick never pairs and leaves the text pending.
    Deliver(m_timer, {5, eSync, 1, 1100000});
    EXPECT_TRUE(LastPcTime(1).ends_with("UTC=0\r\n"));
    EXPECT_TRUE(CPulsePairing::IsPending());
    // The next trigger event takes it; the one after finds nothing.
    Deliver(m_trigger, {5, eSync, 1, 1200000});
    EXPECT_TRUE(m_triggerBroker.Received().back().m_oTimeTag.oGetUtcTimeStamp().m_bValid);
    Deliver(m_trigger, {5, eSync, 12, 1300000});
    const CTelegram second = m_triggerBroker.Received().back();
    EXPECT_FALSE(second.m_oTimeTag.oGetUtcTimeStamp().m_bValid);
    // The unpaired trigger event also carries receive error 0x8000 along with its invalid UTC
    // stamp.
    EXPECT_EQ(second.GetRxError(), 0x8000u);
    // The stub takes the last PcTime after it delivered the pulse.
    ASSERT_TRUE(m_stub.WaitForSent(3));
    // There is one PC-time packet per sync pulse, timer ones included, three in all.
    EXPECT_EQ(m_stub.SentOfType(ePcTime).size(), 3u);
    EXPECT_EQ(m_timerBroker.Received().size(), 1u);
}

// Only the exact text Enabled(Yes) enables the port. A lower-case yes or a bare Enabled disables
// both devices, even the timer that started enabled, and unknown properties are ignored without
// failing.
TEST_F(DeviceHarness, TimerAndSyncReadOnlyEnabled)
{
    CVirtualTimer timer("Timer 1", eTimerDevice, 13, eTimerPortUse, 14, &m_resolver, &m_version);
    CVirtualSync sync("Sync 1", eSyncDevice, 11, eSyncPortUse, 15, &m_resolver, &m_version);
    EXPECT_TRUE(timer.IsPortEnabled());
    EXPECT_FALSE(sync.IsPortEnabled());
    for (const char* text : {"Enabled(yes)", "Foo(1),Enabled", "Enabled(Yes),Mode(Sync)"})
    {
        EXPECT_TRUE(timer.ApplyDeviceProperties(text));
        EXPECT_TRUE(sync.ApplyDeviceProperties(text));
        EXPECT_EQ(timer.IsPortEnabled(), std::string(text).starts_with("Enabled(Yes)")) << text;
        EXPECT_EQ(sync.IsPortEnabled(), timer.IsPortEnabled()) << text;
    }
}

TEST_F(DeviceHarness, RefusedConfigurationsGive0x200000)
{
    // Port 6 cannot take VORSEK, as the power-supply test shows.
    CVirtualTcvr tcvr("Serial 3", eSerialDevice, 2, eDataPortUse, 6, &m_resolver, &m_version);
    CControllerStub stub({&tcvr});
    stub.SetScript(
        [](const CSentPacket& sent) {
            return sent.type == eDevConfig ? std::vector<CStubPacket>{{4, eConfigErr}}
                                           : std::vector<CStubPacket>{};
        });
    stub.Start();
    // Refused here: nothing sent, the property before it applied.
    EXPECT_EQ(tcvr.SetDeviceConfiguration("Break(30),PSU(VORSEK)"), 0x200000u);
    EXPECT_TRUE(stub.Sent().empty());
    // Refused by the controller.
    EXPECT_EQ(tcvr.SetDeviceConfiguration("PSU(USBL)"), 0x200000u);
    ASSERT_EQ(stub.Sent().size(), 1u);
    // The controller's eConfigErr reply maps to 0x200000 as well. The sent text shows USBL on port
    // 6 as BA.
    EXPECT_EQ(stub.Sent()[0].data, "Name(Serial 3),Type(Serial,Tcvr),Config(),Break(30),PSU(BA)");
}

// ---- Analogue ----

class AnalogueTest : public DeviceHarness
{
protected:
    // Both channel brokers attach to one analogue device. The first receives channel 0 and the
    // second channel 1.
    AnalogueTest()
    {
        Attach(m_first, m_device, "\\\\TAVRO1\\Analogue,1");
        Attach(m_second, m_device, "\\\\TAVRO1\\Analogue,2");
        m_stub.Start();
    }

    // Two characters of a 12-bit count.
    static std::string Count(int value)
    {
        // The count is masked to 12 bits and split into two 6-bit halves, high half first, each
        // OR'd with 0x40. For example, 1024 becomes 0x50 then 0x40, and 0 becomes two 0x40
        // characters.
        const int v = value & 0xFFF;
        return {static_cast<char>(0x40 | (v >> 6)), static_cast<char>(0x40 | (v & 63))};
    }
    // The order is channel 1 roll and pitch, then channel 0. This is the order the device reads
    // the eight characters in.
    void Sample(int roll1, int pitch1, int roll0, int pitch0, uint32_t time)
    {
        m_stub.Inject(&m_device,
                      {3, eAdc, 1, time, Count(roll1) + Count(pitch1) + Count(roll0) + Count(pitch0)});
        ASSERT_TRUE(m_stub.WaitUntilDelivered());
    }

    CVirtualAnalogue m_device{"Analogue", eAnalogueDevice, 6, eDataPortUse, 7, &m_resolver, &m_version};
    CRecordingBroker<CVantrelAnalogue> m_first{&m_device, &m_resolver};
    CRecordingBroker<CVantrelAnalogue> m_second{&m_device, &m_resolver};
    CControllerStub m_stub{{&m_device}};
};

// Counts are signed 12-bit values scaled linearly, 50 degrees per 2048, and printed in hundredths.
// 1024 prints as 2500 (25.00), 2048 is -2048 and prints as -5000, and 4095 is -1, or -0.024, which
// prints as -0002. Invert Roll on channel 1 flips 1024 to -2500.
TEST_F(AnalogueTest, CountsBecomeRollAndPitchLinesPerChannel)
{
    EXPECT_EQ(m_second.eSetDataConfiguration("Receive(Adc(VRU Settings(Invert Roll)))"), 0u);
    struct Case
    {
        int roll1, pitch1, roll0, pitch0;
        const char* line1; // second broker
        const char* line0; // first broker
    } const cases[] = {
        {0, 0, 0, 0, ":000000  0000U 0000  0000\r\n", ":000000  0000U 0000  0000\r\n"},
        {0, 0, 2048, 0, ":000000  0000U 0000  0000\r\n", ":000000  0000U-5000  0000\r\n"},
        {1024, 0, 1024, 0, ":000000  0000U-2500  0000\r\n", ":000000  0000U 2500  0000\r\n"},
        {0, 0, 4095, 0, ":000000  0000U 0000  0000\r\n", ":000000  0000U-0002  0000\r\n"},
    };
    uint32_t time = 1000000;
    for (const auto& c : cases)
    {
        // A second apart: no pitch correction.
        Sample(c.roll1, c.pitch1, c.roll0, c.pitch0, time += 1000000);
        EXPECT_EQ(m_first.Received().back().m_sData, c.line0);
        EXPECT_EQ(m_second.Received().back().m_sData, c.line1);
    }
    // Channel 1 keeps the packet time, in milliseconds. Channel 0 is stamped 1063 µs later.
    EXPECT_EQ(m_second.Received().back().m_oTimeTag.oGetLocalTavroTimeStamp().m_dTime, time * 0.001);
    EXPECT_EQ(m_first.Received().back().m_oTimeTag.oGetLocalTavroTimeStamp().m_dTime, (time + 1063) * 0.001);
}

// Frequency goes to the controller as a receive configuration, followed by Ascii as the transmit
// configuration. The VRU settings stay in the device, and only channel 1 becomes sinusoidal.
TEST_F(AnalogueTest, VruSettingsOfOneChannelAndWhatTheControllerIsSent)
{
    m_stub.ClearSent();
    EXPECT_EQ(
        m_second.eSetDataConfiguration("Receive(Adc(Frequency(20),VRU Settings(Sinusoidal,Scale(30.5))))"),
        0u);
    const auto sent = m_stub.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, eRxConfig);
    EXPECT_EQ(sent[0].data, "Adc(Frequency(20))");
    EXPECT_EQ(sent[1].type, eTxConfig);
    EXPECT_EQ(sent[1].data, "Ascii");
    EXPECT_FALSE(m_device.m_abLinear[1]);
    EXPECT_TRUE(m_device.m_abLinear[0]);
    // The scale is kept as the whole number 30, not 30.5. The factor is sin(30°)/2048 per count.
    EXPECT_DOUBLE_EQ(m_device.m_adFactor[1], std::sin(30.0 * M_PI / 180.0) / 2048);
    Sample(1024, 0, 0, 0, 5000000);
    // In sinusoidal mode the angle is the arcsine of count times factor. 1024 gives asin(0.25),
    // 14.477°, printed as 1447.
    EXPECT_EQ(m_second.Received().back().m_sData, ":000000  0000U 1447  0000\r\n");

    std::string text;
    EXPECT_EQ(m_second.eGetDataConfiguration(text), 0u);
    // Frequency is shared, so channel 0 also reports 20. It keeps its default linear scale of 50.
    EXPECT_EQ(text, "Transmit(Ascii),Receive(Adc(Frequency(20),VRU Settings(Sinusoidal,Scale(30))))");
    EXPECT_EQ(m_first.eGetDataConfiguration(text), 0u);
    EXPECT_EQ(text, "Transmit(Ascii),Receive(Adc(Frequency(20),VRU Settings(Linear,Scale(50))))");
}

TEST_F(AnalogueTest, ValidityAndPitchCorrection)
{
    // Counts for roll 10.0 and pitch 10.3 (linear, scale 50): 409.6 and 421.9 counts.
    Sample(410, 422, 246, 254, 1000000);
    // Channel 1 is refused and marked invalid, while channel 0 at 6.0 and 6.2 passes.
    EXPECT_EQ(m_second.Received().size(), 0u); // |10.01 - 10.30| < 0.5 with roll above 7
    EXPECT_EQ(m_first.Received().size(), 1u);  // 6.0 and 6.2: delivered
    EXPECT_FALSE(m_device.m_abValid[1]);

    // 120000 us after the last sample at 10 Hz: corrected; 160000 us: not.
    Sample(0, 100, 0, 0, 1120000);
    // The expected pitch takes the change since the last sample per microsecond, q, and subtracts
    // 531 µs of it from the new pitch b.
    const double b = 100 * 50.0 / 2048;
    const double q = (b - 422 * 50.0 / 2048) / 120000;
    char corrected[64];
    std::snprintf(corrected, sizeof corrected, ":000000  0000U 0000 %c%04d\r\n", b - 531 * q < 0 ? '-' : ' ',
                  static_cast<int>(std::fabs(b - 531 * q) * 100));
    EXPECT_EQ(m_second.Received().back().m_sData, corrected);
    Sample(0, 100, 0, 0, 1280000);
    // With a gap of 160000 µs the pitch is not corrected: 100 counts is 2.441°, printed as 0244.
    EXPECT_EQ(m_second.Received().back().m_sData, ":000000  0000U 0000  0244\r\n");

    // A channel not in use still follows the samples.
    m_first.SetInUse(false);
    const size_t before = m_first.Received().size();
    // While not in use, channel 0 receives nothing, yet its last pitch and its time (shifted by
    // 1063 µs) are still updated for later correction.
    Sample(0, 0, 0, 300, 1380000);
    EXPECT_EQ(m_first.Received().size(), before);
    EXPECT_DOUBLE_EQ(m_device.m_adLastPitch[0], 300 * 50.0 / 2048);
    EXPECT_EQ(m_device.m_anLastTavroTime[0], 1380000 + 1063);
}

TEST_F(AnalogueTest, ShortPacketsAndAZeroFrequencyAreHarmless)
{
    // With a zero frequency, samples 1 µs apart are both still delivered.
    EXPECT_EQ(m_first.eSetDataConfiguration("Receive(Adc(Frequency(0)))"), 0u);
    Sample(0, 10, 0, 10, 1000000);
    Sample(0, 20, 0, 20, 1000001);
    EXPECT_EQ(m_first.Received().size(), 2u);
    // Seven characters are one short of the eight that four counts need. The packet is dropped
    // without a line.
    m_stub.Inject(&m_device, {3, eAdc, 1, 1000002, "@@@@@@@"});
    ASSERT_TRUE(m_stub.WaitUntilDelivered());
    EXPECT_EQ(m_first.Received().size(), 2u);
}

// ---- Map and SDC ----

TEST_F(DeviceHarness, MapRoutesReadWhatTheyWrite)
{
    // The map covers eight ports, numbered 0 to 7.
    CVirtualMap map("System", eMapDevice, 10, eSystemPortUse, 0, &m_resolver, &m_version, 8);
    EXPECT_TRUE(map.ApplyDeviceProperties(
        "Port 2(Link Port),Port 3(Port 1),Port 9(Unknown),Port 4(7x),Foo(1),Port 5"));
    // Link Port is stored as -1, a port number as that number, and anything else as -2. This
    // includes 7x and a bare Port 5. Port 9 lies outside the eight ports and is ignored, as is
    // Foo(1).
    const int expected[] = {-2, -2, -1, 1, -2, -2, -2, -2};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(map.GetRouteMap()->GetRoute(i), expected[i]) << i;
    EXPECT_TRUE(map.ApplyDeviceProperties("Port 6(5),Port 7(0)"));
    std::string text;
    map.Describe(text);
    // Describe prints -2 as Unknown and -1 as Link Port. Port 7(0) also comes out Unknown, while
    // Port 6(5) keeps 5.
    EXPECT_EQ(text,
              "Port 0(Unknown),Port 1(Unknown),Port 2(Link Port),Port 3(1),Port 4(Unknown),Port 5(Unknown),"
              "Port 6(5),Port 7(Unknown)");
    // Applying the described text to a new map must give back the same text, so reading and
    // writing agree.
    CVirtualMap copy("System", eMapDevice, 10, eSystemPortUse, 0, &m_resolver, &m_version, 8);
    EXPECT_TRUE(copy.ApplyDeviceProperties(text));
    std::string again;
    copy.Describe(again);
    EXPECT_EQ(again, text);
}

TEST_F(DeviceHarness, SdcAcceptsEveryPropertyAndHasMetrics)
{
    CVirtualSdc sdc("SDC 1", eSdcDevice, 8, eDataPortUse, 16, &m_resolver, &m_version);
    CControllerStub stub({&sdc});
    stub.SetScript(CControllerStub::Acknowledge);
    stub.Start();
    EXPECT_EQ(sdc.SetDeviceConfiguration("Enabled(Yes),Foo(1)"), 0u);
    EXPECT_TRUE(sdc.IsPortEnabled());
    std::string text;
    sdc.FormatDataConfiguration(text);
    // SDC's data configuration reports a frequency of 10 without any having been set.
    EXPECT_EQ(text, "Transmit(Ascii),Receive(Sdc(Frequency(10)))");
    text = "Get";
    EXPECT_EQ(sdc.GetPortMetrics(text), 0u);
}

} // namespace

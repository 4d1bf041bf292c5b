// The virtual device base against the packet harness: segmentation, the wait and reply rules,
// reassembly, data configuration, pacing, and requests meeting pulses and interleaved packets.
#include <Quorlan/CPacket.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <Sorbane/CSorbane.h>
#include <TestSupport/PacketHarness.h>

#include <gtest/gtest.h>

#include <future>

using namespace TestSupport;

namespace
{

// The server version text every device in this file is built with.
constexpr const char* kNewVersion = "V1.1.7.0,V1.02,V1.02,V1.02";

class VirtualDevTest : public ::testing::Test
{
protected:
    // Naming the broker gives received telegrams their source, "TAVRO1" as the reassembly test
    // checks; the stub starts last, after the device has its broker.
    VirtualDevTest()
    {
        m_broker.SetName("\\\\TAVRO1\\Serial 1");
        m_broker.EnableUnsolicitedTelegrams();
        m_device.AttachBroker(&m_broker);
        m_stub.Start();
    }
    // CPulsePairing is reached through a static call, so it outlives the fixture and is cleared
    // after every test.
    ~VirtualDevTest() override { CPulsePairing::Clear(); }

    // Members are built in declaration order: resolver and version exist before the device takes
    // their addresses, and the device before the broker and stub that point to it.
    CFakeResolver m_resolver;
    CServerVersionData m_version{kNewVersion};
    CVirtualSensor m_device{"Serial 1", eSerialDevice, 1, eDataPortUse, 5, &m_resolver, &m_version};
    CRecordingBroker<CVantrelTavroSerial> m_broker{&m_device, &m_resolver};
    CControllerStub m_stub{{&m_device}};
};

TEST_F(VirtualDevTest, DataIsCutInto207BytePackets)
{
    struct Case
    {
        int length;
        bool held;
        std::vector<int> sizes;
    } const cases[] = {
        {0, false, {0}}, {207, false, {207}}, {208, true, {207, 1}}, {500, true, {207, 207, 86}}};
    // An empty send still produces one empty packet; 208 splits as 207 + 1 and 500 as 207 + 207 +
    // 86.
    for (const Case& c : cases)
    {
        m_stub.ClearSent();
        const std::string data(static_cast<size_t>(c.length), 'd');
        EXPECT_EQ(m_device.Transmit(data.data(), c.length, CPacketHeader::kTxData, 0, 1000, c.held), 0u);
        const auto sent = m_stub.Sent();
        ASSERT_EQ(sent.size(), c.sizes.size()) << c.length;
        for (size_t i = 0; i < sent.size(); ++i)
        {
            EXPECT_EQ(static_cast<int>(sent[i].data.size()), c.sizes[i]) << c.length << " packet " << i;
            // Sequence numbers restart at 0 for every transmit.
            EXPECT_EQ(sent[i].sequence, static_cast<int>(i));
            // Status 1 marks the last packet and 2 every earlier one, so a single packet carries
            // 1.
            EXPECT_EQ(sent[i].status, i + 1 == sent.size() ? 1 : 2);
            EXPECT_TRUE(sent[i].high);
            // Aux is set only on the first packet of a held transmit.
            EXPECT_EQ(sent[i].aux, c.held && i == 0);
        }
    }
}

// One request and its scripted outcome: kind and type select the request, replies answer only its
// last packet, expected is the code Transmit must return and holdArmed whether the hold-armed
// event must be signaled afterwards.
struct WaitCase
{
    const char* name;
    int kind;
    int type;
    uint32_t timeout;
    std::vector<CStubPacket> replies; // to the last packet
    CTelegram::EErrorCode expected;
    bool holdArmed;
};

TEST_F(VirtualDevTest, RepliesCompleteOnlyTheRequestsThatAcceptThem)
{
    // "wrong reply restarts the wait" expects the same code as a config with no reply, so a reply
    // of another type is ignored until the timeout; "TxError never succeeds" ends like an
    // unacknowledged data send.
    const WaitCase cases[] = {
        {"data acked", 1, 0, 500, {{1, eTxOk}}, 0, false},
        {"data without ack waits 200 ms", 1, 0, 0, {}, 0x2, false},
        {"break without ack", 1, eTxBreak, 50, {}, 0x10, false},
        {"config without reply", 4, eDevConfig, 50, {}, 0x200, false},
        {"PcTime does not wait", 4, ePcTime, 0, {}, 0, false},
        {"config refused", 4, eDevConfig, 500, {{4, eConfigErr}}, 0x200000, false},
        {"wrong reply restarts the wait", 4, eDevConfig, 100, {{4, eTxConfig}}, 0x200, false},
        {"TxError never succeeds", 1, 0, 500, {{1, eTxError, 1}}, 0x2, false},
        {"held", 1, 0, 500, {{1, eTxHeld}}, 0x40000000, true},
        {"no break", 1, eTxBreak, 500, {{1, eNoBreak}}, 0x40000, false},
        {"cannot break", 1, eTxBreak, 500, {{1, eCannotBreak}}, 0x100000, false},
        {"power tripped", 6, eGetMetrics, 500, {{6, eMetrics, 8}}, 0x80000, false},
        {"reply incomplete", 4, eGetTxConfig, 500, {{4, eTxConfig, 4}}, 0x1000, false},
        {"null request takes anything", 0, 0, 500, {{4, eSysConfig}}, 0, false},
    };
    for (const WaitCase& c : cases)
    {
        // Only the case's own request is answered: a PcTime of an earlier case gets nothing.
        m_stub.SetScript(
            [&c](const CSentPacket& sent)
            {
                // Status 1 is the last packet, so only the complete request is answered.
                const bool own = sent.status == 1 && sent.kind == c.kind && sent.type == c.type;
                return own ? c.replies : std::vector<CStubPacket>{};
            });
        const double start = CSorbane::GetPCMilliSecs();
        EXPECT_EQ(m_device.Transmit("x", 1, c.kind, c.type, c.timeout, false), c.expected) << c.name;
        // A data send with a zero timeout still waits about 200 ms for its acknowledgement; 190
        // leaves room for timer granularity.
        if (c.kind == 1 && c.timeout == 0)
        {
            EXPECT_GE(CSorbane::GetPCMilliSecs() - start, 190.0) << c.name;
        }
        // The first poll takes the signal, which only the held case sets; the second must time
        // out, so no case leaves the event set for the next.
        EXPECT_EQ(Platform::WaitForSingleObject(m_device.GetHoldArmedEvent(), 0) == Platform::WAIT_OBJECT_0,
                  c.holdArmed)
            << c.name;
        EXPECT_EQ(Platform::WaitForSingleObject(m_device.GetHoldArmedEvent(), 0), Platform::WAIT_TIMEOUT)
            << c.name;
    }
}

// A reply's status becomes error bits unless the reply is an acknowledgement (TriggerIn, TxOk, Tx
// Held) or a type with an error of its own. Both sides of the rule are rows, so reading it either
// way fails.
TEST_F(VirtualDevTest, ReplyStatusesBecomeErrorsExceptOnAcknowledgements)
{
    struct Case
    {
        int type;
        int status;
        CTelegram::EErrorCode expected;
    } const cases[] = {
        {eTxOk, 8, 0},
        {eTxOk, 3, 0},
        {eTriggerIn, 8, 0},
        {eTriggerIn, 10, 0},
        {eTxHeld, 8, 0x40000000},
        {eTrigger, 8, 0x80000},
        {eMetrics, 8, 0x80000},
        {eDevConfig, 3, 0x800},
        {eTxConfig, 6, 0x400},
        {eConfigOk, 10, 0x20000000},
        {eBreakOk, 11, 0x10000000},
        {eSysConfig, 7, 0x800000},
        {eMetrics, 9, 0},
        {eConfigErr, 8, 0x200000},
        {eNoBreak, 8, 0x40000},
    };
    // eMetrics gives error bits with status 8 and none with 9, and eTxOk none with 3 or 8, so both
    // the type and the status value decide the result.
    for (const Case& c : cases)
    {
        // A null request takes any reply.
        m_stub.SetScript(
            [&c](const CSentPacket& sent) {
                // Only the null request (kind 0) gets the reply, since any reply completes it.
                return sent.kind == 0 ? std::vector<CStubPacket>{{1, c.type, c.status}}
                                      : std::vector<CStubPacket>{};
            });
        EXPECT_EQ(m_device.Transmit("x", 1, 0, 0, 1000, false), c.expected)
            << "type " << c.type << " status " << c.status;
    }
}

// A transmit acknowledged by TxOk succeeds and is stamped with the acknowledgement's controller time,
// whatever the TxOk's status.
TEST_F(VirtualDevTest, ATransmitAcknowledgedWithAStatusIsStampedAndSucceeds)
{
    for (const int status : {1, 8})
    {
        m_stub.SetScript(
            [status](const CSentPacket& sent)
            {
                // The fourth field, 7000 + status, is the controller time in milliseconds; the
                // stamp holds seconds, so status 8 gives 7008 and a stamp of 7.008.
                return sent.kind == 1 ? std::vector<CStubPacket>{{1, eTxOk, status,
                                                                  static_cast<uint32_t>(7000 + status)}}
                                      : std::vector<CStubPacket>{};
            });
        CTelegram tx(eAscii, "ping\r\n");
        uint32_t timeout = 1000;
        EXPECT_EQ(m_broker.eTelegramTransmit(tx, timeout), 0u) << status;
        const CTimeStamp stamp = tx.m_oTimeTag.oGetLocalTavroTimeStamp();
        EXPECT_TRUE(stamp.m_bValid) << status;
        EXPECT_EQ(stamp.m_dTime, (7000 + status) * 0.001) << status;
    }
}

TEST_F(VirtualDevTest, ALateReplyDoesNotAnswerTheNextRequest)
{
    m_stub.SetScript(CControllerStub::Silent);
    // With a silent stub and a 10 ms timeout, the send ends with the unacknowledged-data code of
    // the wait table.
    EXPECT_EQ(m_device.Transmit("a", 1, 1, 0, 10, false), 0x2u);
    // The ack arrives after the sender gave up; the next request must wait for its own.
    m_stub.Inject(&m_device, {1, eTxOk});
    ASSERT_TRUE(m_stub.WaitUntilDelivered());
    // The late ack was delivered but not kept, so this request times out too.
    EXPECT_EQ(m_device.Transmit("b", 1, 1, 0, 10, false), 0x2u);
}

TEST_F(VirtualDevTest, PacketsAreReassembledIntoOneTelegramWithErrorsAndMode)
{
    struct Case
    {
        int type;
        std::vector<int> statuses;
        CTelegram::EErrorCode rxError;
        ETelegramMode mode;
    } const cases[] = {
        {eAscii, {2, 2, 1}, 0, eModeInbound},
        {eAscii, {2, 4}, 0x1000, eModeInbound},
        {eAscii, {3}, 0x800, eModeInbound},
        {eSync, {1}, 0, eModeUnset},
    };
    // Each case must add exactly one telegram: statuses 1, 3 and 4 all end a telegram, and 2 means
    // more follows.
    size_t expected = 0;
    const size_t cases_size = std::size(cases);
    for (const auto& c : cases)
    {
        std::string all;
        for (size_t i = 0; i < c.statuses.size(); ++i)
        {
            // Each part ends in a NUL byte, so the expected text proves reassembly keeps bytes
            // past a NUL.
            const std::string part = "part" + std::to_string(i) + std::string(1, '\0');
            all += part;
            m_stub.Inject(&m_device, {3, c.type, c.statuses[i], 1000, part});
        }
        ASSERT_TRUE(m_stub.WaitUntilDelivered());
        const auto received = m_broker.Received();
        ASSERT_EQ(received.size(), ++expected);
        EXPECT_EQ(received.back().m_sData, all);
        EXPECT_EQ(received.back().GetRxError(), c.rxError);
        EXPECT_EQ(received.back().m_eMode, c.mode);
        EXPECT_EQ(received.back().m_oTimeTag.oGetLocalTavroTimeStamp().m_sSource, "TAVRO1");
    }
    // One resolver call per telegram: four cases, four resolutions.
    EXPECT_EQ(m_resolver.Resolved().size(), cases_size);
}

TEST_F(VirtualDevTest, DataConfigurationFollowsTheFrequencyRules)
{
    struct Case
    {
        std::vector<const char*> texts;
        const char* rxType;
        int frequency;
    } const cases[] = {
        {{"Receive(Nmea(Frequency(50)))"}, "Nmea", 0},
        {{"Receive(Nmea(Frequency(50)))", "Receive(Nmea(Frequency(50)))"}, "Nmea", 50},
        {{"Receive(ByteStuffed(Frequency(50)))"}, "ByteStuffed", 50},
        {{"Receive(Raw)"}, "Raw", 0},
        {{"Receive"}, "Ascii", 10},
    };
    for (const auto& c : cases)
    {
        // A fresh device per row, without a broker, so one row's properties cannot carry into the
        // next; a single Nmea applying leaves frequency 0, a second keeps 50, ByteStuffed takes 50
        // at once and a bare Receive falls back to Ascii at 10.
        CVirtualDev device("Serial 2", eSerialDevice, 1, eDataPortUse, 6, &m_resolver, &m_version);
        for (const char* text : c.texts)
            device.ApplyDataProperties(text);
        EXPECT_EQ(device.GetRxType(), c.rxType) << c.texts.back();
        EXPECT_EQ(device.GetFrequency(), c.frequency) << c.texts.back();
    }
    m_stub.ClearSent();
    // Two packets go out, transmit first then receive; the receive part carries frequency 0, as
    // one Nmea applying gives, not the 100 written.
    EXPECT_EQ(m_device.SetDataConfiguration("Transmit(Nmea),Receive(Nmea(Frequency(100)))"), 0u);
    const auto sent = m_stub.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, eTxConfig);
    EXPECT_EQ(sent[0].data, "Nmea");
    EXPECT_EQ(sent[1].type, eRxConfig);
    EXPECT_EQ(sent[1].data, "Nmea(Frequency(0))");
    std::string text;
    m_device.FormatDataConfiguration(text);
    EXPECT_EQ(text, "Transmit(Nmea),Receive(Nmea(Frequency(0)))");
}

TEST_F(VirtualDevTest, SendDataConfigurationReportsTheFirstFailure)
{
    m_stub.SetScript(
        [](const CSentPacket& sent) {
            // The transmit part is refused and the receive part accepted.
            return std::vector<CStubPacket>{{4, sent.type == eTxConfig ? eConfigErr : eConfigOk}};
        });
    EXPECT_EQ(m_device.SendDataConfiguration(), 0x200000u);
    // Both packets are still sent: the first failure does not stop the second, and its code is the
    // result.
    EXPECT_EQ(m_stub.Sent().size(), 2u);
}

TEST_F(VirtualDevTest, TheBreakHoldOffDelaysTheNextDataTransmitOnly)
{
    // The data transmit must be delayed by the 300 ms hold-off; 290 leaves timer slack.
    m_device.SetNextTxTime(CSorbane::GetPCMilliSecs() + 300.0);
    // A PcTime send (the pump's) neither waits for nor uses up the hold-off.
    EXPECT_EQ(m_device.SendTimeText(1, 2, 3), 0u);
    const double start = CSorbane::GetPCMilliSecs();
    EXPECT_EQ(m_device.Transmit("a", 1, 1, 0, 1000, false), 0u);
    EXPECT_GE(CSorbane::GetPCMilliSecs() - start, 290.0);
}

TEST_F(VirtualDevTest, APulseWhileATxOkIsPendingLosesNoAcknowledgement)
{
    // The ack and a pulse arrive back to back: the pulse sends PcTime from the pump thread
    // while the sender has not yet collected its TxOk.
    m_stub.SetScript(
        [](const CSentPacket& sent)
        {
            if (sent.kind != 1 || sent.status != 1)
                return std::vector<CStubPacket>{};
            // Each data request gets its TxOk followed at once by a kind-5 sync packet stamped
            // 5000.
            return std::vector<CStubPacket>{{1, eTxOk}, {5, eSync, 1, 5000}};
        });
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(m_device.Transmit("data", 4, 1, 0, 1000, false), 0u) << i;
    // 100 is the 50 data packets plus 50 PcTime sends, one per pulse, and every Transmit above
    // already succeeded on its TxOk.
    EXPECT_TRUE(m_stub.WaitForSent(100));
    EXPECT_EQ(m_stub.SentOfType(ePcTime).size(), 50u);
}

TEST_F(VirtualDevTest, AReplyBetweenDataPacketsCorruptsNeither)
{
    m_stub.SetScript(CControllerStub::Silent);
    // The configuration request blocks until its reply, so it runs on another thread while this
    // one injects.
    auto result =
        std::async(std::launch::async, [this] { return m_device.SetDeviceConfiguration("Break(10)"); });
    ASSERT_TRUE(m_stub.WaitForSent(1));
    // Data AAA (status 2, more follows), the config reply, then closing data BBB: the reply must
    // complete the request without ending or entering the telegram.
    m_stub.Inject(&m_device, {3, eAscii, 2, 0, "AAA"});
    m_stub.Inject(&m_device, {4, eConfigOk, 1, 0, "ok"});
    m_stub.Inject(&m_device, {3, eAscii, 1, 0, "BBB"});
    EXPECT_EQ(result.get(), 0u);
    ASSERT_TRUE(m_stub.WaitUntilDelivered());
    const auto received = m_broker.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].m_sData, "AAABBB");
    EXPECT_EQ(m_device.GetConfiguration().m_sData, "ok");
}

TEST_F(VirtualDevTest, DeviceConfigurationIsReadFromTheControllerUntilSent)
{
    m_stub.SetScript(
        [](const CSentPacket& sent)
        {
            if (sent.type == eGetDevConfig)
                return std::vector<CStubPacket>{
                    {4, eDevConfig, 1, 0, "Config(4800,7,E,2),Break(50),1PpsSource(CTS)"}};
            return CControllerStub::Acknowledge(sent);
        });
    std::string text;
    EXPECT_EQ(m_device.GetDeviceConfiguration(text), 0u);
    // The name and type items come from the device, not the controller's reply.
    EXPECT_EQ(text, "Name(Serial 1),Type(Serial,RS232),Config(4800,7,E,2),Break(50),1PpsSource(CTS)");
    EXPECT_EQ(m_device.SetDeviceConfiguration("Break(100)"), 0u);
    m_stub.ClearSent();
    EXPECT_EQ(m_device.GetDeviceConfiguration(text), 0u);
    // After a set, the device answers from what it sent: no packet goes out, and Break(100)
    // replaces Break(50) while the other items stay.
    EXPECT_TRUE(m_stub.Sent().empty());
    EXPECT_EQ(text, "Name(Serial 1),Type(Serial,RS232),Config(4800,7,E,2),Break(100),1PpsSource(CTS)");
}

} // namespace

/*
 * A scripted fake controller on a fake broker. Each telegram the code under test transmits reaches
 * OnTransmit, which decodes it, records it under m_oLock and answers it with link packets that
 * LinkPacket builds and Inject feeds back; the answers come from a script set for the request
 * type, or else from DefaultReply. eReset stands in for the handshake's break: it records the
 * time, then injects the configured banner lines and the prompt. A tick thread injects a CTS
 * trigger and then a CTS-timed sync packet each interval. The setters take the same lock as the
 * reply path, so a test can change the answers while the fake is running.
 */
#include "FakeTavro.h"

#include <Sorbane/CSorbane.h>
#include <TestSupport/Wait.h>

#include <cstring>

namespace QuorlanTest
{

// The header is built by hand. Byte 0 holds kind in its top three bits and status in its low five,
// so kind 1 with status 1 gives 0x21. Byte 2 keeps the port's low five bits, so port 33 becomes 1.
// Byte 3, the sequence, is zero. Bytes 4 to 7 hold the time with its high byte first, so
// 0x01020304 is written as 01 02 03 04.
CTelegram LinkPacket(int kind, int type, int port, int status, const std::string& data, uint32_t time)
{
    // Written from the header table byte by byte, not with the library's header class.
    std::string bytes(8, '\0');
    bytes[0] = static_cast<char>(((kind & 7) << 5) | (status & 0x1F));
    bytes[1] = static_cast<char>(type);
    bytes[2] = static_cast<char>(port & 0x1F);
    bytes[3] = 0;
    bytes[4] = static_cast<char>(time >> 24);
    bytes[5] = static_cast<char>(time >> 16);
    bytes[6] = static_cast<char>(time >> 8);
    bytes[7] = static_cast<char>(time);
    CTelegram telegram(eByteStuffed, bytes + data);
    // Stamped with the PC's clock when built, as received data would be.
    telegram.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 10.0);
    return telegram;
}

// The port list counts 1+0+0+1+7+3+1+1 = 14 ports, which matches the 14 descriptions numbered 0 to
// 13. linkPort and timerPort name the entries whose Use is Link Port and Timer Port.
CControllerShape EveryKindOfPort()
{
    CControllerShape shape;
    shape.portList = "Map(1),Ethernet(0),Pipe(0),CfSerial(1),Serial(7),Trigger(3),Sdc(1),Timer(1)";
    shape.descriptions = {
        "Port(0,Name(Map),Hw(Map),Use(System Port))",
        "Port(1,Name(CF 1),Hw(Serial,RS232,CF),Use(Data Port))",
        "Port(2,Name(Link),Hw(Serial,RS232),Use(Link Port))",
        "Port(3,Name(Serial 1),Hw(Serial,RS232),Use(Data Port))",
        "Port(4,Name(Tcvr 1),Hw(Serial,Tcvr),Use(Data Port))",
        "Port(5,Name(RS485 1),Hw(Serial,RS485),Use(Data Port))",
        "Port(6,Name(Loop 1),Hw(Serial,CurrentLoop),Use(Data Port))",
        "Port(7,Name(Analogue 1),Hw(Analogue),Use(Data Port))",
        "Port(8,Name(PSU 1),Hw(Serial,PSU),Use(PSU Port))",
        "Port(9,Name(Trigger 1),Hw(Trigger),Use(Trigger Port))",
        "Port(10,Name(Sync 1),Hw(Sync),Use(Sync Port))",
        "Port(11,Name(Sync 2),Hw(Trigger),Use(Sync Port))",
        "Port(12,Name(Sdc 1),Hw(SDC),Use(Data Port))",
        "Port(13,Name(Timer 1),Hw(Timer),Use(Timer Port))",
    };
    shape.linkPort = 2;
    shape.timerPort = 13;
    return shape;
}

// Four ports counted (1+1+1+1) with four descriptions. The link is on port 1 and the timer on port
// 3.
CControllerShape SmallController()
{
    CControllerShape shape;
    shape.portList = "Map(1),CfSerial(1),Serial(1),Timer(1)";
    shape.descriptions = {
        "Port(0,Name(Map),Hw(Map),Use(System Port))",
        "Port(1,Name(Link),Hw(Serial,RS232),Use(Link Port))",
        "Port(2,Name(Serial 1),Hw(Serial,RS232),Use(Data Port))",
        "Port(3,Name(Timer 1),Hw(Timer),Use(Timer Port))",
    };
    shape.linkPort = 1;
    shape.timerPort = 3;
    return shape;
}

CFakeTavro::CFakeTavro(CControllerShape shape, const std::string& name)
    : CFakeBroker(name), m_oShape(std::move(shape))
{
    // Every transmit seen by the fake broker is answered from here.
    SetOnTransmit([this](CFakeBroker&, const CTelegram& tx) { OnTransmit(tx); });
}

CFakeTavro::~CFakeTavro()
{
    // The tick thread injects telegrams, so it is stopped and joined before the reader is stopped.
    StopTicks();
    StopReader();
}

void CFakeTavro::SetLinesBeforePrompt(std::vector<std::string> lines)
{
    std::lock_guard lock(m_oLock);
    m_aLinesBeforePrompt = std::move(lines);
}

void CFakeTavro::SetVersion(const std::string& version, int wrong)
{
    std::lock_guard lock(m_oLock);
    m_sVersion = version;
    m_nWrongVersions = wrong;
}

void CFakeTavro::SetBeforePortList(std::vector<CReply> replies)
{
    std::lock_guard lock(m_oLock);
    m_aBeforePortList = std::move(replies);
}

void CFakeTavro::SetScript(int requestType, Script script)
{
    std::lock_guard lock(m_oLock);
    // An empty script removes the entry, so DefaultReply answers that type again.
    if (script)
        m_oScripts[requestType] = std::move(script);
    else
        m_oScripts.erase(requestType);
}

void CFakeTavro::SetConfigError(int port, bool error)
{
    std::lock_guard lock(m_oLock);
    m_oConfigErrors[port] = error;
}

CFakeTavro::EErrorCode CFakeTavro::eReset(uint32_t flags)
{
    // The base reset runs first. The lines are then copied under the lock and injected outside it,
    // each with a delay of 5, and the prompt "?" comes after them.
    CFakeBroker::eReset(flags);
    std::vector<std::string> lines;
    {
        std::lock_guard lock(m_oLock);
        m_aBreakTimes.push_back(CSorbane::GetPCMilliSecs());
        lines = m_aLinesBeforePrompt;
    }
    for (const std::string& line : lines)
        Inject(CTelegram(eAscii, line + "\r\n"), 5);
    if (m_bPrompt)
        Inject(CTelegram(eAscii, "?\r\n"), 5);
    return 0;
}

void CFakeTavro::Send(const CReply& reply)
{
    Inject(LinkPacket(reply.kind, reply.type, reply.port, reply.status, reply.data, reply.time),
           reply.delayMs);
}

void CFakeTavro::SendData(int port, const std::string& data, int type, uint32_t delayMs)
{
    Send({CPacketHeader::kRxData, type, port, 1, data, delayMs, 0});
}

void CFakeTavro::OnTransmit(const CTelegram& tx)
{
    if (tx.m_eType == eAscii)
    {
        // Only Ascii lines starting with the version request are answered. Any other Ascii line
        // gets nothing.
        if (tx.m_sData.rfind("V1.01.17a.00", 0) != 0 || !m_bAnswerVersion)
            return;
        std::string answer;
        {
            std::lock_guard lock(m_oLock);
            m_aVersionTimes.push_back(CSorbane::GetPCMilliSecs());
            answer = m_nWrongVersions > 0 ? "X" + m_sVersion.substr(1) : m_sVersion;
            if (m_nWrongVersions > 0)
                --m_nWrongVersions;
        }
        Inject(CTelegram(eAscii, answer + "\r\n"));
        return;
    }
    // Telegrams that are not byte-stuffed, and byte-stuffed ones shorter than a header, are not
    // recorded.
    if (tx.m_eType != eByteStuffed || tx.m_sData.size() < 8)
        return;
    const auto* b = reinterpret_cast<const uint8_t*>(tx.m_sData.data());
    CSent sent;
    sent.kind = b[0] >> 5;
    sent.status = b[0] & 0x1F;
    sent.type = b[1];
    // The top bit of byte 2 is read as a flag of its own, and the port comes from the low five
    // bits only.
    sent.high = (b[2] & 0x80) != 0;
    sent.port = b[2] & 0x1F;
    sent.sequence = b[3];
    sent.header = tx.m_sData.substr(0, 8);
    sent.data = tx.m_sData.substr(8);
    sent.pcTime = CSorbane::GetPCMilliSecs();
    Script script;
    {
        std::lock_guard lock(m_oLock);
        m_aSent.push_back(sent);
        // Only the lookup is done under the lock. The script is called after the lock is released,
        // so a script may call the setters, which take that lock.
        if (auto it = m_oScripts.find(sent.type); it != m_oScripts.end())
            script = it->second;
    }
    // Packets this controller addresses to the link come back as echoes: never answered.
    const std::vector<CReply> replies = script ? script(sent) : DefaultReply(sent);
    for (const CReply& reply : replies)
        Send(reply);
}

std::vector<CReply> CFakeTavro::DefaultReply(const CSent& sent) const
{
    const int link = m_oShape.linkPort;
    // The delay set by the test is applied to the answers for ping, status and metrics.
    const uint32_t late = m_nRequestDelayMs.load();
    std::lock_guard lock(m_oLock);
    const auto configError = [&](int port)
    {
        auto it = m_oConfigErrors.find(port);
        return it != m_oConfigErrors.end() && it->second;
    };
    switch (sent.type)
    {
    case eGetSysConfig:
    {
        // Replies set to come before the port list go first. If the port list is turned off, they
        // are the only answer.
        std::vector<CReply> replies = m_aBeforePortList;
        if (!m_bSendPortList)
            return replies;
        replies.push_back(
            {CPacketHeader::kConfigData, ePortList, 0, m_nPortListStatus.load(), m_oShape.portList});
        for (size_t i = 0; i < m_oShape.descriptions.size(); ++i)
        {
            // Only the last description gets status 1, and only while m_bEndDescriptions is set.
            // For SmallController the statuses are 2, 2, 2, 1; without the flag all four are 2, so
            // the list never ends.
            const bool last = i + 1 == m_oShape.descriptions.size() && m_bEndDescriptions;
            replies.push_back(
                {CPacketHeader::kConfigData, eSysConfig, 0, last ? 1 : 2, m_oShape.descriptions[i]});
        }
        return replies;
    }
    case eDevConfig:
    case eTxConfig:
    case eRxConfig:
        // Each configuration write is answered with ConfigErr if SetConfigError marked its port,
        // and with ConfigOk otherwise.
        return {
            {CPacketHeader::kConfigData, configError(sent.port) ? eConfigErr : eConfigOk, sent.port, 1, ""}};
    case eGetDevConfig:
        return {{CPacketHeader::kConfigData, eDevConfig, sent.port, 1, "Config(9600,8,N,1,0)"}};
    case eGetTxConfig:
        return {{CPacketHeader::kConfigData, eTxConfig, sent.port, 1, "Transmit(Ascii)"}};
    case eGetRxConfig:
        return {{CPacketHeader::kConfigData, eRxConfig, sent.port, 1, "Receive(Ascii)"}};
    case ePing:
        return {{CPacketHeader::kConfigData, ePingOk, link, 1, "Pong", late}};
    case 46:
        // The status answer comes in three packets with statuses 2, 2, 1, whose data join into "Up
        // and running".
        return {{CPacketHeader::kStatus, eTavroStatus, link, 2, "Up ", late},
                {CPacketHeader::kStatus, eTavroStatus, link, 2, "and ", late},
                {CPacketHeader::kStatus, eTavroStatus, link, 1, "running", late}};
    case ::eGetMetrics:
        return {{CPacketHeader::kMetrics, eLinkPortMetrics, link, 1, "Rx=10", late}};
    case eClrMetrics:
        return {{CPacketHeader::kMetrics, eLinkPortMetrics, link, 1, "Cleared", late}};
    default:
        break;
    }
    // Only the last packet of a transmit (status 1) is acknowledged, and only on a port other than
    // the link. eTxBreak is acknowledged with BreakOk and anything else with TxOk. Earlier parts
    // and link-port packets get no answer.
    if (sent.kind == CPacketHeader::kTxData && sent.status == 1 && sent.port != link)
        return {{CPacketHeader::kConfigData, sent.type == eTxBreak ? eBreakOk : eTxOk, sent.port, 1, ""}};
    return {};
}

void CFakeTavro::StartTicks(uint32_t intervalMs)
{
    // Any running ticker is stopped first, which sets the stop event. The event must be reset
    // before the new thread starts, or its first wait would end at once.
    StopTicks();
    m_hTickStop->Reset();
    m_oTicker.Start("FakeTavroTick", [this, intervalMs] { TickBody(intervalMs); });
}

void CFakeTavro::StopTicks()
{
    m_hTickStop->Set();
    m_oTicker.Join();
}

void CFakeTavro::TickBody(uint32_t intervalMs)
{
    // The wait on the stop event serves as the sleep. The loop ends as soon as the event is set.
    while (Platform::WaitForSingleObject(m_hTickStop, intervalMs) == Platform::WAIT_TIMEOUT)
    {
        // The edge is injected before its sync packet, so it comes ahead of the tick it times.
        CTelegram edge(eTrigger, "CTS TRIGGER");
        edge.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 10.0);
        Inject(edge);
        // The tick time grows by intervalMs * 1000 on each tick, so an interval of 600 adds
        // 600000.
        m_nTickTime += intervalMs * 1000;
        Inject(LinkPacket(CPacketHeader::kCtsTimed, eSync, m_oShape.timerPort, 1, "", m_nTickTime));
    }
}

std::vector<CSent> CFakeTavro::Sent() const
{
    std::lock_guard lock(m_oLock);
    return m_aSent;
}

std::vector<CSent> CFakeTavro::SentOfType(int type) const
{
    std::vector<CSent> result;
    // The filtering runs over the copy that Sent returns, so the lock is not held while it runs.
    for (const CSent& sent : Sent())
        if (sent.type == type)
            result.push_back(sent);
    return result;
}

bool CFakeTavro::WaitForSent(const std::function<bool(const CSent&)>& test, uint32_t timeoutMs) const
{
    return TestSupport::WaitUntil(
        [&]
        {
            // Each poll takes a fresh copy, so packets recorded during the wait are seen.
            for (const CSent& sent : Sent())
                if (test(sent))
                    return true;
            return false;
        },
        static_cast<int>(timeoutMs));
}

std::vector<std::string> CFakeTavro::AsciiSent() const
{
    std::vector<std::string> result;
    // This reads the broker's transmitted telegrams, because m_aSent records only byte-stuffed
    // packets.
    for (const CTelegram& tx : Transmitted())
        if (tx.m_eType == eAscii)
            result.push_back(tx.m_sData);
    return result;
}

std::vector<double> CFakeTavro::BreakTimes() const
{
    std::lock_guard lock(m_oLock);
    return m_aBreakTimes;
}

std::vector<double> CFakeTavro::VersionRequestTimes() const
{
    std::lock_guard lock(m_oLock);
    return m_aVersionTimes;
}

} // namespace QuorlanTest

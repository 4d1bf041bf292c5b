// The client's packet pump, its failure detection, the controller requests and the reset.
#include <Quorlan/CTavroClient.h>

#include <Quorlan/CLinkPortDev.h>
#include <Quorlan/CPacket.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CTavroConfig.h>
#include <Quorlan/CTavroTimeResolver.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/CVantrel.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
// The status request's type: it has no name among the telegram types.
constexpr int kGetTavroStatus = 46;
// How long the pump gets to let go of the link before a reset's handshake, and to end.
constexpr uint32_t kLinkReleaseWaitMs = 5000;
constexpr uint32_t kPumpEndWarningMs = 10000;
// Packets the pump takes from one port before it looks at the others again.
constexpr int kPumpBatch = 64;

// A request to the controller itself: a header of that kind, type and port behind an envelope.
std::unique_ptr<CPacket> MakeRequest(int kind, int type, int port)
{
    auto packet = std::make_unique<CPacket>(kind, type, false);
    packet->GetHeader()->SetPort(port);
    packet->GetHeader()->ToNetworkOrder();
    packet->PushHeader();
    return packet;
}

// The payload text of a parked reply (up to its first NUL).
std::string ReplyText(CPacket& packet)
{
    if (packet.GetHeader()->HasMoreHeaders())
        packet.PopHeader();
    return packet.GetDataString();
}
} // namespace

CTavroClient::~CTavroClient()
{
    StopPump();
}

void CTavroClient::StartPump(CTavroConfig* config)
{
    if (m_oPump.IsStarted())
        return;
    m_hStopEvent = Platform::CreateEvent(false, false);
    m_hWakeEvent = Platform::CreateEvent(false, false);
    m_hLinkReleased = Platform::CreateEvent(true, false);
    const int portCount = config != nullptr && config->m_pCounts ? config->m_pCounts->m_nTotal : 0;
    m_oPump.Start("TavroPump", [this, portCount] { MainThread(portCount); });
}

void CTavroClient::StopPump()
{
    if (!m_oPump.IsStarted())
        return;
    m_hStopEvent->Set();
    // The pump never waits on anything but its list; a late end is only reported.
    if (!m_oPump.Join(kPumpEndWarningMs))
    {
        m_oErrorLog.Log(kFail, "StopPump", "The packet pump of TAVRO %s has not ended after %u ms",
                        m_sName.c_str(), kPumpEndWarningMs);
        m_oPump.Join();
    }
}

void CTavroClient::ReportFailure(EFailureRule rule)
{
    // The error log formats its numbers in the "C" locale, so listeners always read a point.
    const double last = m_dLastComms.load();
    const double now = CSorbane::GetPCMilliSecs();
    if (rule == EFailureRule::eSilentLink)
        m_oErrorLog.Log(kFail, "MainThread",
                        "Timeout: Setting TAVRO reset event. Last Comms @ %.3f. Time now %.3f", last, now);
    else
        m_oErrorLog.Log(kFail, "MainThread", "Setting TAVRO reset event. Last Comms @ %.3f. Time now %.3f",
                        last, now);
    m_pLinkLost->store(true);
    m_hFailureEvent->Set();
}

void CTavroClient::MainThread(int portCount)
{
    // The wait lists: every port's handle, then the stop event and the wake-up; while a reset's
    // handshake has the link, only the last two (the ports' packets would go to the link).
    std::vector<Platform::HEvent> all;
    std::vector<int> ports;
    for (int port = 0; port < portCount; ++port)
    {
        auto* entry = dynamic_cast<CClientPort*>(GetPort(port));
        if (entry == nullptr)
            continue;
        if (Platform::HEvent handle = entry->GetWaitHandle())
        {
            all.push_back(handle);
            ports.push_back(port);
        }
    }
    const size_t portHandles = all.size();
    all.push_back(m_hStopEvent);
    all.push_back(m_hWakeEvent);
    const std::vector<Platform::HEvent> held{m_hStopEvent, m_hWakeEvent};
    bool failedWaitLogged = false;
    // The last link data time whose silence the late-transmit rule has reported.
    double lateReportedFor = 0.0;

    for (;;)
    {
        const bool linkHeld = m_bLinkHeld.load();
        if (linkHeld)
        {
            // The handshake flushes the link's queue; what the pump had taken from it goes too.
            if (auto* link = dynamic_cast<CLinkPortDev*>(FindLinkDevice(portCount)))
                link->DropTaken();
            m_hLinkReleased->Set();
        }
        const std::vector<Platform::HEvent>& list = linkHeld ? held : all;
        const uint32_t r = Platform::WaitForMultipleObjects(list, kPumpWaitMs);
        if (r == Platform::WAIT_TIMEOUT)
        {
            if (!m_bResetting.load())
                ReportFailure(EFailureRule::eSilentLink);
            continue;
        }
        if (r >= list.size())
        {
            // Not expected with events alone; never spin on it.
            if (!failedWaitLogged)
                m_oErrorLog.Log(kFail, "MainThread", "Wait failed (0x%x)", r);
            failedWaitLogged = true;
            if (Platform::WaitForSingleObject(m_hStopEvent, 100) == Platform::WAIT_OBJECT_0)
                break;
            continue;
        }
        const size_t index = r - Platform::WAIT_OBJECT_0;
        const size_t stopIndex = linkHeld ? 0 : portHandles;
        if (index == stopIndex)
            break;
        if (index > stopIndex)
            continue; // woken: look at the link flag again
        const int port = ports[index];
        CTavroPort* entry = GetPort(port);
        // What the port has queued is taken in one go (up to a bound, so the other ports wait
        // little): a wait of the whole list for every packet cost more than the routing. What
        // the run delivers reaches each port's reader together.
        const CVantrelTavro::CDeliveryRun run;
        for (int taken = 0; taken < kPumpBatch && !m_bLinkHeld.load(); ++taken)
        {
            if (IsLinkPort(port))
            {
                m_dLastComms = CSorbane::GetPCMilliSecs();
                m_pLinkLost->store(false);
            }
            std::unique_ptr<CPacket> packet = entry != nullptr ? entry->GetPacket() : nullptr;
            if (!packet)
                break;
            if (!IsLinkPort(port))
            {
                // A reset re-sends the configurations after a handshake that may have taken
                // longer than the rule's time: they are no sign of a lost controller. One
                // silence of the link is reported once, however many packets wait behind it.
                const double last = m_dLastComms.load();
                if (!m_bResetting.load() && last != 0.0 && last != lateReportedFor &&
                    CSorbane::GetPCMilliSecs() - last > kTransmitSilenceMs)
                {
                    lateReportedFor = last;
                    ReportFailure(EFailureRule::eLateTransmit);
                }
            }
            // A ConfigErr goes to the port it names like any reply, so the request fails at once.
            RoutePacket(std::move(packet), port);
        }
    }
}

bool CTavroClient::HoldLink(bool hold)
{
    if (!hold)
    {
        m_bLinkHeld = false;
        if (m_hWakeEvent)
            m_hWakeEvent->Set();
        return true;
    }
    if (!m_oPump.IsStarted())
    {
        m_bLinkHeld = true;
        return true;
    }
    m_hLinkReleased->Reset();
    m_bLinkHeld = true;
    m_hWakeEvent->Set();
    if (Platform::WaitForSingleObject(m_hLinkReleased, kLinkReleaseWaitMs) != Platform::WAIT_OBJECT_0)
        return false;
    // What the pump routed to the controller before it let go goes out before the handshake's break.
    auto* link = dynamic_cast<CLinkPortDev*>(FindLinkDevice(GetPortCount()));
    if (link == nullptr || link->WaitUntilSent(kLinkReleaseWaitMs))
        return true;
    // The link sends about 33 packets a second. What it has not sent by now would go into the
    // handshake's Ascii link, which refuses it without a word: it goes now, counted. The
    // telegram in hand still goes out before the break.
    const size_t dropped = link->DropUnsent();
    m_oErrorLog.Log(kFail, "Reset",
                    "%zu packets for TAVRO %s not sent within %u ms, dropped before the reset", dropped,
                    m_sName.c_str(), kLinkReleaseWaitMs);
    if (!link->WaitUntilSent(kLinkReleaseWaitMs))
        m_oErrorLog.Log(kFail, "Reset", "The link of TAVRO %s has not finished sending a packet after %u ms",
                        m_sName.c_str(), 2 * kLinkReleaseWaitMs);
    return true;
}

void CTavroClient::ResetLink(CVantrel* link)
{
    if (link != nullptr)
        link->eReset(1);
}

bool CTavroClient::Reset(CTavroConfig* config)
{
    if (config == nullptr)
        return false;
    m_bResetting = true;
    bool result = false;
    // The handshake reads the link's queue in text mode: the pump lets go of it first.
    if (!HoldLink(true))
        m_oErrorLog.Log(kFail, "Reset", "The packet pump of TAVRO %s did not let go of the link",
                        m_sName.c_str());
    const bool answered = Handshake(config->m_pLink);
    HoldLink(false);
    if (answered)
    {
        config->m_pLink->EnableUnsolicitedTelegrams();
        result = ReapplyDeviceConfiguration(config);
        if (m_pResolver != nullptr)
            m_pResolver->ResetSync(config->m_sName);
        EnableTimerPort(config);
    }
    m_dLastComms = 0.0;
    m_bResetting = false;
    return result;
}

bool CTavroClient::ReapplyDeviceConfiguration(CTavroConfig* config)
{
    const int portCount = config->m_pCounts ? config->m_pCounts->m_nTotal : 0;
    for (int port = 0; port < portCount; ++port)
    {
        if (IsLinkPort(port))
            continue;
        auto* device = dynamic_cast<CVirtualDev*>(GetPortDevice(port));
        if (device == nullptr || device->IsDeviceConfigUnknown())
            continue;
        device->SendDeviceConfiguration();
        if (device->GetPortKind() == eSerialDevice && device->SendDataConfiguration() != 0)
            return false;
    }
    return true;
}

CDeviceDriver* CTavroClient::FindLinkDevice(int portCount) const
{
    for (int port = 0; port < portCount && port < GetPortCount(); ++port)
        if (IsLinkPort(port))
            return GetPortDevice(port);
    return nullptr;
}

CTavroClient::EErrorCode CTavroClient::Ping(std::string& text, int portCount)
{
    text.clear();
    auto* link = dynamic_cast<CLinkPortDev*>(FindLinkDevice(portCount));
    if (link == nullptr)
        return kNoDevice;
    link->PurgePingReply();
    link->PutPacket(MakeRequest(CPacketHeader::kNull, ePing, 0));
    if (Platform::WaitForSingleObject(link->GetPingEvent(), kReplyWaitMs) != Platform::WAIT_OBJECT_0)
        return kRxTimeout;
    std::unique_ptr<CPacket> reply = link->GetPingReply();
    if (!reply)
        return kRxTimeout;
    text = ReplyText(*reply);
    return 0;
}

CTavroClient::EErrorCode CTavroClient::Request(std::unique_ptr<CPacket> request, std::string& text,
                                               CLinkPortDev& device, bool status)
{
    const Platform::HEvent arrived = status ? device.GetStatusEvent() : device.GetMetricsEvent();
    if (status)
        device.PurgeStatusReply();
    else
        device.PurgeMetricsReply();
    device.PutPacket(std::move(request));
    for (int packets = 0; packets < kMaxReplyPackets;)
    {
        if (Platform::WaitForSingleObject(arrived, kReplyWaitMs) != Platform::WAIT_OBJECT_0)
            return kRxTimeout;
        std::unique_ptr<CPacket> reply = status ? device.GetStatusReply() : device.GetMetricsReply();
        if (!reply)
            continue;
        ++packets;
        const bool last = reply->GetHeader()->GetStatus() == CPacketHeader::kStatusOk;
        text += ReplyText(*reply);
        if (last)
            return 0;
    }
    m_oErrorLog.Log(kFail, status ? "GetStatus" : "GetMetrics", "TAVRO %s sent more than %d reply packets",
                    m_sName.c_str(), kMaxReplyPackets);
    return kRxTimeout;
}

CTavroClient::EErrorCode CTavroClient::GetStatus(std::string& text, int portCount)
{
    text.clear();
    auto* link = dynamic_cast<CLinkPortDev*>(FindLinkDevice(portCount));
    if (link == nullptr)
        return kNoDevice;
    return Request(MakeRequest(CPacketHeader::kStatus, kGetTavroStatus, link->GetPortNumber()), text, *link,
                   true);
}

CTavroClient::EErrorCode CTavroClient::GetMetrics(std::string& text, int portCount)
{
    const int type = text == "Clear" ? eClrMetrics : eGetMetrics;
    text.clear();
    auto* link = dynamic_cast<CLinkPortDev*>(FindLinkDevice(portCount));
    if (link == nullptr)
        return kNoDevice;
    return Request(MakeRequest(CPacketHeader::kMetrics, type, link->GetPortNumber()), text, *link, false);
}

std::string ErrorCodeText(CTelegram::EErrorCode code)
{
    struct CText
    {
        CTelegram::EErrorCode bit;
        const char* text;
    };
    static const CText texts[] = {
        {0x1, "Illegal Telegram Type"},
        {0x2, "No Tx Ack"},
        {0x4, "Tx No Data"},
        {0x8, "Tx Config Error"},
        {0x10, "Tx Break Timeout"},
        {0x20, "Syntax error in Tx telegram"},
        {0x100, "Illegal Rx Telegram Format"},
        {0x200, "Rx Timeout"},
        {0x400, "Rx Telegram format error"},
        {0x800, "Rx inter-byte timeout error"},
        {0x1000, "Incomplete Rx telegram"},
        {0x2000, "Rx packet overflow error"},
        {0x4000, "Rx telegram ignored"},
        {0x10000, "Telegram broker has no I/O port"},
        {0x20000, "Illegal device configuration"},
        {0x40000, "TAVRO error prevented break transmission"},
        {0x80000, "Power tripped"},
        {0x100000, "Device cannot send a break"},
        {0x200000, "Illegal device config request"},
        {0x400000, "TAVRO internal error during dev config"},
        {0x1000000, "No telegram broker"},
        {0x2000000, "No device"},
        {0x4000000, "System protocol error"},
        {0x8000000, "Named Tavro not known"},
    };
    std::string result;
    for (int shift = 0; shift < 32; shift += 8)
    {
        // Each byte as a whole value: several bits, or a bit without a text, give nothing.
        const CTelegram::EErrorCode byte = code & (CTelegram::EErrorCode{0xFF} << shift);
        for (const CText& entry : texts)
        {
            if (byte != 0 && entry.bit == byte)
            {
                if (!result.empty())
                    result += " + ";
                result += entry.text;
            }
        }
    }
    return result;
}

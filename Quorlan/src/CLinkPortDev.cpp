/*
 * Joins the pump to a controller's link broker in both directions. Outgoing packets go into a
 * bounded queue, and a sender thread turns each one into a byte-stuffed telegram. Replies of the
 * ping, metrics and status types are instead parked in bounded slots of their own until a
 * collector takes them. Incoming telegrams are taken from the broker in batches by GetPacket,
 * which a relay thread wakes by copying the broker's unsolicited event into the packet-available
 * event. Trigger telegrams only record the CTS time that stamps later CTS-timed packets. The
 * destructor stops the relay first, then the sender.
 */
#include <Quorlan/CLinkPortDev.h>

#include <Quorlan/CPacket.h>
#include <Vantrel/CTelegram.h>
#include <Vantrel/CVantrel.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace
{
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

} // namespace

CLinkPortDev::CLinkPortDev(const char* name, int kind, int hardware, int use, int portNumber, CVantrel* link,
                           const CServerVersionData*)
    : CDeviceDriver(name, kind, hardware, use, portNumber), m_pLink(link),
      m_hPacketAvailable(Platform::CreateEvent(true, false)), m_hStop(Platform::CreateEvent(true, false))
{
    m_oPing.m_hArrived = Platform::CreateEvent(true, false);
    m_oMetrics.m_hArrived = Platform::CreateEvent(true, false);
    m_oStatus.m_hArrived = Platform::CreateEvent(true, false);
    m_oErrorLog.SetModuleName("Quorlan");
    m_oErrorLog.SetClassName("CLinkPortDev");
    // With no link, or no unsolicited event, no relay runs, so arrivals never set
    // m_hPacketAvailable.
    m_hLinkEvent = m_pLink != nullptr ? m_pLink->GetUnsolicitedEventHandle() : nullptr;
    if (m_hLinkEvent)
        m_oRelay.Start("LinkRelay", [this] { RelayBody(); });
    // The link broker pauses before each telegram it sends; on a thread of its own that pause
    // never holds the pump, and with it every port's received data.
    if (m_pLink != nullptr)
        m_oSender.Start("LinkSender", [this] { SenderBody(); });
}

CLinkPortDev::~CLinkPortDev()
{
    // The relay's wait returns at index 0 once this is set; the stop flag is raised under the send
    // lock so the sender cannot miss it between its predicate check and its wait.
    m_hStop->Set();
    m_oRelay.Join();
    size_t unsent = 0;
    {
        std::lock_guard lock(m_oSendLock);
        m_bStopSending = true;
        unsent = m_aToSend.size();
    }
    m_oSendChanged.notify_all();
    m_oSender.Join();
    // Packets still queued are destroyed with the deque; only their count is logged.
    if (unsent > 0)
        m_oErrorLog.Log(kFail, "~CLinkPortDev", "%zu packets for the controller not sent", unsent);
}

void CLinkPortDev::SenderBody()
{
    std::unique_lock lock(m_oSendLock);
    for (;;)
    {
        // Stop wins over a non-empty queue: packets queued at shutdown are not sent.
        m_oSendChanged.wait(lock, [this] { return m_bStopSending || !m_aToSend.empty(); });
        if (m_bStopSending)
            return;
        std::unique_ptr<CPacket> packet = std::move(m_aToSend.front());
        m_aToSend.pop_front();
        // m_bSending stays true while the lock is released for the send, so WaitUntilSent cannot
        // report done for a packet that has left the queue but not yet reached the link.
        m_bSending = true;
        lock.unlock();
        Send(*packet);
        packet.reset();
        lock.lock();
        m_bSending = false;
        // Waiters are woken only when the queue runs dry, the state WaitUntilSent waits for.
        if (m_aToSend.empty())
            m_oSendChanged.notify_all();
    }
}

void CLinkPortDev::Send(const CPacket& packet)
{
    CTelegram tx(eByteStuffed, reinterpret_cast<const char*>(packet.GetData()), packet.GetDataLength());
    CTelegram reply;
    // Neither the result nor the reply is looked at.
    m_pLink->eTelegramSend(tx, 0, reply, 1, false);
}

bool CLinkPortDev::WaitUntilSent(uint32_t timeoutMs)
{
    std::unique_lock lock(m_oSendLock);
    // False on time-out; packets queued during the wait push completion further out.
    return m_oSendChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_aToSend.empty() && !m_bSending; });
}

void CLinkPortDev::RelayBody()
{
    const std::array<Platform::HEvent, 2> events{m_hStop, m_hLinkEvent};
    for (;;)
    {
        // Index 0 is the stop event, index 1 the link's; any other result ends the relay only if
        // stop is set, otherwise it waits again.
        const uint32_t r = Platform::WaitForMultipleObjects(events, Platform::INFINITE_WAIT);
        if (r == Platform::WAIT_OBJECT_0)
            return;
        if (r == Platform::WAIT_OBJECT_0 + 1)
            m_hPacketAvailable->Set();
        else if (m_hStop->IsSet())
            return;
    }
}

double CLinkPortDev::GetLastCtsTime() const
{
    std::lock_guard lock(m_oCtsLock);
    return m_dLastCtsTime;
}

std::unique_ptr<CPacket> CLinkPortDev::GetPacket()
{
    if (m_pLink == nullptr)
    {
        m_hPacketAvailable->Reset();
        return nullptr;
    }
    // One packet is handed out per call until the batch is used up; only then is the broker asked
    // again.
    if (m_nTakenNext == m_aTaken.size())
    {
        m_aTaken.clear();
        m_nTakenNext = 0;
        if (m_pLink->TakeUnsolicitedTelegrams(m_aTaken) == 0)
        {
            // Clear first, then look again: a telegram queued after the first look either shows
            // now or its announcement sets the event again after this clear.
            m_hPacketAvailable->Reset();
            if (m_pLink->TakeUnsolicitedTelegrams(m_aTaken) == 0)
                return nullptr;
            m_hPacketAvailable->Set();
        }
    }
    // A null result here (a trigger or a dropped telegram) can come while the batch still holds
    // telegrams; the event stays set, so later calls go on with them.
    return MakePacket(m_aTaken[m_nTakenNext++]);
}

void CLinkPortDev::DropTaken()
{
    m_aTaken.clear();
    m_nTakenNext = 0;
}

std::unique_ptr<CPacket> CLinkPortDev::MakePacket(const CTelegram& telegram)
{
    const double appTime = telegram.m_oTimeTag.oGetApplicationTimeStamp().m_dTime;
    if (telegram.m_eType == eTrigger)
    {
        std::lock_guard lock(m_oCtsLock);
        // A trigger within kCtsDebounceMs of the last recorded one is ignored, so a bouncing edge
        // keeps its first time.
        if (appTime - m_dLastCtsTime > kCtsDebounceMs)
            m_dLastCtsTime = appTime;
        return nullptr;
    }
    const int length = static_cast<int>(telegram.m_sData.size());
    // Only error-free byte-stuffed telegrams from one header long up to the receive capacity
    // become packets.
    if (telegram.m_eType != eByteStuffed || telegram.m_eError != 0 || length < CPacketHeader::kSize ||
        length > CPacket::kReceiveCapacity)
    {
        m_oErrorLog.Log(kFail, "poGetPacket", "Link telegram dropped: type %d, %d bytes, error 0x%x",
                        static_cast<int>(telegram.m_eType), length, telegram.m_eError);
        return nullptr;
    }
    auto packet = CPacket::FromLinkBytes(telegram.m_sData);
    if (!packet)
        return nullptr;
    // The link header comes off so that the inner header's kind can be read and its status set,
    // and goes back on once the time is stamped.
    packet->PopHeader();
    double time = appTime;
    if (packet->GetHeader()->GetKind() == CPacketHeader::kCtsTimed)
    {
        const double cts = GetLastCtsTime();
        const double d = appTime - cts;
        // The CTS time is used only when the edge came no later than the arrival and less than
        // kCtsWindowMs before it.
        if (d >= 0.0 && d < kCtsWindowMs)
            time = cts;
        else
        {
            // A CTS time of 0.0 is not logged.
            if (cts != 0.0)
                m_oErrorLog.Log(kFail, "poGetPacket",
                                "Set Tel Rx Time fail: Cts to old. AppTime=%.3f, CtsTime=%.3f, Diff=%.3f\n",
                                appTime, cts, d);
            time = appTime - kNoCtsOffsetMs;
            packet->GetHeader()->SetStatus(CPacketHeader::kStatusNoCts);
        }
    }
    packet->SetTime(time);
    packet->PushHeader();
    return packet;
}

void CLinkPortDev::Park(CSlot& slot, std::unique_ptr<CPacket> packet)
{
    std::unique_ptr<CPacket> dropped;
    uint64_t droppedCount = 0;
    {
        std::lock_guard lock(m_oSlotLock);
        // At most kMaxParked packets stay: the oldest makes room, so collectors see the most
        // recent replies.
        if (slot.m_aPackets.size() >= kMaxParked)
        {
            dropped = std::move(slot.m_aPackets.front());
            slot.m_aPackets.pop_front();
            droppedCount = ++slot.m_nDropped;
        }
        slot.m_aPackets.push_back(std::move(packet));
        // Set under the lock, so a concurrent Take that empties the slot cannot reset the event
        // after a new packet has arrived.
        slot.m_hArrived->Set();
    }
    // The first and then every hundredth, so a controller that floods replies cannot flood the log.
    if (droppedCount % 100 == 1)
        m_oErrorLog.Log(kFail, "PutPacket", "Reply of type %d dropped: %llu replies not collected in all",
                        dropped->GetHeader()->GetType(), static_cast<unsigned long long>(droppedCount));
}

std::unique_ptr<CPacket> CLinkPortDev::Take(CSlot& slot)
{
    std::lock_guard lock(m_oSlotLock);
    std::unique_ptr<CPacket> packet;
    if (!slot.m_aPackets.empty())
    {
        packet = std::move(slot.m_aPackets.front());
        slot.m_aPackets.pop_front();
    }
    // The event is reset only once the slot is empty, so it stays set while packets remain; an
    // empty slot gives null.
    if (slot.m_aPackets.empty())
        slot.m_hArrived->Reset();
    return packet;
}

void CLinkPortDev::Purge(CSlot& slot)
{
    // Declared before the lock, so the old packets are destroyed after it is released.
    std::deque<std::unique_ptr<CPacket>> old;
    std::lock_guard lock(m_oSlotLock);
    old.swap(slot.m_aPackets);
    slot.m_hArrived->Reset();
}

void CLinkPortDev::PutPacket(std::unique_ptr<CPacket> packet)
{
    if (!packet)
        return;
    const int type = packet->GetHeader()->GetType();
    // A ping reply for another port falls through to the link like any other packet; reply types
    // are parked even without a link.
    if (type == ePingOk && packet->GetInnerPort() == m_nPortNumber)
        return Park(m_oPing, std::move(packet));
    if (type == eLinkPortMetrics)
        return Park(m_oMetrics, std::move(packet));
    if (type == eTavroStatus)
        return Park(m_oStatus, std::move(packet));
    if (m_pLink == nullptr)
        return;
    if (!m_oSender.IsStarted())
        return Send(*packet); // no thread could be had: sent on the caller's, as before
    uint64_t refused = 0;
    {
        std::lock_guard lock(m_oSendLock);
        // Beyond kMaxToSend the packet is refused rather than queued.
        if (m_aToSend.size() < kMaxToSend)
            m_aToSend.push_back(std::move(packet));
        else
            refused = ++m_nRefused;
    }
    if (refused == 0)
    {
        m_oSendChanged.notify_all();
        return;
    }
    // Not sent, so the sender's transmit gets no acknowledgement and fails with No Tx Ack, as
    // when the link refused it. The first and then every hundredth, so a stalled link cannot
    // flood the log.
    if (refused % 100 == 1)
        m_oErrorLog.Log(kFail, "PutPacket",
                        "Packet of type %d for the controller dropped: %zu queued for the link, %llu "
                        "dropped in all",
                        packet->GetHeader()->GetType(), kMaxToSend, static_cast<unsigned long long>(refused));
}

size_t CLinkPortDev::DropUnsent()
{
    std::deque<std::unique_ptr<CPacket>> dropped;
    {
        std::lock_guard lock(m_oSendLock);
        // A packet already being sent is neither dropped nor counted.
        dropped.swap(m_aToSend);
    }
    m_oSendChanged.notify_all();
    return dropped.size();
}

std::unique_ptr<CPacket> CLinkPortDev::GetPingReply()
{
    return Take(m_oPing);
}
std::unique_ptr<CPacket> CLinkPortDev::GetMetricsReply()
{
    return Take(m_oMetrics);
}
std::unique_ptr<CPacket> CLinkPortDev::GetStatusReply()
{
    return Take(m_oStatus);
}
void CLinkPortDev::PurgePingReply()
{
    Purge(m_oPing);
}
void CLinkPortDev::PurgeMetricsReply()
{
    Purge(m_oMetrics);
}
void CLinkPortDev::PurgeStatusReply()
{
    Purge(m_oStatus);
}

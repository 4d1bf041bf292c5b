// The link port device: the gateway between the client's packet switch and the controller's
// serial link. Every link telegram becomes a packet for the pump; every packet routed to the link
// is a reply that a waiting request collects (PingOk, LinkPortMetrics, TAVRO Status) or goes to
// the controller as a byte-stuffed telegram. It keeps the time of the last CTS edge on the link
// and times pulse (kind 5) packets from it.
//
// The pump never waits here: packets for the controller are queued, up to a bound, for a sender
// thread of the device's own (the link broker pauses before every telegram it sends), and replies
// are parked in a slot's queue in the order they came (a reply of several packets is kept whole),
// the oldest freed when the queue is full, and a requester purges its slot before it sends, so a
// late reply cannot answer a new request.
#pragma once

#include <Quorlan/CTavroConfig.h>

#include <Brimlow/CErrorLog.h>
#include <Platform/Event.h>
#include <Platform/Thread.h>
#include <Vantrel/CTelegram.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CPacket;
class CServerVersionData;
class CTelegram;
class CVantrel;

class CLinkPortDev : public CDeviceDriver
{
public:
    // Edges closer than this to the last one are bounces; pulses further than the window from
    // the last edge get no CTS time.
    static constexpr double kCtsDebounceMs = 500.0;
    static constexpr double kCtsWindowMs = 750.0;
    static constexpr double kNoCtsOffsetMs = 500.0;

    // Starts the relay and sender threads. The version record is not used.
    CLinkPortDev(const char* name, int kind, int hardware, int use, int portNumber, CVantrel* link,
                 const CServerVersionData* version = nullptr);
    // Stops and joins both threads before anything they use goes (the sender after the telegram
    // in hand; packets still queued are not sent, and their count is logged); parked replies are
    // freed.
    ~CLinkPortDev() override;

    // The next packet read from the link, or null (queue empty, a CTS edge, or a telegram that is
    // no packet: dropped and logged).
    std::unique_ptr<CPacket> GetPacket() override;
    // Forgets the link telegrams taken from the link broker and not yet made into packets: called
    // when the pump lets go of the link, whose queue the handshake then flushes in the same way.
    void DropTaken();
    // Parks a PingOk for this port and every LinkPortMetrics or TAVRO Status reply; queues anything
    // else for the controller, sent in the order given (dropped, counted and logged when
    // kMaxToSend are queued already). Never waits.
    void PutPacket(std::unique_ptr<CPacket> packet) override;
    // Waits until every packet queued for the controller has been handed to the link broker;
    // false when some are still queued after timeoutMs.
    bool WaitUntilSent(uint32_t timeoutMs);
    // Forgets the packets queued for the controller and not yet handed to the link broker (the
    // one in hand still goes); returns how many. For a reset whose handshake is about to switch
    // the link to Ascii, which would refuse them.
    size_t DropUnsent();
    Platform::HEvent GetWaitHandle() override { return m_hPacketAvailable; }

    // Packets a slot keeps; beyond this the oldest goes.
    static constexpr size_t kMaxParked = 256;
    // Packets queued for the controller; a packet beyond this is dropped (counted and logged).
    // Each port has at most one telegram waiting for its acknowledgement (a few packets, a large
    // one some dozens), and the pump adds a PcTime answer per tick and the configurations of a
    // reset, so real traffic queues tens of packets. The link sends about 33 a second: 4096 is
    // two minutes of it, long after every transmit behind it has given up waiting, and about a
    // megabyte at most.
    static constexpr size_t kMaxToSend = 4096;

    // The oldest parked reply, taken by the requester (null when none is parked). Taking the last
    // one clears the slot's arrived event.
    std::unique_ptr<CPacket> GetPingReply();
    std::unique_ptr<CPacket> GetMetricsReply();
    std::unique_ptr<CPacket> GetStatusReply();
    // Frees everything a slot holds and clears its event: a requester calls it before it sends, so
    // a late reply to an earlier request cannot answer the new one.
    void PurgePingReply();
    void PurgeMetricsReply();
    void PurgeStatusReply();
    // Set while a reply is parked in the slot (manual reset).
    Platform::HEvent GetPingEvent() const { return m_oPing.m_hArrived; }
    Platform::HEvent GetMetricsEvent() const { return m_oMetrics.m_hArrived; }
    Platform::HEvent GetStatusEvent() const { return m_oStatus.m_hArrived; }
    Platform::HEvent GetRxEvent() const { return m_hPacketAvailable; }

    double GetLastCtsTime() const;

private:
    struct CSlot
    {
        std::deque<std::unique_ptr<CPacket>> m_aPackets;
        Platform::HEvent m_hArrived;
        // Replies dropped because nobody collected them, told in the error log.
        uint64_t m_nDropped = 0;
    };
    void Park(CSlot& slot, std::unique_ptr<CPacket> packet);
    std::unique_ptr<CPacket> Take(CSlot& slot);
    void Purge(CSlot& slot);
    void RelayBody();
    void SenderBody();
    void Send(const CPacket& packet);
    // One telegram of the link broker made into a packet, or null.
    std::unique_ptr<CPacket> MakePacket(const CTelegram& telegram);

    CVantrel* m_pLink;
    // Telegrams taken from the link broker in one call, handed out one packet at a time: a lock
    // of the link's queue per batch, not per packet. Pump thread only.
    std::vector<CTelegram> m_aTaken;
    size_t m_nTakenNext = 0;
    Platform::HEvent m_hPacketAvailable;
    Platform::HEvent m_hStop;
    Platform::HEvent m_hLinkEvent;
    // Guards the three slots.
    std::mutex m_oSlotLock;
    CSlot m_oPing;
    CSlot m_oMetrics;
    CSlot m_oStatus;
    // Written and read on the pump thread; the accessor locks for other readers.
    mutable std::mutex m_oCtsLock;
    double m_dLastCtsTime = 0.0;
    CErrorLog m_oErrorLog;
    Platform::CThread m_oRelay;
    // Packets for the controller and the sender thread's state, under the send lock.
    std::mutex m_oSendLock;
    std::condition_variable m_oSendChanged;
    std::deque<std::unique_ptr<CPacket>> m_aToSend;
    // Packets dropped because the queue was full, in the device's life.
    uint64_t m_nRefused = 0;
    bool m_bSending = false;
    bool m_bStopSending = false;
    Platform::CThread m_oSender;
};

// The broker base: every port driver derives from CVantrel. A broker sends telegrams to its
// device, receives telegrams from it and sorts them: a telegram that answers a pending
// send-and-wait goes to the waiting sender, any other is unsolicited and is queued for a reader
// (or dropped). Sent and received telegrams can also be copied to a log queue for a traffic view.
//
// Threads that meet here: senders (a script thread that waits for replies, a user-interface
// thread and link devices that send without waiting), the derived broker's reader thread
// (TelegramReceived, LogTelegram), the unsolicited reader and the log reader.
#pragma once

#include <Vantrel/CTelegram.h>
#include <Vantrel/CTelegramQueue.h>

#include <Platform/Event.h>
#include <Platform/Messages.h>
#include <Platform/Mutex.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CVantrel;

// A log reader's safe hold on a broker. The broker clears it at the very end of its destructor,
// after the last log telegram was taken (or its time ran out) and with no lock of its own held. A
// reader that holds m_oLock and still finds the broker may call the broker's non-virtual log
// operations until it lets go; so a view and its broker may go in either order.
class CBrokerLink
{
public:
    std::mutex m_oLock;
    CVantrel* m_pBroker = nullptr; // guarded by m_oLock
};

// A filter choice offered by the traffic view: a code and its name.
struct FilterTypes
{
    int m_nCode;
    const char* m_pszName;
};

class CVantrel
{
public:
    using EErrorCode = CTelegram::EErrorCode;

    // The filter types of the traffic view: 0 "RX Data", 1 "Timing Data", 2 "Everything".
    static const FilterTypes m_FilterTypes[3];

    // Telegrams waiting for the log reader are capped; beyond the cap new ones are counted and
    // dropped, so a broker logging with no reader cannot eat the memory.
    static constexpr size_t kLogQueueCap = 100000;
    // How long the destructor gives the log reader to take the last telegrams.
    static constexpr uint32_t kLogDrainTimeoutMs = 2000;
    // How long Flush waits for the unsolicited queue.
    static constexpr uint32_t kFlushTimeoutMs = 2000;
    // The unsolicited queue holds at most this many bytes, each telegram counted as its data plus
    // the telegram's own size: many seconds of the fastest serial line (3 Mbaud), several even in
    // lines of a few bytes. What does not fit is dropped and counted, and the count is handed to the
    // reader where the gap is (TakeUnsolicitedTelegrams), so a peer that floods a port nobody reads
    // cannot eat the memory.
    static constexpr size_t kUnsolicitedQueueBytes = size_t{32} << 20;

    // Where unsolicited telegrams were lost because the queue was full: m_nLost of them came just
    // before the telegram at m_nIndex of the taker's list (at its end when m_nIndex is its size).
    struct CUnsolicitedGap
    {
        size_t m_nIndex = 0;
        uint64_t m_nLost = 0;
    };

    CVantrel();
    CVantrel(const CVantrel&) = delete;
    CVantrel& operator=(const CVantrel&) = delete;

    // ---- Virtual operations (the order is the order of the interface) ----

    virtual void SendBreak();
    // With logging on: logs a last "log killed" telegram and gives the log reader a bounded
    // time to take what is left; the rest is discarded and the loss traced.
    virtual ~CVantrel();
    // The event a held transmit waits on; null when the broker has no held transmits.
    virtual Platform::HEvent GetHoldArmedHandle();
    virtual EErrorCode eReset(uint32_t flags) = 0;
    virtual EErrorCode eSetDeviceConfiguration(const std::string& config) = 0;
    virtual EErrorCode eGetDeviceConfiguration(std::string& config) = 0;
    // Abstract, but with a body that derived brokers call: reads the "Transmit" and "Receive"
    // properties (any other property is left to the derived broker).
    virtual EErrorCode eSetDataConfiguration(const std::string& config) = 0;
    virtual EErrorCode eGetDataConfiguration(std::string& config) = 0;
    virtual EErrorCode eGetMetrics(std::string& metrics) const;
    virtual EErrorCode eResetMetrics();
    // Send-and-wait: sends tx and, when timeout (ms) is not 0, waits for `responses` replies
    // into rx (more than one are accumulated into rx's data). A send with time-out 0 does not
    // touch a send-and-wait that another thread has pending.
    virtual EErrorCode eTelegramSend(CTelegram& tx, uint32_t timeout, CTelegram& rx, int responses,
                                     bool hold = false);
    // Sends without waiting.
    virtual EErrorCode eTelegramSend(CTelegram& tx, bool hold = false);
    // The send-and-wait above, cut short when `cancel` is signalled (a script being stopped): the
    // wait under way and those still to come end at once as a time-out (0x200) without their
    // reply; a reply that was already there is still taken. The telegram is sent in any case. A
    // null event waits as the send-and-wait above does.
    EErrorCode eTelegramSendCancellable(CTelegram& tx, uint32_t timeout, CTelegram& rx, int responses,
                                        const Platform::HEvent& cancel, bool hold = false);
    virtual void EnableUnsolicitedTelegrams();
    // What is queued stays queued.
    virtual void DisableUnsolicitedTelegrams();
    // The oldest unsolicited telegram, or with `latest` the newest one after which the whole
    // queue is emptied. False when the queue is empty. The unsolicited event is not touched.
    virtual bool bGetUnsolicitedTelegram(CTelegram& out, bool latest);
    // Moves every queued unsolicited telegram to the end of `out`, oldest first, under one lock;
    // the count moved. With `gaps`, adds where telegrams were lost since the last take (indices
    // into `out`); a loss after the last queued telegram is handed on at the end of `out`, so a
    // reader learns of it even when nothing follows. The unsolicited event is not touched.
    size_t TakeUnsolicitedTelegrams(std::vector<CTelegram>& out,
                                    std::vector<CUnsolicitedGap>* gaps = nullptr);
    // Puts one telegram on the device; may change the time-out that the sender then waits.
    virtual EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) = 0;
    // The base has no held transmits: 0x80000000, nothing sent.
    virtual EErrorCode eTelegramHoldTransmit(CTelegram& tx, uint32_t& timeout);
    // Called by the derived broker's reader for each received telegram; not to be overridden.
    // Takes the telegram's contents (the caller's copy is left moved-from): a telegram is handed
    // on, never copied, on its way to the reader.
    virtual void TelegramReceived(CTelegram& telegram);
    virtual void AdjustSolicitedResponseTimeout(uint32_t& timeout);
    // Drives the port's RTS line (the terminal's "CTS" port command). Only a serial port has the
    // line: the base does nothing and answers eLineNotSupported.
    virtual EErrorCode SetCTS(const bool& on);
    // Why the port cannot carry telegrams now (it never opened, or its line went away), for the
    // operator; empty while it can, and on a broker that cannot tell.
    virtual std::string sGetPortError();
    // Received data the port had to cut or drop since the last call (a frame over its cap), for the
    // operator, once; empty when there is none, and on a broker that never cuts.
    virtual std::string sTakeReceiveNotice();

    // What SetCTS answers on a broker without a modem line (the system byte's "not supported").
    static constexpr EErrorCode eLineNotSupported = 0x80000000u;

    // ---- Non-virtual operations ----

    void SetName(const std::string& name);
    std::string sGetName() const;
    // Each queued unsolicited telegram is posted to `window` as `message` (both parameters 0).
    // Posted, never sent: the reader thread never waits for the window's thread. 0 stops it.
    void SetMessageID(const Platform::HWND& window, const Platform::UINT& message);
    // Empties the unsolicited queue (only when its mutex could be had within 2000 ms), resets the
    // unsolicited and response events and ends a pending wait for responses. False when the
    // queue could not be emptied.
    bool Flush();
    void EnableLogging();
    void DisableLogging();
    bool bIsLogging() const { return m_bLogging.load(); }
    // The oldest telegram of the log queue; false when it is empty.
    bool bGetDebugTelegram(CTelegram& out);
    // Shared: a reader that still waits when the broker goes never waits on a freed event.
    Platform::HEvent GetDebugEventHandle() const { return m_hDebugEvent; }
    Platform::HEvent GetUnsolicitedEventHandle() const { return m_hUnsolicitedEvent; }
    // Telegrams dropped from the log because the log queue was full or the broker went.
    uint64_t GetLogDroppedCount() const;
    // Unsolicited telegrams dropped because the unsolicited queue was full, in the broker's life.
    uint64_t GetUnsolicitedLostCount() const;
    // Test hook: the unsolicited queue's bound in bytes (kUnsolicitedQueueBytes until set).
    void SetUnsolicitedQueueBytes(size_t bytes);
    // The broker's link for log readers (see CBrokerLink); the same object for the broker's life.
    std::shared_ptr<CBrokerLink> GetBrokerLink() const { return m_pLink; }

    // Holders of the broker; the base never changes it (the serial agent counts documents).
    // Read and written by the port agents on the user-interface thread only.
    int16_t m_nReferences = 0;

protected:
    // Copies the telegram to the log queue when logging is on.
    void LogTelegram(const CTelegram& telegram);

    // While one lives, the unsolicited telegrams its thread receives on this broker are gathered
    // and queued together, under one lock and with one set of the unsolicited event, when it ends
    // (and after every kMaxUnannounced of them, so a batch that a flood keeps open never starves
    // the reader), instead of one by one: a reader woken by the first of a burst would otherwise
    // wait and be woken again for each of the rest. The thread's telegrams keep their order;
    // telegrams received on other threads are queued and announced at once as always.
    class CReceiveBatch
    {
    public:
        static constexpr unsigned kMaxUnannounced = 256;

        explicit CReceiveBatch(CVantrel& broker);
        ~CReceiveBatch();
        CReceiveBatch(const CReceiveBatch&) = delete;
        CReceiveBatch& operator=(const CReceiveBatch&) = delete;

        // True when the calling thread has a batch open on `broker`, also under another
        // broker's batch opened inside it.
        static bool IsOpenOn(const CVantrel& broker);

    private:
        CVantrel& m_broker;
        const CReceiveBatch* m_pOuter;
        // The innermost batch open on the calling thread.
        static thread_local const CReceiveBatch* t_pInnermost;
    };

    // The notify window and message; guarded by m_hUnsolicitedMutex.
    Platform::UINT m_nNotifyMsg = 0;
    Platform::HWND m_hNotifyWnd = 0;
    Platform::HEvent m_hDebugEvent;
    Platform::HEvent m_hUnsolicitedEvent;
    // Written under m_hLogMutex; derived brokers may read it without the lock.
    std::atomic<bool> m_bLogging{false};
    mutable std::mutex m_hLogMutex;
    std::string m_sName;
    // Guarded by m_hUnsolicitedMutex, like the bookkeeping of its bound below.
    CTelegramQueue m_lstUnsolicited;
    CTelegramQueue m_lstLog;
    Platform::CMutex m_hUnsolicitedMutex;

    // Guards the pending exchange and the receive list below.
    mutable std::mutex m_oExchangeLock;
    // The pending exchange, guarded by m_oExchangeLock: whether a sender waits, whether it
    // accumulates, how many responses it still takes, and the responses that arrived (in order;
    // none is overwritten).
    bool m_bAwaitingResponse = false;
    bool m_bAccumulate = false;
    int m_nResponsesWanted = 0;
    std::deque<CTelegram> m_lstResponses;
    Platform::HEvent m_hResponseEvent;
    std::atomic<bool> m_bUnsolicitedEnabled{false};
    ETelegramType m_eResponseSubType = eNoType;
    std::atomic<ETelegramType> m_eTransmitType{eNoType};
    // Guarded by m_oExchangeLock.
    std::vector<ETelegramType> m_aReceiveTypes;

private:
    // The unsolicited path: queued and announced when enabled, else marked 0x4000 and dropped;
    // logged either way. Takes the telegram's contents.
    void Unsolicited(CTelegram& telegram);
    // Queues the telegrams, as many as the bound lets in (the rest counted as lost), and
    // announces them with one set of the event and one post each. Takes the unsolicited mutex.
    void QueueUnsolicited(std::vector<CTelegram>& telegrams);
    // Queues the telegrams gathered by the open receive batch.
    void QueueBatch();
    // Drops the gap records of telegrams no longer queued. Under the unsolicited mutex.
    void ForgetGapsBefore(uint64_t sequence);
    EErrorCode SendAndWait(CTelegram& tx, uint32_t timeout, CTelegram& rx, int responses, bool hold,
                           const Platform::HEvent* cancel);
    // Takes the next response, waiting at most timeoutMs (then once more without waiting), or
    // until `cancel` is signalled; `cancelled` stays true once it was.
    bool bTakeResponse(uint32_t timeoutMs, CTelegram& out, const Platform::HEvent* cancel, bool& cancelled);
    // Ends the pending exchange; responses nobody took go the unsolicited way.
    void EndExchange();

    // One send-and-wait at a time: a second waiter queues behind the first instead of
    // overwriting its exchange.
    std::mutex m_oWaiterLock;
    std::condition_variable m_oLogDrained;
    uint64_t m_nLogDropped = 0; // guarded by m_hLogMutex
    mutable std::mutex m_oNameLock;
    const std::shared_ptr<CBrokerLink> m_pLink;
    // Telegrams gathered but not yet queued: used by the thread of the open CReceiveBatch only.
    std::vector<CTelegram> m_lstBatch;

    // The unsolicited queue's bound, guarded by m_hUnsolicitedMutex: the bytes queued, the
    // sequence numbers of the oldest queued telegram and of the next one, the losses in the queue
    // (each before the telegram of its sequence number), the loss since the newest queued telegram
    // and the loss of the broker's life.
    struct CGapRecord
    {
        uint64_t m_nSequence;
        uint64_t m_nLost;
    };
    size_t m_nUnsolicitedBytes = 0;
    size_t m_nUnsolicitedLimit = kUnsolicitedQueueBytes;
    uint64_t m_nFrontSequence = 0;
    uint64_t m_nNextSequence = 0;
    std::deque<CGapRecord> m_lstGaps;
    uint64_t m_nLostPending = 0;
    std::atomic<uint64_t> m_nLostTotal{0};
};

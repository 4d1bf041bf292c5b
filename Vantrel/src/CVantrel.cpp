/*
 * Base for brokers such as CSocketBroker. It checks telegram types against the configured transmit
 * and receive types, runs one request and response exchange at a time, queues other arrivals as
 * unsolicited telegrams, and copies traffic to a log for a reader. A port class calls
 * TelegramReceived from its receiving thread, which hands each telegram to a waiting sender when
 * it matches, or else to Unsolicited. The unsolicited queue is bounded in bytes and records by
 * sequence number where telegrams were dropped; the log is bounded in count. Separate mutexes
 * guard the exchange, the queue, the log and the name.
 */
#include <Vantrel/CVantrel.h>

#include <Vantrel/VantrelSyntax.h>

#include <Platform/Clock.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>
#include <Sorbane/CSorbane.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

using Platform::StrFormat;

// Index and label of each filter choice.
const FilterTypes CVantrel::m_FilterTypes[3] = {
    {0, "RX Data"},
    {1, "Timing Data"},
    {2, "Everything"},
};

namespace
{
// Accuracy of the application stamp on a reply that did not come.
constexpr double kApplicationStampAccuracy = 10.0;
} // namespace

CVantrel::CVantrel()
    : m_hDebugEvent(Platform::CreateEvent(false, true)),
      m_hUnsolicitedEvent(Platform::CreateEvent(false, true)),
      m_hResponseEvent(Platform::CreateEvent(false, true)), m_pLink(std::make_shared<CBrokerLink>())
{
    // Readers reach the broker through this shared link; the destructor clears the pointer, so a
    // reader holding the link sees nullptr once the broker is gone.
    m_pLink->m_pBroker = this;
    // The unsolicited and response events start reset; the debug event stays set, so the first
    // wait of a log reader returns at once and finds the log queue empty.
    Flush();
}

CVantrel::~CVantrel()
{
    // Destroyed last of this body, after the log lock below is released: log readers learn that
    // the broker has gone once they had their chance at the last telegram.
    struct CUnlink
    {
        CBrokerLink& link;
        ~CUnlink()
        {
            std::lock_guard guard(link.m_oLock);
            link.m_pBroker = nullptr;
        }
    } unlink{*m_pLink};
    std::unique_lock lock(m_hLogMutex);
    // Nothing is queued or waited for when logging is off.
    if (!m_bLogging.load())
        return;

    // The last telegram of the log tells the reader the broker goes; it is not subject to the cap.
    CTelegram killed;
    killed.m_eMode = eModeLogKilled;
    m_lstLog.push_back(killed);
    m_hDebugEvent->Set();

    // Waits up to kLogDrainTimeoutMs for bGetDebugTelegram to empty the log and notify
    // m_oLogDrained; the lock is released during the wait.
    const bool drained = m_oLogDrained.wait_for(lock, std::chrono::milliseconds(kLogDrainTimeoutMs),
                                                [this] { return m_lstLog.empty(); });
    if (!drained)
    {
        const size_t lost = m_lstLog.size();
        // What is discarded, the kill marker included, is added to the dropped count.
        m_nLogDropped += lost;
        m_lstLog.clear();
        Platform::OutputDebugString(
            StrFormat("Broker %s: the log reader did not take %zu telegrams within %u ms; "
                      "they are discarded\n",
                      sGetName().c_str(), lost, kLogDrainTimeoutMs));
    }
}

// Ports without a break signal do nothing here.
void CVantrel::SendBreak() {}

Platform::HEvent CVantrel::GetHoldArmedHandle()
{
    // No hold support by default, so there is no armed event.
    return nullptr;
}

CVantrel::EErrorCode CVantrel::eSetDataConfiguration(const std::string& config)
{
    EErrorCode result = CTelegram::eNoError;
    // Transmit: the last named type wins; an empty list changes nothing.
    std::optional<ETelegramType> transmitType;
    // receiveSeen keeps an absent Receive property from touching the list, while a Receive
    // property with an empty list clears it.
    bool receiveSeen = false;
    std::vector<ETelegramType> receiveTypes;

    std::string_view text = config;
    // A NUL ends the text, as it ends a property string everywhere.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);

    for (;;)
    {
        const CPropertyToken property = VantrelSyntax::ChompProperty(text);
        if (!property.bHasName)
            break;
        // Property names match without regard to case; any other property is skipped.
        const bool isTransmit = Platform::EqualsNoCase(property.name, "Transmit");
        const bool isReceive = !isTransmit && Platform::EqualsNoCase(property.name, "Receive");
        if (isReceive)
        {
            receiveSeen = true;
            // A later Receive property replaces an earlier one instead of adding to it.
            receiveTypes.clear();
        }
        if ((isTransmit || isReceive) && property.bHasParams)
        {
            // The inner list: every non-empty name counts, empty entries are skipped, and the
            // parameters of an inner name (a frequency, say) are not this reader's business.
            std::string_view inner = property.params;
            while (!inner.empty())
            {
                const CPropertyToken entry = VantrelSyntax::ChompProperty(inner);
                if (entry.bHasName && !entry.name.empty())
                {
                    const ETelegramType type = TelegramTypeFromName(entry.name);
                    if (isTransmit)
                    {
                        // An unknown transmit name is still stored, as eNoType, and it sets the
                        // transmit error bits.
                        transmitType = type;
                        // Only the transmit field of the result is replaced; a receive error set
                        // earlier stays.
                        if (type == eNoType)
                            result = (result & ~CTelegram::kTxMask) | CTelegram::eTxTypeNotAllowed;
                    }
                    else if (type != eNoType)
                        receiveTypes.push_back(type);
                    else
                        result = (result & ~CTelegram::kRxMask) | CTelegram::eRxTypeNotConfigured;
                }
                // Stops if a chomp consumes nothing, which would otherwise loop for ever.
                if (entry.rest.size() >= inner.size())
                    break; // no progress: malformed beyond repair
                inner = entry.rest;
            }
        }
        if (property.rest.size() >= text.size())
            break;
        text = property.rest;
    }

    // Both settings are applied together once the whole text is read, whether or not errors were
    // found.
    if (transmitType)
        m_eTransmitType.store(*transmitType);
    if (receiveSeen)
    {
        std::lock_guard lock(m_oExchangeLock);
        // Under m_oExchangeLock because SendAndWait and bCollectLines read the list from other
        // threads.
        m_aReceiveTypes = std::move(receiveTypes);
    }
    // Example: a Transmit naming an unknown type and a Receive naming Nmea store eNoType for
    // transmit, make Nmea the only receive type, and return eTxTypeNotAllowed.
    return result;
}

CVantrel::EErrorCode CVantrel::eGetMetrics(std::string& metrics) const
{
    metrics.clear();
    return CTelegram::eNoError;
}

CVantrel::EErrorCode CVantrel::eResetMetrics()
{
    return CTelegram::eNoError;
}

CVantrel::EErrorCode CVantrel::eTelegramSend(CTelegram& tx, uint32_t timeout, CTelegram& rx, int responses,
                                             bool hold)
{
    // No cancel event, so only the timeout ends a wait.
    return SendAndWait(tx, timeout, rx, responses, hold, nullptr);
}

CVantrel::EErrorCode CVantrel::eTelegramSendCancellable(CTelegram& tx, uint32_t timeout, CTelegram& rx,
                                                        int responses, const Platform::HEvent& cancel,
                                                        bool hold)
{
    // An empty cancel handle is treated as none.
    return SendAndWait(tx, timeout, rx, responses, hold, cancel ? &cancel : nullptr);
}

CVantrel::EErrorCode CVantrel::SendAndWait(CTelegram& tx, uint32_t timeout, CTelegram& rx, int responses,
                                           bool hold, const Platform::HEvent* cancel)
{
    // The allowed type: the transmit type, or a byte-stuffed subtype on a byte-stuffed broker.
    const ETelegramType transmitType = m_eTransmitType.load();
    ETelegramType allowed = transmitType;
    // Example: on a broker set to ByteStuffed, a tx of a byte-stuffed subtype is accepted and that
    // subtype is expected back; any other tx type except eNoType is refused.
    if (transmitType == eByteStuffed && IsByteStuffedSubtype(tx.m_eType))
        allowed = tx.m_eType;

    // An untyped tx always passes; a refused tx is logged with its error but is never sent.
    if (tx.m_eType != eNoType && tx.m_eType != allowed)
    {
        tx.m_eError = CTelegram::eTxTypeNotAllowed;
        LogTelegram(tx);
        return CTelegram::eTxTypeNotAllowed;
    }

    // A send that does not wait leaves the pending exchange alone: a key typed while a script
    // waits for its reply must not end that wait or throw its reply away.
    if (timeout == 0)
    {
        EErrorCode result = hold ? eTelegramHoldTransmit(tx, timeout) : eTelegramTransmit(tx, timeout);
        tx.m_eMode = eModeOutbound;
        LogTelegram(tx);
        return result;
    }

    // Held for the whole exchange, so senders that wait for replies run one after another.
    std::unique_lock waiter(m_oWaiterLock);
    {
        std::lock_guard lock(m_oExchangeLock);
        // Cleared for every exchange so that a subtype from the last exchange cannot filter this
        // one.
        m_eResponseSubType = eNoType;
        bool typeOk = true;
        // An untyped rx accepts any response; a typed rx must be among the configured receive
        // types.
        if (rx.m_eType != eNoType)
        {
            typeOk = std::find(m_aReceiveTypes.begin(), m_aReceiveTypes.end(), rx.m_eType) !=
                     m_aReceiveTypes.end();
            // A byte-stuffed subtype that was sent must come back as the response.
            if (typeOk && transmitType == eByteStuffed && rx.m_eType == eByteStuffed)
                m_eResponseSubType = allowed;
        }
        // Reset before the transmit so that a set left over from earlier does not count;
        // bTakeResponse checks the queue in any case.
        m_hResponseEvent->Reset();
        if (!typeOk)
            return CTelegram::eRxTypeNotConfigured;
        // From here, TelegramReceived routes up to m_nResponsesWanted telegrams to this sender;
        // with responses of 0 or less it routes none.
        m_bAwaitingResponse = true;
        m_bAccumulate = false;
        m_nResponsesWanted = std::max(responses, 0);
    }

    EErrorCode result = hold ? eTelegramHoldTransmit(tx, timeout) : eTelegramTransmit(tx, timeout);
    tx.m_eMode = eModeOutbound;
    LogTelegram(tx);
    // A failed transmit ends the exchange at once, and any response already caught goes the
    // unsolicited way.
    if (result != CTelegram::eNoError || timeout == 0)
    {
        EndExchange();
        return result;
    }

    // With more than one wanted response, the data of each is appended into rx.
    const bool accumulate = responses > 1;
    {
        std::lock_guard lock(m_oExchangeLock);
        m_bAccumulate = accumulate;
    }

    bool cancelled = false;
    // Each pass waits the full timeout afresh, so 3 responses with 500 ms may take up to 1500 ms;
    // with responses of 0 or less there is no pass and rx is logged as given.
    for (int pass = 0; pass < responses; ++pass)
    {
        CTelegram response;
        if (bTakeResponse(timeout, response, cancel, cancelled))
        {
            if (accumulate)
            {
                // Data is concatenated, while mode, type, stamps and error come from the latest
                // response.
                rx.m_sData += response.m_sData;
                rx.m_eMode = response.m_eMode;
                rx.m_eType = response.m_eType;
                rx.m_oTimeTag = response.m_oTimeTag;
                rx.m_eError = response.m_eError;
            }
            else
                rx = response;
        }
        else
        {
            // A pass that times out discards what earlier passes collected; the result says so.
            rx = CTelegram();
            // Example: with 3 passes where the second times out, rx ends up holding only what the
            // third brought, and the result keeps eRxTimeout.
            rx.m_eError = CTelegram::eRxTimeout;
            rx.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), kApplicationStampAccuracy);
            result = (result & ~CTelegram::kRxMask) | CTelegram::eRxTimeout;
        }
    }

    // Marked inbound even after a timeout, so the log shows the empty reply.
    rx.m_eMode = eModeInbound;
    LogTelegram(rx);
    EndExchange();
    return result;
}

CVantrel::EErrorCode CVantrel::eTelegramSend(CTelegram& tx, bool hold)
{
    CTelegram scratch;
    // A timeout of 0 takes the no-wait path: nothing is awaited and scratch is never filled.
    return eTelegramSend(tx, 0, scratch, 1, hold);
}

bool CVantrel::bTakeResponse(uint32_t timeoutMs, CTelegram& out, const Platform::HEvent* cancel,
                             bool& cancelled)
{
    // The deadline is fixed for the call, so wakeups that find nothing do not extend it.
    const uint64_t deadline = Platform::GetTickCount64() + timeoutMs;
    for (;;)
    {
        {
            std::lock_guard lock(m_oExchangeLock);
            if (!m_lstResponses.empty())
            {
                out = std::move(m_lstResponses.front());
                m_lstResponses.pop_front();
                return true;
            }
        }
        const uint64_t now = Platform::GetTickCount64();
        if (now >= deadline || cancelled)
            return false; // the look just made was the last one
        // The event only says "look again": a response already taken may have left it set.
        const uint32_t wait =
            static_cast<uint32_t>(std::min<uint64_t>(deadline - now, Platform::INFINITE_WAIT - 1));
        // The wait above is capped one below INFINITE_WAIT, so a long remaining time never means
        // wait for ever; without a cancel, only the response event or the time ends the wait.
        if (!cancel)
        {
            Platform::WaitForSingleObject(m_hResponseEvent, wait);
            continue;
        }
        // A response wins over a cancel that comes with it; after a cancel, one more look.
        const Platform::HEvent events[] = {m_hResponseEvent, *cancel};
        // Index 1 is the cancel event; the next turn takes a response if one is queued and
        // otherwise returns false.
        if (Platform::WaitForMultipleObjects(events, wait) == Platform::WAIT_OBJECT_0 + 1)
            cancelled = true;
    }
}

void CVantrel::EndExchange()
{
    std::deque<CTelegram> untaken;
    {
        std::lock_guard lock(m_oExchangeLock);
        // The exchange is closed before untaken responses are handed on, so none of them can be
        // routed back into m_lstResponses.
        m_bAwaitingResponse = false;
        m_bAccumulate = false;
        m_nResponsesWanted = 0;
        untaken.swap(m_lstResponses);
    }
    // A response that came after the last look is not lost: it goes the unsolicited way.
    for (CTelegram& telegram : untaken)
        Unsolicited(telegram);
}

void CVantrel::EnableUnsolicitedTelegrams()
{
    // While disabled, Unsolicited logs telegrams as ignored and queues none.
    m_bUnsolicitedEnabled.store(true);
}

void CVantrel::DisableUnsolicitedTelegrams()
{
    m_bUnsolicitedEnabled.store(false);
}

namespace
{
// What a queued telegram counts against the unsolicited queue's bound.
size_t QueuedSize(const CTelegram& telegram)
{
    // Example: a 100-byte telegram counts sizeof(CTelegram) plus 100.
    return sizeof(CTelegram) + telegram.m_sData.size();
}
} // namespace

bool CVantrel::bGetUnsolicitedTelegram(CTelegram& out, bool latest)
{
    std::lock_guard lock(m_hUnsolicitedMutex);
    if (m_lstUnsolicited.empty())
        return false;
    if (latest)
    {
        // The reader wants the newest only: the rest, and what was lost among them, goes.
        out = std::move(m_lstUnsolicited.back());
        m_lstUnsolicited.clear();
        m_nUnsolicitedBytes = 0;
        // Sequence numbers stay in step: the front of the empty queue is the next number to be
        // given out.
        m_nFrontSequence = m_nNextSequence;
        m_lstGaps.clear();
        m_nLostPending = 0;
    }
    else
    {
        out = std::move(m_lstUnsolicited.front());
        m_lstUnsolicited.pop_front();
        // Clamped so that the byte count cannot go below zero.
        m_nUnsolicitedBytes -= std::min(m_nUnsolicitedBytes, QueuedSize(out));
        // Gaps recorded before the telegram just taken have been passed and are dropped.
        ForgetGapsBefore(++m_nFrontSequence);
    }
    return true;
}

size_t CVantrel::TakeUnsolicitedTelegrams(std::vector<CTelegram>& out, std::vector<CUnsolicitedGap>* gaps)
{
    std::lock_guard lock(m_hUnsolicitedMutex);
    const size_t base = out.size();
    const size_t count = m_lstUnsolicited.size();
    if (gaps != nullptr)
    {
        for (const CGapRecord& gap : m_lstGaps)
            gaps->push_back({base + static_cast<size_t>(gap.m_nSequence - m_nFrontSequence), gap.m_nLost});
        if (m_nLostPending > 0)
            gaps->push_back({base + count, m_nLostPending});
        // Without a gaps vector, the pending loss count is kept for a later call, while the
        // recorded gaps are dropped.
        m_nLostPending = 0;
    }
    m_lstGaps.clear();
    // Moves every queued telegram to the end of out.
    m_lstUnsolicited.TakeAll(out);
    m_nUnsolicitedBytes = 0;
    m_nFrontSequence = m_nNextSequence;
    // Returns how many telegrams were taken, not the size of out.
    return count;
}

void CVantrel::ForgetGapsBefore(uint64_t sequence)
{
    while (!m_lstGaps.empty() && m_lstGaps.front().m_nSequence < sequence)
        m_lstGaps.pop_front();
}

uint64_t CVantrel::GetUnsolicitedLostCount() const
{
    return m_nLostTotal.load();
}

void CVantrel::SetUnsolicitedQueueBytes(size_t bytes)
{
    std::lock_guard lock(m_hUnsolicitedMutex);
    // A new limit applies to telegrams queued later; what is already queued stays, even above the
    // limit.
    m_nUnsolicitedLimit = bytes;
}

CVantrel::EErrorCode CVantrel::eTelegramHoldTransmit(CTelegram&, uint32_t&)
{
    // Held transmits are refused unless a port class supports them, and SendAndWait passes this
    // error back.
    return CTelegram::eSysHeldNotSupported;
}

void CVantrel::TelegramReceived(CTelegram& telegram)
{
    telegram.m_eMode = eModeInbound;
    {
        std::lock_guard lock(m_oExchangeLock);
        // A telegram becomes the response when a sender waits and wants more, and its type fits:
        // it is untyped, no subtype was asked for, or it is exactly the subtype asked for.
        if (m_bAwaitingResponse && m_nResponsesWanted > 0 &&
            (telegram.m_eType == eNoType || m_eResponseSubType == eNoType ||
             telegram.m_eType == m_eResponseSubType))
        {
            // The sender logs the response when it takes it.
            m_lstResponses.push_back(std::move(telegram));
            --m_nResponsesWanted;
            // Set once per response; the queue, not the event, tells how many are waiting.
            m_hResponseEvent->Set();
            return;
        }
    }
    Unsolicited(telegram);
}

// The innermost open batch of each thread; every batch links to the one it was opened inside.
thread_local const CVantrel::CReceiveBatch* CVantrel::CReceiveBatch::t_pInnermost = nullptr;

CVantrel::CReceiveBatch::CReceiveBatch(CVantrel& broker) : m_broker(broker), m_pOuter(t_pInnermost)
{
    t_pInnermost = this;
}

CVantrel::CReceiveBatch::~CReceiveBatch()
{
    t_pInnermost = m_pOuter;
    // Queues only when no outer batch on the same broker is still open in this thread, so nested
    // batches queue once, at the outermost.
    if (!IsOpenOn(m_broker))
        m_broker.QueueBatch();
}

bool CVantrel::CReceiveBatch::IsOpenOn(const CVantrel& broker)
{
    // Walks from innermost to outermost on the calling thread only; batches open on other threads
    // are not seen.
    for (const CReceiveBatch* batch = t_pInnermost; batch != nullptr; batch = batch->m_pOuter)
        if (&batch->m_broker == &broker)
            return true;
    return false;
}

void CVantrel::QueueBatch()
{
    if (m_lstBatch.empty())
        return;
    QueueUnsolicited(m_lstBatch);
    m_lstBatch.clear();
}

void CVantrel::QueueUnsolicited(std::vector<CTelegram>& telegrams)
{
    Platform::HWND window = 0;
    Platform::UINT message = 0;
    size_t queued = 0;
    uint64_t lostNow = 0;
    {
        std::lock_guard lock(m_hUnsolicitedMutex);
        for (CTelegram& telegram : telegrams)
        {
            const size_t size = QueuedSize(telegram);
            // A telegram that does not fit is dropped and counted, but a smaller one after it may
            // still fit.
            if (m_nUnsolicitedBytes + size > m_nUnsolicitedLimit)
            {
                ++m_nLostPending;
                ++lostNow;
                continue;
            }
            if (m_nLostPending > 0)
            {
                // The gap is tied to the sequence of the next telegram that fits, meaning that
                // many were lost just before it.
                m_lstGaps.push_back({m_nNextSequence, m_nLostPending});
                m_nLostPending = 0;
            }
            m_lstUnsolicited.push_back(std::move(telegram));
            m_nUnsolicitedBytes += size;
            ++m_nNextSequence;
            ++queued;
        }
        // Copied under the lock so SetMessageID cannot change them midway; messages are posted
        // after the lock is released.
        window = m_hNotifyWnd;
        message = m_nNotifyMsg;
    }
    // Traces only the first loss ever, since fetch_add returns the previous total.
    if (lostNow > 0 && m_nLostTotal.fetch_add(lostNow) == 0)
        Platform::OutputDebugString(StrFormat("Broker %s: unsolicited queue full; telegrams are "
                                              "dropped and counted\n",
                                              sGetName().c_str()));
    if (queued == 0)
        return;
    m_hUnsolicitedEvent->Set();
    if (window != 0)
        for (size_t i = 0; i < queued; ++i)
            Platform::PostMessage(window, message, 0, 0);
}

void CVantrel::Unsolicited(CTelegram& telegram)
{
    if (!m_bUnsolicitedEnabled.load())
    {
        telegram.m_eError = CTelegram::eRxUnsolicitedIgnored;
        LogTelegram(telegram);
        return;
    }
    LogTelegram(telegram);
    // Within an open batch, telegrams wait in m_lstBatch and reach the queue together, or each
    // time kMaxUnannounced of them have gathered.
    if (CReceiveBatch::IsOpenOn(*this))
    {
        m_lstBatch.push_back(std::move(telegram));
        if (m_lstBatch.size() >= CReceiveBatch::kMaxUnannounced)
            QueueBatch();
        return;
    }
    // Outside a batch, each telegram is queued and announced on its own.
    std::vector<CTelegram> one;
    one.push_back(std::move(telegram));
    QueueUnsolicited(one);
}

void CVantrel::AdjustSolicitedResponseTimeout(uint32_t&) {}

CVantrel::EErrorCode CVantrel::SetCTS(const bool&)
{
    return eLineNotSupported;
}

std::string CVantrel::sGetPortError()
{
    return {};
}

std::string CVantrel::sTakeReceiveNotice()
{
    return {};
}

void CVantrel::SetName(const std::string& name)
{
    // The receiving thread reads the name for traces and stamps, hence the lock.
    std::lock_guard lock(m_oNameLock);
    m_sName = name;
}

std::string CVantrel::sGetName() const
{
    std::lock_guard lock(m_oNameLock);
    return m_sName;
}

void CVantrel::SetMessageID(const Platform::HWND& window, const Platform::UINT& message)
{
    // Set under the unsolicited mutex so that QueueUnsolicited reads window and message as one
    // pair.
    std::lock_guard lock(m_hUnsolicitedMutex);
    m_hNotifyWnd = window;
    m_nNotifyMsg = message;
}

bool CVantrel::Flush()
{
    bool emptied = false;
    {
        // A timed lock: after kFlushTimeoutMs without it, the queue is kept and false is returned.
        Platform::CTimedLock lock(m_hUnsolicitedMutex, kFlushTimeoutMs);
        if (lock.Locked())
        {
            m_lstUnsolicited.clear();
            m_nUnsolicitedBytes = 0;
            m_nFrontSequence = m_nNextSequence;
            m_lstGaps.clear();
            m_nLostPending = 0;
            emptied = true;
        }
        // The event is reset whether or not the queue was emptied.
        m_hUnsolicitedEvent->Reset();
    }
    if (!emptied)
        Platform::OutputDebugString(
            StrFormat("Broker %s: Flush could not take the unsolicited queue within %u ms; "
                      "the queue is kept\n",
                      sGetName().c_str(), kFlushTimeoutMs));
    {
        // No further responses are taken; those already arrived stay with the waiting sender.
        std::lock_guard lock(m_oExchangeLock);
        m_bAwaitingResponse = false;
        m_nResponsesWanted = 0;
        m_hResponseEvent->Reset();
    }
    return emptied;
}

void CVantrel::EnableLogging()
{
    std::lock_guard lock(m_hLogMutex);
    // Taking m_hLogMutex orders the switch with any LogTelegram already past its second check.
    m_bLogging.store(true);
}

void CVantrel::DisableLogging()
{
    std::lock_guard lock(m_hLogMutex);
    m_bLogging.store(false);
}

void CVantrel::LogTelegram(const CTelegram& telegram)
{
    // No lock per received telegram while nobody logs; the flag is looked at again under the lock.
    if (!m_bLogging.load())
        return;
    std::lock_guard lock(m_hLogMutex);
    if (!m_bLogging.load())
        return;
    // Beyond kLogQueueCap telegrams, each new one is dropped and counted; only the first drop is
    // traced.
    if (m_lstLog.size() >= kLogQueueCap)
    {
        if (m_nLogDropped++ == 0)
            Platform::OutputDebugString(
                StrFormat("Broker %s: log queue full (%zu telegrams); dropping telegrams\n",
                          sGetName().c_str(), kLogQueueCap));
        return;
    }
    // A copy is queued, so the caller keeps its telegram.
    m_lstLog.push_back(telegram);
    m_hDebugEvent->Set();
}

bool CVantrel::bGetDebugTelegram(CTelegram& out)
{
    std::lock_guard lock(m_hLogMutex);
    if (m_lstLog.empty())
        return false;
    out = std::move(m_lstLog.front());
    m_lstLog.pop_front();
    // Emptying the log wakes a destructor that is waiting for the drain.
    if (m_lstLog.empty())
        m_oLogDrained.notify_all();
    return true;
}

uint64_t CVantrel::GetLogDroppedCount() const
{
    std::lock_guard lock(m_hLogMutex);
    return m_nLogDropped;
}

#include <Vantrel/CVantrel.h>

#include <TestSupport/FakeBroker.h>
#include <TestSupport/Wait.h>

#include <Platform/Messages.h>
#include <Platform/Thread.h>
#include <Platform/Trace.h>
#include <Sorbane/CSorbane.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using TestSupport::CFakeBroker;
using TestSupport::WaitUntil;

namespace
{

constexpr uint32_t kLongWait = 5000; // a reply that is expected comes long before this

// Counts the notify messages posted to it.
class CCountingTarget : public Platform::IMessageTarget
{
public:
    bool PostMessage(Platform::UINT message, Platform::WPARAM wParam, Platform::LPARAM lParam) override
    {
        if (message == m_nExpected && wParam == 0 && lParam == 0)
            ++m_nPosts;
        return true;
    }
    Platform::LRESULT SendMessage(Platform::UINT, Platform::WPARAM, Platform::LPARAM) override { return 0; }
    Platform::UINT m_nExpected = 0;
    std::atomic<int> m_nPosts{0};
};

std::vector<CTelegram> DrainLog(CVantrel& broker)
{
    std::vector<CTelegram> log;
    CTelegram telegram;
    while (broker.bGetDebugTelegram(telegram))
        log.push_back(telegram);
    return log;
}

} // namespace

// ---- Sending: which telegrams may go out, and what happens to tx and rx ----

struct SendCase
{
    const char* what;
    const char* config; // data configuration, or nullptr for a new broker
    ETelegramType txType;
    ETelegramType rxType;
    uint32_t timeout;
    bool hold;
    CTelegram::EErrorCode result;
    bool sent;
    CTelegram::EErrorCode txError;
    ETelegramMode txMode;
};

TEST(CVantrelSend, TypeGatingTable)
{
    const SendCase cases[] = {
        {"new broker sends untyped", nullptr, eNoType, eNoType, 0, false, 0, true, 0, eModeOutbound},
        {"new broker refuses Ascii", nullptr, eAscii, eNoType, 0, false, 0x1, false, 0x1, eModeUnset},
        {"configured Ascii goes", "Transmit(Ascii)", eAscii, eNoType, 0, false, 0, true, 0, eModeOutbound},
        {"other type refused", "Transmit(Ascii)", eNmea, eNoType, 0, false, 0x1, false, 0x1, eModeUnset},
        {"subtype 57 on ByteStuffed", "Transmit(ByteStuffed)", eByteStuffed11, eNoType, 0, false, 0, true, 0,
         eModeOutbound},
        {"Ascii on ByteStuffed refused", "Transmit(ByteStuffed)", eAscii, eNoType, 0, false, 0x1, false, 0x1,
         eModeUnset},
        {"subtype refused on Ascii", "Transmit(Ascii)", eByteStuffed11, eNoType, 0, false, 0x1, false, 0x1,
         eModeUnset},
        {"typed reply not configured", "Transmit(Ascii)", eAscii, eAscii, 100, false, 0x100, false, 0,
         eModeUnset},
        {"typed reply, empty receive list", "Transmit(Ascii),Receive()", eAscii, eNmea, 100, false, 0x100,
         false, 0, eModeUnset},
        {"time-out 0 skips receive check", "Transmit(Ascii)", eAscii, eAscii, 0, false, 0, true, 0,
         eModeOutbound},
        {"held transmit unsupported", "Transmit(Ascii)", eAscii, eNoType, 0, true, 0x80000000u, false, 0,
         eModeOutbound},
    };
    for (const SendCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        CFakeBroker broker;
        broker.EnableLogging();
        if (c.config)
            broker.eSetDataConfiguration(c.config);
        CTelegram tx(c.txType, "DATA");
        CTelegram rx(c.rxType, "UNTOUCHED");
        EXPECT_EQ(broker.eTelegramSend(tx, c.timeout, rx, 1, c.hold), c.result);
        EXPECT_EQ(broker.TransmitCount(), c.sent ? 1u : 0u);
        EXPECT_EQ(tx.m_eError, c.txError);
        EXPECT_EQ(tx.m_eMode, c.txMode);
        EXPECT_EQ(rx.m_sData, "UNTOUCHED");
        EXPECT_EQ(rx.m_eMode, eModeUnset);
        // tx is logged whether it went or was refused; a refused reply type logs nothing.
        const auto log = DrainLog(broker);
        if (c.result == 0x100)
            EXPECT_TRUE(log.empty());
        else
        {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].m_sData, "DATA");
            EXPECT_EQ(log[0].m_eMode, c.txMode);
        }
        broker.DisableLogging();
    }
}

TEST(CVantrelSend, TransmitFailureIsReturnedWithoutWaiting)
{
    CFakeBroker broker;
    broker.SetTransmitResult(0x10000);
    CTelegram tx, rx(eNoType, "KEEP");
    EXPECT_EQ(broker.eTelegramSend(tx, kLongWait, rx, 1), 0x10000u);
    EXPECT_EQ(rx.m_sData, "KEEP");
    EXPECT_EQ(tx.m_eMode, eModeOutbound);
}

TEST(CVantrelSend, TransmitMayShortenTheWaitToNothing)
{
    CFakeBroker broker;
    broker.SetTimeoutOverride(0);
    CTelegram tx, rx(eNoType, "KEEP");
    EXPECT_EQ(broker.eTelegramSend(tx, kLongWait, rx, 1), 0u);
    EXPECT_EQ(rx.m_sData, "KEEP");
    // A reply now is unsolicited: the exchange is over.
    broker.EnableUnsolicitedTelegrams();
    CTelegram late(eNoType, "LATE");
    broker.TelegramReceived(late);
    EXPECT_EQ(broker.UnsolicitedCount(), 1u);
}

// ---- Send-and-wait: replies, time-outs, accumulation ----

TEST(CVantrelWait, ReplyBeforeTheWaitStarts)
{
    CFakeBroker broker;
    broker.SetOnTransmit(
        [](CFakeBroker& b, const CTelegram&)
        {
            CTelegram reply(eNoType, "EARLY");
            b.TelegramReceived(reply);
        });
    CTelegram tx(eNoType, "Q"), rx;
    EXPECT_EQ(broker.eTelegramSend(tx, 50, rx, 1), 0u);
    EXPECT_EQ(rx.m_sData, "EARLY");
    EXPECT_EQ(rx.m_eMode, eModeInbound);
}

TEST(CVantrelWait, ReplyWithinTheTimeout)
{
    CFakeBroker broker;
    broker.EnableLogging();
    broker.SetOnTransmit([](CFakeBroker& b, const CTelegram&) { b.Inject(CTelegram(eNoType, "LATER"), 30); });
    CTelegram tx(eNoType, "Q"), rx;
    EXPECT_EQ(broker.eTelegramSend(tx, kLongWait, rx, 1), 0u);
    EXPECT_EQ(rx.m_sData, "LATER");
    // The sender logs tx, then the reply once it has it.
    const auto log = DrainLog(broker);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].m_sData, "Q");
    EXPECT_EQ(log[0].m_eMode, eModeOutbound);
    EXPECT_EQ(log[1].m_sData, "LATER");
    EXPECT_EQ(log[1].m_eMode, eModeInbound);
    broker.DisableLogging();
}

TEST(CVantrelWait, NoReplyEmptiesRxWithTimeoutAndStamp)
{
    CFakeBroker broker;
    broker.eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)");
    CTelegram tx(eAscii, "Q"), rx(eAscii, "OLD");
    rx.m_eError = 0x10000;
    const double before = CSorbane::GetPCMilliSecs();
    EXPECT_EQ(broker.eTelegramSend(tx, 40, rx, 1), 0x200u);
    const double after = CSorbane::GetPCMilliSecs();
    EXPECT_EQ(rx.m_sData, "");
    EXPECT_EQ(rx.m_eType, eNoType);
    EXPECT_EQ(rx.m_eError, 0x200u);
    EXPECT_EQ(rx.m_eMode, eModeInbound);
    const CTimeStamp stamp = rx.m_oTimeTag.oGetApplicationTimeStamp();
    EXPECT_TRUE(stamp.m_bValid);
    EXPECT_DOUBLE_EQ(stamp.m_dAccuracy, 10.0);
    // Taken at the moment of the time-out, not at the send.
    EXPECT_GE(stamp.m_dTime, before + 30);
    EXPECT_LE(stamp.m_dTime, after + 1);
}

TEST(CVantrelWait, ThreeResponsesAccumulateInOrder)
{
    CFakeBroker broker;
    broker.SetOnTransmit(
        [](CFakeBroker& b, const CTelegram&)
        {
            CTelegram first(eNoType, "one,");
            first.m_eError = 0x2;
            b.TelegramReceived(first); // before the wait
            b.Inject(CTelegram(eNoType, "two,"), 10);
            CTelegram third(eAscii, "three");
            third.m_eError = 0x40000000;
            third.m_oTimeTag.SetPortTimeStamp("COM9", 1234.0, 1.0);
            b.Inject(third, 20);
        });
    CTelegram tx, rx(eNoType, "kept:");
    EXPECT_EQ(broker.eTelegramSend(tx, kLongWait, rx, 3), 0u);
    EXPECT_EQ(rx.m_sData, "kept:one,two,three");
    EXPECT_EQ(rx.m_eType, eAscii);
    EXPECT_EQ(rx.m_eError, 0x40000000u);
    EXPECT_EQ(rx.m_oTimeTag.oGetPortTimeStamp().m_dTime, 1234.0);
    EXPECT_EQ(rx.m_eMode, eModeInbound);
}

TEST(CVantrelWait, ResponsesArrivingTogetherAreAllKept)
{
    // Two replies before the waiter wakes once: neither may overwrite the other.
    CFakeBroker broker;
    broker.SetOnTransmit(
        [](CFakeBroker& b, const CTelegram&)
        {
            CTelegram a(eNoType, "A"), c(eNoType, "B");
            b.TelegramReceived(a);
            b.TelegramReceived(c);
        });
    CTelegram tx, rx;
    EXPECT_EQ(broker.eTelegramSend(tx, kLongWait, rx, 2), 0u);
    EXPECT_EQ(rx.m_sData, "AB");
}

TEST(CVantrelWait, LateFirstResponseClearsRxAndKeepsTimeout)
{
    // Two passes of 1000 ms; the only reply comes in the middle of the second pass (wide margins,
    // so that a loaded machine does not move it into another pass).
    CFakeBroker broker;
    broker.SetOnTransmit([](CFakeBroker& b, const CTelegram&)
                         { b.Inject(CTelegram(eNoType, "LATE"), 1500); });
    CTelegram tx, rx(eNoType, "before");
    EXPECT_EQ(broker.eTelegramSend(tx, 1000, rx, 2), 0x200u);
    EXPECT_EQ(rx.m_sData, "LATE");
    EXPECT_EQ(rx.m_eError, 0u);
}

TEST(CVantrelWait, TelegramAfterTheExchangeIsUnsolicitedAndLogged)
{
    CFakeBroker broker;
    broker.EnableLogging();
    broker.EnableUnsolicitedTelegrams();
    // The device answers twice to one question that wanted one answer.
    broker.SetOnTransmit(
        [](CFakeBroker& b, const CTelegram&)
        {
            CTelegram a(eNoType, "ANSWER"), extra(eNoType, "EXTRA");
            b.TelegramReceived(a);
            b.TelegramReceived(extra);
        });
    CTelegram tx, rx;
    EXPECT_EQ(broker.eTelegramSend(tx, kLongWait, rx, 1), 0u);
    EXPECT_EQ(rx.m_sData, "ANSWER");
    CTelegram out;
    ASSERT_TRUE(broker.bGetUnsolicitedTelegram(out, false));
    EXPECT_EQ(out.m_sData, "EXTRA");

    // With unsolicited telegrams off the extra one is dropped with 0x4000, but still logged.
    broker.DisableUnsolicitedTelegrams();
    DrainLog(broker);
    EXPECT_EQ(broker.eTelegramSend(tx, kLongWait, rx, 1), 0u);
    EXPECT_EQ(broker.UnsolicitedCount(), 0u);
    const auto log = DrainLog(broker);
    bool extraLogged = false;
    for (const CTelegram& t : log)
        if (t.m_sData == "EXTRA")
        {
            extraLogged = true;
            EXPECT_EQ(t.m_eError, 0x4000u);
        }
    EXPECT_TRUE(extraLogged);
    broker.DisableLogging();
}

// ---- Matching replies when a byte-stuffed subtype was sent ----

TEST(CVantrelWait, ByteStuffedSubtypeMatching)
{
    struct Case
    {
        const char* what;
        ETelegramType replyType;
        bool completes;
    };
    const Case cases[] = {
        {"the subtype that was sent", eByteStuffed11, true},
        {"untyped", eNoType, true},
        {"another subtype", eByteStuffed12, false},
        {"plain ByteStuffed", eByteStuffed, false},
        {"Ascii", eAscii, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CFakeBroker broker;
        broker.EnableUnsolicitedTelegrams();
        ASSERT_EQ(broker.eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)"), 0u);
        const ETelegramType replyType = c.replyType;
        broker.SetOnTransmit(
            [replyType](CFakeBroker& b, const CTelegram&)
            {
                CTelegram reply(replyType, "R");
                b.TelegramReceived(reply);
            });
        CTelegram tx(eByteStuffed11, "Q"), rx(eByteStuffed);
        const auto result = broker.eTelegramSend(tx, 40, rx, 1);
        EXPECT_EQ(result, c.completes ? 0u : 0x200u);
        EXPECT_EQ(broker.UnsolicitedCount(), c.completes ? 0u : 1u);
    }
}

TEST(CVantrelWait, AnyTelegramCompletesWhenNoSubtypeIsAwaited)
{
    CFakeBroker broker;
    ASSERT_EQ(broker.eSetDataConfiguration("Transmit(Ascii),Receive(Nmea)"), 0u);
    broker.SetOnTransmit(
        [](CFakeBroker& b, const CTelegram&)
        {
            CTelegram reply(eSync, "S");
            b.TelegramReceived(reply);
        });
    CTelegram tx(eAscii, "Q"), rx(eNmea);
    EXPECT_EQ(broker.eTelegramSend(tx, kLongWait, rx, 1), 0u);
    EXPECT_EQ(rx.m_eType, eSync);
}

// ---- A send without waiting from another thread leaves a pending wait alone ----

// A stop must not hold its caller for a whole reply time-out: the cancel event ends the wait.
TEST(CVantrelWait, CancelEndsTheWaitAsATimeOutWithoutItsReply)
{
    constexpr uint32_t kReplyTimeout = 20000; // far beyond the bounded waits below
    CFakeBroker broker;
    broker.EnableUnsolicitedTelegrams();
    Platform::HEvent cancel = Platform::CreateEvent(true, false);

    // Cancelled while waiting: this pass and the one after it end at once.
    CTelegram tx(eNoType, "Q"), rx;
    auto waiting = std::async(std::launch::async, [&]
                              { return broker.eTelegramSendCancellable(tx, kReplyTimeout, rx, 2, cancel); });
    ASSERT_TRUE(broker.WaitForTransmits(1));
    cancel->Set();
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(kLongWait)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0x200u);
    EXPECT_EQ(rx.m_sData, "");
    EXPECT_EQ(rx.m_eError, 0x200u);
    // The exchange is over: a late reply is unsolicited.
    broker.Inject(CTelegram(eNoType, "LATE"));
    ASSERT_TRUE(broker.WaitUntilInjected());
    EXPECT_EQ(broker.UnsolicitedCount(), 1u);

    // Already cancelled: the telegram still goes out, the wait is a time-out at once ...
    CTelegram again(eNoType, "R"), none;
    auto quick =
        std::async(std::launch::async,
                   [&] { return broker.eTelegramSendCancellable(again, kReplyTimeout, none, 1, cancel); });
    ASSERT_EQ(quick.wait_for(std::chrono::milliseconds(kLongWait)), std::future_status::ready);
    EXPECT_EQ(quick.get(), 0x200u);
    EXPECT_EQ(broker.TransmitCount(), 2u);

    // ... but a reply that is already there is taken.
    broker.SetOnTransmit(
        [](CFakeBroker& b, const CTelegram&)
        {
            CTelegram reply(eNoType, "EARLY");
            b.TelegramReceived(reply);
        });
    CTelegram third(eNoType, "S"), answered;
    EXPECT_EQ(broker.eTelegramSendCancellable(third, kReplyTimeout, answered, 1, cancel), 0u);
    EXPECT_EQ(answered.m_sData, "EARLY");

    // A null event waits as the plain send-and-wait does.
    CTelegram fourth(eNoType, "T"), reply;
    EXPECT_EQ(broker.eTelegramSendCancellable(fourth, 50, reply, 1, nullptr), 0u);
    EXPECT_EQ(reply.m_sData, "EARLY");
}

TEST(CVantrelWait, NoWaitSendDoesNotBreakAPendingWait)
{
    CFakeBroker broker;
    broker.EnableUnsolicitedTelegrams();
    std::atomic<CTelegram::EErrorCode> result{0xDEAD};
    CTelegram rx;
    std::thread script(
        [&]
        {
            CTelegram tx(eNoType, "QUESTION");
            result = broker.eTelegramSend(tx, kLongWait, rx, 1);
        });
    ASSERT_TRUE(broker.WaitForTransmits(1));
    CTelegram key(eNoType, "k");
    EXPECT_EQ(broker.eTelegramSend(key), 0u); // a typed key while the script waits
    CTelegram reply(eNoType, "REPLY");
    broker.TelegramReceived(reply);
    script.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(rx.m_sData, "REPLY");
    EXPECT_EQ(broker.UnsolicitedCount(), 0u);
}

// ---- Unsolicited telegrams ----

TEST(CVantrelUnsolicited, EnabledQueuesSignalsAndPostsOncePerTelegram)
{
    CFakeBroker broker;
    CCountingTarget target;
    target.m_nExpected = Platform::RegisterWindowMessage("Data Rceieved Message");
    const Platform::HWND window = Platform::RegisterMessageTarget(&target);
    broker.SetMessageID(window, target.m_nExpected);
    broker.EnableUnsolicitedTelegrams();

    const Platform::HEvent event = broker.GetUnsolicitedEventHandle();
    EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_TIMEOUT); // reset at construction
    for (int i = 1; i <= 5; ++i)
        broker.Inject(CTelegram(eNmea, std::to_string(i)));
    ASSERT_TRUE(broker.WaitUntilInjected());
    EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_OBJECT_0);
    EXPECT_EQ(target.m_nPosts.load(), 5);

    CTelegram out;
    ASSERT_TRUE(broker.bGetUnsolicitedTelegram(out, false));
    EXPECT_EQ(out.m_sData, "1");
    EXPECT_EQ(out.m_eMode, eModeInbound);
    // latest: the newest one, and the queue is emptied.
    ASSERT_TRUE(broker.bGetUnsolicitedTelegram(out, true));
    EXPECT_EQ(out.m_sData, "5");
    EXPECT_FALSE(broker.bGetUnsolicitedTelegram(out, false));
    Platform::UnregisterMessageTarget(window);
}

// A broker whose receive batches the test opens itself.
class CBatchingBroker : public CFakeBroker
{
public:
    using CFakeBroker::CFakeBroker;
    using CVantrel::CReceiveBatch;
};

TEST(CVantrelUnsolicited, ABatchIsAnnouncedOnceAtItsEndAndOtherThreadsAtOnce)
{
    CBatchingBroker broker;
    CBatchingBroker other("OTHER");
    broker.EnableUnsolicitedTelegrams();
    other.EnableUnsolicitedTelegrams();
    const Platform::HEvent event = broker.GetUnsolicitedEventHandle();
    {
        const CBatchingBroker::CReceiveBatch batch(broker);
        for (const char* text : {"1", "2", "3"})
        {
            CTelegram t(eNmea, text);
            broker.TelegramReceived(t);
        }
        // Gathered, not yet queued: the batch's end queues them under one lock.
        EXPECT_EQ(broker.UnsolicitedCount(), 0u);
        EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_TIMEOUT);
        // A telegram from another thread (a response nobody took) is queued and announced at once.
        std::thread(
            [&]
            {
                CTelegram t(eNmea, "elsewhere");
                broker.TelegramReceived(t);
            })
            .join();
        EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_OBJECT_0);
        {
            // Inside another broker's batch opened within this one, each broker's telegrams
            // wait for the end of its own batch, so this thread's telegrams keep their order.
            const CBatchingBroker::CReceiveBatch inner(other);
            CTelegram t(eNmea, "4");
            broker.TelegramReceived(t);
            CTelegram u(eNmea, "other");
            other.TelegramReceived(u);
            EXPECT_EQ(Platform::WaitForSingleObject(other.GetUnsolicitedEventHandle(), 0),
                      Platform::WAIT_TIMEOUT);
        }
        EXPECT_EQ(Platform::WaitForSingleObject(other.GetUnsolicitedEventHandle(), 0),
                  Platform::WAIT_OBJECT_0);
        EXPECT_EQ(broker.UnsolicitedCount(), 1u);
        broker.GetUnsolicitedEventHandle()->Reset();
    }
    EXPECT_EQ(broker.UnsolicitedCount(), 5u);
    EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_OBJECT_0);
    // A batch that a flood keeps open still announces what it has queued, every so often.
    {
        const CBatchingBroker::CReceiveBatch batch(broker);
        for (unsigned i = 1; i <= CBatchingBroker::CReceiveBatch::kMaxUnannounced; ++i)
        {
            EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_TIMEOUT) << i;
            CTelegram t(eNmea, "flood");
            broker.TelegramReceived(t);
        }
        EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_OBJECT_0);
    }
    EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_TIMEOUT);
    // Nothing received in a batch: nothing announced.
    {
        const CBatchingBroker::CReceiveBatch batch(broker);
    }
    EXPECT_EQ(Platform::WaitForSingleObject(event, 0), Platform::WAIT_TIMEOUT);
    std::vector<std::string> order;
    CTelegram out;
    while (broker.bGetUnsolicitedTelegram(out, false))
        order.push_back(out.m_sData);
    ASSERT_EQ(order.size(), 5 + CBatchingBroker::CReceiveBatch::kMaxUnannounced);
    order.resize(5);
    EXPECT_EQ(order, (std::vector<std::string>{"elsewhere", "1", "2", "3", "4"}));
}

// The batch take: every queued telegram in order under one call, appended to what the caller
// holds, and nothing left behind.
TEST(CVantrelUnsolicited, TakeMovesEveryQueuedTelegramInOrder)
{
    CFakeBroker broker;
    broker.EnableUnsolicitedTelegrams();
    std::vector<CTelegram> out;
    std::vector<CVantrel::CUnsolicitedGap> gaps;
    EXPECT_EQ(broker.TakeUnsolicitedTelegrams(out, &gaps), 0u);
    EXPECT_TRUE(out.empty());
    for (const char* text : {"a", "b", "c"})
    {
        CTelegram t(eNmea, text);
        t.m_oTimeTag.SetApplicationTimeStamp(1234.5, 10.0);
        broker.TelegramReceived(t);
    }
    out.emplace_back(eNoType, "held");
    EXPECT_EQ(broker.TakeUnsolicitedTelegrams(out, &gaps), 3u);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].m_sData, "a");
    EXPECT_EQ(out[3].m_sData, "c");
    EXPECT_EQ(out[3].m_eMode, eModeInbound);
    EXPECT_EQ(out[3].m_oTimeTag.oGetApplicationTimeStamp().m_dTime, 1234.5);
    EXPECT_TRUE(gaps.empty());
    EXPECT_EQ(broker.UnsolicitedCount(), 0u);
    CTelegram single;
    EXPECT_FALSE(broker.bGetUnsolicitedTelegram(single, false));
}

// A broker whose bound the test can fill quickly: telegrams of a known size.
std::string Filler(size_t queuedSize)
{
    return std::string(queuedSize - sizeof(CTelegram), 'f');
}

// The queue is bounded by bytes: what does not fit is dropped and counted, and each take hands
// the count on at the place of the gap (also after the last telegram, with nothing behind it).
TEST(CVantrelUnsolicited, AFullQueueCountsWhatItDropsWhereTheGapIs)
{
    CFakeBroker broker;
    broker.EnableUnsolicitedTelegrams();
    constexpr size_t kSize = 1 << 20; // a telegram of 1 MiB counted
    constexpr size_t kFits = CVantrel::kUnsolicitedQueueBytes / kSize;
    const auto receive = [&](const std::string& tag)
    {
        CTelegram t(eAscii, tag + Filler(kSize).substr(tag.size()));
        broker.TelegramReceived(t);
    };
    for (size_t i = 0; i < kFits; ++i)
        receive("old" + std::to_string(i));
    receive("lost1");
    receive("lost2");
    EXPECT_EQ(broker.UnsolicitedCount(), kFits);
    EXPECT_EQ(broker.GetUnsolicitedLostCount(), 2u);

    // One telegram taken makes room for one: the gap lies between the old ones and it.
    CTelegram first;
    ASSERT_TRUE(broker.bGetUnsolicitedTelegram(first, false));
    EXPECT_EQ(first.m_sData.substr(0, 4), "old0");
    receive("new1");
    receive("lost3");

    std::vector<CTelegram> out;
    std::vector<CVantrel::CUnsolicitedGap> gaps;
    ASSERT_EQ(broker.TakeUnsolicitedTelegrams(out, &gaps), kFits);
    EXPECT_EQ(out[kFits - 2].m_sData.substr(0, 3 + std::to_string(kFits - 1).size()),
              "old" + std::to_string(kFits - 1));
    EXPECT_EQ(out[kFits - 1].m_sData.substr(0, 4), "new1");
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].m_nIndex, kFits - 1); // before new1
    EXPECT_EQ(gaps[0].m_nLost, 2u);
    EXPECT_EQ(gaps[1].m_nIndex, kFits); // after new1, nothing behind it yet
    EXPECT_EQ(gaps[1].m_nLost, 1u);
    EXPECT_EQ(broker.GetUnsolicitedLostCount(), 3u);

    // Taken is taken: the next take reports nothing again, and the room is back.
    receive("after");
    out.clear();
    gaps.clear();
    EXPECT_EQ(broker.TakeUnsolicitedTelegrams(out, &gaps), 1u);
    EXPECT_TRUE(gaps.empty());
    EXPECT_EQ(broker.GetUnsolicitedLostCount(), 3u);
}

// A receive batch that meets the bound drops its tail, counted, and keeps the order of the rest.
TEST(CVantrelUnsolicited, ABatchThatOverflowsKeepsItsHeadAndCountsItsTail)
{
    CBatchingBroker broker;
    broker.EnableUnsolicitedTelegrams();
    constexpr size_t kSize = 1 << 20;
    constexpr size_t kFits = CVantrel::kUnsolicitedQueueBytes / kSize;
    {
        const CBatchingBroker::CReceiveBatch batch(broker);
        for (size_t i = 0; i < kFits + 5; ++i)
        {
            CTelegram t(eAscii, std::to_string(i) + "|" + Filler(kSize - std::to_string(i).size() - 1));
            broker.TelegramReceived(t);
        }
    }
    std::vector<CTelegram> out;
    std::vector<CVantrel::CUnsolicitedGap> gaps;
    ASSERT_EQ(broker.TakeUnsolicitedTelegrams(out, &gaps), kFits);
    for (size_t i = 0; i < kFits; ++i)
        ASSERT_EQ(out[i].m_sData.substr(0, out[i].m_sData.find('|')), std::to_string(i));
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].m_nIndex, kFits);
    EXPECT_EQ(gaps[0].m_nLost, 5u);
}

// Taking the newest, or flushing, discards what was queued and the losses among it.
TEST(CVantrelUnsolicited, LatestAndFlushForgetTheLossesOfWhatTheyDiscard)
{
    CFakeBroker broker;
    broker.EnableUnsolicitedTelegrams();
    constexpr size_t kSize = 1 << 20;
    constexpr size_t kFits = CVantrel::kUnsolicitedQueueBytes / kSize;
    for (const bool latest : {true, false})
    {
        for (size_t i = 0; i < kFits + 1; ++i)
        {
            CTelegram t(eAscii, Filler(kSize));
            broker.TelegramReceived(t);
        }
        CTelegram newest;
        if (latest)
            ASSERT_TRUE(broker.bGetUnsolicitedTelegram(newest, true));
        else
            ASSERT_TRUE(broker.Flush());
        CTelegram t(eAscii, "fits");
        broker.TelegramReceived(t);
        std::vector<CTelegram> out;
        std::vector<CVantrel::CUnsolicitedGap> gaps;
        EXPECT_EQ(broker.TakeUnsolicitedTelegrams(out, &gaps), 1u) << latest;
        EXPECT_TRUE(gaps.empty()) << latest;
    }
    EXPECT_EQ(broker.GetUnsolicitedLostCount(), 2u);
}

TEST(CVantrelUnsolicited, DisabledDropsWith4000AndKeepsTheQueue)
{
    CFakeBroker broker;
    broker.EnableLogging();
    broker.EnableUnsolicitedTelegrams();
    CTelegram kept(eNoType, "KEPT");
    broker.TelegramReceived(kept);
    broker.DisableUnsolicitedTelegrams();
    CTelegram dropped(eAscii, "DROPPED");
    dropped.m_eError = 0x10001;
    broker.TelegramReceived(dropped);
    EXPECT_EQ(dropped.m_eError, 0x4000u); // replaced, not added to
    EXPECT_EQ(broker.UnsolicitedCount(), 1u);
    const auto log = DrainLog(broker);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].m_sData, "DROPPED");
    EXPECT_EQ(log[1].m_eError, 0x4000u);
    CTelegram out;
    ASSERT_TRUE(broker.bGetUnsolicitedTelegram(out, false));
    EXPECT_EQ(out.m_sData, "KEPT");
    broker.DisableLogging();
}

TEST(CVantrelUnsolicited, FlushEmptiesTheQueueAndResetsEvents)
{
    CFakeBroker broker;
    broker.EnableUnsolicitedTelegrams();
    CTelegram t(eNoType, "x");
    broker.TelegramReceived(t);
    EXPECT_TRUE(broker.Flush());
    EXPECT_EQ(broker.UnsolicitedCount(), 0u);
    EXPECT_EQ(Platform::WaitForSingleObject(broker.GetUnsolicitedEventHandle(), 0), Platform::WAIT_TIMEOUT);
}

// A broker whose unsolicited queue another thread keeps locked.
class CLockableBroker : public CFakeBroker
{
public:
    Platform::CMutex& UnsolicitedMutex() { return m_hUnsolicitedMutex; }
};

TEST(CVantrelUnsolicited, FlushKeepsTheQueueWhenItCannotLockIt)
{
    CLockableBroker broker;
    broker.EnableUnsolicitedTelegrams();
    CTelegram t(eNoType, "x");
    broker.TelegramReceived(t);
    const Platform::HEvent locked = Platform::CreateEvent(true, false);
    const Platform::HEvent release = Platform::CreateEvent(true, false);
    std::thread holder(
        [&]
        {
            std::lock_guard lock(broker.UnsolicitedMutex());
            locked->Set();
            Platform::WaitForSingleObject(release, kLongWait * 2);
        });
    ASSERT_EQ(Platform::WaitForSingleObject(locked, kLongWait), Platform::WAIT_OBJECT_0);
    EXPECT_FALSE(broker.Flush());
    release->Set();
    holder.join();
    EXPECT_EQ(broker.UnsolicitedCount(), 1u);
}

// ---- Data configuration ----

TEST(CVantrelConfiguration, TransmitAndReceiveTable)
{
    struct Case
    {
        const char* config;
        CTelegram::EErrorCode result;
        ETelegramType transmit;
        std::vector<ETelegramType> receive;
    };
    // Start every case from Transmit(Sync),Receive(Sync) to see what is kept.
    const Case cases[] = {
        {"Transmit(Nmea,Ascii)", 0, eAscii, {eSync}},
        {"transmit(ascii)", 0, eAscii, {eSync}},
        {"Transmit(Bogus)", 0x1, eNoType, {eSync}},
        {"Transmit(Ascii,Bogus)", 0x1, eNoType, {eSync}},
        {"Transmit(Bogus,Ascii)", 0x1, eAscii, {eSync}},
        {"Transmit()", 0, eSync, {eSync}},
        {"Receive()", 0, eSync, {}},
        {"Receive(Ascii,,Nmea)", 0, eSync, {eAscii, eNmea}},
        {"receive(Nmea(Frequency(100)))", 0, eSync, {eNmea}},
        {"RECEIVE(Ascii,Bogus,Nmea)", 0x100, eSync, {eAscii, eNmea}},
        {"Receive(PortList)", 0x100, eSync, {}},
        {"Transmit(Bogus),Receive(Bogus)", 0x101, eNoType, {}},
        {"Config(9600,8,N,1),Break(100)", 0, eSync, {eSync}},
        {"Transmit(Tx Held),Receive(TAVRO Status)", 0, eTxHeld, {eTavroStatus}},
        {"", 0, eSync, {eSync}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.config);
        CFakeBroker broker;
        ASSERT_EQ(broker.eSetDataConfiguration("Transmit(Sync),Receive(Sync)"), 0u);
        EXPECT_EQ(broker.eSetDataConfiguration(c.config), c.result);
        EXPECT_EQ(broker.TransmitType(), c.transmit);
        EXPECT_EQ(broker.ReceiveTypes(), c.receive);
    }
}

// ---- Logging and the broker's end ----

TEST(CVantrelLogging, OffByDefaultAndSwitchable)
{
    CFakeBroker broker;
    EXPECT_EQ(Platform::WaitForSingleObject(broker.GetDebugEventHandle(), 0), Platform::WAIT_OBJECT_0);
    CTelegram tx(eNoType, "unlogged");
    broker.eTelegramSend(tx);
    EXPECT_EQ(broker.LogCount(), 0u);
    broker.EnableLogging();
    CTelegram tx2(eNoType, "logged");
    broker.eTelegramSend(tx2);
    EXPECT_EQ(Platform::WaitForSingleObject(broker.GetDebugEventHandle(), 0), Platform::WAIT_OBJECT_0);
    broker.DisableLogging();
    broker.eTelegramSend(tx);
    const auto log = DrainLog(broker);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].m_sData, "logged");
}

TEST(CVantrelLogging, DestructorEndsAfterTheReaderTookTheLastTelegram)
{
    auto broker = std::make_unique<CFakeBroker>();
    broker->EnableLogging();
    const Platform::HEvent debug = broker->GetDebugEventHandle();
    CVantrel* raw = broker.get();
    std::vector<CTelegram> seen;
    Platform::CThread reader;
    reader.Start("LogReader",
                 [&]
                 {
                     // Like a traffic view: wait on the debug event, then read until empty,
                     // until the broker's last telegram.
                     for (;;)
                     {
                         if (Platform::WaitForSingleObject(debug, kLongWait) != Platform::WAIT_OBJECT_0)
                             return;
                         CTelegram t;
                         while (raw->bGetDebugTelegram(t))
                         {
                             seen.push_back(t);
                             if (t.m_eMode == eModeLogKilled)
                                 return;
                         }
                     }
                 });
    for (int i = 0; i < 3; ++i)
    {
        CTelegram tx(eNoType, std::to_string(i));
        broker->eTelegramSend(tx);
    }
    broker.reset(); // returns once the reader has taken everything
    ASSERT_TRUE(reader.Join(kLongWait));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].m_sData, "2");
    EXPECT_EQ(seen[3].m_eMode, eModeLogKilled);
    EXPECT_EQ(seen[3].m_eType, eNoType);
    EXPECT_EQ(seen[3].m_sData, "");
}

TEST(CVantrelLogging, DestructorWithoutReaderGivesUpAndTracesTheLoss)
{
    std::atomic<bool> traced{false};
    Platform::SetTraceSink(
        [&](std::string_view text)
        {
            if (text.find("discarded") != std::string_view::npos)
                traced = true;
        });
    {
        CFakeBroker broker("COM7");
        broker.EnableLogging();
        CTelegram tx(eNoType, "nobody reads this");
        broker.eTelegramSend(tx);
    } // bounded: about two seconds, never a hang
    Platform::SetTraceSink({});
    EXPECT_TRUE(traced.load());
}

TEST(CVantrelLogging, EventsOutliveTheBroker)
{
    Platform::HEvent debug;
    {
        CFakeBroker broker;
        debug = broker.GetDebugEventHandle();
    }
    // A log reader still holding the event can wait on it safely.
    EXPECT_NE(Platform::WaitForSingleObject(debug, 0), Platform::WAIT_FAILED);
}

// ---- Three threads on one broker ----

TEST(CVantrelStress, WaiterKeysAndFloodDoNotLoseOrDuplicateReplies)
{
    CFakeBroker broker;
    broker.EnableLogging();
    broker.EnableUnsolicitedTelegrams();
    ASSERT_EQ(broker.eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)"), 0u);
    // The device answers every question (type 57) from its reader thread with the same text.
    broker.SetOnTransmit(
        [](CFakeBroker& b, const CTelegram& tx)
        {
            if (tx.m_eType == eByteStuffed11)
                b.Inject(CTelegram(eByteStuffed11, "R" + tx.m_sData), 1);
        });

    constexpr int kExchanges = 200;
    constexpr int kKeys = 400;
    constexpr int kFlood = 1000;
    std::atomic<bool> stop{false};

    // A log reader keeps the log short.
    Platform::CThread logReader;
    const Platform::HEvent debug = broker.GetDebugEventHandle();
    logReader.Start("LogReader",
                    [&]
                    {
                        CTelegram t;
                        while (!stop.load())
                        {
                            Platform::WaitForSingleObject(debug, 10);
                            while (broker.bGetDebugTelegram(t))
                            {
                            }
                        }
                    });

    std::vector<std::string> replies;
    std::vector<CTelegram::EErrorCode> results;
    std::thread script(
        [&]
        {
            for (int i = 0; i < kExchanges; ++i)
            {
                CTelegram tx(eByteStuffed11, std::to_string(i)), rx(eByteStuffed);
                results.push_back(broker.eTelegramSend(tx, kLongWait, rx, 1));
                replies.push_back(rx.m_sData);
            }
        });
    std::thread keys(
        [&]
        {
            for (int i = 0; i < kKeys; ++i)
            {
                CTelegram key(eByteStuffed12, "k");
                broker.eTelegramSend(key);
            }
        });
    std::thread flood(
        [&]
        {
            for (int i = 0; i < kFlood; ++i)
            {
                CTelegram noise(eByteStuffed13, "n");
                broker.TelegramReceived(noise);
            }
        });
    script.join();
    keys.join();
    flood.join();
    ASSERT_TRUE(broker.WaitUntilInjected());
    broker.DisableLogging();
    stop = true;
    logReader.Join();

    ASSERT_EQ(replies.size(), static_cast<size_t>(kExchanges));
    for (int i = 0; i < kExchanges; ++i)
    {
        EXPECT_EQ(results[i], 0u) << "exchange " << i;
        EXPECT_EQ(replies[i], "R" + std::to_string(i)) << "exchange " << i;
    }
    // Every noise telegram is queued, and no reply went astray.
    size_t noise = 0;
    CTelegram out;
    while (broker.bGetUnsolicitedTelegram(out, false))
    {
        EXPECT_EQ(out.m_sData, "n");
        ++noise;
    }
    EXPECT_EQ(noise, static_cast<size_t>(kFlood));
    EXPECT_EQ(broker.TransmitCount(), static_cast<size_t>(kExchanges + kKeys));
}

// ---- Modem lines: only a serial broker has them ----

TEST(CVantrelLines, BaseHasNoRtsLine)
{
    CFakeBroker broker;
    CVantrel& base = broker;
    for (bool on : {true, false})
        EXPECT_EQ(base.SetCTS(on), CVantrel::eLineNotSupported) << on;
    EXPECT_EQ(broker.TransmitCount(), 0u);
}

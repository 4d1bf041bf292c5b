#include "CBroadcaster.h"
#include "CErrorMessage.h"
#include "FakeTimeBase.h"

#include <Platform/Trace.h>
#include <TestSupport/UdpListener.h>
#include <TestSupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using TestSupport::CUdpListener;

constexpr uint32_t LOOPBACK = 0x7F000001;

// Collects the debugger output while it lives.
class CTraceRecorder
{
public:
    CTraceRecorder()
    {
        Platform::SetTraceSink(
            [this](std::string_view text)
            {
                std::lock_guard lock(m_lock);
                m_text += text;
            });
    }
    ~CTraceRecorder() { Platform::SetTraceSink({}); }
    std::string Text()
    {
        std::lock_guard lock(m_lock);
        return m_text;
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

// A loopback port that nothing listens on.
uint16_t DeadPort()
{
    CUdpListener closed(false);
    return closed.Port();
}

TEST(Broadcaster, EachLineIsOneDatagramOfExactlyItsBytes)
{
    CUdpListener listener;
    ASSERT_TRUE(listener.IsOpen());
    CBroadcaster sender(LOOPBACK, listener.Port());
    ASSERT_TRUE(sender.IsRunning());
    const std::vector<std::string> lines = {"LOG|1.0|INFO_|a|b|c|d|T||0x0\n", "second\n", "x"};
    for (const auto& line : lines)
        sender.Send(line.c_str());
    ASSERT_TRUE(listener.WaitForCount(lines.size()));
    EXPECT_EQ(listener.Datagrams(), lines);
    EXPECT_EQ(sender.GetQueueSize(), 0);
}

TEST(Broadcaster, LinesFromSeveralThreadsAllArriveInEachThreadsOrder)
{
    CUdpListener listener;
    CBroadcaster sender(LOOPBACK, listener.Port());
    constexpr int threads = 4;
    constexpr int perThread = 100;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t)
    {
        producers.emplace_back(
            [&sender, t]
            {
                for (int i = 0; i < perThread; ++i)
                    sender.Send((std::to_string(t) + " " + std::to_string(i) + "\n").c_str());
            });
    }
    for (auto& producer : producers)
        producer.join();
    ASSERT_TRUE(listener.WaitForCount(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const auto& datagram : listener.Datagrams())
    {
        const int t = datagram[0] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        EXPECT_EQ(datagram, std::to_string(t) + " " + std::to_string(next[t]) + "\n");
        ++next[t];
    }
    EXPECT_EQ(listener.Count(), static_cast<size_t>(threads * perThread));
}

TEST(Broadcaster, LinesQueuedWhileStoppedGoToTheNextDestination)
{
    CUdpListener before;
    CUdpListener after;
    CBroadcaster sender(LOOPBACK, before.Port());
    sender.Stop();
    EXPECT_FALSE(sender.IsRunning());
    sender.Send("one\n");
    sender.Send("two\n");
    EXPECT_EQ(sender.GetQueueSize(), 2);
    ASSERT_TRUE(sender.Start(LOOPBACK, after.Port()));
    ASSERT_TRUE(after.WaitForCount(2));
    EXPECT_EQ(after.Datagrams(), (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(before.Count(), 0u);
    // Start while a thread runs would make a second consumer: refused.
    EXPECT_FALSE(sender.Start(LOOPBACK, before.Port()));
}

TEST(Broadcaster, ALineTheNetworkRefusesIsCountedAndLoggingGoesOn)
{
    BrimlowTest::UseFakeTimeBase();
    CUdpListener listener;
    CBroadcaster sender(LOOPBACK, listener.Port());
    const std::string oversize(70 * 1024, 'x');
    sender.Send(oversize.c_str());
    sender.Send("after\n");
    sender.Send("later\n");
    ASSERT_TRUE(listener.WaitForCount(3));
    // The loss is reported just before the next line that goes out.
    const std::vector<std::string> expected = {
        std::string("LOG|") + BrimlowTest::FIXED_TIME +
            "|ERROR|||Brimlow|CBroadcaster|Lines lost|0 dropped (queue full), 1 not sent|0x80004005\n",
        "after\n", "later\n"};
    EXPECT_EQ(listener.Datagrams(), expected);
    EXPECT_EQ(sender.GetFailedCount(), 1u);
    EXPECT_TRUE(sender.IsRunning());
    BrimlowTest::UseRealTimeBase();
}

TEST(Broadcaster, ABurstOverTheCapLosesOnlyTheOldestAndReportsHowMany)
{
    CUdpListener listener;
    // Room for ten lines of three bytes.
    const size_t cap = 10 * CLineStore::Cost(3);
    CBroadcaster sender(LOOPBACK, listener.Port(), cap,
                        [](uint64_t dropped, uint64_t failed)
                        { return "lost " + std::to_string(dropped) + " " + std::to_string(failed) + "\n"; });
    sender.Stop();
    for (int i = 10; i < 35; ++i)
        sender.Send((std::to_string(i) + "\n").c_str());
    EXPECT_EQ(sender.GetQueueSize(), 10);
    EXPECT_EQ(sender.GetQueuedBytes(), cap);
    EXPECT_EQ(sender.GetDroppedCount(), 15u);
    // A line longer than the whole cap is lost by itself; the waiting lines stay.
    sender.Send(std::string(cap, 'x').c_str());
    EXPECT_EQ(sender.GetQueueSize(), 10);
    EXPECT_EQ(sender.GetDroppedCount(), 16u);
    ASSERT_TRUE(sender.Start(LOOPBACK, listener.Port()));
    ASSERT_TRUE(listener.WaitForCount(11));
    std::vector<std::string> expected = {"lost 16 0\n"};
    for (int i = 25; i < 35; ++i)
        expected.push_back(std::to_string(i) + "\n");
    EXPECT_EQ(listener.Datagrams(), expected);
}

// Losses go out in at most one report per interval, carrying everything lost since the last
// report that went out; a report the network refuses keeps its counts for the next.
TEST(Broadcaster, LossesAreReportedAtMostOncePerIntervalWithTheirTotal)
{
    CUdpListener listener;
    std::atomic<uint64_t> now{10000};
    std::atomic<int> built{0};
    const std::string oversize(70 * 1024, 'x');
    CBroadcaster sender(LOOPBACK, listener.Port(), CBroadcaster::MAX_QUEUED_BYTES,
                        [&](uint64_t dropped, uint64_t failed)
                        {
                            // The first report is too long for a datagram: refused.
                            return ++built == 1 ? oversize
                                                : "lost " + std::to_string(dropped) + " " +
                                                      std::to_string(failed) + "\n";
                        });
    sender.SetClock([&] { return now.load(); });
    for (const char* line : {oversize.c_str(), "a\n", oversize.c_str(), "b\n"})
        sender.Send(line);
    ASSERT_TRUE(listener.WaitForCount(2));
    now += CBroadcaster::LOSS_REPORT_INTERVAL_MS - 1;
    sender.Send("c\n");
    ASSERT_TRUE(listener.WaitForCount(3));
    now += 1;
    sender.Send("d\n");
    ASSERT_TRUE(listener.WaitForCount(5));
    EXPECT_EQ(listener.Datagrams(), (std::vector<std::string>{"a\n", "b\n", "c\n", "lost 0 2\n", "d\n"}));
    EXPECT_EQ(built.load(), 2);
    EXPECT_EQ(sender.GetFailedCount(), 2u);
}

// Lines waiting together go out together; a refused one among them is lost alone, the lines
// after it still go out in order, and its loss is reported just before the next line sent.
TEST(Broadcaster, ARefusedLineAmongWaitingLinesIsLostAlone)
{
    CUdpListener listener;
    const std::string oversize(70 * 1024, 'x');
    CBroadcaster sender(LOOPBACK, listener.Port(), CBroadcaster::MAX_QUEUED_BYTES,
                        [](uint64_t dropped, uint64_t failed)
                        { return "lost " + std::to_string(dropped) + " " + std::to_string(failed) + "\n"; });
    sender.SetClock([] { return uint64_t{5000}; });
    sender.Stop();
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i)
        lines.push_back(std::to_string(i) + "\n");
    std::vector<std::string> expected;
    for (int i = 0; i < 600; ++i)
    {
        if (i == 1 || i == 300 || i == 599)
            sender.Send(oversize.c_str());
        sender.Send(lines[i].c_str());
        expected.push_back(lines[i]);
        if (i == 0)
            expected.push_back("lost 0 1\n");
    }
    ASSERT_TRUE(sender.Start(LOOPBACK, listener.Port()));
    ASSERT_TRUE(listener.WaitForCount(expected.size()));
    // The clock stands still: the later refusals wait for the next interval.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return sender.GetFailedCount() == 3; }));
    EXPECT_EQ(listener.Datagrams(), expected);
    EXPECT_EQ(sender.GetQueueSize(), 0);
}

// The queue holds 64 MiB of lines, each counted with its length and 4 bytes: 65,536 lines of
// 1,020 bytes (about a million of 60).
TEST(Broadcaster, TheProcessCapIs64MiBOfLines)
{
    CBroadcaster sender(LOOPBACK, DeadPort());
    sender.Stop();
    const std::string line(1019, 'l');
    const std::string full = line + "\n";
    ASSERT_EQ(CLineStore::Cost(full.size()), 1024u);
    for (int i = 0; i < 65536 + 3; ++i)
        sender.Send(full.c_str());
    EXPECT_EQ(sender.GetQueueSize(), 65536);
    EXPECT_EQ(sender.GetQueuedBytes(), CBroadcaster::MAX_QUEUED_BYTES);
    EXPECT_EQ(sender.GetDroppedCount(), 3u);
    // The destructor frees what is still queued (the sanitizer build checks it).
}

TEST(Broadcaster, CallersNeverWaitForAbsentOrSlowListeners)
{
    // Nobody listens: every line is taken off the queue all the same.
    {
        CBroadcaster sender(LOOPBACK, DeadPort());
        for (int i = 0; i < 2000; ++i)
            sender.Send("nobody hears this\n");
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return sender.GetQueueSize() == 0; }, 10000));
        EXPECT_TRUE(sender.IsRunning());
    }
    // A listener that does not read: its buffer fills, the sender goes on, and once the
    // listener reads again new lines reach it.
    CUdpListener slow(false);
    CBroadcaster sender(LOOPBACK, slow.Port());
    const std::string line(1000, 's');
    for (int i = 0; i < 20000; ++i)
        sender.Send(line.c_str());
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return sender.GetQueueSize() == 0; }, 20000));
    slow.StartReading();
    sender.Send("marker\n");
    EXPECT_TRUE(slow.WaitFor([](const std::string& d) { return d == "marker\n"; }, 10000));
}

TEST(Broadcaster, StopJoinsAnIdleThreadAndSaysSo)
{
    CTraceRecorder trace;
    CUdpListener listener;
    testing::internal::CaptureStdout();
    auto sender = std::make_unique<CBroadcaster>(LOOPBACK, listener.Port());
    ASSERT_TRUE(sender->IsRunning());
    sender->Stop();
    EXPECT_FALSE(sender->IsRunning());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the thread's start is trace output only";
    const std::string text = trace.Text();
    EXPECT_NE(text.find("(BrimlowTransmitThread) has output that the thread WAS signalled OK... :)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   BrimlowTransmitThread\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Thread ID=0x"), std::string::npos) << text;
    // A second stop and the destructor find nothing running.
    sender.reset();
    EXPECT_NE(trace.Text().find("that the thread has QUIT already so we are OK... :)\n"), std::string::npos);
}

TEST(Broadcaster, RestartMovesQueuedAndNewLinesToTheNewDestination)
{
    CUdpListener first;
    CUdpListener second;
    CBroadcaster sender(LOOPBACK, first.Port());
    sender.Send("a\n");
    ASSERT_TRUE(first.WaitForCount(1));
    ASSERT_TRUE(sender.Restart(LOOPBACK, second.Port()));
    sender.Send("b\n");
    ASSERT_TRUE(second.WaitForCount(1));
    EXPECT_EQ(second.Datagrams(), std::vector<std::string>{"b\n"});
    EXPECT_EQ(first.Datagrams(), std::vector<std::string>{"a\n"});
}

TEST(Broadcaster, ResolveHostAddress)
{
    struct CCase
    {
        const char* name;
        uint32_t address;
    };
    const CCase cases[] = {
        {nullptr, 0xFFFFFFFFu},     {"255.255.255.255", 0xFFFFFFFFu}, {"10.1.2.3", 0x0A010203u},
        {"127.0.0.1", 0x7F000001u}, {"192.168.200.1", 0xC0A8C801u},   {"localhost", 0x7F000001u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CBroadcaster::ResolveHostAddress(c.name), c.address) << (c.name ? c.name : "(null)");
}

} // namespace

/*
 * Exercises auto- and manual-reset events made by CreateEvent, the single and list waits on them,
 * and a descriptor wrapper that waits like an event. Most waits use a zero timeout as a poll that
 * returns at once. A successful wait on an auto-reset event also clears it. Threaded tests pair
 * the events with a manual-reset gate or stop event so that no thread stays blocked.
 */
#include <Platform/Clock.h>
#include <Platform/Event.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Platform;

namespace
{

// One table row: how the event is made, whether Set is called before polling, and the results of
// two zero-timeout polls in a row.
struct EventCase
{
    const char* name;
    bool manual;
    bool initial;
    bool setBeforeWaits;
    uint32_t firstWait;
    uint32_t secondWait;
};

class EventStateTest : public ::testing::TestWithParam<EventCase>
{
};

} // namespace

// Auto-reset events release one wait and clear; manual-reset events stay set.
TEST_P(EventStateTest, WaitsSeeTheRightState)
{
    const auto& c = GetParam();
    HEvent e = CreateEvent(c.manual, c.initial);
    if (c.setBeforeWaits)
    {
        e->Set();
        e->Set(); // a second Set does not count twice
    }
    // Two polls tell the kinds apart: a signalled auto-reset event gives WAIT_OBJECT_0 then
    // WAIT_TIMEOUT, and a manual-reset one gives WAIT_OBJECT_0 both times.
    EXPECT_EQ(WaitForSingleObject(e, 0), c.firstWait) << c.name;
    EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventStateTest,
    ::testing::Values(EventCase{"auto, created clear", false, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"auto, created signalled", false, true, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      EventCase{"auto, set twice", false, false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      EventCase{"manual, created clear", true, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"manual, created signalled", true, true, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
                      EventCase{"manual, set", true, false, true, WAIT_OBJECT_0, WAIT_OBJECT_0}));

TEST(EventTest, ResetThrowsAwayAStaleSignal)
{
    // Reset clears a signal the event was created with, for both kinds, and a later Set signals it
    // again.
    for (bool manual : {false, true})
    {
        HEvent e = CreateEvent(manual, true);
        e->Reset();
        EXPECT_FALSE(e->IsSet());
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        e->Set();
        EXPECT_TRUE(e->IsSet());
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    }
}

TEST(EventTest, WaitAnyReportsTheLowestSignalledIndex)
{
    std::vector<HEvent> events{CreateEvent(false, false), CreateEvent(false, false),
                               CreateEvent(true, false)};
    EXPECT_EQ(WaitForMultipleObjects(events, 0), WAIT_TIMEOUT);
    events[2]->Set();
    events[1]->Set();
    // Events 1 and 2 are both set, so the lower index, 1, is reported, and being auto-reset it is
    // cleared by this wait.
    EXPECT_EQ(WaitForMultipleObjects(events, 0), WAIT_OBJECT_0 + 1);
    // The auto-reset event at 1 was consumed; the manual one at 2 stays set.
    EXPECT_EQ(WaitForMultipleObjects(events, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(events, 0), WAIT_OBJECT_0 + 2);
    EXPECT_FALSE(events[0]->IsSet());
}

TEST(EventTest, BadListsFail)
{
    std::vector<HEvent> none;
    EXPECT_EQ(WaitForMultipleObjects(none, 0), WAIT_FAILED);
    // The whole list fails because of the null entry, even though its first event is signalled.
    std::vector<HEvent> withNull{CreateEvent(false, true), nullptr};
    EXPECT_EQ(WaitForMultipleObjects(withNull, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(HEvent{}, 0), WAIT_FAILED);
}

TEST(EventTest, TimeOutIsBoundedAndNotEarly)
{
    HEvent e = CreateEvent(false, false);
    const uint64_t start = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount64() - start, 29u);
}

TEST(EventTest, SetFromAnotherThreadWakesAnInfiniteWait)
{
    HEvent e = CreateEvent(false, false);
    HEvent ready = CreateEvent(true, false);
    std::thread setter(
        [&]
        {
            // The setter waits until the main thread opens the gate; the gate is manual-reset, so
            // it stays set and this wait cannot miss it.
            WaitForSingleObject(ready, INFINITE_WAIT);
            e->Set();
        });
    ready->Set();
    EXPECT_EQ(WaitForSingleObject(e, INFINITE_WAIT), WAIT_OBJECT_0);
    setter.join();
}

// An auto-reset event releases exactly one waiter per Set, however many wait.
TEST(EventTest, AutoResetReleasesOneWaiterPerSet)
{
    HEvent e = CreateEvent(false, false);
    HEvent stop = CreateEvent(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back(
            [&]
            {
                std::vector<HEvent> list{stop, e};
                // stop is first in the list, so once it is set it wins over e and the loop ends on
                // WAIT_OBJECT_0. Each return of index 1 consumed one Set.
                while (WaitForMultipleObjects(list, INFINITE_WAIT) == WAIT_OBJECT_0 + 1)
                    ++released;
            });
    const int sets = 200;
    for (int i = 0; i < sets; ++i)
    {
        const int before = released.load();
        e->Set();
        // Wait until one waiter took it before setting again, so no Set is merged.
        const uint64_t deadline = GetTickCount64() + 5000;
        // The deadline stops a lost wake-up from hanging the test; released then falls short of
        // sets and the final check fails.
        while (released.load() == before && GetTickCount64() < deadline)
            std::this_thread::yield();
    }
    stop->Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), sets);
}

TEST(EventTest, DescriptorWaitableSeesReadableData)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CFdWaitable readable(fds[0]);
    // Nothing is written yet, so the read end polls as not ready; one byte written makes it
    // signalled.
    EXPECT_EQ(WaitForSingleObject(readable, 0), WAIT_TIMEOUT);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(WaitForSingleObject(readable, 1000), WAIT_OBJECT_0);
    ::close(fds[0]);
    ::close(fds[1]);
}

/*
 * Tests the recursive CMutex with timed Lock, the CTimedLock scope guard, CCriticalSection as a
 * recursive lock usable with std::lock_guard, and CThread start, naming, priority and timed Join.
 * Each cross-thread check runs a std::thread that tries the lock while the test thread holds it,
 * and joins it before checking the result.
 */
#include <Platform/Mutex.h>
#include <Platform/Thread.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace Platform;

TEST(MutexTest, OwnerMayTakeItAgainOthersTimeOut)
{
    CMutex mutex;
    // Lock(0) tries without waiting; the owner's second Lock nests, so two Unlock calls are needed
    // to release it.
    ASSERT_TRUE(mutex.Lock(0));
    ASSERT_TRUE(mutex.Lock(INFINITE_WAIT));
    bool otherGotIt = true;
    // While the test thread holds the mutex, another thread's 20 ms wait fails.
    std::thread other([&] { otherGotIt = mutex.Lock(20); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    mutex.Unlock();
    mutex.Unlock();
    std::thread again(
        [&]
        {
            // After both unlocks, another thread gets the mutex within 1000 ms and releases it.
            otherGotIt = mutex.Lock(1000);
            if (otherGotIt)
                mutex.Unlock();
        });
    again.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(MutexTest, TimedLockGuardsItsScope)
{
    CMutex mutex;
    {
        CTimedLock lock(mutex, 100);
        EXPECT_TRUE(lock.Locked());
        // While the guard holds the mutex, another thread's zero-timeout guard does not lock; once
        // the scope ends it does.
        std::thread other([&] { EXPECT_FALSE(CTimedLock(mutex, 0).Locked()); });
        other.join();
    }
    std::thread other([&] { EXPECT_TRUE(CTimedLock(mutex, 0).Locked()); });
    other.join();
}

TEST(MutexTest, CriticalSectionCountsIncrementsFromManyThreads)
{
    CCriticalSection section;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 10000; ++i)
                {
                    std::lock_guard lock(section);
                    std::lock_guard again(section); // recursive
                    ++counter;
                }
            });
    for (auto& t : threads)
        t.join();
    // 8 threads times 10000 increments gives 80000 only if every increment ran under the lock.
    EXPECT_EQ(counter, 80000);
}

TEST(ThreadTest, NamedCutTo15AndJoined)
{
    CThread thread;
    std::string seen;
    HEvent stop = CreateEvent(true, false);
    // The name is longer than the 15 characters a Linux thread name can hold, so only the first 15
    // remain.
    ASSERT_TRUE(thread.Start("SerialBrokerListenForData",
                             [&]
                             {
                                 seen = GetCurrentThreadName();
                                 WaitForSingleObject(stop, INFINITE_WAIT);
                             }));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(thread.Join(10)); // still running: the join times out and keeps the thread
    stop->Set();
    EXPECT_TRUE(thread.Join(5000));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(seen, "SerialBrokerLis");
}

TEST(ThreadTest, TimeCriticalPriorityNeverFailsTheStart)
{
    CThread thread;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(thread.Start(
        "reader", [&] { ran = true; }, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_TRUE(thread.Join(5000));
    EXPECT_TRUE(ran);
    // Either real-time priority was granted or it fell back to normal.
    EXPECT_TRUE(thread.ActualPriority() == THREAD_PRIORITY_TIME_CRITICAL ||
                thread.ActualPriority() == THREAD_PRIORITY_NORMAL);
}

TEST(ThreadTest, JoinWithoutStartAndSelfJoin)
{
    CThread idle;
    // Joining a thread that was never started succeeds at once.
    EXPECT_TRUE(idle.Join(0));
    CThread self;
    bool selfJoin = true;
    // A thread joining itself gets false instead of waiting on itself forever.
    ASSERT_TRUE(self.Start("self", [&] { selfJoin = self.Join(0); }));
    EXPECT_TRUE(self.Join(5000));
    EXPECT_FALSE(selfJoin);
}

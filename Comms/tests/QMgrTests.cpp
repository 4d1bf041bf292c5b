#include <Comms/QMgr.h>

#include <TestSupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{
unsigned CountQueue(QMgr& pool, unsigned q, std::vector<int>& seen, bool& ok)
{
    unsigned count = 0;
    ok = pool.ForEachInQueue(q,
                             [&](unsigned n)
                             {
                                 ++seen[n];
                                 ++count;
                             }) &&
         ok;
    return count;
}
} // namespace

TEST(QMgr, FreshPoolHandsOutFromTheTopAndRefusesStrangers)
{
    auto pool = std::make_unique<QMgr>();
    EXPECT_EQ(QMgr::m_pTheQMgr.load(), pool.get());
    Buffer* b1 = pool->GetBuf(0);
    Buffer* b2 = pool->GetBuf(0);
    EXPECT_EQ(pool->Number(b1), 5000u);
    EXPECT_EQ(pool->Number(b2), 4999u);
    EXPECT_EQ(pool->Empties(), 4998u);
    EXPECT_EQ(pool->GetBuf(20), nullptr);

    Buffer stranger;
    const char* interior = reinterpret_cast<char*>(b1) + 4;
    EXPECT_EQ(pool->PutBuf(1, nullptr), 0);
    EXPECT_EQ(pool->PutBuf(1, &stranger), 0);
    EXPECT_EQ(pool->PutBuf(1, reinterpret_cast<Buffer*>(const_cast<char*>(interior))), 0);
    EXPECT_EQ(pool->PutBuf(20, b1), 0);
    EXPECT_EQ(pool->PeekBuf(1), 0);

    EXPECT_EQ(pool->PutBuf(1, b1), 1);
    EXPECT_EQ(pool->PutBuf(1, b1), 0); // already queued: a second link would corrupt the list
    EXPECT_EQ(pool->PeekBuf(1), 0);    // one buffer
    EXPECT_EQ(pool->PutBuf(1, b2), 1);
    EXPECT_EQ(pool->PeekBuf(1), 1);
    EXPECT_EQ(pool->GetBuf(1), b1);

    Buffer copy = pool->GetCopy(1);
    EXPECT_EQ(pool->GetCopy(1).status, TGM_NOTHING);
    EXPECT_EQ(pool->PutBuf(0, b1), 1);
    EXPECT_EQ(pool->Empties(), 5000u);
    (void)copy;

    std::vector<Buffer*> all;
    while (Buffer* b = pool->GetBuf(0))
        all.push_back(b);
    EXPECT_EQ(all.size(), 5000u);
    EXPECT_EQ(pool->Empties(), 0u);
    for (Buffer* b : all)
        pool->PutBuf(0, b);
    EXPECT_EQ(pool->Empties(), 5000u);
}

TEST(QMgr, QueuesAndStatus)
{
    auto pool = std::make_unique<QMgr>();
    for (unsigned q = 1; q <= 19; ++q)
        EXPECT_EQ(pool->QGet(), q);
    EXPECT_EQ(pool->QGet(), 0u);
    EXPECT_EQ(pool->QRelease(7), 1);
    EXPECT_EQ(pool->QRelease(7), 0);
    EXPECT_EQ(pool->QGet(), 7u);

    Buffer b;
    const std::pair<TGM_QUAL, TGM_QUAL> statuses[] = {{TGM_NONE, TGM_NONE},
                                                      {TGM_FRESH, TGM_NONE},
                                                      {TGM_TIMEOUT, TGM_TIMEOUT},
                                                      {TGM_NOTHING, TGM_NOTHING},
                                                      {static_cast<TGM_QUAL>(6), static_cast<TGM_QUAL>(6)},
                                                      {static_cast<TGM_QUAL>(9), TGM_NONE}};
    for (auto [in, out] : statuses)
    {
        b.SetStatus(in);
        EXPECT_EQ(b.status, out) << in;
    }
    b.Configure(12.5, 3, TGM_TRANSMIT, std::string(400, 'x'));
    EXPECT_EQ(b.length, 257u);
    EXPECT_EQ(b.data[257], 0);
    b.Clear();
    EXPECT_EQ(b.status, TGM_FRESH);
    EXPECT_GT(QMgr::GetPrecisionTickCount(), 0.0);
}

TEST(QMgr, ThreadsMovingBuffersLoseNone)
{
    auto pool = std::make_unique<QMgr>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(
            [&pool, t]
            {
                std::mt19937 random(static_cast<unsigned>(t));
                std::vector<Buffer*> held;
                for (int i = 0; i < 40000; ++i)
                {
                    const unsigned q = random() % 8;
                    if (random() % 2 == 0 || held.size() > 50)
                    {
                        if (!held.empty())
                        {
                            ASSERT_EQ(pool->PutBuf(q, held.back()), 1);
                            held.pop_back();
                        }
                    }
                    else if (Buffer* b = pool->GetBuf(q))
                        held.push_back(b);
                }
                for (Buffer* b : held)
                    pool->PutBuf(0, b);
            });
    for (auto& t : threads)
        t.join();
    std::vector<int> seen(QMgr::kBuffers + 1, 0);
    bool ok = true;
    unsigned total = 0;
    for (unsigned q = 0; q < QMgr::kQueues; ++q)
        total += CountQueue(*pool, q, seen, ok);
    EXPECT_TRUE(ok) << "a cycle";
    EXPECT_EQ(total, QMgr::kBuffers);
    for (unsigned n = 1; n <= QMgr::kBuffers; ++n)
        ASSERT_EQ(seen[n], 1) << n;
}

// A queue's lock is taken at once when free; a wait for a held one ends when it is let go, or
// after the time asked for with the lock not taken.
TEST(QMgr, AQueueLockWaitIsBoundedAndEndsWhenTheLockIsFreed)
{
    CQueueLock lock;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder(
        [&]
        {
            ASSERT_TRUE(lock.Lock(0));
            held = true;
            ASSERT_TRUE(TestSupport::WaitUntil([&] { return release.load(); }, 60000));
            lock.Unlock();
        });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return held.load(); }));
    EXPECT_FALSE(lock.Lock(0));
    EXPECT_FALSE(lock.Lock(30));

    std::atomic<bool> taken{false};
    std::thread waiter(
        [&]
        {
            taken = lock.Lock(QMgr::kLockTimeoutMs);
            if (taken)
                lock.Unlock();
        });
    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE(taken.load());
    EXPECT_TRUE(lock.Lock(0));
    lock.Unlock();
}

/*
 * Tests the QMgr buffer pool: buffers are numbered 1 to kBuffers, queue 0 is the free list, and
 * other queues come from QGet. Single buffers move with GetBuf and PutBuf, runs with GetChain,
 * PutChain and Append. The tests hold the pool to its rules: a buffer that is null, not from this
 * pool, already queued or already gathered is refused, and a refused put changes nothing. A
 * six-thread stress run checks that every buffer ends in exactly one queue. A final test bounds
 * the wait on a CQueueLock.
 */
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
// Calls ForEachInQueue before reading ok, so the queue is still walked and tallied after an
// earlier failure. A false result clears ok, and it stays cleared across later calls. seen counts
// each buffer number visited; the return value is this queue's count.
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
    // Constructing a QMgr publishes it as m_pTheQMgr.
    EXPECT_EQ(QMgr::m_pTheQMgr.load(), pool.get());
    Buffer* b1 = pool->GetBuf(0);
    Buffer* b2 = pool->GetBuf(0);
    // A fresh pool hands out from the top: 5000 first, then 4999, leaving 4998 free.
    EXPECT_EQ(pool->Number(b1), 5000u);
    EXPECT_EQ(pool->Number(b2), 4999u);
    EXPECT_EQ(pool->Empties(), 4998u);
    EXPECT_EQ(pool->GetBuf(20), nullptr);

    // Null, a Buffer outside the pool, a pointer four bytes into b1, and queue 20 are all refused,
    // and queue 1 stays empty.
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
    // GetBuf takes from the head, so b1, queued first, comes out first.
    EXPECT_EQ(pool->GetBuf(1), b1);

    // GetCopy removes b2 and puts it back on the free list: after b1 is also returned, Empties is
    // back to 5000. With queue 1 now empty, the next copy has status TGM_NOTHING.
    Buffer copy = pool->GetCopy(1);
    EXPECT_EQ(pool->GetCopy(1).status, TGM_NOTHING);
    EXPECT_EQ(pool->PutBuf(0, b1), 1);
    EXPECT_EQ(pool->Empties(), 5000u);
    (void)copy;

    // Drains the free list to zero and refills it, so all 5000 buffers can be given out and taken
    // back.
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
    // QGet gives queues 1 to 19 in order, then 0 once none is left. A queue can be released only
    // once, and the next QGet reuses the released number 7.
    for (unsigned q = 1; q <= 19; ++q)
        EXPECT_EQ(pool->QGet(), q);
    EXPECT_EQ(pool->QGet(), 0u);
    EXPECT_EQ(pool->QRelease(7), 1);
    EXPECT_EQ(pool->QRelease(7), 0);
    EXPECT_EQ(pool->QGet(), 7u);

    Buffer b;
    // Pairs of status set and status stored: TGM_FRESH is stored as TGM_NONE, 6 is kept, and 9
    // becomes TGM_NONE.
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
    // 400 bytes of data are cut to a length of 257, with a zero written just past the end.
    b.Configure(12.5, 3, TGM_TRANSMIT, std::string(400, 'x'));
    EXPECT_EQ(b.length, 257u);
    EXPECT_EQ(b.data[257], 0);
    // Clear stores TGM_FRESH directly, although SetStatus(TGM_FRESH) stores TGM_NONE.
    b.Clear();
    EXPECT_EQ(b.status, TGM_FRESH);
    EXPECT_GT(QMgr::GetPrecisionTickCount(), 0.0);
}

// Runs of buffers move whole and in order, one lock each way; the where-tags still refuse a
// buffer linked twice.
TEST(QMgr, ChainsMoveRunsWholeAndInOrder)
{
    auto pool = std::make_unique<QMgr>();
    // An empty queue and the out-of-range queue 20 both give an empty chain.
    EXPECT_TRUE(pool->GetChain(1, 10).Empty());
    EXPECT_TRUE(pool->GetChain(20, 10).Empty());
    std::vector<Buffer*> bs;
    for (int i = 0; i < 5; ++i)
    {
        bs.push_back(pool->GetBuf(0));
        ASSERT_EQ(pool->PutBuf(1, bs.back()), 1);
    }
    // Walks a chain by buffer number through At(n)->next; number 0 ends it.
    const auto numbers = [&](const CBufferChain& chain)
    {
        std::vector<unsigned> out;
        for (uint32_t n = chain.head; n != 0; n = pool->At(n)->next)
            out.push_back(n);
        return out;
    };

    // Takes the first three of the five queued buffers, in queue order.
    CBufferChain head = pool->GetChain(1, 3);
    EXPECT_EQ(head.count, 3u);
    EXPECT_EQ(numbers(head),
              (std::vector<unsigned>{pool->Number(bs[0]), pool->Number(bs[1]), pool->Number(bs[2])}));
    EXPECT_EQ(pool->GetBuf(1), bs[3]);    // the rest stays queued, in order
    EXPECT_EQ(pool->PutBuf(1, bs[0]), 1); // a taken buffer is held like one from GetBuf

    // Gathering: only held buffers of this pool, each once.
    CBufferChain gathered;
    Buffer stranger;
    EXPECT_FALSE(pool->Append(gathered, &stranger));
    EXPECT_FALSE(pool->Append(gathered, bs[4])); // still queued
    EXPECT_TRUE(pool->Append(gathered, bs[3]));
    EXPECT_TRUE(pool->Append(gathered, bs[1]));
    EXPECT_FALSE(pool->Append(gathered, bs[1]));
    EXPECT_EQ(pool->PutBuf(2, bs[1]), 0); // gathered: not put twice
    EXPECT_EQ(gathered.count, 2u);

    // Put whole behind what the queue holds; a refused put keeps the chain.
    EXPECT_EQ(pool->PutChain(20, gathered), 0u);
    EXPECT_EQ(gathered.count, 2u);
    EXPECT_EQ(pool->PutChain(1, gathered), 2u);
    EXPECT_TRUE(gathered.Empty());
    // Queue 1 now holds bs[4], then bs[0] put back singly, then the gathered bs[3] and bs[1] in
    // append order.
    CBufferChain all = pool->GetChain(1, 100);
    EXPECT_EQ(numbers(all), (std::vector<unsigned>{pool->Number(bs[4]), pool->Number(bs[0]),
                                                   pool->Number(bs[3]), pool->Number(bs[1])}));

    // The free list counts what comes and goes in runs.
    EXPECT_EQ(pool->PutChain(0, all), 4u);
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers - 1); // bs[2] is still held by the first run
    CBufferChain free = pool->GetChain(0, 10);
    // Ten more buffers leave the free list: kBuffers − 1 − 10 = kBuffers − 11.
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers - 11);
    EXPECT_EQ(pool->PutChain(0, free), 10u);
    EXPECT_EQ(pool->PutBuf(0, bs[2]), 1);
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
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
                    // Odd-numbered threads move a run a quarter of the time; the other threads
                    // move only single buffers.
                    if (t % 2 == 1 && random() % 4 == 0)
                    {
                        // Runs: taken whole from one queue and put whole on another.
                        CBufferChain run = pool->GetChain(q, 1 + random() % 20);
                        const unsigned count = run.count;
                        // A run taken from an empty queue has count 0, and PutChain must still
                        // accept it whole.
                        ASSERT_EQ(pool->PutChain(random() % 8, run), count);
                        continue;
                    }
                    // Each thread holds at most 51 buffers. Gets and puts use a random queue q,
                    // which may be empty, so GetBuf can return null.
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
                // Held buffers go back to the free list, so after the joins every buffer sits in
                // some queue.
                for (Buffer* b : held)
                    pool->PutBuf(0, b);
            });
    for (auto& t : threads)
        t.join();
    // Indexed by buffer number 1 to kBuffers; index 0 is unused.
    std::vector<int> seen(QMgr::kBuffers + 1, 0);
    bool ok = true;
    unsigned total = 0;
    for (unsigned q = 0; q < QMgr::kQueues; ++q)
        total += CountQueue(*pool, q, seen, ok);
    EXPECT_TRUE(ok) << "a cycle";
    EXPECT_EQ(total, QMgr::kBuffers);
    // Each number seen exactly once means no buffer was lost and none sits in two queues.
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
            // The holder keeps the lock until release is set, waiting at most 60000 ms.
            ASSERT_TRUE(TestSupport::WaitUntil([&] { return release.load(); }, 60000));
            lock.Unlock();
        });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return held.load(); }));
    // While the lock is held, Lock(0) fails at once and Lock(30) fails after its wait.
    EXPECT_FALSE(lock.Lock(0));
    EXPECT_FALSE(lock.Lock(30));

    std::atomic<bool> taken{false};
    std::thread waiter(
        [&]
        {
            // The waiter may begin before or after release is set; either way it must get the lock
            // within kLockTimeoutMs.
            taken = lock.Lock(QMgr::kLockTimeoutMs);
            if (taken)
                lock.Unlock();
        });
    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE(taken.load());
    // Once both threads have let go, the lock is free again.
    EXPECT_TRUE(lock.Lock(0));
    lock.Unlock();
}

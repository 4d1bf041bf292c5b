#include <Brimlow/CThreadSafeQueue.h>

#include <TestSupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

TEST(ThreadSafeQueue, PopWaitsUntilAnotherThreadPushes)
{
    CThreadSafeQueue<int*> queue;
    int item = 7;
    std::atomic<int*> popped{nullptr};
    std::atomic<bool> returned{false};
    std::thread consumer(
        [&]
        {
            popped = queue.Pop();
            returned = true;
        });
    // The consumer cannot return before the push: there is nothing to return.
    EXPECT_FALSE(returned.load());
    queue.Push(&item);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return returned.load(); }));
    consumer.join();
    EXPECT_EQ(popped.load(), &item);
    EXPECT_EQ(queue.GetSize(), 0);
}

TEST(ThreadSafeQueue, CancelPopWakesAWaitingPopOnceThenPopsNormally)
{
    CThreadSafeQueue<int*> queue;
    int item = 1;
    std::atomic<bool> returned{false};
    int* popped = &item;
    std::thread consumer(
        [&]
        {
            popped = queue.Pop();
            returned = true;
        });
    queue.CancelPop();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return returned.load(); }));
    consumer.join();
    EXPECT_EQ(popped, nullptr);

    // The cancel was used up: the next pop returns the item pushed afterwards.
    queue.Push(&item);
    EXPECT_EQ(queue.Pop(), &item);
}

TEST(ThreadSafeQueue, CancelPopWithItemsQueuedRemovesNothing)
{
    CThreadSafeQueue<int*> queue;
    int first = 1, second = 2;
    queue.Push(&first);
    queue.Push(&second);
    queue.CancelPop();
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.GetSize(), 2);
    EXPECT_EQ(queue.Pop(), &first);
    EXPECT_EQ(queue.Pop(), &second);
}

TEST(ThreadSafeQueue, PushWaitsWhileFullUntilAPop)
{
    CThreadSafeQueue<int*> queue(2);
    int items[3] = {0, 1, 2};
    queue.Push(&items[0]);
    queue.Push(&items[1]);
    std::atomic<bool> pushed{false};
    std::thread producer(
        [&]
        {
            queue.Push(&items[2]);
            pushed = true;
        });
    EXPECT_FALSE(pushed.load());
    EXPECT_EQ(queue.Pop(), &items[0]);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return pushed.load(); }));
    producer.join();
    EXPECT_EQ(queue.GetSize(), 2);
    EXPECT_EQ(queue.Pop(), &items[1]);
    EXPECT_EQ(queue.Pop(), &items[2]);
}

TEST(ThreadSafeQueue, SignalSpaceLetsOneWaitingProducerPastTheMaximum)
{
    CThreadSafeQueue<int*> queue(1);
    int items[2] = {0, 1};
    queue.Push(&items[0]);
    std::atomic<bool> pushed{false};
    std::thread producer(
        [&]
        {
            queue.Push(&items[1]);
            pushed = true;
        });
    queue.SignalSpace();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return pushed.load(); }));
    producer.join();
    EXPECT_EQ(queue.GetSize(), 2);
}

TEST(ThreadSafeQueue, PushDropOldestNeverWaitsAndHandsBackTheOldest)
{
    CThreadSafeQueue<int*> queue;
    int items[4] = {0, 1, 2, 3};
    EXPECT_EQ(queue.PushDropOldest(&items[0], 2), nullptr);
    EXPECT_EQ(queue.PushDropOldest(&items[1], 2), nullptr);
    EXPECT_EQ(queue.PushDropOldest(&items[2], 2), &items[0]);
    EXPECT_EQ(queue.PushDropOldest(&items[3], 0), nullptr); // no limit
    EXPECT_EQ(queue.GetSize(), 3);
    EXPECT_EQ(queue.Pop(), &items[1]);
}

// A batch takes the oldest items, at most the number asked for and at least one, in their order,
// and appends them to what the caller already holds; a cancel moves nothing and is used up.
TEST(ThreadSafeQueue, PopSomeTakesTheOldestInOrderUpToTheMaximum)
{
    CThreadSafeQueue<int*> queue;
    int items[5] = {0, 1, 2, 3, 4};
    for (int& item : items)
        queue.Push(&item);
    int held = 9;
    std::vector<int*> out = {&held};
    ASSERT_TRUE(queue.PopSome(out, 3));
    EXPECT_EQ(out, (std::vector<int*>{&held, &items[0], &items[1], &items[2]}));
    out.clear();
    ASSERT_TRUE(queue.PopSome(out, 0)); // asks for none: still one
    EXPECT_EQ(out, std::vector<int*>{&items[3]});
    queue.CancelPop();
    out.clear();
    EXPECT_FALSE(queue.PopSome(out, 10));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(queue.GetSize(), 1);
    ASSERT_TRUE(queue.PopSome(out, 10));
    EXPECT_EQ(out, std::vector<int*>{&items[4]});

    // With the queue empty it waits for a push, and a batch frees room for a waiting producer.
    CThreadSafeQueue<int*> bounded(2);
    std::vector<int*> batch;
    std::thread consumer([&] { bounded.PopSome(batch, 10); });
    bounded.Push(&items[0]);
    consumer.join();
    EXPECT_EQ(batch, std::vector<int*>{&items[0]});
    bounded.Push(&items[1]);
    bounded.Push(&items[2]);
    std::atomic<bool> pushed{false};
    std::thread producer(
        [&]
        {
            bounded.Push(&items[3]);
            pushed = true;
        });
    batch.clear();
    ASSERT_TRUE(bounded.PopSome(batch, 10));
    EXPECT_EQ(batch, (std::vector<int*>{&items[1], &items[2]}));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return pushed.load(); }));
    producer.join();
    EXPECT_EQ(bounded.GetSize(), 1);
}

TEST(ThreadSafeQueue, EightProducersOneConsumerDeliverEachItemOnceInProducerOrder)
{
    constexpr int producers = 8;
    constexpr int perProducer = 10000;
    struct CItem
    {
        int producer;
        int sequence;
    };
    CThreadSafeQueue<CItem*> queue;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
    {
        threads.emplace_back(
            [&queue, p]
            {
                for (int i = 0; i < perProducer; ++i)
                    queue.Push(new CItem{p, i});
            });
    }
    std::vector<int> next(producers, 0);
    int received = 0;
    bool inOrder = true;
    while (received < producers * perProducer)
    {
        std::unique_ptr<CItem> item(queue.Pop());
        ASSERT_NE(item, nullptr);
        inOrder = inOrder && item->sequence == next[item->producer];
        next[item->producer] = item->sequence + 1;
        ++received;
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(queue.GetSize(), 0);
    for (int p = 0; p < producers; ++p)
        EXPECT_EQ(next[p], perProducer);
}

TEST(ThreadSafeQueue, DestroyingAQueueLeavesItsItemsToTheOwner)
{
    auto item = std::make_shared<int>(5);
    {
        CThreadSafeQueue<std::shared_ptr<int>*> queue;
        queue.Push(new std::shared_ptr<int>(item));
        EXPECT_EQ(item.use_count(), 2);
        // The owner takes its item back before the queue goes; the queue itself frees nothing.
        std::unique_ptr<std::shared_ptr<int>> held(queue.Pop());
        queue.Push(held.get());
        EXPECT_EQ(item.use_count(), 2);
    }
    // held is gone with the scope; had the queue deleted its item too, this would be a double free.
    EXPECT_EQ(item.use_count(), 1);
}

// Owning items are handed over, never copied: a dropped item comes back to the caller, a popped
// one to the consumer, and what is still queued when the queue goes is freed with it.
TEST(ThreadSafeQueue, OwningItemsAreHandedOverAndFreedWithTheQueue)
{
    auto tracked = std::make_shared<int>(1);
    {
        CThreadSafeQueue<std::unique_ptr<std::shared_ptr<int>>> queue;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(queue.PushDropOldest(std::make_unique<std::shared_ptr<int>>(tracked), 2) != nullptr,
                      i == 2);
        EXPECT_EQ(tracked.use_count(), 3); // the dropped item freed itself
        std::unique_ptr<std::shared_ptr<int>> popped = queue.Pop();
        ASSERT_NE(popped, nullptr);
        EXPECT_EQ(queue.GetSize(), 1);
        popped.reset();
        EXPECT_EQ(tracked.use_count(), 2);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

} // namespace

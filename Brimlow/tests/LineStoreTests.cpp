// The packed store of waiting error-log lines: order, the byte limit, blocks and hand-over.
#include "CLineStore.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <string>
#include <vector>

namespace
{

// Everything the store holds, taken in batches of `batch` lines.
std::vector<std::string> TakeAll(CLineStore& store, size_t batch)
{
    std::vector<std::string> lines;
    std::string bytes;
    std::vector<uint32_t> lengths;
    while (store.GetSize() > 0 && store.PopSome(bytes, lengths, batch))
    {
        EXPECT_LE(lengths.size(), std::max<size_t>(batch, 1));
        size_t at = 0;
        for (const uint32_t length : lengths)
        {
            lines.push_back(bytes.substr(at, length));
            at += length;
        }
        EXPECT_EQ(at, bytes.size());
    }
    return lines;
}

std::string Line(size_t i, size_t length)
{
    std::string line = std::to_string(i) + ":";
    line.resize(length, static_cast<char>('a' + i % 26));
    return line;
}

} // namespace

// Lines come out whole and in order, whatever their sizes and however the batches and the
// blocks cut them: short and empty lines, lines that fill blocks to the last byte, a line longer
// than a block.
TEST(LineStore, LinesComeOutWholeAndInOrderAcrossBlocks)
{
    const size_t block = CLineStore::BLOCK_BYTES;
    struct Case
    {
        const char* what;
        std::vector<size_t> lengths;
        size_t batch;
    } const cases[] = {
        {"short lines, one batch", {1, 5, 0, 60, 2}, 256},
        {"batches of one, and a batch of 0 takes one", {3, 4, 5}, 0},
        {"lines that fill a block exactly", std::vector<size_t>(4, block / 2 - 4), 3},
        {"a line longer than a block between short ones", {10, 3 * block, 10}, 2},
        {"thousands of lines over several blocks", std::vector<size_t>(5000, 700), 256},
    };
    for (const Case& c : cases)
    {
        CLineStore store(size_t{1} << 30);
        std::vector<std::string> pushed;
        size_t bytes = 0;
        for (size_t i = 0; i < c.lengths.size(); ++i)
        {
            pushed.push_back(c.lengths[i] == 0 ? std::string() : Line(i, c.lengths[i]));
            EXPECT_EQ(store.Push(pushed.back()), 0u) << c.what;
            bytes += CLineStore::Cost(pushed.back().size());
        }
        EXPECT_EQ(store.GetSize(), pushed.size()) << c.what;
        EXPECT_EQ(store.GetBytes(), bytes) << c.what;
        EXPECT_EQ(TakeAll(store, c.batch), pushed) << c.what;
        EXPECT_EQ(store.GetBytes(), 0u) << c.what;
        // An emptied store takes lines again.
        store.Push("again");
        EXPECT_EQ(TakeAll(store, 1), std::vector<std::string>{"again"}) << c.what;
    }
}

// Pushes and pops in any order hold the store's contract, also for lines as long as a block or
// longer and after the store ran empty (when its one block is kept for the next lines): every
// pop gives the oldest lines, whole, the limit drops only the oldest, and the byte count follows
// the lines held back to 0. A model of the same sequence says what must come out.
TEST(LineStore, PushesAndPopsInAnyOrderKeepOrderContentsAndBytes)
{
    const size_t block = CLineStore::BLOCK_BYTES;
    const size_t fills = block - sizeof(uint32_t); // a line whose cost is exactly a block
    constexpr size_t kPop = 0;                     // an op that pops instead of pushing
    struct Op
    {
        size_t length; // pushed; kPop pops
        size_t batch = 1;
    };
    struct Case
    {
        const char* what;
        size_t limit;
        std::vector<Op> ops;
    } const cases[] = {
        {"a line larger than a block after the store ran empty",
         size_t{1} << 30,
         {{10}, {kPop}, {block + 1}, {kPop}}},
        {"a line of a block's length after running empty",
         size_t{1} << 30,
         {{10}, {kPop}, {block}, {10}, {kPop, 2}}},
        {"a line that fills a block exactly after running empty",
         size_t{1} << 30,
         {{10}, {kPop}, {fills}, {10}, {kPop, 2}}},
        {"large lines again and again, each after running empty",
         size_t{1} << 30,
         {{5},
          {kPop},
          {2 * block},
          {kPop},
          {block + 7},
          {kPop},
          {3},
          {kPop},
          {fills},
          {kPop},
          {block},
          {kPop}}},
        {"large and small lines interleaved with pops",
         size_t{1} << 30,
         {{10},
          {block + 1},
          {kPop},
          {20},
          {kPop},
          {kPop},
          {block},
          {30},
          {fills},
          {kPop, 2},
          {1},
          {kPop, 5}}},
        {"the limit empties the store for a large line",
         3 * block,
         {{100}, {100}, {100}, {kPop}, {3 * block - 8}, {kPop}, {40}, {kPop}}},
        {"the limit drops lines before a line of a block",
         block + 64,
         {{40}, {40}, {block}, {kPop}, {40}, {block + 16}, {kPop, 3}}},
    };
    for (const Case& c : cases)
    {
        CLineStore store(c.limit);
        std::deque<std::string> model;
        size_t modelBytes = 0;
        std::string bytes;
        std::vector<uint32_t> lengths;
        for (size_t i = 0; i < c.ops.size(); ++i)
        {
            const Op& op = c.ops[i];
            const std::string at = std::string(c.what) + ", op " + std::to_string(i);
            if (op.length != kPop)
            {
                const std::string line = Line(i, op.length);
                size_t dropped = 0;
                while (!model.empty() && modelBytes + CLineStore::Cost(line.size()) > c.limit)
                {
                    modelBytes -= CLineStore::Cost(model.front().size());
                    model.pop_front();
                    ++dropped;
                }
                model.push_back(line);
                modelBytes += CLineStore::Cost(line.size());
                EXPECT_EQ(store.Push(line), dropped) << at;
            }
            else
            {
                ASSERT_FALSE(model.empty()) << at; // a pop never waits in these sequences
                ASSERT_TRUE(store.PopSome(bytes, lengths, op.batch)) << at;
                std::string expected;
                std::vector<uint32_t> expectedLengths;
                for (size_t n = 0; n < op.batch && !model.empty(); ++n)
                {
                    expected += model.front();
                    expectedLengths.push_back(static_cast<uint32_t>(model.front().size()));
                    modelBytes -= CLineStore::Cost(model.front().size());
                    model.pop_front();
                }
                EXPECT_EQ(lengths, expectedLengths) << at;
                EXPECT_TRUE(bytes == expected) << at; // not printed: lines of megabytes
            }
            EXPECT_EQ(store.GetSize(), model.size()) << at;
            EXPECT_EQ(store.GetBytes(), modelBytes) << at;
        }
        const std::vector<std::string> rest(model.begin(), model.end());
        EXPECT_TRUE(TakeAll(store, 64) == rest) << c.what;
        EXPECT_EQ(store.GetSize(), 0u) << c.what;
        EXPECT_EQ(store.GetBytes(), 0u) << c.what;
    }
}

// At the limit the oldest lines go, as many as the new one needs, and are counted; a line over
// the limit by itself is the one lost.
TEST(LineStore, TheOldestLinesMakeRoomAndAreCounted)
{
    CLineStore store(10 * CLineStore::Cost(6));
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(store.Push(Line(i, 6)), 0u);
    EXPECT_EQ(store.Push(Line(10, 6)), 1u);
    EXPECT_EQ(store.Push(Line(11, 2 * 6 + 4)), 2u); // the room of two lines
    EXPECT_EQ(store.Push(std::string(10 * CLineStore::Cost(6), 'x')), 1u);
    EXPECT_EQ(store.GetSize(), 9u);
    std::vector<std::string> expected;
    for (size_t i = 3; i < 11; ++i)
        expected.push_back(Line(i, 6));
    expected.push_back(Line(11, 16));
    EXPECT_EQ(TakeAll(store, 4), expected);

    // A line that fills the whole store pushes out everything before it.
    for (size_t i = 0; i < 5; ++i)
        store.Push(Line(i, 6));
    EXPECT_EQ(store.Push(std::string(10 * CLineStore::Cost(6) - 4, 'y')), 5u);
    EXPECT_EQ(store.GetSize(), 1u);
}

// A consumer waiting on an empty store is woken by a line, or by a cancel, which is used up.
TEST(LineStore, AWaitingConsumerIsWokenByALineOrACancel)
{
    CLineStore store(1 << 20);
    std::string bytes;
    std::vector<uint32_t> lengths;
    auto cancelled = std::async(std::launch::async, [&] { return store.PopSome(bytes, lengths, 10); });
    store.CancelPop();
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(cancelled.get());

    auto woken = std::async(std::launch::async, [&] { return store.PopSome(bytes, lengths, 10); });
    store.Push("wake");
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(woken.get());
    EXPECT_EQ(bytes, "wake");
    EXPECT_EQ(lengths, std::vector<uint32_t>{4});
}

/*
 * Checks from eight threads at once that CSorbane's real clock never steps backwards within a
 * thread and never reports unavailable (-1).
 */
#include <Sorbane/CSorbane.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// Every thread reads the clock at once; each must see it never go backwards.
TEST(SorbaneThreadTest, ClockNeverGoesBackwardsPerThread)
{
    constexpr int kThreads = 8;
    constexpr int kReadings = 20000;
    std::atomic<int> backwards{0};
    std::atomic<int> unavailable{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&]
            {
                // Each thread compares only with its own previous reading, since readings from
                // different threads are not ordered.
                double last = CSorbane::GetPCMilliSecs();
                for (int i = 0; i < kReadings; ++i)
                {
                    const double now = CSorbane::GetPCMilliSecs();
                    if (now < last)
                        ++backwards;
                    // A -1 after a valid reading also counts as backwards, but it is counted on
                    // its own as well.
                    if (now == -1.0)
                        ++unavailable;
                    last = now;
                }
            });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(unavailable.load(), 0);
}

} // namespace

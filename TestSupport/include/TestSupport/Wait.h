// Bounded waits for tests: poll a condition until it holds or the limit passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport
{

// True as soon as the condition holds; false after timeoutMs. Polls every millisecond, so it
// waits for an event rather than sleeping a fixed time.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace TestSupport

// Shared helpers of the program's tests: bounded waits that keep the GUI thread's events moving,
// a temporary folder, and an operator-message recorder.
#pragma once

#include "TerminalHost.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// True as soon as the condition holds, processing events meanwhile; false after timeoutMs.
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CMessageRecorder final : public IOperatorMessages
{
public:
    CMessageRecorder() { SetOperatorMessages(this); }
    ~CMessageRecorder() override { SetOperatorMessages(nullptr); }
    void ShowMessage(const std::string& text) override
    {
        std::lock_guard lock(m_lock);
        m_messages.push_back(text);
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(m_lock);
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_messages;
};

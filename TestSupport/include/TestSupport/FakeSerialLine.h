// A fake serial line: the test injects received bytes, CTS edges, breaks, line errors and a
// vanished device, and reads back what was written and how RTS and break were driven.
#pragma once

#include <TestSupport/ReadyFd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Platform/SerialLine.h>

namespace TestSupport
{

// The shared state of one fake line (make it with std::make_shared); the lines it makes share it.
class CFakeLine : public std::enable_shared_from_this<CFakeLine>
{
public:
    CFakeLine();
    ~CFakeLine();
    CFakeLine(const CFakeLine&) = delete;
    CFakeLine& operator=(const CFakeLine&) = delete;

    struct COutputChange
    {
        bool on = false;
        uint64_t tickMs = 0; // Platform::GetTickCount64 when it happened
    };

    // A line object bound to this state (what the device's opener returns).
    std::unique_ptr<Platform::ISerialLine> MakeLine();

    void Receive(const std::string& bytes);
    void InjectCtsEdge(uint32_t count = 1);
    void InjectBreak();
    void InjectLineError();
    // The device is gone (an unplugged adapter): reads and writes fail from now on.
    void Vanish();
    // Like a USB adapter pulled out after data came in: the bytes are still read, then the
    // line is gone.
    void ReceiveThenVanish(const std::string& bytes);
    // The next writes fail with an error (count of failing writes).
    void FailWrites(int count);
    // The driver takes at most this many bytes per write (0: no limit).
    void LimitWrite(size_t bytesPerWrite);
    // Configure refuses everything from now on.
    void RefuseSettings(bool refuse);

    std::string Written() const;
    // What was written, forgotten here (a long run that writes without end).
    std::string TakeWritten();
    std::vector<COutputChange> RtsChanges() const;
    std::vector<COutputChange> BreakChanges() const;
    Platform::CSerialSettings Settings() const;
    int LinesMade() const;

private:
    friend class CFakeSerialLine;
    // Keeps the ready descriptor readable exactly while a read has something to give.
    void UpdateReady(); // under m_lock

    mutable std::mutex m_lock;
    CReadyFd m_ready;
    std::string m_rx;
    Platform::CLineEvents m_pending;
    bool m_gone = false;
    bool m_goneWhenRead = false;
    int m_failWrites = 0;
    size_t m_writeLimit = 0;
    bool m_refuse = false;
    std::string m_written;
    std::vector<COutputChange> m_rts;
    std::vector<COutputChange> m_break;
    Platform::CSerialSettings m_settings;
    int m_linesMade = 0;
};

using HFakeLine = std::shared_ptr<CFakeLine>;

} // namespace TestSupport

// The seam between a simulated controller and the PC's serial line. A pseudo-terminal carries
// neither a break nor CTS, so the PC's line (the real pty line, or a fake line) is wrapped by a
// decorator that tells the controller about every break the PC drives, and adds the CTS edges
// and breaks the controller injects to what the PC's reader sees.
#pragma once

#include <TestSupport/ReadyFd.h>

#include <Platform/SerialLine.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace TestSupport
{

// Shared by the controller and every line it wrapped (make it with std::make_shared).
class CSimLineSeam
{
public:
    CSimLineSeam();
    ~CSimLineSeam();
    CSimLineSeam(const CSimLineSeam&) = delete;
    CSimLineSeam& operator=(const CSimLineSeam&) = delete;

    // ---- The controller's side ----
    void InjectCtsEdge();
    void InjectBreak();
    // Called on the PC's threads: a break turned on or off, and the bytes a write handed to
    // the line. Either may be empty; both are cleared with empty functions (and a call under
    // way is finished before SetListeners returns).
    void SetListeners(std::function<void(bool on)> onBreak, std::function<void(std::string_view)> onWrite);
    uint32_t BreaksDriven() const;

    // ---- The wrapped line's side ----
    uint32_t TakeCtsEdges();
    uint32_t TakeBreaks();
    // Readable while an injected break waits for the PC's reader.
    int ReadyFd() const { return m_ready.Fd(); }
    void ReportBreak(bool on);
    void ReportWrite(std::string_view bytes);

private:
    void UpdateReady(); // under m_lock

    mutable std::mutex m_lock;
    CReadyFd m_ready;
    uint32_t m_ctsEdges = 0;
    uint32_t m_breaks = 0;
    uint32_t m_breaksDriven = 0;

    std::mutex m_listenerLock;
    std::function<void(bool)> m_onBreak;
    std::function<void(std::string_view)> m_onWrite;
};

// The PC's line, wrapped: everything goes to the inner line; SetBreak is also reported, and
// Read/PollModemLines add the injected breaks and CTS edges. Its ReadyFd is readable while the
// inner line's is or an injected break waits.
std::unique_ptr<Platform::ISerialLine> WrapSimLine(std::unique_ptr<Platform::ISerialLine> inner,
                                                   std::shared_ptr<CSimLineSeam> seam);

} // namespace TestSupport

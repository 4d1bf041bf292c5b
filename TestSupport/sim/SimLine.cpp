/*
 * Lets a test inject events into a serial line and observe what the code under test drives onto
 * it. CSimLineSeam is a shared, lock-guarded store of injected break and CTS-edge counts, plus the
 * listener callbacks. WrapSimLine puts a CSimSerialLine around an inner line, and that wrapper
 * forwards each call to the inner line. It adds pending injected counts to the events from Read
 * and PollModemLines and reports successful writes and break changes to the seam. Its ready
 * descriptor is an epoll set over the inner line and the seam's ready signal, so a pending
 * injected break wakes a waiting reader.
 */
#include <TestSupport/SimLine.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace TestSupport
{

CSimLineSeam::CSimLineSeam() = default;

CSimLineSeam::~CSimLineSeam() = default;

// Callers hold m_lock; the signal stays raised while any injected break is untaken.
void CSimLineSeam::UpdateReady()
{
    m_ready.Set(m_breaks > 0);
}

void CSimLineSeam::InjectCtsEdge()
{
    // A reader that watches CTS looks at the modem lines every round, so no wake-up is needed
    // (and one would keep a reader that does not watch CTS spinning).
    std::lock_guard lock(m_lock);
    ++m_ctsEdges;
}

void CSimLineSeam::InjectBreak()
{
    std::lock_guard lock(m_lock);
    ++m_breaks;
    UpdateReady();
}

// Returns the edges injected since the last call and resets the count to zero.
uint32_t CSimLineSeam::TakeCtsEdges()
{
    std::lock_guard lock(m_lock);
    const uint32_t n = m_ctsEdges;
    m_ctsEdges = 0;
    return n;
}

// Clearing the count also lowers the ready signal, so the epoll set stops waking for breaks
// already delivered.
uint32_t CSimLineSeam::TakeBreaks()
{
    std::lock_guard lock(m_lock);
    const uint32_t n = m_breaks;
    m_breaks = 0;
    UpdateReady();
    return n;
}

uint32_t CSimLineSeam::BreaksDriven() const
{
    std::lock_guard lock(m_lock);
    return m_breaksDriven;
}

void CSimLineSeam::SetListeners(std::function<void(bool)> onBreak,
                                std::function<void(std::string_view)> onWrite)
{
    std::lock_guard lock(m_listenerLock);
    m_onBreak = std::move(onBreak);
    m_onWrite = std::move(onWrite);
}

// Only switching a break on is counted. m_lock is released before the listener runs, so a callback
// can read the counters.
void CSimLineSeam::ReportBreak(bool on)
{
    if (on)
    {
        std::lock_guard lock(m_lock);
        ++m_breaksDriven;
    }
    std::lock_guard lock(m_listenerLock);
    if (m_onBreak)
        m_onBreak(on);
}

void CSimLineSeam::ReportWrite(std::string_view bytes)
{
    std::lock_guard lock(m_listenerLock);
    if (m_onWrite)
        m_onWrite(bytes);
}

namespace
{

class CSimSerialLine final : public Platform::ISerialLine
{
public:
    CSimSerialLine(std::unique_ptr<Platform::ISerialLine> inner, std::shared_ptr<CSimLineSeam> seam)
        : m_inner(std::move(inner)), m_seam(std::move(seam))
    {
        const int innerFd = m_inner->ReadyFd();
        if (innerFd < 0)
            return; // the reader looks at the line every round anyway
        // One epoll set watches both the line and the seam, making either source wake a reader
        // through a single descriptor.
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            return;
        epoll_event line{};
        line.events = EPOLLIN;
        line.data.fd = innerFd;
        epoll_event injected{};
        injected.events = EPOLLIN;
        injected.data.fd = m_seam->ReadyFd();
        // If either registration fails, the set is closed and ReadyFd reports -1, as when the
        // inner line has no descriptor.
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, innerFd, &line) != 0 ||
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_seam->ReadyFd(), &injected) != 0)
        {
            ::close(m_epoll);
            m_epoll = -1;
        }
    }
    ~CSimSerialLine() override
    {
        m_inner.reset();
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    bool Configure(const Platform::CSerialSettings& settings) override
    {
        return m_inner->Configure(settings);
    }
    Platform::CSerialSettings Settings() const override { return m_inner->Settings(); }

    long Read(uint8_t* data, size_t capacity, Platform::CLineEvents& events) override
    {
        // Injected breaks are taken before the inner read so they land in the same events, and
        // taking them lowers the seam's ready signal.
        events.breaks += m_seam->TakeBreaks();
        return m_inner->Read(data, capacity, events);
    }

    long Write(const uint8_t* data, size_t length) override
    {
        const long n = m_inner->Write(data, length);
        // Only bytes the inner line accepted are reported; failed or zero-byte writes report
        // nothing.
        if (n > 0)
            m_seam->ReportWrite(
                std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(n)));
        return n;
    }

    bool OutputEmpty() override { return m_inner->OutputEmpty(); }

    void PollModemLines(Platform::CLineEvents& events) override
    {
        m_inner->PollModemLines(events);
        events.ctsEdges += m_seam->TakeCtsEdges();
    }

    int ReadyFd() const override { return m_epoll; }

    bool SetBreak(bool on) override
    {
        // A break change the inner line refused is not reported to the seam.
        if (!m_inner->SetBreak(on))
            return false;
        m_seam->ReportBreak(on);
        return true;
    }

    bool SetRts(bool on) override { return m_inner->SetRts(on); }
    const std::string& LastError() const override { return m_inner->LastError(); }

private:
    std::unique_ptr<Platform::ISerialLine> m_inner;
    std::shared_ptr<CSimLineSeam> m_seam;
    int m_epoll = -1;
};

} // namespace

std::unique_ptr<Platform::ISerialLine> WrapSimLine(std::unique_ptr<Platform::ISerialLine> inner,
                                                   std::shared_ptr<CSimLineSeam> seam)
{
    // Without a seam the inner line is returned unwrapped, and a null inner line comes back as
    // null.
    if (!inner || !seam)
        return inner;
    return std::make_unique<CSimSerialLine>(std::move(inner), std::move(seam));
}

} // namespace TestSupport

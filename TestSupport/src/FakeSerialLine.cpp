/*
 * Simulates a serial line in memory for tests. CFakeLine holds the shared state behind m_lock.
 * Test code scripts it with Receive, the Inject calls, Vanish, FailWrites, LimitWrite and
 * RefuseSettings, then inspects what was written and how RTS and break were driven. MakeLine hands
 * out CFakeSerialLine objects that implement Platform::ISerialLine over that same state through
 * shared_from_this, so a CFakeLine must already be owned by a shared_ptr when MakeLine is called.
 * The ready event behind ReadyFd is recomputed by UpdateReady after each change to received bytes,
 * pending breaks, line errors or the hang-up flags, so a waiter on the fd wakes when a Read has
 * something to report.
 */
#include <TestSupport/FakeSerialLine.h>

#include <Platform/Clock.h>

#include <algorithm>

#include <sys/eventfd.h>
#include <unistd.h>

namespace TestSupport
{

// The device-side view handed to the code under test. Several of these may share one CFakeLine,
// but each keeps its own m_error, so LastError reflects only calls made through that object.
class CFakeSerialLine final : public Platform::ISerialLine
{
public:
    explicit CFakeSerialLine(std::shared_ptr<CFakeLine> state) : m_state(std::move(state)) {}

    bool Configure(const Platform::CSerialSettings& settings) override
    {
        std::lock_guard lock(m_state->m_lock);
        // A refusal, whether forced by RefuseSettings or caused by invalid settings, leaves the
        // stored settings untouched.
        if (m_state->m_refuse || !Platform::IsValidSerialSettings(settings))
        {
            m_error = "settings refused";
            return false;
        }
        m_state->m_settings = settings;
        return true;
    }

    Platform::CSerialSettings Settings() const override
    {
        std::lock_guard lock(m_state->m_lock);
        return m_state->m_settings;
    }

    long Read(uint8_t* data, size_t capacity, Platform::CLineEvents& events) override
    {
        std::lock_guard lock(m_state->m_lock);
        // Counts are added into the caller's events rather than assigned, then cleared, so each
        // injected break or line error is reported exactly once, even when this Read goes on to
        // fail with -1.
        events.breaks += m_state->m_pending.breaks;
        events.lineErrors += m_state->m_pending.lineErrors;
        m_state->m_pending.breaks = 0;
        m_state->m_pending.lineErrors = 0;
        // ReceiveThenVanish hangs the line up only once its bytes are drained. The reader first
        // gets the bytes, and the next Read on an empty buffer returns -1.
        if (m_state->m_goneWhenRead && m_state->m_rx.empty())
            m_state->m_gone = true;
        if (m_state->m_gone)
        {
            m_error = "the line was hung up (device removed)";
            return -1;
        }
        m_state->UpdateReady();
        // A short buffer takes part of the data and leaves the rest queued. For example, capacity
        // 4 with "abcdef" queued returns 4, leaves "ef", and the ready event stays set for the
        // next Read.
        const size_t n = std::min(capacity, m_state->m_rx.size());
        std::copy_n(m_state->m_rx.begin(), n, data);
        m_state->m_rx.erase(0, n);
        m_state->UpdateReady();
        return static_cast<long>(n);
    }

    long Write(const uint8_t* data, size_t length) override
    {
        std::lock_guard lock(m_state->m_lock);
        // Each failing call consumes one count while m_failWrites is positive, so FailWrites(2)
        // fails the next two writes. After that, writes succeed unless the line is gone.
        if (m_state->m_gone || m_state->m_failWrites > 0)
        {
            if (m_state->m_failWrites > 0)
                --m_state->m_failWrites;
            m_error = "write failed";
            return -1;
        }
        size_t n = length;
        // A limit of 0 means no limit. With a limit of 3, a 10-byte write stores and returns 3,
        // and the caller must resend the other 7.
        if (m_state->m_writeLimit > 0)
            n = std::min(n, m_state->m_writeLimit);
        m_state->m_written.append(reinterpret_cast<const char*>(data), n);
        return static_cast<long>(n);
    }

    // Reported as drained at once, since accepted bytes land in m_written immediately.
    bool OutputEmpty() override { return true; }

    void PollModemLines(Platform::CLineEvents& events) override
    {
        std::lock_guard lock(m_state->m_lock);
        events.ctsEdges += m_state->m_pending.ctsEdges;
        m_state->m_pending.ctsEdges = 0;
    }

    bool SetBreak(bool on) override
    {
        std::lock_guard lock(m_state->m_lock);
        // Each change is stamped with the tick count, so tests can measure how long the break or
        // RTS stayed on.
        m_state->m_break.push_back({on, Platform::GetTickCount64()});
        return true;
    }

    bool SetRts(bool on) override
    {
        std::lock_guard lock(m_state->m_lock);
        m_state->m_rts.push_back({on, Platform::GetTickCount64()});
        return true;
    }

    int ReadyFd() const override { return m_state->m_ready.Fd(); }

    const std::string& LastError() const override { return m_error; }

private:
    std::shared_ptr<CFakeLine> m_state;
    std::string m_error;
};

CFakeLine::CFakeLine() = default;

CFakeLine::~CFakeLine() = default;

// Set while a Read would return data, events or -1. m_goneWhenRead keeps the event set until the
// hang-up has been reported.
void CFakeLine::UpdateReady()
{
    m_ready.Set(!m_rx.empty() || m_pending.breaks > 0 || m_pending.lineErrors > 0 || m_gone ||
                m_goneWhenRead);
}

// The count is taken under the lock, which is released before the new line is built.
// shared_from_this requires shared ownership of this object.
std::unique_ptr<Platform::ISerialLine> CFakeLine::MakeLine()
{
    {
        std::lock_guard lock(m_lock);
        ++m_linesMade;
    }
    return std::make_unique<CFakeSerialLine>(shared_from_this());
}

void CFakeLine::Receive(const std::string& bytes)
{
    std::lock_guard lock(m_lock);
    m_rx += bytes;
    UpdateReady();
}

// CTS edges do not touch the ready event; they reach the code under test only through
// PollModemLines.
void CFakeLine::InjectCtsEdge(uint32_t count)
{
    std::lock_guard lock(m_lock);
    m_pending.ctsEdges += count;
}

void CFakeLine::InjectBreak()
{
    std::lock_guard lock(m_lock);
    ++m_pending.breaks;
    UpdateReady();
}

void CFakeLine::InjectLineError()
{
    std::lock_guard lock(m_lock);
    ++m_pending.lineErrors;
    UpdateReady();
}

void CFakeLine::Vanish()
{
    std::lock_guard lock(m_lock);
    m_gone = true;
    UpdateReady();
}

void CFakeLine::ReceiveThenVanish(const std::string& bytes)
{
    std::lock_guard lock(m_lock);
    m_rx += bytes;
    m_goneWhenRead = true;
    UpdateReady();
}

void CFakeLine::FailWrites(int count)
{
    std::lock_guard lock(m_lock);
    m_failWrites = count;
}

void CFakeLine::LimitWrite(size_t bytesPerWrite)
{
    std::lock_guard lock(m_lock);
    m_writeLimit = bytesPerWrite;
}

void CFakeLine::RefuseSettings(bool refuse)
{
    std::lock_guard lock(m_lock);
    m_refuse = refuse;
}

std::string CFakeLine::Written() const
{
    std::lock_guard lock(m_lock);
    return m_written;
}

// Swaps the buffer out, so a later call returns only bytes written since this one.
std::string CFakeLine::TakeWritten()
{
    std::lock_guard lock(m_lock);
    std::string written;
    written.swap(m_written);
    return written;
}

std::vector<CFakeLine::COutputChange> CFakeLine::RtsChanges() const
{
    std::lock_guard lock(m_lock);
    return m_rts;
}

std::vector<CFakeLine::COutputChange> CFakeLine::BreakChanges() const
{
    std::lock_guard lock(m_lock);
    return m_break;
}

Platform::CSerialSettings CFakeLine::Settings() const
{
    std::lock_guard lock(m_lock);
    return m_settings;
}

int CFakeLine::LinesMade() const
{
    std::lock_guard lock(m_lock);
    return m_linesMade;
}

} // namespace TestSupport

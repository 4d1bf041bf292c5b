/*
 * Gives each component an error log, kept as a handle: CErrorLog holds a shared_ptr to a
 * CErrorLogImpl, so copies share one set of names, flags and trace history. Trace lines go into a
 * bounded history and are sent only when tracing is on or for TraceNow. A Log with a negative code
 * first sends that history and then its own line. Every line goes through the process-wide sender
 * from Brimlow::ProcessState, which also holds the computer and application names and the
 * destination; those setters affect every CErrorLog. Each public call does nothing, or only
 * returns its code, when there is no impl.
 */
#include <Brimlow/CErrorLog.h>

#include "CErrorMessage.h"
#include "ProcessState.h"

#include <Platform/Trace.h>

#include <cstdarg>
#include <deque>
#include <mutex>
#include <string>

// The shared state behind every copy of one CErrorLog; m_lock guards each field below.
class CErrorLogImpl
{
public:
    virtual ~CErrorLogImpl() = default;

    std::mutex m_lock;
    std::string m_sClassName;
    std::string m_sModuleName;
    // m_bLogging chooses the "LOG|" or "NO_LOG|" start of each line, and m_bTrace makes ordinary
    // Trace lines go out as well as being kept.
    bool m_bTrace = false;
    bool m_bLogging = true;
    std::deque<std::string> m_history;
    // A length of zero or less stops the history from recording lines.
    int32_t m_nHistoryLength = 5;

    void Trace(bool now, const char* text, const char* format, va_list args)
    {
        auto& state = Brimlow::ProcessState();
        // The process-wide names are copied before the lock is taken, so m_lock is never held
        // while ProcessState is called.
        const std::string computer = state.GetComputerName();
        const std::string application = state.GetApplicationName();
        std::string line;
        bool send;
        {
            std::lock_guard lock(m_lock);
            line =
                CErrorMessage::FormatTrace(m_bLogging, computer.c_str(), application.c_str(),
                                           m_sModuleName.c_str(), m_sClassName.c_str(), text, format, args);
            if (m_nHistoryLength > 0)
            {
                m_history.push_back(line);
                // With the default length of 5, a sixth line pushes out the oldest.
                while (m_history.size() > static_cast<size_t>(m_nHistoryLength))
                    m_history.pop_front();
            }
            send = m_bTrace || now;
        }
        if (send)
            state.Sender().Send(line.c_str());
    }

    // Under the lock, so that a failure's history and its own line reach the queue together.
    int32_t Log(int32_t code, const char* text, const char* format, va_list args)
    {
        auto& state = Brimlow::ProcessState();
        const std::string computer = state.GetComputerName();
        const std::string application = state.GetApplicationName();
        std::lock_guard lock(m_lock);
        if (code < 0)
        {
            // The history is sent before the failing line and then cleared, so a later failure
            // does not repeat these lines.
            for (const auto& line : m_history)
                state.Sender().Send(line.c_str());
            m_history.clear();
        }
        const std::string line =
            CErrorMessage::FormatLog(m_bLogging, computer.c_str(), application.c_str(), m_sModuleName.c_str(),
                                     m_sClassName.c_str(), text, format, args, code);
        state.Sender().Send(line.c_str());
        return code;
    }

    int32_t Log(const ComError& error, const char* text)
    {
        auto& state = Brimlow::ProcessState();
        const std::string computer = state.GetComputerName();
        const std::string application = state.GetApplicationName();
        std::lock_guard lock(m_lock);
        // This form writes a failure's history to the debugger output, not to the network.
        if (error.Error() < 0)
        {
            for (const auto& line : m_history)
                Platform::OutputDebugString(line);
            m_history.clear();
        }
        const std::string line =
            CErrorMessage::FormatComError(m_bLogging, computer.c_str(), application.c_str(),
                                          m_sModuleName.c_str(), m_sClassName.c_str(), text, error);
        state.Sender().Send(line.c_str());
        return error.Error();
    }

    // The forms without a format: an empty formatted text, and no argument list to read.
    void TraceNoFormat(bool now, const char* text, ...)
    {
        va_list args;
        va_start(args, text);
        // A null format gives an empty formatted text, so the empty argument list is never read.
        Trace(now, text, nullptr, args);
        va_end(args);
    }

    int32_t LogNoFormat(int32_t code, const char* text, ...)
    {
        va_list args;
        va_start(args, text);
        const int32_t result = Log(code, text, nullptr, args);
        va_end(args);
        return result;
    }

    // UI and STATE lines go out at once and leave the history alone.
    void SendChange(bool ui, const char* first, const char* second)
    {
        auto& state = Brimlow::ProcessState();
        const std::string computer = state.GetComputerName();
        const std::string application = state.GetApplicationName();
        std::string module, className;
        bool logging;
        {
            std::lock_guard lock(m_lock);
            module = m_sModuleName;
            className = m_sClassName;
            logging = m_bLogging;
        }
        // The UI form writes its two fields in reverse order: second, then first.
        const auto build = ui ? &CErrorMessage::FormatUIChange : &CErrorMessage::FormatStateChange;
        const std::string line = build(logging, computer.c_str(), application.c_str(), module.c_str(),
                                       className.c_str(), first, second);
        state.Sender().Send(line.c_str());
    }
};

namespace
{

std::string NameOf(const char* name)
{
    // A null name becomes an empty string, because a std::string cannot be built from a null
    // pointer.
    return name != nullptr ? name : "";
}

} // namespace

CErrorLog::CErrorLog() : m_pImpl(std::make_shared<CErrorLogImpl>()) {}

// Copies share one impl, so names, flags and history set through one copy apply to all of them.
CErrorLog::CErrorLog(const CErrorLog& other) = default;

CErrorLog& CErrorLog::operator=(const CErrorLog& other) = default;

CErrorLog::~CErrorLog() = default;

void CErrorLog::SetModuleName(const char* name)
{
    if (!m_pImpl)
        return;
    std::lock_guard lock(m_pImpl->m_lock);
    m_pImpl->m_sModuleName = NameOf(name);
}

void CErrorLog::SetClassName(const char* name)
{
    if (!m_pImpl)
        return;
    std::lock_guard lock(m_pImpl->m_lock);
    m_pImpl->m_sClassName = NameOf(name);
}

int32_t CErrorLog::Log(const ComError& error, const char* text) const
{
    return m_pImpl ? m_pImpl->Log(error, text) : 0;
}

int32_t CErrorLog::Log(int32_t code, const char* text, const char* format, ...) const
{
    if (!m_pImpl)
        return code;
    va_list args;
    va_start(args, format);
    // The impl's return value is not used; the caller's code is returned either way.
    m_pImpl->Log(code, text, format, args);
    va_end(args);
    return code;
}

int32_t CErrorLog::Log(int32_t code, const char* text) const
{
    return m_pImpl ? m_pImpl->LogNoFormat(code, text) : code;
}

void CErrorLog::LogAndThrow(int32_t code, const char* text) const
{
    if (m_pImpl)
        m_pImpl->LogNoFormat(code, text);
    // The line is queued before the throw, and the throw happens even without an impl.
    throw ComError(code);
}

void CErrorLog::LogAndThrow(int32_t code, const char* text, const char* format, ...) const
{
    if (m_pImpl)
    {
        va_list args;
        va_start(args, format);
        m_pImpl->Log(code, text, format, args);
        va_end(args);
    }
    throw ComError(code);
}

void CErrorLog::SetComputerNameA(const char* name)
{
    // This is process-wide and changes the lines of every CErrorLog instance.
    Brimlow::ProcessState().SetComputerName(name);
}

void CErrorLog::SetApplicationName(const char* name)
{
    Brimlow::ProcessState().SetApplicationName(name);
}

void CErrorLog::SetIPAddress(uint32_t address)
{
    // Only the address is given; the port argument is std::nullopt.
    Brimlow::ProcessState().SetDestination(address, std::nullopt);
}

void CErrorLog::SetPortNumber(uint16_t port)
{
    Brimlow::ProcessState().SetDestination(std::nullopt, port);
}

int CErrorLog::GetTransmitQueueSize() const
{
    // The queue belongs to the process, not to this instance, so all logs share the size.
    return Brimlow::ProcessState().Sender().GetQueueSize();
}

void CErrorLog::EnableLogging(bool enable)
{
    if (!m_pImpl)
        return;
    std::lock_guard lock(m_pImpl->m_lock);
    m_pImpl->m_bLogging = enable;
}

void CErrorLog::EnableTrace(bool enable)
{
    if (!m_pImpl)
        return;
    std::lock_guard lock(m_pImpl->m_lock);
    m_pImpl->m_bTrace = enable;
}

void CErrorLog::SetHistoryLength(int32_t length)
{
    if (!m_pImpl)
        return;
    std::lock_guard lock(m_pImpl->m_lock);
    m_pImpl->m_nHistoryLength = length;
    // A negative length counts as zero, so the history is emptied at once.
    const size_t keep = length > 0 ? static_cast<size_t>(length) : 0;
    while (m_pImpl->m_history.size() > keep)
        m_pImpl->m_history.pop_front();
}

void CErrorLog::Trace(const char* text)
{
    if (m_pImpl)
        m_pImpl->TraceNoFormat(false, text);
}

void CErrorLog::Trace(const char* text, const char* format, ...)
{
    if (!m_pImpl)
        return;
    va_list args;
    va_start(args, format);
    m_pImpl->Trace(false, text, format, args);
    va_end(args);
}

void CErrorLog::TraceNow(const char* text)
{
    if (m_pImpl)
        m_pImpl->TraceNoFormat(true, text);
}

void CErrorLog::TraceNow(const char* text, const char* format, ...)
{
    if (!m_pImpl)
        return;
    va_list args;
    va_start(args, format);
    m_pImpl->Trace(true, text, format, args);
    va_end(args);
}

void CErrorLog::UIChange(const char* first, const char* second)
{
    if (m_pImpl)
        m_pImpl->SendChange(true, first, second);
}

void CErrorLog::UIChange(unsigned, unsigned) {}

void CErrorLog::StateChange(const char* first, const char* second)
{
    // State lines keep their fields in the order first, then second.
    if (m_pImpl)
        m_pImpl->SendChange(false, first, second);
}

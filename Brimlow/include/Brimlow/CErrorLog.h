// The error log that a library embeds to report: every object carries a module and a class
// name and turns errors, results, traces, user-interface events and state changes into text
// lines that one process-wide sender sends as UDP datagrams (default 127.0.0.1 port 4115).
//
// Traces are kept back in a short history and sent only when a failure follows, so that the
// listener sees the steps that led to it. Callers never wait for the network.
#pragma once

#include <cstdint>
#include <memory>

#include <Brimlow/ComError.h>

class CErrorLogImpl;

class CErrorLog
{
public:
    CErrorLog();
    // A copy shares its source's names, flags and history.
    CErrorLog(const CErrorLog& other);
    CErrorLog& operator=(const CErrorLog& other);
    virtual ~CErrorLog();

    virtual void SetModuleName(const char* name);
    virtual void SetClassName(const char* name);
    // The format forms are checked like printf; with nothing to format, use the forms without
    // a format rather than an empty one.
    // Error codes are 32-bit: a negative code is a failure ("ERROR" line, history sent first),
    // 0 and above a result ("INFO_" line). Each returns the code it logged.
    virtual int32_t Log(const ComError& error, const char* text) const;
    virtual int32_t Log(int32_t code, const char* text, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    virtual int32_t Log(int32_t code, const char* text) const;
    // Log as above, then throw ComError with the code; always both.
    [[noreturn]] virtual void LogAndThrow(int32_t code, const char* text) const;
    [[noreturn]] virtual void LogAndThrow(int32_t code, const char* text, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));

    // Process-wide: shared by every CErrorLog of the process.
    void SetComputerNameA(const char* name);
    void SetApplicationName(const char* name);
    // Destination address in host byte order; each call restarts the sender towards the new
    // destination, and lines still queued go there.
    void SetIPAddress(uint32_t address);
    void SetPortNumber(uint16_t port);
    int GetTransmitQueueSize() const;

    // This object's lines start with "LOG" (true, the default) or "NO_LOG"; both are sent.
    void EnableLogging(bool enable);
    // Send traces as they are made (true) or keep them back for a failure (false, the default).
    void EnableTrace(bool enable);
    // How many traces are kept (default 5); 0 or less keeps none.
    void SetHistoryLength(int32_t length);

    void Trace(const char* text);
    void Trace(const char* text, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // As Trace, but sent at once whatever EnableTrace says (and still kept in the history).
    void TraceNow(const char* text);
    void TraceNow(const char* text, const char* format, ...) __attribute__((format(printf, 3, 4)));

    void UIChange(const char* first, const char* second);
    void UIChange(unsigned first, unsigned second);
    void StateChange(const char* first, const char* second);

private:
    std::shared_ptr<CErrorLogImpl> m_pImpl;
};

// Unix-domain stream sockets: local pipes between processes of one user. Descriptors are
// non-blocking and every wait is one poll() that also watches a stop event; sends never raise
// SIGPIPE. The socket files live in a folder that only the user may enter.
#pragma once

#include <Platform/Event.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace Platform
{

namespace Detail
{
enum class EFdWait;
}

// The folder of the user's local sockets: "brevanto-pipes" below $XDG_RUNTIME_DIR when that is an
// absolute path, else ".brevanto-pipes" below $HOME. It is created with mode 0700; an existing one must be a
// real folder (not a link) of the user's own, and is closed to group and others when it was open to them.
// Empty when no such folder can be had; `error` then holds the errno.
std::string GetLocalSocketFolder(int& error);

// The longest path a local socket can be bound to or connected at.
size_t MaxLocalSocketPath();

class CLocalSocket
{
public:
    enum EResult
    {
        eDone,
        eTimedOut,
        eStopped, // the stop event was set
        eClosed,  // the peer closed the connection
        eFailed,  // LastError() tells why (an errno)
    };

    CLocalSocket() = default;
    ~CLocalSocket();
    CLocalSocket(const CLocalSocket&) = delete;
    CLocalSocket& operator=(const CLocalSocket&) = delete;

    // Connects to a listener at path. Fails with ENOENT when there is no socket file and with
    // ECONNREFUSED when nothing listens on it (a file left by a listener that died).
    bool Connect(const std::string& path);
    // Listens at path. A socket file already there is taken for stale and removed first (callers
    // listen only after a connect was refused); any other kind of file is left alone (EEXIST).
    // The socket file is removed again by Close while it is still this listener's own.
    bool Listen(const std::string& path, int backlog);
    // Waits at most timeoutMs (0: a look without waiting) for a client and hands its connection
    // over in `connection`.
    EResult Accept(CLocalSocket& connection, uint32_t timeoutMs, const HEvent& stop);
    // Sends every byte or reports why not; timeoutMs bounds the whole send.
    EResult SendAll(std::string_view data, uint32_t timeoutMs, const HEvent& stop);
    // Reads what is there, at most `size` bytes, without waiting: eTimedOut when nothing is.
    EResult Receive(char* buffer, size_t size, size_t& received);
    // Waits until the socket is readable (data, a client, or the peer gone).
    EResult WaitReadable(uint32_t timeoutMs, const HEvent& stop);

    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    int LastError() const { return m_nLastError.load(); }

private:
    EResult Wait(short events, uint32_t timeoutMs, const HEvent& stop);
    EResult Result(Detail::EFdWait result);
    EResult Fail(int error);
    bool Open();

    int m_fd = -1;
    std::atomic<int> m_nLastError{0};
    // The listener's socket file and its identity, so that Close removes only its own.
    std::string m_sBoundPath;
    dev_t m_nBoundDev = 0;
    ino_t m_nBoundIno = 0;
};

} // namespace Platform

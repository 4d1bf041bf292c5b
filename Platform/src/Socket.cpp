/*
 * Wraps a non-blocking IPv4 TCP socket whose calls wait with a timeout and a stop event instead of
 * blocking. Each failing call stores an errno in m_nLastError through Fail and returns eFailed or
 * false; waits, accepts and sends go through the Detail fd helpers, and Result maps their outcome
 * to EResult. A listener is built by Create, optionally SetReuseAddress, then Bind, Listen and
 * Accept; a client by Create and Connect. Addresses and ports are in host byte order on both sides
 * of every call.
 */
#include <Platform/Socket.h>

#include "FdWait.h"

#include <Platform/Clock.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace Platform
{

namespace
{

sockaddr_in MakeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

} // namespace

std::optional<uint32_t> ParseIPv4(std::string_view text)
{
    // inet_pton takes exactly four decimal parts and no blanks, whatever the locale.
    const std::string copy(text);
    if (copy.size() != text.size() || copy.find('\0') != std::string::npos)
        return std::nullopt;
    in_addr parsed{};
    if (::inet_pton(AF_INET, copy.c_str(), &parsed) != 1)
        return std::nullopt;
    return ntohl(parsed.s_addr);
}

// Takes host byte order; the zeroed buffer makes a failed conversion an empty string.
std::string FormatIPv4(uint32_t address)
{
    in_addr value{};
    value.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

CTcpSocket::~CTcpSocket()
{
    Close();
}

// The moved-from socket gets -1, so its destructor closes nothing; its error code is copied, not
// reset.
CTcpSocket::CTcpSocket(CTcpSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_nLastError(other.m_nLastError.load())
{
}

// Closes this socket's own descriptor before taking the other's; a self-move changes nothing.
CTcpSocket& CTcpSocket::operator=(CTcpSocket&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_nLastError.store(other.m_nLastError.load());
    }
    return *this;
}

CTcpSocket::EResult CTcpSocket::Fail(int error)
{
    m_nLastError.store(error);
    return eFailed;
}

bool CTcpSocket::Create()
{
    Close();
    // SOCK_NONBLOCK is what makes Connect return EINPROGRESS and sends every wait through poll.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
    {
        Fail(errno);
        return false;
    }
    return true;
}

bool CTcpSocket::SetReuseAddress()
{
    const int on = 1;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return Fail(errno), false;
    return true;
}

bool CTcpSocket::Bind(uint32_t address, uint16_t port)
{
    const sockaddr_in sa = MakeAddress(address, port);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
        return Fail(errno), false;
    return true;
}

bool CTcpSocket::Listen(int backlog)
{
    if (::listen(m_fd, backlog) != 0)
        return Fail(errno), false;
    return true;
}

CTcpSocket::EResult CTcpSocket::Wait(short events, uint32_t timeoutMs, const HEvent& stop)
{
    // A socket never created, or already closed, reports EBADF.
    if (m_fd < 0)
        return Fail(EBADF);
    return Result(Detail::WaitFd(m_fd, events, timeoutMs, stop));
}

CTcpSocket::EResult CTcpSocket::Result(Detail::EFdWait result)
{
    return Detail::ToResult<EResult>(result, [this](int error) { return Fail(error); });
}

CTcpSocket::EResult CTcpSocket::WaitReadable(uint32_t timeoutMs, const HEvent& stop)
{
    return Wait(POLLIN, timeoutMs, stop);
}

CTcpSocket::EResult CTcpSocket::WaitWritable(uint32_t timeoutMs, const HEvent& stop)
{
    return Wait(POLLOUT, timeoutMs, stop);
}

CTcpSocket::EResult CTcpSocket::Accept(CTcpSocket& connection, uint32_t timeoutMs, const HEvent& stop)
{
    if (m_fd < 0)
        return Fail(EBADF);
    int fd = -1;
    const EResult result = Result(Detail::AcceptFd(m_fd, fd, timeoutMs, stop));
    // connection is closed and replaced only when a connection was accepted; on timeout, stop or
    // failure it keeps its old descriptor.
    if (result == eDone)
    {
        connection.Close();
        connection.m_fd = fd;
    }
    return result;
}

CTcpSocket::EResult CTcpSocket::Connect(uint32_t address, uint16_t port, uint32_t timeoutMs,
                                        const HEvent& stop)
{
    if (m_fd < 0)
        return Fail(EBADF);
    const sockaddr_in sa = MakeAddress(address, port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return eDone;
    // EINTR leaves the connect running, so it is waited for like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR)
        return Fail(errno);
    const EResult waited = Wait(POLLOUT, timeoutMs, stop);
    if (waited != eDone)
        return waited;
    int error = 0;
    socklen_t length = sizeof error;
    // Once writable, SO_ERROR tells whether the connection was made, for example ECONNREFUSED when
    // it was not.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return Fail(errno);
    return error == 0 ? eDone : Fail(error);
}

CTcpSocket::EResult CTcpSocket::SendAll(std::string_view data, size_t& sent, uint32_t timeoutMs,
                                        const HEvent& stop)
{
    sent = 0;
    if (m_fd < 0)
        return Fail(EBADF);
    return Result(Detail::SendAllFd(m_fd, data, sent, timeoutMs, stop));
}

// Returns after the first recv that yields data, so received may be less than size; eClosed means
// the peer closed its side.
CTcpSocket::EResult CTcpSocket::Receive(char* buffer, size_t size, size_t& received, uint32_t timeoutMs,
                                        const HEvent& stop)
{
    received = 0;
    const uint64_t start = GetTickCount64();
    for (;;)
    {
        // The timeout covers all retries: LeftMs gives what remains of timeoutMs since start, so a
        // spurious wake-up does not restart the full wait.
        const EResult waited = Wait(POLLIN, Detail::LeftMs(timeoutMs, start), stop);
        if (waited != eDone)
            return waited;
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        if (n > 0)
        {
            received = static_cast<size_t>(n);
            return eDone;
        }
        if (n == 0)
            return eClosed;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        return Fail(errno);
    }
}

// Unlike Close, keeps the descriptor; a Receive in another thread then sees end of stream.
void CTcpSocket::Shutdown()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void CTcpSocket::Close()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
}

// After Bind to port 0 this reports the port the system chose.
bool CTcpSocket::LocalAddress(uint32_t& address, uint16_t& port) const
{
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return false;
    address = ntohl(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
    return true;
}

bool CTcpSocket::PeerAddress(uint32_t& address, uint16_t& port) const
{
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return false;
    address = ntohl(sa.sin_addr.s_addr);
    port = ntohs(sa.sin_port);
    return true;
}

} // namespace Platform

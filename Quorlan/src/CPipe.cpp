/*
 * Opens a named local pipe as either client or server, and moves bytes over it between two
 * processes. The constructor builds the socket path from the user's socket folder and the escaped
 * name. It tries to connect first, and listens as server only when that fails. Read and Write
 * share m_oLock over m_oConnection, and on a server each first calls AcceptWaiting, so a waiting
 * client is taken up on the next read or write rather than by a separate accept loop. WaitForInput
 * picks the socket to watch under the lock but waits outside it.
 */
#include "CPipe.h"

#include <cerrno>
#include <cstdio>

namespace
{

// Only one pending connection is queued, since a server serves one client at a time.
constexpr int kBacklog = 1;

// The pipe's messages go to standard output, as they always have.
template <typename... Args>
void Print(const char* format, Args... args)
{
    std::printf(format, args...);
    // The flush makes each message appear at once even when standard output is redirected and
    // fully buffered.
    std::fflush(stdout);
}

// True for bytes that may stand as they are in a file name; first marks the name's first byte,
// where '.' is escaped so no name becomes '.' or '..' or starts with a dot.
bool IsNameByteKept(unsigned char c, bool first)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
        return true;
    return c == '.' && !first;
}

} // namespace

std::string CPipe::CleanName(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string clean;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsNameByteKept(c, i == 0))
            clean += static_cast<char>(c);
        else
        {
            // Each escaped byte becomes '%' and two upper-case hex digits, high nibble first:
            // "a/b" gives "a%2Fb" ('/' is 0x2F), and ".x" gives "%2Ex".
            clean += '%';
            clean += kHex[c >> 4];
            clean += kHex[c & 0xF];
        }
    }
    return clean;
}

CPipe::CPipe(const std::string& name)
{
    int error = 0;
    const std::string folder = Platform::GetLocalSocketFolder(error);
    // Without a folder the name stays bare, kept only for the error message below.
    m_sFullName = (folder.empty() ? std::string() : folder + "/") + CleanName(name);
    if (folder.empty() || name.empty() || m_sFullName.size() > Platform::MaxLocalSocketPath())
    {
        // A failed folder lookup keeps its own error code; otherwise an empty name reports EINVAL
        // and a path over the platform limit reports ENAMETOOLONG.
        if (error == 0)
            error = name.empty() ? EINVAL : ENAMETOOLONG;
        Print("Error %d creating client pipe %s\n", error, m_sFullName.c_str());
        return;
    }
    // Connecting first decides the role: a live server on this path makes this side its client,
    // connected at once as connection number 1.
    if (m_oConnection.Connect(m_sFullName))
    {
        m_bConnected = true;
        m_nConnections = 1;
        return;
    }
    // No pipe of this name (no file, or one its dead server left) is the normal case for the
    // first side; anything else is worth a message before trying to serve.
    const int clientError = m_oConnection.LastError();
    if (clientError != ENOENT && clientError != ECONNREFUSED)
        Print("Error %d creating client pipe %s\n", clientError, m_sFullName.c_str());
    // If listening fails, m_bServer stays false, so IsOpen reports on m_oConnection instead.
    if (m_oListener.Listen(m_sFullName, kBacklog))
        m_bServer = true;
    else
        Print("Err %d creating server pipe %s\n", m_oListener.LastError(), m_sFullName.c_str());
}

CPipe::~CPipe()
{
    // The lock keeps a Write on another thread off the sockets while they close.
    std::lock_guard lock(m_oLock);
    m_oConnection.Close();
    m_oListener.Close();
}

bool CPipe::IsOpen() const
{
    std::lock_guard lock(m_oLock);
    // A server counts as open while it listens, whether or not a client is connected.
    return m_bServer ? m_oListener.IsOpen() : m_oConnection.IsOpen();
}

bool CPipe::IsConnected() const
{
    std::lock_guard lock(m_oLock);
    return m_bConnected;
}

bool CPipe::AcceptWaiting()
{
    // An existing connection is kept; a server takes a new client only after Disconnect has
    // cleared the flag.
    if (m_bConnected)
        return true;
    if (!m_bServer || !m_oListener.IsOpen())
        return false;
    // A time limit of 0 polls without waiting; any result other than eDone or eFailed leaves the
    // server unconnected and prints nothing.
    const auto result = m_oListener.Accept(m_oConnection, 0, nullptr);
    if (result == Platform::CLocalSocket::eFailed)
        Print("Error %d connecting client\n", m_oListener.LastError());
    m_bConnected = result == Platform::CLocalSocket::eDone;
    if (m_bConnected)
        ++m_nConnections;
    return m_bConnected;
}

void CPipe::Disconnect()
{
    // A client keeps its socket, so IsOpen stays true; only a server closes its client's socket to
    // make room for the next accept.
    m_bConnected = false;
    if (m_bServer)
        m_oConnection.Close();
}

int CPipe::Write(const char* bytes, int n)
{
    if (bytes == nullptr || n <= 0)
        return 0;
    std::lock_guard lock(m_oLock);
    // A server with no client yet writes nothing rather than waiting for one.
    if (m_bServer && !AcceptWaiting())
        return 0;
    if (!m_oConnection.IsOpen())
        return 0;
    const auto result =
        m_oConnection.SendAll(std::string_view(bytes, static_cast<size_t>(n)), kWriteTimeoutMs, nullptr);
    if (result != Platform::CLocalSocket::eDone)
    {
        // The last error is only this send's when the send itself failed; a time-out or a peer
        // that closed leaves an older one there.
        int error = ETIMEDOUT;
        // A closed peer reports EPIPE, a time-out ETIMEDOUT, and a failed send its own code,
        // falling back to ETIMEDOUT when none was recorded.
        if (result == Platform::CLocalSocket::eClosed)
            error = EPIPE;
        else if (result == Platform::CLocalSocket::eFailed && m_oConnection.LastError() != 0)
            error = m_oConnection.LastError();
        Print("WriteFile return error %d\n", error);
        return 0;
    }
    // The result is either all n bytes or 0; a partial send is never reported as a count.
    return n;
}

int CPipe::Read(char* buffer, int max, uint64_t* connection)
{
    if (buffer == nullptr || max <= 0)
        return 0;
    std::lock_guard lock(m_oLock);
    // A client whose server has gone reads nothing; a server accepts a waiting client here first.
    if (m_bServer ? !AcceptWaiting() : !m_bConnected)
        return 0;
    size_t received = 0;
    const auto result = m_oConnection.Receive(buffer, static_cast<size_t>(max), received);
    if (result == Platform::CLocalSocket::eDone)
    {
        if (connection != nullptr)
            *connection = m_nConnections;
        return static_cast<int>(received);
    }
    // A time-out means nothing was waiting and is not an error.
    if (result == Platform::CLocalSocket::eTimedOut)
        return 0;
    // eClosed carries no socket error of its own, so it is reported as EPIPE; other failures use
    // the socket's last error.
    const int error = result == Platform::CLocalSocket::eClosed ? EPIPE : m_oConnection.LastError();
    // A reset or broken connection counts as the peer leaving, just like an orderly close.
    const bool peerGone = result == Platform::CLocalSocket::eClosed || error == ECONNRESET || error == EPIPE;
    if (m_bServer && peerGone)
    {
        // The client left: the next pass waits for another.
        Disconnect();
        return 0;
    }
    // A server keeps its client after any other error, so every occurrence is reported.
    if (m_bServer)
        Print("ReadFile() returned error %d\n", error);
    else
    {
        // A client is not reconnected here: once its server has gone, Read returns 0 from then on,
        // and the message appears once.
        Disconnect();
        if (!m_bBrokenReported)
            Print("PeekNamedPipe() returned error %d\n", error);
        m_bBrokenReported = true;
    }
    return 0;
}

bool CPipe::WaitForInput(uint32_t timeoutMs, const Platform::HEvent& stop)
{
    // Set under the lock: the connection when one is up, otherwise the listener, so a pending
    // client also ends the wait.
    Platform::CLocalSocket* watched = nullptr;
    {
        std::lock_guard lock(m_oLock);
        if (m_bConnected)
            watched = &m_oConnection;
        else if (m_bServer && m_oListener.IsOpen())
            watched = &m_oListener;
    }
    // Only the reading thread closes the connection, so the socket stays valid while it waits.
    if (watched == nullptr)
        return Platform::WaitForSingleObject(stop, timeoutMs) != Platform::WAIT_OBJECT_0;
    // Every result but eStopped (data, a peer gone, a time-out) returns true.
    return watched->WaitReadable(timeoutMs, stop) != Platform::CLocalSocket::eStopped;
}

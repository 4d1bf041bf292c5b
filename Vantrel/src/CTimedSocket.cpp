/*
 * Wraps Platform::CTcpSocket so that each failure becomes a CSocketFailure naming the operation
 * and an error code. A stop event that ends Accept, Connect or Receive is reported as false or 0,
 * while a stopped send throws. Callers create the socket, then either bind, listen and accept, or
 * connect; every blocking call takes the stop event.
 */
#include <Vantrel/CTimedSocket.h>

#include <cerrno>

namespace
{

bool ValidPort(int port)
{
    // Checked before the cast to uint16_t, so 70000 is refused instead of becoming port 4464.
    return port >= 0 && port <= 65535;
}

} // namespace

void CTimedSocket::Create()
{
    if (!m_oSocket.Create())
        throw CSocketFailure("Create", m_oSocket.LastError());
}

void CTimedSocket::Bind(uint32_t address, int port)
{
    if (!ValidPort(port))
        throw CSocketFailure("Bind", EINVAL);
    // Address reuse is requested before binding; if either step fails, the socket's last error is
    // thrown.
    if (!m_oSocket.SetReuseAddress() || !m_oSocket.Bind(address, static_cast<uint16_t>(port)))
        throw CSocketFailure("Bind", m_oSocket.LastError());
}

void CTimedSocket::Listen()
{
    if (!m_oSocket.Listen(kBacklog))
        throw CSocketFailure("Listen", m_oSocket.LastError());
}

bool CTimedSocket::Accept(CTimedSocket& connection, const Platform::HEvent& stop)
{
    // Waits without limit; only a client, the stop event or an error ends the wait, and the
    // accepted socket lands in connection.
    const auto result = m_oSocket.Accept(connection.m_oSocket, Platform::INFINITE_WAIT, stop);
    if (result == Platform::CTcpSocket::eStopped)
        return false;
    if (result != Platform::CTcpSocket::eDone)
        throw CSocketFailure("Accept", m_oSocket.LastError());
    return true;
}

bool CTimedSocket::Connect(uint32_t address, int port, const Platform::HEvent& stop)
{
    if (!ValidPort(port))
        throw CSocketFailure("Connect", EINVAL);
    const auto result =
        m_oSocket.Connect(address, static_cast<uint16_t>(port), Platform::INFINITE_WAIT, stop);
    if (result == Platform::CTcpSocket::eStopped)
        return false;
    if (result != Platform::CTcpSocket::eDone)
        throw CSocketFailure("Connect", m_oSocket.LastError());
    return true;
}

void CTimedSocket::SendAll(std::string_view data, uint32_t timeoutMs, const Platform::HEvent& stop)
{
    size_t sent = 0;
    // A stop cannot be returned here, so it throws ECANCELED like other failures; the count of
    // bytes sent is not passed back.
    switch (m_oSocket.SendAll(data, sent, timeoutMs, stop))
    {
    case Platform::CTcpSocket::eDone:
        return;
    case Platform::CTcpSocket::eTimedOut:
        throw CSocketFailure("Send timeout", ETIMEDOUT);
    case Platform::CTcpSocket::eStopped:
        throw CSocketFailure("Send", ECANCELED);
    default:
        throw CSocketFailure("Send", m_oSocket.LastError());
    }
}

size_t CTimedSocket::Receive(char* buffer, size_t size, uint32_t timeoutMs, const Platform::HEvent& stop)
{
    size_t received = 0;
    // A timeout of 0 means wait without limit.
    switch (
        m_oSocket.Receive(buffer, size, received, timeoutMs == 0 ? Platform::INFINITE_WAIT : timeoutMs, stop))
    {
    case Platform::CTcpSocket::eDone:
        return received;
    case Platform::CTcpSocket::eStopped:
        // Zero bytes means stopped; a closed peer throws instead, so 0 never signals the end of
        // the stream.
        return 0;
    case Platform::CTcpSocket::eTimedOut:
        throw CSocketFailure("Receive timeout", ETIMEDOUT);
    case Platform::CTcpSocket::eClosed:
        throw CSocketFailure("Receive close?", 0);
    default:
        throw CSocketFailure("Receive", m_oSocket.LastError());
    }
}

void CTimedSocket::GetPeerName(std::string& address, int& port) const
{
    uint32_t value = 0;
    uint16_t number = 0;
    // The error code here is errno, not the socket's last error.
    if (!m_oSocket.PeerAddress(value, number))
        throw CSocketFailure("GetPeerName", errno);
    address = Platform::FormatIPv4(value);
    port = number;
}

void CTimedSocket::GetSockName(std::string& address, int& port) const
{
    uint32_t value = 0;
    uint16_t number = 0;
    if (!m_oSocket.LocalAddress(value, number))
        throw CSocketFailure("GetSockName", errno);
    address = Platform::FormatIPv4(value);
    port = number;
}

void CTimedSocket::Shutdown()
{
    m_oSocket.Shutdown();
}

// Shutdown alone ends the stream but keeps the descriptor; this also closes it.
void CTimedSocket::ShutdownAndClose()
{
    m_oSocket.Shutdown();
    m_oSocket.Close();
}

void CTimedSocket::Close()
{
    m_oSocket.Close();
}

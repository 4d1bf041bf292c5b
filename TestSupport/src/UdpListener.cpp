#include <TestSupport/UdpListener.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport
{

CUdpListener::CUdpListener(bool startReading) : m_stop(Platform::CreateEvent(true, false))
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return;
    // A deep buffer, so that bursts are not lost while the thread catches up.
    const int bufferSize = 4 * 1024 * 1024;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then reads back the one chosen.
    local.sin_port = 0;
    socklen_t length = sizeof local;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    {
        close(s);
        return;
    }
    m_socket = s;
    m_nPort = ntohs(local.sin_port);
    if (startReading)
        StartReading();
}

// The stop event must be set before Join so that Receive's wait returns; the socket is closed only
// after the thread is gone.
CUdpListener::~CUdpListener()
{
    m_stop->Set();
    m_thread.Join();
    if (m_socket >= 0)
        close(m_socket);
}

void CUdpListener::StartReading()
{
    if (m_socket >= 0 && !m_thread.IsStarted())
        m_thread.Start("UdpListener", [this] { Receive(); });
}

void CUdpListener::Receive()
{
    Platform::CFdWaitable readable(m_socket);
    Platform::CWaitable* objects[] = {m_stop.get(), &readable};
    // 70000 bytes exceeds the largest UDP payload, so no datagram is truncated.
    std::vector<char> buffer(70000);
    // Index 0 is the stop event and index 1 the socket, so the loop runs only while the socket is
    // readable. The inner loop drains every queued datagram until recv fails, as it does on a
    // non-blocking socket once the queue is empty.
    while (Platform::WaitForMultipleObjects(objects, Platform::INFINITE_WAIT) == Platform::WAIT_OBJECT_0 + 1)
    {
        for (;;)
        {
            const ssize_t n = recv(m_socket, buffer.data(), buffer.size(), 0);
            if (n < 0)
                break;
            std::lock_guard lock(m_lock);
            m_datagrams.emplace_back(buffer.data(), static_cast<size_t>(n));
            m_arrived.notify_all();
        }
    }
}

size_t CUdpListener::Count() const
{
    std::lock_guard lock(m_lock);
    return m_datagrams.size();
}

std::vector<std::string> CUdpListener::Datagrams() const
{
    std::lock_guard lock(m_lock);
    return m_datagrams;
}

bool CUdpListener::WaitForCount(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_lock);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_datagrams.size() >= count; });
}

// checked persists across predicate calls, so each datagram is tested once however often the wait
// wakes. Datagrams that arrived before the call count too.
bool CUdpListener::WaitFor(const std::function<bool(const std::string&)>& test, int timeoutMs) const
{
    std::unique_lock lock(m_lock);
    size_t checked = 0;
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]
                              {
                                  for (; checked < m_datagrams.size(); ++checked)
                                  {
                                      if (test(m_datagrams[checked]))
                                          return true;
                                  }
                                  return false;
                              });
}

} // namespace TestSupport

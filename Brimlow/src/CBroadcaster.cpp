/*
 * Sends error-log lines over UDP. CBroadcaster owns a byte-bounded CLineStore and one
 * CTransmitThread: any thread's Send only pushes onto the queue, and the transmit thread pops up
 * to BATCH_LINES lines per wake and writes each as its own datagram with sendmmsg. The loss
 * counters are shared atomics: Send bumps the dropped ones and the transmit thread bumps the
 * failed ones. ReportLosses drains those counters on the transmit thread into a throttled report
 * line. Start, Stop and Restart serialize on m_controlLock, and the socket is closed only after
 * the thread that uses it has been joined.
 */
#include "CBroadcaster.h"

#include "CErrorMessage.h"

#include <Platform/Clock.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

// Result code of the loss report: an unspecified failure.
constexpr int32_t LOSS_CODE = static_cast<int32_t>(0x80004005u);

// The format attribute makes the compiler check the variadic arguments against the printf-style
// format in parameter 5.
std::string FormatLogLine(const char* computer, const char* application, const char* text, int32_t code,
                          const char* format, ...) __attribute__((format(printf, 5, 6)));

std::string FormatLogLine(const char* computer, const char* application, const char* text, int32_t code,
                          const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Logging is always enabled here, and the module and class names are fixed, so loss lines
    // carry the same origin whoever builds them.
    std::string line = CErrorMessage::FormatLog(true, computer, application, "Brimlow", "CBroadcaster", text,
                                                format, args, code);
    va_end(args);
    return line;
}

} // namespace

// ---------------------------------------------------------------------------------------------

CTransmitThread::CTransmitThread(CLineStore& queue, CBroadcaster& owner)
    : CBaseThread("BrimlowTransmitThread"), m_pQueue(&queue), m_owner(owner)
{
}

CTransmitThread::~CTransmitThread()
{
    // m_queue is declared before m_thread in CBroadcaster, so the queue is still alive when the
    // stop request cancels its pop.
    StopThread(CBroadcaster::STOP_TIMEOUT_MS);
}

bool CTransmitThread::Start(int socket, uint32_t address, uint16_t port)
{
    // HasThread stays true for a thread that timed out and was never joined, so no second consumer
    // can be started beside it.
    if (HasThread())
        return false;
    m_socket = socket;
    m_destination = sockaddr_in{};
    m_destination.sin_family = AF_INET;
    m_destination.sin_port = htons(port);
    // The destination is kept in network byte order, ready for every send call.
    m_destination.sin_addr.s_addr = htonl(address);
    return StartThread();
}

// The pop is the only wait of the thread; the socket is closed by its owner after the join.
void CTransmitThread::SignalStop()
{
    m_pQueue->CancelPop();
}

bool CTransmitThread::ProcessOne()
{
    // When no lines come back, nothing is sent, and returning true keeps the thread running.
    if (!m_pQueue->PopSome(m_batchBytes, m_batchLengths, BATCH_LINES))
        return true;
    m_batchStarts.clear();
    size_t start = 0;
    // Each line's start is the running sum of the earlier lengths; for example, lengths 5, 3 and 7
    // give starts 0, 5 and 8.
    for (const uint32_t length : m_batchLengths)
    {
        m_batchStarts.push_back(start);
        start += length;
    }
    size_t next = 0;
    while (next < m_batchLengths.size())
    {
        // A loss is reported just before the next line that goes out.
        m_owner.ReportLosses(*this);
        const size_t sent = SendBatchFrom(next);
        if (sent == 0)
        {
            // A line the network refuses (too long, a transient error) is lost alone; logging
            // goes on with the next.
            m_owner.CountFailed();
            ++next;
        }
        // Example: with 10 lines, if the kernel takes 4, the next call starts at index 4; a
        // refused line at index 4 makes the next call start at index 5.
        next += sent;
    }
    return true;
}

size_t CTransmitThread::SendBatchFrom(size_t first)
{
    const size_t count = m_batchLengths.size() - first;
    // The fixed arrays hold a whole batch because one pop yields at most BATCH_LINES lines.
    iovec parts[BATCH_LINES];
    mmsghdr messages[BATCH_LINES];
    for (size_t i = 0; i < count; ++i)
    {
        parts[i].iov_base = m_batchBytes.data() + m_batchStarts[first + i];
        parts[i].iov_len = m_batchLengths[first + i];
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &m_destination;
        messages[i].msg_hdr.msg_namelen = sizeof m_destination;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int sent;
    do
    {
        sent = sendmmsg(m_socket, messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // The call fails only when its first line was refused; lines after a refused one are
    // sent by the next call.
    if (sent <= 0)
    {
        // A zero return sets no errno, so EIO is reported for it instead.
        ReportNotSent(m_batchLengths[first], sent < 0 ? errno : EIO);
        return 0;
    }
    return static_cast<size_t>(sent);
}

bool CTransmitThread::SendLine(const std::string& line)
{
    ssize_t sent;
    do
    {
        // This sends one datagram for one line, and it is used for the loss report.
        sent = sendto(m_socket, line.data(), line.size(), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&m_destination), sizeof m_destination);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
    {
        ReportNotSent(line.size(), errno);
        return false;
    }
    return true;
}

void CTransmitThread::ReportNotSent(size_t bytes, int error) const
{
    // The failure goes to the debugger output, not to the network, so a failing send never queues
    // more lines.
    Platform::OutputDebugString(Platform::StrFormat("%s: a line of %zu bytes was not sent: %s\n",
                                                    GetName().c_str(), bytes, std::strerror(error)));
}

// ---------------------------------------------------------------------------------------------

CBroadcaster::CBroadcaster(uint32_t address, uint16_t port, size_t maxQueuedBytes,
                           LossLineBuilder lossLineBuilder)
    : m_queue(maxQueuedBytes), m_thread(m_queue, *this),
      m_lossLineBuilder(lossLineBuilder ? std::move(lossLineBuilder)
                                        : [](uint64_t dropped, uint64_t failed)
                            { return FormatLossLine("", "", dropped, failed); })
{
    // The constructor ignores a failed start; IsRunning shows it, and Start or Restart can try
    // again.
    Start(address, port);
}

CBroadcaster::~CBroadcaster()
{
    std::lock_guard lock(m_controlLock);
    StopLocked();
    // Lines still queued are not sent; they go with the queue, after the thread is joined.
}

bool CBroadcaster::Start(uint32_t address, uint16_t port)
{
    std::lock_guard lock(m_controlLock);
    return StartLocked(address, port);
}

void CBroadcaster::Stop()
{
    std::lock_guard lock(m_controlLock);
    StopLocked();
}

bool CBroadcaster::Restart(uint32_t address, uint16_t port)
{
    std::lock_guard lock(m_controlLock);
    // Stop and start happen under one hold of the lock, so no other Start or Stop can run between
    // them.
    StopLocked();
    return StartLocked(address, port);
}

std::string CBroadcaster::FormatLossLine(const char* computer, const char* application, uint64_t dropped,
                                         uint64_t failed)
{
    // The casts match %llu whatever integer type uint64_t is on the platform.
    return FormatLogLine(computer, application, "Lines lost", LOSS_CODE,
                         "%llu dropped (queue full), %llu not sent", static_cast<unsigned long long>(dropped),
                         static_cast<unsigned long long>(failed));
}

bool CBroadcaster::StartLocked(uint32_t address, uint16_t port)
{
    // Never a second consumer on the queue.
    if (m_thread.HasThread())
        return false;
    // SOCK_CLOEXEC keeps the socket out of programs started with exec.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    // Any local address and port: binding to the host name's address fails on hosts where that
    // name maps to a loopback alias or does not resolve.
    const int one = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // SO_BROADCAST is needed for sends to a broadcast address such as the all-ones value
    // ResolveHostAddress returns. On any failure the new socket is closed, and m_socket is set
    // only after success.
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || !m_thread.Start(s, address, port))
    {
        close(s);
        return false;
    }
    m_socket = s;
    return true;
}

void CBroadcaster::StopLocked()
{
    // The socket is closed once, and only after the thread that uses it has been joined.
    if (m_thread.Stop(STOP_TIMEOUT_MS) != CBaseThread::STOP_TIMED_OUT && m_socket >= 0)
    {
        close(m_socket);
        m_socket = -1;
    }
}

void CBroadcaster::Send(const char* line)
{
    if (line == nullptr)
        return;
    // Push returns how many older lines it pushed out to make room; both counters are atomic
    // because Send runs on any thread.
    if (const size_t dropped = m_queue.Push(line); dropped > 0)
    {
        m_nDroppedPending += dropped;
        m_nDroppedTotal += dropped;
    }
}

void CBroadcaster::CountFailed()
{
    ++m_nFailedPending;
    ++m_nFailedTotal;
}

void CBroadcaster::SetClock(std::function<uint64_t()> clock)
{
    // The lock is held because the transmit thread calls m_clock while holding it.
    std::lock_guard lock(m_clockLock);
    m_clock = std::move(clock);
}

void CBroadcaster::ReportLosses(CTransmitThread& thread)
{
    // This cheap check without the lock lets the common case, with nothing lost, return at once.
    if (m_nDroppedPending.load() == 0 && m_nFailedPending.load() == 0)
        return;
    uint64_t now = 0;
    {
        std::lock_guard lock(m_clockLock);
        now = m_clock ? m_clock() : Platform::GetTickCount64();
    }
    // The first report goes out at once. After that, a last report at 5000 and now at 5600 gives
    // 600, which is under 1000, so nothing is sent; at 6000 a report is sent.
    if (m_bReported && now - m_nLastReport < LOSS_REPORT_INTERVAL_MS)
        return;
    // exchange takes and zeroes each count in one step, so losses counted meanwhile by Send go
    // into the next report.
    const uint64_t dropped = m_nDroppedPending.exchange(0);
    const uint64_t failed = m_nFailedPending.exchange(0);
    m_bReported = true;
    // The time is recorded even when the send fails, so a retry waits a full interval.
    m_nLastReport = now;
    if (!thread.SendLine(m_lossLineBuilder(dropped, failed)))
    {
        // The next report carries these too.
        m_nDroppedPending += dropped;
        m_nFailedPending += failed;
    }
}

uint32_t CBroadcaster::ResolveHostAddress(const char* name)
{
    if (name == nullptr)
        return 0xFFFFFFFFu;
    in_addr address{};
    // The all-ones value is also the failure result, so a caller cannot tell a broadcast from a
    // name that did not resolve.
    if (std::strcmp(name, "255.255.255.255") == 0)
        return 0xFFFFFFFFu;
    // inet_aton accepts dotted forms, and its nonzero return means the name was an address, so no
    // lookup is needed.
    if (inet_aton(name, &address) != 0)
        return ntohl(address.s_addr);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return 0xFFFFFFFFu;
    // Only the first lookup result is used, and it is read before the list is freed.
    const uint32_t result = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return result;
}

bool CBroadcaster::GetLocalHostAddress(std::string& name, uint32_t& address)
{
    char host[260] = {};
    // The zeroed buffer and the length one short of its size keep the name terminated even when it
    // is truncated.
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    // The canonical name is copied into the string before freeaddrinfo frees it.
    name = found->ai_canonname != nullptr ? found->ai_canonname : host;
    freeaddrinfo(found);
    // A second lookup that fails still returns true, with the address set to 0xFFFFFFFF.
    address = ResolveHostAddress(name.c_str());
    return true;
}

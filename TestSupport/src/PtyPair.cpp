/*
 * Opens a pseudo-terminal pair for tests. The test drives the master end with deadline-bounded
 * Write, Read and ReadUntilQuiet, while the code under test opens m_slavePath. Both ends are made
 * raw and non-blocking, and the slave is also held open in m_slaveHold for SlaveSettings and
 * AllowReopen. If setup fails, m_master stays -1, so Write returns false and the reads return
 * empty strings. CScopedComPorts sets BREVANTO_COM_PORTS for its lifetime and restores the earlier
 * value, or unsets the variable, on destruction.
 */
#include <TestSupport/PtyPair.h>

#include <Platform/Clock.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport
{

namespace
{

// Does nothing if the attributes cannot be read. VMIN and VTIME of 0 make each read return at once
// with whatever is there, which the polling loops below rely on.
void MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return;
    cfmakeraw(&t);
    // cfmakeraw leaves IXOFF and IXANY; without all of these cleared 0x03 raises SIGINT and
    // 0x11/0x13 vanish as flow control.
    t.c_iflag &= ~(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

} // namespace

CPtyPair::CPtyPair()
{
    // On any failure, m_master is left at -1 and m_slavePath stays empty.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return;
    char name[128] = {};
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0)
    {
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_slavePath = name;
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    MakeRaw(m_master);
    m_slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slaveHold >= 0)
        MakeRaw(m_slaveHold);
}

CPtyPair::~CPtyPair()
{
    CloseMaster();
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
}

// TIOCNXCL clears exclusive mode on the terminal, so the slave path can be opened again after the
// code under test made it exclusive.
void CPtyPair::AllowReopen()
{
    if (m_slaveHold >= 0)
        ioctl(m_slaveHold, TIOCNXCL);
}

void CPtyPair::CloseMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

// Partial writes advance done and retry at once. EAGAIN, EINTR or a zero return wait up to 5 ms
// for room and retry until the deadline. Returns true only when every byte went out; with
// timeoutMs 100, a blocked master gives false after about 100 ms.
bool CPtyPair::Write(std::string_view bytes, int timeoutMs)
{
    const uint64_t deadline = Platform::GetTickCount64() + static_cast<uint64_t>(timeoutMs);
    size_t done = 0;
    while (done < bytes.size())
    {
        if (m_master < 0)
            return false;
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
        {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Platform::GetTickCount64() >= deadline)
            return false;
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 5);
    }
    return true;
}

// May return fewer than count bytes when the deadline passes. Each read asks for at most the
// remaining count, so no extra bytes are consumed, and each poll waits at most 20 ms.
std::string CPtyPair::Read(size_t count, int timeoutMs)
{
    std::string out;
    const uint64_t deadline = Platform::GetTickCount64() + static_cast<uint64_t>(timeoutMs);
    while (out.size() < count && m_master >= 0)
    {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, std::min(sizeof buffer, count - out.size()));
        if (n > 0)
        {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        const uint64_t now = Platform::GetTickCount64();
        if (now >= deadline)
            break;
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 20)));
    }
    return out;
}

// Stops once quietMs pass without a byte, counted from the start when nothing came, or at the
// overall deadline. With quietMs 50, a sender pausing 30 ms between bursts is read through, while
// a 60 ms pause ends the read.
std::string CPtyPair::ReadUntilQuiet(int quietMs, int timeoutMs)
{
    std::string out;
    const uint64_t deadline = Platform::GetTickCount64() + static_cast<uint64_t>(timeoutMs);
    uint64_t lastByte = Platform::GetTickCount64();
    while (m_master >= 0)
    {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        const uint64_t now = Platform::GetTickCount64();
        if (n > 0)
        {
            out.append(buffer, static_cast<size_t>(n));
            lastByte = now;
            continue;
        }
        if (now >= deadline || now - lastByte >= static_cast<uint64_t>(quietMs))
            break;
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, 5);
    }
    return out;
}

std::optional<termios> CPtyPair::SlaveSettings() const
{
    termios t{};
    if (m_slaveHold < 0 || tcgetattr(m_slaveHold, &t) != 0)
        return std::nullopt;
    return t;
}

// Keeps any earlier value so the destructor can restore it; the third setenv argument 1 overwrites
// an existing value.
CScopedComPorts::CScopedComPorts(const std::string& entries)
{
    if (const char* old = std::getenv("BREVANTO_COM_PORTS"))
        m_previous = old;
    setenv("BREVANTO_COM_PORTS", entries.c_str(), 1);
}

CScopedComPorts::~CScopedComPorts()
{
    if (m_previous)
        setenv("BREVANTO_COM_PORTS", m_previous->c_str(), 1);
    else
        unsetenv("BREVANTO_COM_PORTS");
}

} // namespace TestSupport

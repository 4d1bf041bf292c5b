/*
 * Opens a tty device by path or COM number and wraps it as an ISerialLine whose reads and writes
 * never block. OpenSerialLine opens, locks and configures the device, then hands the descriptor to
 * CTtyLine, which closes it on destruction. Configure puts the line into raw mode, sets framing
 * through termios and the baud rate through termios2 when no standard code exists, and rolls
 * everything back when the driver keeps less than was asked. Read strips break and parity marks
 * through the unmarker. CTS changes are found either by PollModemLines, from the interrupt counter
 * or the modem status bits, or by a CModemWatcher thread that calls back.
 */
#include <Platform/ComMap.h>
#include <Platform/SerialLine.h>

#include <Platform/ParmrkUnmarker.h>
#include <Platform/Text.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace Platform
{

namespace Detail
{
// SerialLineSpeed.cpp: termios2 lives there alone.
bool SetLineSpeed(int fd, int baud);
// Returns the output speed in baud from termios2, or -1 when it cannot be read; callers below
// ignore values of zero or less.
int GetLineSpeed(int fd);
} // namespace Detail

// Accepts any positive baud rate, not only the standard ones, so odd rates go on to termios2;
// parity is not checked here.
bool IsValidSerialSettings(const CSerialSettings& s)
{
    return s.baud > 0 && s.dataBits >= 5 && s.dataBits <= 8 && (s.stopBits == 1 || s.stopBits == 2);
}

namespace
{

struct CStandardSpeed
{
    int baud;
    speed_t code;
};

constexpr CStandardSpeed kStandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Linear search of the table; on a miss code is left unchanged, and the caller sets the rate
// through termios2 instead, as for 250000, which has no entry.
bool StandardSpeed(int baud, speed_t& code)
{
    for (const auto& s : kStandardSpeeds)
        if (s.baud == baud)
        {
            code = s.code;
            return true;
        }
    return false;
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// The signal that breaks a modem-line wait when its line stops watching: a handler that does
// nothing, installed once without SA_RESTART, so the wait returns EINTR.
int ModemWakeSignal()
{
    // The handler must be a real function rather than SIG_IGN, because an ignored signal would not
    // interrupt the ioctl.
    static const int number = []
    {
        const int n = SIGRTMIN + 3;
        struct sigaction action
        {
        };
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(n, &action, nullptr);
        return n;
    }();
    return number;
}

// Waits for CTS changes (TIOCMIWAIT) on a thread of its own.
class CModemWatcher
{
public:
    ~CModemWatcher() { Stop(); }

    // Any earlier watcher is stopped and joined first, so at most one thread waits on a line;
    // changed runs on the watcher thread, once per CTS change and once more if the wait ends for
    // any reason but Stop. Always returns true.
    bool Start(int fd, std::function<void()> changed)
    {
        Stop();
        // Installs the handler before the thread exists, so the first pthread_kill from Stop
        // cannot meet the default action of a real-time signal, which ends the process.
        ModemWakeSignal();
        m_stop = false;
        // Set before the thread starts, so a Stop right after Start still signals until the thread
        // leaves its first wait.
        m_waiting = true;
        m_thread = std::thread(
            [this, fd, changed = std::move(changed)]
            {
                // After EINTR the loop tests m_stop again; a signal without a Stop just resumes
                // the wait.
                while (!m_stop.load())
                {
                    if (ioctl(fd, TIOCMIWAIT, TIOCM_CTS) == 0)
                        changed();
                    else if (errno != EINTR)
                        break; // not supported after all, or the line went: the reader polls
                }
                {
                    // Cleared under the lock Stop holds around its wait on m_ended, so the
                    // notification cannot fall between Stop's test and its wait.
                    std::lock_guard lock(m_lock);
                    m_waiting = false;
                }
                m_ended.notify_all();
                // Runs after m_waiting is cleared, so the owner already sees Waiting() false in
                // this last callback.
                if (!m_stop.load())
                    changed();
            });
        return true;
    }

    bool Waiting() const
    {
        std::lock_guard lock(m_lock);
        return m_thread.joinable() && m_waiting;
    }

    // Returns at once when no thread was started; otherwise blocks until the thread has left
    // TIOCMIWAIT and is joined, sending the signal again every 5 ms.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        // The signal may come just before the wait starts; it is sent again until the thread
        // has left the wait.
        std::unique_lock lock(m_lock);
        while (m_waiting)
        {
            pthread_kill(m_thread.native_handle(), ModemWakeSignal());
            m_ended.wait_for(lock, std::chrono::milliseconds(5));
        }
        lock.unlock();
        m_thread.join();
    }

private:
    std::thread m_thread;
    // Read by the thread without the lock; m_waiting instead is guarded by m_lock.
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_waiting = false;
};

class CTtyLine final : public ISerialLine
{
public:
    // Takes ownership of fd; the destructor closes it.
    explicit CTtyLine(int fd) : m_fd(fd)
    {
        // A pseudo-terminal has no character framing: it takes any setting and keeps 8 bits
        // without parity, so only the settings asked for tell what the far end was promised.
        struct stat st
        {
        };
        // Majors 136 to 143 are the range the kernel gives Unix98 pseudo-terminal slaves.
        m_bPseudo = fstat(fd, &st) == 0 && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    }
    ~CTtyLine() override
    {
        // The watcher thread is stopped before the close, so it is not left waiting on a
        // descriptor number that could be reused.
        m_watcher.Stop();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // All settings or none: on any refusal the termios state and speed read at entry are put back,
    // m_error tells why and m_settings keeps its old value.
    bool Configure(const CSerialSettings& s) override
    {
        if (!IsValidSerialSettings(s))
        {
            m_error = StrFormat("line settings refused: baud %d, %d data bits, %d stop bits", s.baud,
                                s.dataBits, s.stopBits);
            return false;
        }
        termios old{};
        if (tcgetattr(m_fd, &old) != 0)
        {
            m_error = "cannot read the line settings: " + ErrnoText(errno);
            return false;
        }
        // Read through termios2, since the current rate may be a non-standard one that termios
        // speed codes cannot express.
        const int oldBaud = Detail::GetLineSpeed(m_fd);
        termios t = old;
        t.c_iflag &=
            ~(IGNBRK | BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY | IGNPAR | IMAXBEL);
        // Breaks and bad bytes are marked in the stream (0xFF 0x00 x) and a data 0xFF is doubled.
        // A pseudo-terminal can carry neither (it has no break control and no character framing),
        // so there the marks would only double each 0xFF and take the kernel off its bulk copy.
        if (m_bPseudo)
            t.c_iflag &= ~PARMRK;
        else
            t.c_iflag |= PARMRK;
        t.c_iflag &= ~INPCK;
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
        // Only what s asks for is set afterwards; CLOCAL makes the line ignore carrier detect.
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        t.c_cflag |= CREAD | CLOCAL;
        switch (s.dataBits)
        {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        // Only 8 reaches here, since IsValidSerialSettings limited dataBits to 5 through 8.
        default:
            t.c_cflag |= CS8;
            break;
        }
        if (s.parity != EParity::None)
        {
            t.c_cflag |= PARENB;
            t.c_iflag |= INPCK;
            if (s.parity == EParity::Odd)
                t.c_cflag |= PARODD;
        }
        if (s.stopBits == 2)
            t.c_cflag |= CSTOPB;
        // With VMIN and VTIME both 0, read returns at once with what is there, or 0 when nothing
        // is.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        // For a non-standard rate t keeps the old speed code, and the real rate is set through
        // termios2 only after tcsetattr, which would otherwise overwrite it.
        speed_t code = B9600;
        const bool standard = StandardSpeed(s.baud, code);
        if (standard)
        {
            cfsetispeed(&t, code);
            cfsetospeed(&t, code);
        }
        bool ok = tcsetattr(m_fd, TCSANOW, &t) == 0;
        if (!ok)
            m_error = "line settings refused: " + ErrnoText(errno);
        if (ok && !standard && !Detail::SetLineSpeed(m_fd, s.baud))
        {
            ok = false;
            m_error = StrFormat("baud rate %d refused: %s", s.baud, ErrnoText(errno).c_str());
        }
        if (ok)
        {
            // tcsetattr succeeds when any part was taken; check what the driver kept.
            termios now{};
            const int baud = Detail::GetLineSpeed(m_fd);
            // A pseudo-terminal keeps its own framing whatever is asked, so only the baud rate is
            // compared there.
            if (tcgetattr(m_fd, &now) != 0 ||
                (!m_bPseudo && (now.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) !=
                                   (t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB))))
            {
                ok = false;
                m_error = "line settings not taken by the driver";
            }
            else if (baud > 0 && (baud < s.baud - s.baud / 33 || baud > s.baud + s.baud / 33))
            {
                ok = false;
                m_error = StrFormat("baud rate %d not taken by the driver (%d)", s.baud, baud);
            }
        }
        if (!ok)
        {
            // Failures of the rollback are not reported; m_error keeps the first cause.
            tcsetattr(m_fd, TCSANOW, &old);
            if (oldBaud > 0)
                Detail::SetLineSpeed(m_fd, oldBaud);
            return false;
        }
        m_settings = s;
        return true;
    }

    // Reports what the driver holds rather than what was asked, except the framing of a
    // pseudo-terminal, which comes from the stored request.
    CSerialSettings Settings() const override
    {
        CSerialSettings s = m_settings;
        termios t{};
        if (!m_bPseudo && tcgetattr(m_fd, &t) == 0)
        {
            switch (t.c_cflag & CSIZE)
            {
            case CS5:
                s.dataBits = 5;
                break;
            case CS6:
                s.dataBits = 6;
                break;
            case CS7:
                s.dataBits = 7;
                break;
            default:
                s.dataBits = 8;
                break;
            }
            s.parity =
                (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? EParity::Odd : EParity::Even) : EParity::None;
            s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
        }
        const int baud = Detail::GetLineSpeed(m_fd);
        if (baud > 0)
            s.baud = baud;
        return s;
    }

    // Returns the data bytes left in data, 0 when nothing waits, or -1 once the line is gone, and
    // -1 at once on every later call. On a real line the count can be below what read returned,
    // because the unmarker removes marks and reports breaks and bad bytes in events.
    long Read(uint8_t* data, size_t capacity, CLineEvents& events) override
    {
        if (m_gone)
            return -1;
        // A zero-length read would return 0 and be taken for a possible hang-up below.
        if (capacity == 0)
            return 0;
        const ssize_t n = ::read(m_fd, data, capacity);
        if (n > 0)
            return m_bPseudo ? static_cast<long>(n)
                             : static_cast<long>(m_unmarker.Unmark(data, static_cast<size_t>(n), events));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        if (n < 0)
            return Gone("the line failed: " + ErrnoText(errno));
        // Nothing waiting, or a hang-up: only poll can tell them apart.
        pollfd p{m_fd, POLLIN, 0};
        // With a zero timeout poll only reports the present state; a hang-up flag after a
        // zero-byte read means the line is gone.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return Gone("the line was hung up (device removed or far end closed)");
        return 0;
    }

    // Returns the bytes the driver took, possibly fewer than length, or 0 when its buffer is full;
    // a failed write sets m_error but, unlike Read, does not mark the line gone.
    long Write(const uint8_t* data, size_t length) override
    {
        if (m_gone)
            return -1;
        if (length == 0)
            return 0;
        const ssize_t n = ::write(m_fd, data, length);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EAGAIN || errno == EINTR)
            return 0;
        m_error = "write failed: " + ErrnoText(errno);
        return -1;
    }

    bool OutputEmpty() override
    {
        int queued = 0;
        // A driver that cannot report its output queue counts as drained.
        if (ioctl(m_fd, TIOCOUTQ, &queued) != 0)
            return true;
        return queued == 0;
    }

    // Finds out once which CTS source the driver has: the interrupt counter first, then the status
    // bits, and None when neither works. The first good look only records a baseline, so the state
    // found at the start adds no edges.
    void PollModemLines(CLineEvents& events) override
    {
        if (m_gone || m_modem == EModem::None)
            return;
        if (m_modem != EModem::Status)
        {
            serial_icounter_struct counts{};
            if (ioctl(m_fd, TIOCGICOUNT, &counts) == 0)
            {
                // The counter also catches pulses shorter than one look.
                if (m_modem == EModem::Counter)
                    events.ctsEdges += static_cast<uint32_t>(counts.cts - m_lastCtsCount);
                m_lastCtsCount = counts.cts;
                m_modem = EModem::Counter;
                return;
            }
            // A counter that worked before and fails now adds nothing, and the status bits are not
            // tried.
            if (m_modem == EModem::Counter)
                return;
        }
        int status = 0;
        if (ioctl(m_fd, TIOCMGET, &status) != 0)
        {
            m_modem = EModem::None;
            return;
        }
        const bool cts = (status & TIOCM_CTS) != 0;
        // One edge at most per call, so a pulse that rises and falls between two calls is lost
        // here.
        if (m_modem == EModem::Status && cts != m_lastCts)
            ++events.ctsEdges;
        m_lastCts = cts;
        m_modem = EModem::Status;
    }

    // Returns false for a pseudo-terminal or a gone line, where only PollModemLines applies.
    bool WatchModemLines(std::function<void()> changed) override
    {
        if (m_bPseudo || m_gone)
            return false;
        return m_watcher.Start(m_fd, std::move(changed));
    }
    bool WatchingModemLines() const override { return m_watcher.Waiting(); }
    void StopWatchingModemLines() override { m_watcher.Stop(); }

    int ReadyFd() const override { return m_fd; }

    bool SetBreak(bool on) override
    {
        if (ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK) == 0)
            return true;
        m_error = "break refused: " + ErrnoText(errno);
        return false;
    }

    bool SetRts(bool on) override
    {
        int bits = TIOCM_RTS;
        if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0)
            return true;
        m_error = "RTS refused: " + ErrnoText(errno);
        return false;
    }

    const std::string& LastError() const override { return m_error; }

private:
    // Unknown until the first PollModemLines call; None stops all later polling.
    enum class EModem
    {
        Unknown,
        Counter,
        Status,
        None,
    };

    // Read and Write return -1 from now on and WatchModemLines refuses.
    long Gone(const std::string& why)
    {
        m_gone = true;
        m_error = why;
        return -1;
    }

    int m_fd;
    bool m_bPseudo = false;
    bool m_gone = false;
    CParmrkUnmarker m_unmarker;
    CSerialSettings m_settings;
    EModem m_modem = EModem::Unknown;
    uint32_t m_lastCtsCount = 0;
    bool m_lastCts = false;
    std::string m_error;
    CModemWatcher m_watcher;
};

// error may be null when the caller does not want the text.
void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

} // namespace

// Returns a configured line with DTR low, or null with the reason in error; each failure path
// closes the descriptor, after Configure through the destructor of line.
std::unique_ptr<ISerialLine> OpenSerialLine(const std::string& devicePath, std::string* error)
{
    // O_NONBLOCK keeps the open from waiting for carrier and makes later reads and writes
    // non-blocking; O_NOCTTY keeps the device from becoming the controlling terminal.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        const int e = errno;
        SetError(error, "cannot open " + devicePath + ": " + ErrnoText(e) +
                            (e == EACCES ? " (is the user in the group dialout?)" : ""));
        return nullptr;
    }
    if (!isatty(fd))
    {
        ::close(fd);
        SetError(error, devicePath + " is not a serial line");
        return nullptr;
    }
    // TIOCEXCL keeps other programs out but not root; the lock keeps out every program that
    // also locks, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        SetError(error, devicePath + " is in use by another program");
        return nullptr;
    }
    // Its result is not checked; the flock above already refused other lockers.
    ioctl(fd, TIOCEXCL);
    auto line = std::make_unique<CTtyLine>(fd);
    // Default settings put the line into a known raw state before anything is sent.
    if (!line->Configure(CSerialSettings{}))
    {
        SetError(error, devicePath + ": " + line->LastError());
        return nullptr;
    }
    // The open raised DTR; the instruments expect it low. A pseudo-terminal has no modem lines.
    int dtr = TIOCM_DTR;
    ioctl(fd, TIOCMBIC, &dtr);
    return line;
}

std::unique_ptr<ISerialLine> OpenComPort(int number, std::string* error)
{
    std::string mapError;
    // mapError may receive why the COM map could not be used; it is appended to the reason.
    const auto path = ComPortPath(number, &mapError);
    if (!path)
    {
        SetError(error, StrFormat("COM%d is not a known serial port", number) +
                            (mapError.empty() ? "" : " (" + mapError + ")"));
        return nullptr;
    }
    return OpenSerialLine(*path, error);
}

} // namespace Platform

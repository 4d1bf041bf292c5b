/*
 * The descriptor waits shared by the socket classes: a poll on one descriptor together with an
 * optional stop event, plus accept and send loops that retry non-blocking calls around that wait.
 * Each takes one start tick and measures its time-out against it, so retries never lengthen the
 * total.
 */
#include "FdWait.h"

#include <Platform/Clock.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace Platform::Detail
{

int RemainingMs(uint32_t timeoutMs, uint64_t start)
{
    if (timeoutMs == INFINITE_WAIT)
        return -1;
    const uint64_t elapsed = GetTickCount64() - start;
    // Capped so the result fits poll's int. With 5000 ms and 1200 ms elapsed, 3800 remain.
    return elapsed >= timeoutMs ? 0 : static_cast<int>(std::min<uint64_t>(timeoutMs - elapsed, 0x7FFFFFFF));
}

uint32_t LeftMs(uint32_t timeoutMs, uint64_t start)
{
    const int remaining = RemainingMs(timeoutMs, start);
    // poll's -1 turns back into INFINITE_WAIT.
    return remaining < 0 ? INFINITE_WAIT : static_cast<uint32_t>(remaining);
}

EFdWait WaitFd(int fd, short events, uint32_t timeoutMs, const HEvent& stop)
{
    const uint64_t start = GetTickCount64();
    for (;;)
    {
        const int remaining = RemainingMs(timeoutMs, start);
        // poll ignores an entry whose descriptor is negative.
        pollfd fds[2] = {{fd, events, 0}, {stop ? stop->WaitFd() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, remaining);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return EFdWait::eFailed;
        }
        // IsSet is asked rather than the stop entry's revents, so a stop set at any point up to
        // here ends the wait.
        if (stop && stop->IsSet())
            return EFdWait::eStopped;
        if (fds[0].revents != 0)
            return EFdWait::eReady;
        // A zero time-out returns after one look. A wake with neither our descriptor nor a set
        // stop polls again with the time that is left.
        if (ready == 0 || remaining == 0)
            return EFdWait::eTimedOut;
    }
}

EFdWait AcceptFd(int listener, int& accepted, uint32_t timeoutMs, const HEvent& stop)
{
    const uint64_t start = GetTickCount64();
    for (;;)
    {
        // A stop wins over a client that is already waiting.
        if (stop && stop->IsSet())
            return EFdWait::eStopped;
        // The new socket is non-blocking and close-on-exec from the start.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
        {
            accepted = fd;
            return EFdWait::eReady;
        }
        // EAGAIN, ECONNABORTED and EINTR all lead to another attempt; any other error ends with
        // eFailed.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR)
            return EFdWait::eFailed;
        // Checked before waiting, so a zero time-out returns after a single accept attempt.
        if (RemainingMs(timeoutMs, start) == 0)
            return EFdWait::eTimedOut;
        const EFdWait waited = WaitFd(listener, POLLIN, LeftMs(timeoutMs, start), stop);
        if (waited != EFdWait::eReady)
            return waited;
    }
}

EFdWait SendAllFd(int fd, std::string_view data, size_t& sent, uint32_t timeoutMs, const HEvent& stop)
{
    const uint64_t start = GetTickCount64();
    sent = 0;
    while (sent < data.size())
    {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (RemainingMs(timeoutMs, start) == 0)
                return EFdWait::eTimedOut;
            const EFdWait waited = WaitFd(fd, POLLOUT, LeftMs(timeoutMs, start), stop);
            if (waited != EFdWait::eReady)
                return waited;
            continue;
        }
        // A send that returns 0 sets no errno, so one is set here for the caller to read.
        if (n == 0)
            errno = EIO;
        return EFdWait::eFailed;
    }
    return EFdWait::eReady;
}

} // namespace Platform::Detail

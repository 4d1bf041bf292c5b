#include "FdWait.h"

#include <Platform/Clock.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace Platform::Detail
{

int RemainingMs(uint32_t timeoutMs, uint64_t start)
{
    if (timeoutMs == INFINITE_WAIT)
        return -1;
    const uint64_t elapsed = GetTickCount64() - start;
    return elapsed >= timeoutMs ? 0 : static_cast<int>(std::min<uint64_t>(timeoutMs - elapsed, 0x7FFFFFFF));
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
        if (stop && stop->IsSet())
            return EFdWait::eStopped;
        if (fds[0].revents != 0)
            return EFdWait::eReady;
        if (ready == 0 || remaining == 0)
            return EFdWait::eTimedOut;
    }
}

} // namespace Platform::Detail

// The one wait of the socket classes: a descriptor and a stop event in one poll().
#pragma once

#include <Platform/Event.h>

#include <cstdint>

namespace Platform::Detail
{

// What is left of timeoutMs since start (GetTickCount64), as a poll() time-out: -1 waits for ever.
int RemainingMs(uint32_t timeoutMs, uint64_t start);

enum class EFdWait
{
    eReady, // one of the events, or an error or hang-up (the operation that follows reports it)
    eTimedOut,
    eStopped, // a stop wins over data that came with it
    eFailed,  // errno tells why
};

EFdWait WaitFd(int fd, short events, uint32_t timeoutMs, const HEvent& stop);

} // namespace Platform::Detail

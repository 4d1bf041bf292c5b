// The one wait of the socket classes (a descriptor and a stop event in one poll()), and the
// accept and send loops they share around it.
#pragma once

#include <Platform/Event.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Platform::Detail
{

// What is left of timeoutMs since start (GetTickCount64), as a poll() time-out: -1 waits for ever.
int RemainingMs(uint32_t timeoutMs, uint64_t start);
// The same as a time-out for the next wait: INFINITE_WAIT stays infinite.
uint32_t LeftMs(uint32_t timeoutMs, uint64_t start);

enum class EFdWait
{
    eReady, // one of the events, or an error or hang-up (the operation that follows reports it)
    eTimedOut,
    eStopped, // a stop wins over data that came with it
    eFailed,  // errno tells why
};

EFdWait WaitFd(int fd, short events, uint32_t timeoutMs, const HEvent& stop);

// Takes the next client of a non-blocking listener into `accepted`, waiting at most timeoutMs
// (0: a look without waiting); eReady when one was taken. A client that gave up before it was
// taken is passed over.
EFdWait AcceptFd(int listener, int& accepted, uint32_t timeoutMs, const HEvent& stop);

// Sends every byte on a non-blocking socket, `sent` counting them; timeoutMs bounds the whole
// send. eReady when all went; eFailed with errno (EIO for a send that took nothing).
EFdWait SendAllFd(int fd, std::string_view data, size_t& sent, uint32_t timeoutMs, const HEvent& stop);

// A socket class's own result for an EFdWait: eReady is eDone, eFailed goes through fail(errno).
template <typename EResult, typename Fail>
EResult ToResult(EFdWait result, Fail fail)
{
    switch (result)
    {
    case EFdWait::eReady:
        return EResult::eDone;
    case EFdWait::eTimedOut:
        return EResult::eTimedOut;
    case EFdWait::eStopped:
        return EResult::eStopped;
    case EFdWait::eFailed:
        break;
    }
    return fail(errno);
}

} // namespace Platform::Detail

// A descriptor that a fake line's reader polls: readable exactly while the fake says it has
// something to give. Not locked: its owner calls Set under its own lock.
#pragma once

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace TestSupport
{

class CReadyFd
{
public:
    CReadyFd() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~CReadyFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CReadyFd(const CReadyFd&) = delete;
    CReadyFd& operator=(const CReadyFd&) = delete;

    int Fd() const { return m_fd; }
    void Set(bool ready)
    {
        if (ready == m_bReady || m_fd < 0)
            return;
        uint64_t value = 1;
        if (ready)
            (void)!::write(m_fd, &value, sizeof value);
        else
            (void)!::read(m_fd, &value, sizeof value);
        m_bReady = ready;
    }

private:
    int m_fd;
    bool m_bReady = false;
};

} // namespace TestSupport

// A UDP listener on 127.0.0.1 at an ephemeral port, for tests of anything that sends datagrams.
// A thread of its own receives every datagram into a list as it arrives.
#pragma once

#include <Platform/Event.h>
#include <Platform/Thread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport
{

class CUdpListener
{
public:
    // Binds at once. With startReading false the socket only queues what arrives (up to its
    // buffer) until StartReading: a listener that is slow to read.
    explicit CUdpListener(bool startReading = true);
    ~CUdpListener();
    CUdpListener(const CUdpListener&) = delete;
    CUdpListener& operator=(const CUdpListener&) = delete;

    bool IsOpen() const { return m_socket >= 0; }
    // Host byte order.
    uint16_t Port() const { return m_nPort; }
    void StartReading();

    size_t Count() const;
    // A copy of every datagram received so far, in order of arrival.
    std::vector<std::string> Datagrams() const;
    // Waits until at least count datagrams have arrived, at most timeoutMs.
    bool WaitForCount(size_t count, int timeoutMs = 5000) const;
    // Waits until a datagram satisfying the test has arrived, at most timeoutMs.
    bool WaitFor(const std::function<bool(const std::string&)>& test, int timeoutMs = 5000) const;

private:
    void Receive();

    int m_socket = -1;
    uint16_t m_nPort = 0;
    Platform::HEvent m_stop;
    Platform::CThread m_thread;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_arrived;
    std::vector<std::string> m_datagrams;
};

} // namespace TestSupport

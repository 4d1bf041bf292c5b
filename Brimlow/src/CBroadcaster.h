// The process-wide sender of error-log lines: callers queue a copy of a line and return at once;
// the transmit thread sends each line as one UDP datagram to the destination, taking every line
// waiting (up to a batch) at each wake.
#pragma once

#include "CBaseThread.h"
#include "CLineStore.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBroadcaster;

class CTransmitThread : public CBaseThread
{
public:
    CTransmitThread(CLineStore& queue, CBroadcaster& owner);
    ~CTransmitThread() override;

    // Sends to address:port (host byte order) through socket, which stays the caller's.
    bool Start(int socket, uint32_t address, uint16_t port);
    EStopResult Stop(uint32_t timeoutMs) { return StopThread(timeoutMs); }

    void SignalStop() override;
    bool ProcessOne() override;

    // Lines taken off the queue at one wake; they go out with one system call per batch.
    static constexpr size_t BATCH_LINES = 256;

private:
    friend class CBroadcaster;
    bool SendLine(const std::string& line);
    // Sends the batch's lines from `first` on in one call; returns how many went out (0 when
    // the first of them was refused).
    size_t SendBatchFrom(size_t first);
    void ReportNotSent(size_t bytes, int error) const;

    CLineStore* m_pQueue;
    CBroadcaster& m_owner;
    int m_socket = -1;
    sockaddr_in m_destination{};
    // The lines taken at one wake: their bytes one after another, their lengths and where each
    // starts. Transmit thread only.
    std::string m_batchBytes;
    std::vector<uint32_t> m_batchLengths;
    std::vector<size_t> m_batchStarts;
};

class CBroadcaster
{
public:
    // Lines beyond this many bytes waiting (each line's length plus 4) push the oldest out; the
    // count of lines lost is reported in a later line. The queue is what absorbs a flood
    // (callers never wait for the network, and one thread sends): it holds about a million
    // lines of 60 characters, several seconds of what the kernel takes from one thread, or
    // 430,000 of 150 characters.
    static constexpr size_t MAX_QUEUED_BYTES = size_t{64} << 20;
    static constexpr uint32_t STOP_TIMEOUT_MS = 10000;
    static constexpr uint32_t DEFAULT_ADDRESS = 0x7F000001;
    static constexpr uint16_t DEFAULT_PORT = 4115;
    // Lines lost are reported at most once in this many milliseconds, so that a flood of losses
    // does not crowd out the lines themselves.
    static constexpr uint64_t LOSS_REPORT_INTERVAL_MS = 1000;

    // Builds the line that reports lines lost (dropped from a full queue, or refused by the
    // network); called on the transmit thread.
    using LossLineBuilder = std::function<std::string(uint64_t dropped, uint64_t failed)>;

    // Starts sending to address:port (host byte order) at once.
    CBroadcaster(uint32_t address, uint16_t port, size_t maxQueuedBytes = MAX_QUEUED_BYTES,
                 LossLineBuilder lossLineBuilder = {});
    virtual ~CBroadcaster();
    CBroadcaster(const CBroadcaster&) = delete;
    CBroadcaster& operator=(const CBroadcaster&) = delete;

    // A new socket and a new run of the transmit thread; false when the socket cannot be made
    // or a thread is still there. Lines already queued go out through the new run.
    bool Start(uint32_t address, uint16_t port);
    // Stops the thread (waiting at most STOP_TIMEOUT_MS) and then closes the socket.
    void Stop();
    // Stop and Start as one step.
    bool Restart(uint32_t address, uint16_t port);
    bool IsRunning() const { return m_thread.IsRunning(); }

    // The clock of the loss-report interval (milliseconds); tests set their own.
    void SetClock(std::function<uint64_t()> clock);

    // Queues a copy of the line; never waits.
    void Send(const char* line);
    int GetQueueSize() const { return static_cast<int>(m_queue.GetSize()); }
    // The waiting lines' bytes, as the limit counts them.
    size_t GetQueuedBytes() const { return m_queue.GetBytes(); }
    // Totals since construction.
    uint64_t GetDroppedCount() const { return m_nDroppedTotal.load(); }
    uint64_t GetFailedCount() const { return m_nFailedTotal.load(); }

    // The line that reports lines lost: an ERROR line of module "Brimlow", class "CBroadcaster".
    static std::string FormatLossLine(const char* computer, const char* application, uint64_t dropped,
                                      uint64_t failed);

    // A dotted address or a host name to an IPv4 address in host byte order; 0xFFFFFFFF for
    // no name, "255.255.255.255" or a name that cannot be resolved.
    static uint32_t ResolveHostAddress(const char* name);
    // The local host's name and address.
    static bool GetLocalHostAddress(std::string& name, uint32_t& address);

private:
    friend class CTransmitThread;

    bool StartLocked(uint32_t address, uint16_t port);
    void StopLocked();
    void CountFailed();
    // The report of lines lost since the last report that went out, when one is due (something
    // was lost and the interval has passed since the last report); sent on the transmit thread.
    // A report the network refuses keeps its counts for the next.
    void ReportLosses(CTransmitThread& thread);

    CLineStore m_queue;
    CTransmitThread m_thread;
    std::mutex m_controlLock;
    int m_socket = -1;
    LossLineBuilder m_lossLineBuilder;
    std::atomic<uint64_t> m_nDroppedPending{0};
    std::atomic<uint64_t> m_nFailedPending{0};
    std::atomic<uint64_t> m_nDroppedTotal{0};
    std::atomic<uint64_t> m_nFailedTotal{0};
    std::mutex m_clockLock;
    std::function<uint64_t()> m_clock;
    bool m_bReported = false;   // transmit thread only
    uint64_t m_nLastReport = 0; // transmit thread only
};

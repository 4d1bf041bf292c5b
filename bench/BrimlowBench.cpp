// The error log at full speed: four threads log as fast as they can; how many of their lines
// reach a listener, against the same threads sending the same lines with sendto directly.
#include "CBroadcaster.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Each benchmark runs this many sender threads, and Report takes it as the divisor for
// delivered_pct.
constexpr int kThreads = 4;
// Kept in host byte order: the counter and the direct sender convert it with htonl, while
// CBroadcaster is handed it unconverted.
constexpr uint32_t kLoopback = 0x7F000001;

std::string Line(int thread, int i)
{
    return "LOG|line " + std::to_string(thread) + " " + std::to_string(i) +
           " of the error log at full speed\n";
}

// A receiver with a large socket buffer that counts lines and loss reports (they start with
// "lost") on a thread of its own, until it has been quiet for 200 ms.
class CCounter
{
public:
    CCounter()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int size = 64 << 20;
        // A 64 MiB buffer (64 << 20 bytes) so the listener loses as little as it can;
        // SO_RCVBUFFORCE goes past the system limit but needs privilege, so on failure SO_RCVBUF
        // asks again and is held to that limit.
        if (setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(kLoopback);
        // sin_port is zero from the value-initialisation, so the kernel picks a free port, which
        // getsockname then reads back for Port().
        bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
        m_thread = std::thread(
            [this]
            {
                char buffer[2048];
                for (;;)
                {
                    pollfd p{m_socket, POLLIN, 0};
                    // Waits up to 5 s for the first datagram and 200 ms between later ones; a
                    // timeout or a poll error ends the thread, which is what lets Finish return.
                    if (::poll(&p, 1, m_started.load() ? 200 : 5000) <= 0)
                        return;
                    const ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
                    m_started = true;
                    // Loss reports are told apart only by their first four bytes, so the
                    // benchmark's report callback must build strings that begin with "lost".
                    if (n >= 4 && std::string(buffer, 4) == "lost")
                        ++m_reports;
                    else if (n > 0)
                        ++m_lines;
                }
            });
    }
    // Joining here covers a listener whose Finish was never called; it still blocks until the
    // thread's quiet timeout.
    ~CCounter()
    {
        if (m_thread.joinable())
            m_thread.join();
        close(m_socket);
    }
    uint16_t Port() const { return m_port; }
    // Joining before reading makes the counts final and visible, since only the receive thread
    // writes them.
    void Finish(size_t& lines, size_t& reports)
    {
        m_thread.join();
        lines = m_lines;
        reports = m_reports;
    }

private:
    int m_socket = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
    size_t m_lines = 0;
    size_t m_reports = 0;
};

void Report(benchmark::State& state, size_t lines, size_t reports, double seconds)
{
    // With range(0) of 50000, 200000 lines are sent; 150000 received gives delivered_pct 75. Loss
    // reports are counted apart and never raise it.
    const double sent = static_cast<double>(kThreads) * static_cast<double>(state.range(0));
    state.counters["delivered_pct"] = 100.0 * static_cast<double>(lines) / sent;
    state.counters["loss_reports"] = static_cast<double>(reports);
    state.counters["reports_per_s"] = seconds > 0 ? static_cast<double>(reports) / seconds : 0.0;
}

// range(0) lines from each thread: a burst, and a flood four times as long (about five seconds
// of the threads' direct sendto).
void BM_ErrorLogFromFourThreads(benchmark::State& state)
{
    const auto linesPerThread = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        // A fresh listener, with its own port, for every run, so no datagram from an earlier run
        // is counted.
        CCounter listener;
        const auto start = std::chrono::steady_clock::now();
        {
            // The callback turns the dropped and failed counts into a loss report line, which the
            // listener counts under loss_reports.
            CBroadcaster sender(
                kLoopback, listener.Port(), CBroadcaster::MAX_QUEUED_BYTES,
                [](uint64_t dropped, uint64_t failed)
                { return "lost " + std::to_string(dropped) + " " + std::to_string(failed) + "\n"; });
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back(
                    [&, t]
                    {
                        for (int i = 0; i < linesPerThread; ++i)
                            sender.Send(Line(t, i).c_str());
                    });
            for (auto& t : threads)
                t.join();
            // produce_ms covers only the threads' Send calls; the drain that follows is timed
            // separately.
            const auto produced = std::chrono::steady_clock::now();
            state.counters["produce_ms"] =
                std::chrono::duration<double, std::milli>(produced - start).count();
            // Read as soon as the producers finish, before the queue has drained.
            state.counters["dropped"] = static_cast<double>(sender.GetDroppedCount());
            // Bounded wait for the queue to empty before the sender goes: a flood takes one
            // thread several seconds to send.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (sender.GetQueueSize() > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state.counters["drain_ms"] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - produced)
                    .count();
        }
        // Taken after the sender's scope closed, so it includes the drain and the sender's
        // destruction.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t lines = 0;
        size_t reports = 0;
        // Returns only after the listener has heard nothing for 200 ms.
        listener.Finish(lines, reports);
        Report(state, lines, reports, seconds);
    }
}
// One iteration per argument, timed by wall clock since the work runs on other threads.
BENCHMARK(BM_ErrorLogFromFourThreads)
    ->Arg(50000)
    ->Arg(250000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: the same threads, each sending its lines directly.
void BM_DirectSendtoFromFourThreads(benchmark::State& state)
{
    const auto linesPerThread = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        CCounter listener;
        // Built once and only read by every thread.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener.Port());
        to.sin_addr.s_addr = htonl(kLoopback);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t]
                {
                    // A socket per thread; sendto results go unchecked, and loss shows only in the
                    // listener's count.
                    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    for (int i = 0; i < linesPerThread; ++i)
                    {
                        const std::string line = Line(t, i);
                        sendto(s, line.data(), line.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                               sizeof to);
                    }
                    close(s);
                });
        for (auto& t : threads)
            t.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t lines = 0;
        size_t reports = 0;
        listener.Finish(lines, reports);
        // loss_reports stays zero here, as no line starts with "lost".
        Report(state, lines, reports, seconds);
    }
}
BENCHMARK(BM_DirectSendtoFromFourThreads)
    ->Arg(50000)
    ->Arg(250000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

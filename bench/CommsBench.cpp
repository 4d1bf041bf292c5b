// Serial throughput and latency through a broker on a pseudo-terminal: the far end writes, the
// broker hands telegrams to a reader. Every figure is wall-clock time (UseRealTime), and each
// has its limit in the same run: a raw read() loop on a pseudo-terminal of its own, and the same
// loop on a line with the port's settings. The DLE parser is also measured alone, in processor
// time.
#include "PtyPortRig.h"

#include <Comms/ByteStuffing.h>

#include <Platform/SerialLine.h>
#include <TestSupport/PtyPair.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{

struct CRig : CPtyPortRig
{
    explicit CRig(int baud = 115200) : CPtyPortRig(baud)
    {
        broker->SetName("COM3");
        broker->EnableUnsolicitedTelegrams();
    }
    std::vector<CTelegram> taken;
    // Waits (bounded) for telegrams until 'bytes' data bytes came.
    bool Receive(size_t bytes)
    {
        size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got < bytes && std::chrono::steady_clock::now() < deadline)
        {
            Platform::WaitForSingleObject(broker->GetUnsolicitedEventHandle(), 10);
            // As the terminal's receive thread takes them: everything queued in one call.
            taken.clear();
            broker->TakeUnsolicitedTelegrams(taken);
            for (const CTelegram& t : taken)
                got += t.m_sData.size();
        }
        return got >= bytes;
    }
};

void BM_ReceiveThroughput(benchmark::State& state)
{
    CRig rig;
    if (!rig.ok)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::string line(79, 'x');
    line += '\n';
    std::string block;
    for (int i = 0; i < 800; ++i)
        block += line;
    CCommDev* device = rig.registry->Device(3);
    const uint64_t roundsBefore = device->GetRoundCount();
    double writing = 0.0;
    for (auto _ : state)
    {
        std::chrono::steady_clock::time_point written;
        const auto start = std::chrono::steady_clock::now();
        std::thread writer(
            [&]
            {
                rig.pty.Write(block);
                written = std::chrono::steady_clock::now();
            });
        const bool ok = rig.Receive(block.size());
        writer.join();
        writing += std::chrono::duration<double, std::milli>(written - start).count();
        if (!ok)
        {
            state.SkipWithError("data lost");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
    // How long the far end took to get a block into the pseudo-terminal, which holds only so much:
    // the time the port's reader kept it waiting.
    state.counters["far_end_write_ms"] = writing / static_cast<double>(state.iterations());
    // How many telegrams (of 800 a block) each wake of the device's reader found.
    state.counters["lines_per_reader_wake"] =
        800.0 * static_cast<double>(state.iterations()) /
        static_cast<double>(std::max<uint64_t>(1, device->GetRoundCount() - roundsBefore));
}
BENCHMARK(BM_ReceiveThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The slave end of a fresh pseudo-terminal, raw and non-blocking, read by poll() and read().
struct CRawSlave
{
    TestSupport::CPtyPair pty;
    int fd = -1;
    CRawSlave() { fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
    ~CRawSlave()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Reads until 'bytes' came (bounded by 5 s).
    bool ReadAll(size_t bytes)
    {
        char buffer[8192];
        size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got < bytes && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
        return got >= bytes;
    }
};

// The limit for the two above: the same bytes read by a bare read() loop.
void BM_RawReadThroughput(benchmark::State& state)
{
    CRawSlave raw;
    if (raw.fd < 0)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const std::string block(800 * 80, 'x');
    for (auto _ : state)
    {
        std::thread writer([&] { raw.pty.Write(block); });
        const bool ok = raw.ReadAll(block.size());
        writer.join();
        if (!ok)
        {
            state.SkipWithError("data lost");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_RawReadThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second limit: the same bare loop on a line the port's own code opened and set (8N1, breaks
// and bad bytes marked with PARMRK). Those settings take the kernel's line discipline off its
// bulk copy, so the port can go no faster than this whatever its reader does.
void BM_RawReadThroughputPortSettings(benchmark::State& state)
{
    TestSupport::CPtyPair pty;
    std::unique_ptr<Platform::ISerialLine> line = Platform::OpenSerialLine(pty.SlavePath());
    Platform::CSerialSettings settings;
    settings.baud = 115200;
    if (!line || !line->Configure(settings) || line->ReadyFd() < 0)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const int fd = line->ReadyFd();
    const std::string block(800 * 80, 'x');
    for (auto _ : state)
    {
        std::thread writer([&] { pty.Write(block); });
        char buffer[8192];
        size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got < block.size() && std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
        writer.join();
        if (got < block.size())
        {
            state.SkipWithError("data lost");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_RawReadThroughputPortSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

void Percentiles(benchmark::State& state, std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
    {
        state.counters["p50_ms"] = samples[samples.size() / 2];
        state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}

// Byte to telegram with the port at 921,600 baud (the rate the device back-dates with).
void BM_LineLatency(benchmark::State& state)
{
    CRig rig(921600);
    if (!rig.ok)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        rig.pty.Write("ping\n");
        if (!rig.Receive(5))
        {
            state.SkipWithError("data lost");
            return;
        }
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Percentiles(state, samples);
}
BENCHMARK(BM_LineLatency)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawLineLatency(benchmark::State& state)
{
    CRawSlave raw;
    if (raw.fd < 0)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        raw.pty.Write("ping\n");
        if (!raw.ReadAll(5))
        {
            state.SkipWithError("data lost");
            return;
        }
        samples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Percentiles(state, samples);
}
BENCHMARK(BM_RawLineLatency)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// An open port with no traffic: how often its reader wakes (the peer, a blocked read, wakes 0
// times).
void BM_IdleWakeups(benchmark::State& state)
{
    CRig rig;
    if (!rig.ok)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    CCommDev* device = rig.registry->Device(3);
    uint64_t rounds = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const uint64_t before = device->GetRoundCount();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rounds += device->GetRoundCount() - before;
    }
    state.counters["wakeups_per_s"] = seconds > 0 ? static_cast<double>(rounds) / seconds : 0.0;
}
BENCHMARK(BM_IdleWakeups)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransmitThroughput(benchmark::State& state)
{
    CRig rig;
    if (!rig.ok)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const std::string data(4096, 'y');
    for (auto _ : state)
    {
        CTelegram t(eRaw, data);
        uint32_t timeout = 0;
        rig.broker->eTelegramTransmit(t, timeout);
        if (rig.pty.Read(data.size()).size() != data.size())
        {
            state.SkipWithError("data lost");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_TransmitThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The DLE parser alone: full data packets (205 bytes, a DLE in every few dozen) framed with
// DLE STX and DLE ETX, fed in reads of 256 bytes as the serial reader hands them on.
void BM_ByteStuffParse(benchmark::State& state)
{
    std::string data(205, 'p');
    for (size_t i = 17; i < data.size(); i += 41)
        data[i] = static_cast<char>(kDLE);
    std::string stream;
    for (int i = 0; i < 4000; ++i)
        stream += ByteStuffFrame(eByteStuffed, data);
    CByteStuffParser parser;
    const std::string source = "COM3";
    size_t frames = 0;
    for (auto _ : state)
    {
        for (size_t at = 0; at < stream.size(); at += 256)
            parser.Parse(stream.data() + at, std::min<size_t>(256, stream.size() - at), 1.0, source,
                         [&](CTelegram& t) { frames += t.m_sData.size() == data.size() ? 1 : 0; });
    }
    if (frames != 4000 * static_cast<size_t>(state.iterations()))
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ByteStuffParse)->Unit(benchmark::kMillisecond);

// Sentences as a GNSS receiver sends them: a second's worth of GGA, GSA, GSV, RMC, VTG and ZDA
// with the fields changing from second to second, each ending in CR LF.
std::string ReceiverLog(int seconds)
{
    std::string log;
    for (int s = 0; s < seconds; ++s)
    {
        const int hh = 12 + s / 3600 % 12;
        const int mm = s / 60 % 60;
        const int ss = s % 60;
        char line[160];
        const auto add = [&](int n)
        {
            if (n > 0)
                log.append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
        };
        add(std::snprintf(
            line, sizeof line,
            "$GPGGA,%02d%02d%02d.00,4807.%03d,N,01131.%03d,E,1,%02d,0.9,545.%d,M,46.9,M,,*%02X\r\n", hh, mm,
            ss, s % 1000, (s * 7) % 1000, 5 + s % 8, s % 10, s % 256));
        add(std::snprintf(line, sizeof line, "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*%02X\r\n",
                          (s * 3) % 256));
        for (int g = 1; g <= 1 + s % 3; ++g)
            add(std::snprintf(line, sizeof line,
                              "$GPGSV,3,%d,11,%02d,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*%02X\r\n",
                              g, g * 3, (s + g) % 256));
        add(std::snprintf(
            line, sizeof line,
            "$GPRMC,%02d%02d%02d.00,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*%02X\r\n", hh, mm, ss,
            (s * 5) % 256));
        add(std::snprintf(line, sizeof line, "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*%02X\r\n",
                          (s * 11) % 256));
        add(std::snprintf(line, sizeof line, "$GPZDA,%02d%02d%02d.00,04,07,2002,00,00*%02X\r\n", hh, mm, ss,
                          (s * 13) % 256));
    }
    return log;
}

// The port stamps of NMEA sentences at 4,800 baud, written as fast as the pseudo-terminal takes
// them (range 0), in bursts of 300 bytes, or paced (each burst waited for before the next). A
// port's stamps must never decrease: the counters are how often and by how much they did.
void BM_NmeaBurstStamps(benchmark::State& state)
{
    CRig rig(4800);
    if (!rig.ok || rig.broker->eSetDataConfiguration("Transmit(Ascii),Receive(Nmea(Frequency(100)))") != 0)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const std::string log = ReceiverLog(200);
    // Where each sentence ends (the second byte after its '*').
    std::vector<size_t> ends;
    for (size_t star = log.find('*'); star != std::string::npos; star = log.find('*', star + 1))
        ends.push_back(star + 3);
    const size_t sentences = ends.size();
    const size_t burst = state.range(0) > 0 ? static_cast<size_t>(state.range(0)) : log.size();
    const bool paced = state.range(1) != 0;
    uint64_t telegrams = 0;
    uint64_t decreases = 0;
    double maxBack = 0.0;
    for (auto _ : state)
    {
        double last = -1.0;
        size_t got = 0;
        const auto take = [&](size_t until)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (got < until && std::chrono::steady_clock::now() < deadline)
            {
                Platform::WaitForSingleObject(rig.broker->GetUnsolicitedEventHandle(), 10);
                CTelegram t;
                while (rig.broker->bGetUnsolicitedTelegram(t, false))
                {
                    const double stamp = t.m_oTimeTag.oGetTimeStamp(ePortFrame).m_dTime;
                    if (last >= 0.0 && stamp < last)
                    {
                        ++decreases;
                        maxBack = std::max(maxBack, last - stamp);
                    }
                    last = stamp;
                    ++got;
                }
            }
        };
        for (size_t from = 0; from < log.size(); from += burst)
        {
            const std::string piece = log.substr(from, burst);
            rig.pty.Write(piece);
            if (paced)
                take(static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), from + piece.size()) -
                                         ends.begin()));
        }
        take(sentences);
        telegrams += got;
        if (got != sentences)
        {
            state.SkipWithError("sentences lost");
            return;
        }
    }
    state.counters["telegrams"] = static_cast<double>(telegrams);
    state.counters["decreases"] = static_cast<double>(decreases);
    state.counters["max_back_ms"] = maxBack;
}
BENCHMARK(BM_NmeaBurstStamps)
    ->Args({0, 0})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

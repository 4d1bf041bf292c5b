// Serial throughput and latency through a broker on a pseudo-terminal: the far end writes, the
// broker hands telegrams to a reader.
#include <Comms/CSerialBroker.h>

#include <TestSupport/PtyPair.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{

struct CRig
{
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports{"COM3=" + pty.SlavePath()};
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::unique_ptr<Instrumentation> registry = std::make_unique<Instrumentation>();
    std::unique_ptr<CSerialBroker> broker = std::make_unique<CSerialBroker>(pool.get(), registry.get());
    bool ok = false;

    CRig()
    {
        ok = broker->eSetDeviceConfiguration("NAME(COM3),TYPE(SERIAL,232),CONFIG(115200,8,N,1,0)") == 0;
        broker->SetName("COM3");
        broker->EnableUnsolicitedTelegrams();
    }
    // Waits (bounded) for telegrams until 'bytes' data bytes came.
    bool Receive(size_t bytes)
    {
        size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got < bytes && std::chrono::steady_clock::now() < deadline)
        {
            Platform::WaitForSingleObject(broker->GetUnsolicitedEventHandle(), 10);
            CTelegram t;
            while (broker->bGetUnsolicitedTelegram(t, false))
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
    for (int i = 0; i < 50; ++i)
        block += line;
    for (auto _ : state)
    {
        rig.pty.Write(block);
        if (!rig.Receive(block.size()))
        {
            state.SkipWithError("data lost");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_ReceiveThroughput)->Unit(benchmark::kMillisecond);

void BM_LineLatency(benchmark::State& state)
{
    CRig rig;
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
    std::sort(samples.begin(), samples.end());
    if (!samples.empty())
    {
        state.counters["median_ms"] = samples[samples.size() / 2];
        state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}
BENCHMARK(BM_LineLatency)->Iterations(200)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_TransmitThroughput)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

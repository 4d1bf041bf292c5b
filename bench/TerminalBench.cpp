// A typed key: how long the GUI thread is held, sending the telegram itself (as before) against
// handing it to the document's transmit queue. The port pauses 30 ms before each telegram either
// way; the queue only moves that pause off the GUI.
#include "TransmitQueue.h"

#include "PtyPortRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace
{

using CPort = CPtyPortRig;

constexpr int kKeys = 20;

// Times each call on the calling thread, then checks that every key reached the far end.
template <typename Send>
void TypeKeys(benchmark::State& state, CPort& port, Send send)
{
    double worst = 0.0;
    int sent = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        send(CTelegram(eAscii, "k"));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, ms);
        ++sent;
    }
    if (port.pty.Read(static_cast<size_t>(sent), 5000).size() != static_cast<size_t>(sent))
        state.SkipWithError("keys lost");
    state.counters["worst_gui_ms"] = worst;
}

void BM_TypedKeySentOnTheGuiThread(benchmark::State& state)
{
    CPort port;
    if (!port.ok)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    TypeKeys(state, port,
             [&](CTelegram telegram)
             {
                 uint32_t timeout = 0;
                 port.broker->eTelegramTransmit(telegram, timeout);
             });
}
BENCHMARK(BM_TypedKeySentOnTheGuiThread)->Iterations(kKeys)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TypedKeyQueued(benchmark::State& state)
{
    CPort port;
    if (!port.ok)
    {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    CTransmitQueue queue(
        [&](CTelegram& telegram)
        {
            uint32_t timeout = 0;
            port.broker->eTelegramTransmit(telegram, timeout);
        });
    TypeKeys(state, port, [&](CTelegram telegram) { queue.Push(std::move(telegram)); });
}
BENCHMARK(BM_TypedKeyQueued)->Iterations(kKeys)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

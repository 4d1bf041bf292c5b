// One controller port end to end: a link telegram through the link device, the router and a
// sensor device to the port's broker and a reader that waits as a terminal does. The benchmark
// thread plays the link broker's reader (it hands telegrams to TelegramReceived).
//
// The BM_Sim* figures go through the whole PC side instead: the simulated controller on a
// pseudo-terminal, the real serial agent and link broker, the manager, its pump and the port's
// broker; each beside its limit in the same run (a plain COM port on a pty of its own, or the
// simulator's own packet rate into a raw reader).
#include <Quorlan/CLinkPortDev.h>
#include <Quorlan/CPacket.h>
#include <Quorlan/CQuorlan.h>
#include <Quorlan/CRouter.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <TestSupport/FakeBroker.h>
#include <TestSupport/PacketHarness.h>
#include <TestSupport/SimController.h>
#include <TestSupport/SimLink.h>

#include "PtyPortRig.h"

#include <Comms/CCommsManager.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{

struct CRig
{
    TestSupport::CFakeBroker link{"COM1"};
    TestSupport::CFakeResolver resolver;
    CServerVersionData version{"V1.1.7.0,V1.02,V1.02,V1.02"};
    CRouter router;
    CVirtualSensor* device = nullptr;
    std::unique_ptr<CVantrelTavroSerial> broker;
    std::unique_ptr<TestSupport::CPacketPump> pump;
    CTelegram line;

    CRig()
    {
        link.eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)");
        link.EnableUnsolicitedTelegrams();
        router.CreatePortTable(8);
        router.AddPort(std::make_unique<CLinkPortDev>("Link", eLinkDevice, 1, eLinkPortUse, 0, &link), 0, 8);
        auto sensor = std::make_unique<CVirtualSensor>("Serial 1", eSerialDevice, 1, eDataPortUse, 5,
                                                       &resolver, &version);
        device = sensor.get();
        router.AddPort(std::move(sensor), 5, 8);
        broker = std::make_unique<CVantrelTavroSerial>(device, &resolver);
        broker->SetName("\\\\TAVRO1\\Serial 1");
        device->AttachBroker(broker.get());
        broker->EnableUnsolicitedTelegrams();
        pump = std::make_unique<TestSupport::CPacketPump>(router);
        pump->Start();

        CPacketHeader header(CPacketHeader::kRxData, eNmea, 5);
        header.SetTime(1000);
        header.ToNetworkOrder();
        line = CTelegram(eByteStuffed,
                         std::string(reinterpret_cast<const char*>(header.Bytes()), 8) +
                             "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
        line.m_oTimeTag.SetApplicationTimeStamp(1.0, 10.0);
    }
    ~CRig()
    {
        // The pump goes before the devices it routes to.
        pump.reset();
    }

    // Bounded: false when the reader did not get `count` telegrams within 5 s.
    bool Read(size_t count)
    {
        size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got < count && std::chrono::steady_clock::now() < deadline)
        {
            Platform::WaitForSingleObject(broker->GetUnsolicitedEventHandle(), 10);
            CTelegram t;
            while (broker->bGetUnsolicitedTelegram(t, false))
                ++got;
        }
        return got >= count;
    }
};

void BM_LinkToReaderThroughput(benchmark::State& state)
{
    CRig rig;
    const int64_t batch = state.range(0);
    for (auto _ : state)
    {
        for (int64_t i = 0; i < batch; ++i)
        {
            CTelegram copy = rig.line;
            rig.link.TelegramReceived(copy);
        }
        if (!rig.Read(static_cast<size_t>(batch)))
        {
            state.SkipWithError("telegrams lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LinkToReaderThroughput)->Arg(100)->Arg(1000)->UseRealTime();

void BM_LinkToReaderLatency(benchmark::State& state)
{
    CRig rig;
    std::vector<double> samples;
    samples.reserve(100000);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        CTelegram copy = rig.line;
        rig.link.TelegramReceived(copy);
        if (!rig.Read(1))
        {
            state.SkipWithError("telegram lost");
            return;
        }
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}
BENCHMARK(BM_LinkToReaderLatency)->UseRealTime();

// ---- Through the simulated controller ----

using Clock = std::chrono::steady_clock;
namespace SimWire = TestSupport::SimWire;

constexpr int kSerial1 = 2; // "Serial 1" of the typical controller

// A typical controller on a pty, connected through the real serial agent and the manager, with
// "Serial 1" open as a document opens it.
struct CSimRig
{
    std::unique_ptr<TestSupport::CSimLink> sim;
    std::unique_ptr<CQuorlan> tavros = std::make_unique<CQuorlan>();
    CVantrel* port = nullptr;

    explicit CSimRig(bool ticks)
    {
        TestSupport::CSimConfig config = TestSupport::CSimConfig::Typical();
        if (!ticks)
            config.tickIntervalMs = 0;
        sim = std::make_unique<TestSupport::CSimLink>(config);
        if (sim->Link() == nullptr || tavros->AddTavro("Alpha", sim->Link()) != eTavroOk)
            return;
        port = tavros->GetPort("\\\\Alpha\\Serial 1");
        if (port == nullptr)
            return;
        port->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)");
        port->EnableUnsolicitedTelegrams();
    }
    ~CSimRig()
    {
        if (port != nullptr)
            tavros->ReleasePort(port);
        tavros.reset(); // removes the controller before its link goes
        sim.reset();
    }
    void Send(const std::string& line)
    {
        SimWire::CHeader h;
        h.kind = 3;
        h.type = eAscii;
        h.port = kSerial1;
        sim->Sim().SendPacket(h, line);
    }
};

// Collects telegrams of one broker on a thread of its own, taking all that are queued in one call
// as a terminal does: the arrival of each numbered line, and the data bytes in all.
class CCollector
{
public:
    CCollector(CVantrel& broker, size_t lines) : m_broker(broker), m_arrived(lines)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CCollector()
    {
        m_stop = true;
        // Woken at once: a collector that noticed the stop only after its wait would charge up
        // to that wait to every measured pass.
        m_broker.GetUnsolicitedEventHandle()->Set();
        m_thread.join();
    }
    // Bounded: false when fewer than `bytes` came within 10 s.
    bool WaitForBytes(size_t bytes)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_bytes >= bytes; });
    }
    // Read after WaitForBytes.
    const std::vector<Clock::time_point>& Arrived() const { return m_arrived; }

private:
    void Run()
    {
        std::vector<CTelegram> taken;
        while (!m_stop.load())
        {
            Platform::WaitForSingleObject(m_broker.GetUnsolicitedEventHandle(), 10);
            taken.clear();
            if (m_broker.TakeUnsolicitedTelegrams(taken) == 0)
                continue;
            const auto now = Clock::now();
            size_t bytes = 0;
            for (const CTelegram& t : taken)
            {
                unsigned number = 0;
                if (std::sscanf(t.m_sData.c_str(), "$SEQ,%u,", &number) == 1 && number < m_arrived.size())
                    m_arrived[number] = now;
                bytes += t.m_sData.size();
            }
            {
                std::lock_guard lock(m_lock);
                m_bytes += bytes;
            }
            m_changed.notify_all();
        }
    }

    CVantrel& m_broker;
    std::vector<Clock::time_point> m_arrived;
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_bytes = 0; // guarded by m_lock
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string NumberedLine(unsigned number)
{
    char text[96];
    std::snprintf(text, sizeof text, "$SEQ,%06u,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
                  number);
    return text;
}

// Lines at 1,000 a second for 5 s (five timer ticks), each timed from the call that hands its
// bytes to the far end of the line to its arrival at the reader. Arg 0: a plain COM port on a
// pty of its own; 1: "Serial 1" of the simulated controller; 2: the same with the timer off.
void BM_SimPortLatencyAt1000Lines(benchmark::State& state)
{
    constexpr unsigned kLines = 5000;
    const int which = static_cast<int>(state.range(0));
    std::unique_ptr<CPtyPortRig> plain;
    std::unique_ptr<CSimRig> controller;
    CVantrel* broker = nullptr;
    if (which == 0)
    {
        plain = std::make_unique<CPtyPortRig>();
        if (plain->ok)
        {
            plain->broker->SetName("COM3");
            plain->broker->EnableUnsolicitedTelegrams();
            broker = plain->broker.get();
        }
    }
    else
    {
        controller = std::make_unique<CSimRig>(which == 1);
        broker = controller->port;
    }
    if (broker == nullptr)
    {
        state.SkipWithError("no port");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state)
    {
        CCollector collector(*broker, kLines);
        std::vector<Clock::time_point> sent(kLines);
        size_t bytes = 0;
        const auto start = Clock::now();
        for (unsigned i = 0; i < kLines; ++i)
        {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
            const std::string line = NumberedLine(i);
            bytes += line.size();
            sent[i] = Clock::now();
            if (plain)
                plain->pty.Write(line);
            else
                controller->Send(line);
        }
        if (!collector.WaitForBytes(bytes))
        {
            state.SkipWithError("lines lost");
            return;
        }
        for (unsigned i = 0; i < kLines; ++i)
            samples.push_back(
                std::chrono::duration<double, std::milli>(collector.Arrived()[i] - sent[i]).count());
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
    state.counters["max_ms"] = samples.back();
}
BENCHMARK(BM_SimPortLatencyAt1000Lines)
    ->ArgName("port")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr int kPackets = 4000;
const std::string& FullPayload()
{
    static const std::string payload = std::string(205, 'x') + "\r\n";
    return payload;
}

// The simulator's own rate: full data packets into a raw reader of the pty's slave end.
void BM_SimOwnPacketRate(benchmark::State& state)
{
    TestSupport::CSimController sim(TestSupport::CSimConfig::Typical());
    const int fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
    {
        state.SkipWithError("no pty");
        return;
    }
    SimWire::CHeader h;
    h.kind = 3;
    h.type = eAscii;
    h.port = kSerial1;
    h.time = 1;
    const size_t frameSize = SimWire::Frame(std::string(8, '\1') + FullPayload()).size();
    double sending = 0.0;
    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        std::thread reader(
            [&]
            {
                // Frames of fixed contents: the count of bytes tells the count of frames closely
                // enough (stuffed time bytes add a few).
                size_t got = 0;
                char buffer[65536];
                const auto deadline = Clock::now() + std::chrono::seconds(10);
                while (got < frameSize * kPackets && Clock::now() < deadline)
                {
                    pollfd p{fd, POLLIN, 0};
                    ::poll(&p, 1, 10);
                    const ssize_t n = ::read(fd, buffer, sizeof buffer);
                    if (n > 0)
                        got += static_cast<size_t>(n);
                }
                done = true;
            });
        const auto start = Clock::now();
        for (int i = 0; i < kPackets; ++i)
            sim.SendPacket(h, FullPayload());
        sending += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        reader.join();
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * kPackets * static_cast<int64_t>(FullPayload().size()));
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.counters["send_ms"] = sending / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SimOwnPacketRate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same packets to a reader of the link broker itself: the serial part of the PC side alone.
void BM_SimLinkThroughput(benchmark::State& state)
{
    TestSupport::CSimConfig config = TestSupport::CSimConfig::Typical();
    config.startInPacketPhase = true;
    TestSupport::CSimLink sim(config);
    CVantrel* link = sim.Link();
    if (link == nullptr)
    {
        state.SkipWithError("no link");
        return;
    }
    link->eSetDataConfiguration("Transmit(ByteStuffed),Receive(ByteStuffed)");
    link->EnableUnsolicitedTelegrams();
    SimWire::CHeader h;
    h.kind = 3;
    h.type = eAscii;
    h.port = kSerial1;
    for (auto _ : state)
    {
        CCollector collector(*link, 0);
        for (int i = 0; i < kPackets; ++i)
            sim.Sim().SendPacket(h, FullPayload());
        if (!collector.WaitForBytes(kPackets * (FullPayload().size() + 8)))
        {
            state.SkipWithError("packets lost");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kPackets * static_cast<int64_t>(FullPayload().size()));
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(BM_SimLinkThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same packets through the whole PC side to the reader of "Serial 1".
void BM_SimPortThroughput(benchmark::State& state)
{
    CSimRig rig(true);
    if (rig.port == nullptr)
    {
        state.SkipWithError("no port");
        return;
    }
    double sending = 0.0;
    for (auto _ : state)
    {
        CCollector collector(*rig.port, 0);
        const auto start = Clock::now();
        for (int i = 0; i < kPackets; ++i)
            rig.Send(FullPayload());
        sending += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!collector.WaitForBytes(kPackets * FullPayload().size()))
        {
            state.SkipWithError("packets lost");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kPackets * static_cast<int64_t>(FullPayload().size()));
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.counters["send_ms"] = sending / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SimPortThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

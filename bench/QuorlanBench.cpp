// One controller port end to end: a link telegram through the link device, the router and a
// sensor device to the port's broker and a reader that waits as a terminal does. The benchmark
// thread plays the link broker's reader (it hands telegrams to TelegramReceived).
#include <Quorlan/CLinkPortDev.h>
#include <Quorlan/CPacket.h>
#include <Quorlan/CRouter.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <TestSupport/FakeBroker.h>
#include <TestSupport/PacketHarness.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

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

} // namespace

BENCHMARK_MAIN();

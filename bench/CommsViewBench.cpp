// A broker's receive path (received, logged) with no traffic view, and with a Comms View attached
// whose window takes its rows between measured stretches. The view's worker drains the log queue
// beside the broker; the broker should lose little speed to it and never wait for the window.
#include <VantrelUi/CDebugOutDlg.h>

#include <TestSupport/FakeBroker.h>

#include <Platform/Thread.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <clocale>

namespace
{

CTelegram Received()
{
    CTelegram t(eAscii, "$GPGGA,101112.345,5230.000,N,00130.000,W,1,08,0.9,12.0,M,,,,*47");
    return t;
}

// The receive path only: no view, logging off.
void BM_BrokerReceiveNoView(benchmark::State& state)
{
    TestSupport::CFakeBroker broker("COM1");
    const CTelegram telegram = Received();
    for (auto _ : state)
    {
        CTelegram t = telegram;
        broker.TelegramReceived(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BrokerReceiveNoView)->UseRealTime();

// Logging on with a bare log reader thread and no window: what the log copy itself costs.
void BM_BrokerReceiveBareLogReader(benchmark::State& state)
{
    TestSupport::CFakeBroker broker("COM1");
    broker.EnableLogging();
    const Platform::HEvent stop = Platform::CreateEvent(true, false);
    Platform::CThread reader;
    reader.Start("LogReader",
                 [&]
                 {
                     const Platform::HEvent events[] = {stop, broker.GetDebugEventHandle()};
                     while (Platform::WaitForMultipleObjects(events, 500) != Platform::WAIT_OBJECT_0)
                     {
                         CTelegram t;
                         while (broker.bGetDebugTelegram(t))
                         {
                         }
                     }
                 });
    const CTelegram telegram = Received();
    for (auto _ : state)
    {
        CTelegram t = telegram;
        broker.TelegramReceived(t);
    }
    state.SetItemsProcessed(state.iterations());
    stop->Set();
    reader.Join();
    broker.DisableLogging();
}
BENCHMARK(BM_BrokerReceiveBareLogReader)->UseRealTime();

// The same path with a Comms View attached (logging on, its worker draining the log queue). The
// window takes all its rows every 4096 telegrams, outside the measured time, so it keeps up.
void BM_BrokerReceiveWithView(benchmark::State& state)
{
    TestSupport::CFakeBroker broker("COM1");
    CDebugOutDlg view(QStringLiteral("COM1"));
    view.ConnectVantrel(&broker);
    const CTelegram telegram = Received();
    int64_t n = 0;
    for (auto _ : state)
    {
        CTelegram t = telegram;
        broker.TelegramReceived(t);
        if ((++n & 4095) == 0)
        {
            state.PauseTiming();
            while (broker.LogCount() > 0 || view.PendingCount() > 0)
                QApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["dropped"] = static_cast<double>(view.GetDroppedCount());
    state.counters["brokerDropped"] = static_cast<double>(broker.GetLogDroppedCount());
    view.DisconnectVantrel();
}
BENCHMARK(BM_BrokerReceiveWithView)->UseRealTime();

// A window that never takes its rows: the hand-over fills, then drops and counts; the broker
// goes on at its own speed.
void BM_BrokerReceiveWithStalledView(benchmark::State& state)
{
    TestSupport::CFakeBroker broker("COM1");
    CDebugOutDlg view(QStringLiteral("COM1"));
    view.ConnectVantrel(&broker);
    const CTelegram telegram = Received();
    for (auto _ : state)
    {
        CTelegram t = telegram;
        broker.TelegramReceived(t);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["dropped"] = static_cast<double>(view.GetDroppedCount());
    view.DisconnectVantrel();
}
BENCHMARK(BM_BrokerReceiveWithStalledView)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

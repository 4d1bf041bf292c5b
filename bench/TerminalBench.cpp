// A typed key: how long the GUI thread is held, sending the telegram itself (as before) against
// handing it to the document's transmit queue. The port pauses 30 ms before each telegram either
// way; the queue only moves that pause off the GUI.
//
// A flood: the far end of a pseudo-terminal writes numbered lines as fast as the line takes them
// into a terminal document with its terminal log, for BREVANTO_FLOOD_SECONDS (35 unless set); the
// process's peak memory, and whether every line is in the log or counted by a marker at its place.
#include "CBrevantoDoc.h"
#include "TerminalHost.h"
#include "TransmitQueue.h"

#include "PtyPortRig.h"

#include <Comms/CCommsManager.h>
#include <Vantrel/CPortManager.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <sys/resource.h>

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

// The program around the document: a port manager with the serial agent, nothing else.
class CBenchHost : public ITerminalHost
{
public:
    CBenchHost() { m_manager.AddPortAgent(std::make_unique<CCommsManager>()); }
    CPortManager* GetPortManager() override { return &m_manager; }
    CBrevantoDoc* GetActiveDocument() override { return nullptr; }
    void SetHotKeyTarget(QWidget*, QWidget*) override {}
    long HotKeyPressed(int, int) override { return 0; }

private:
    CPortManager m_manager;
};

// Checks the terminal log files (oldest first) against the lines written: every number from 0 to
// written - 1 is there in order, or counted by a marker that stands where it is missing.
struct CLogCheck
{
    uint64_t logged = 0;
    uint64_t marked = 0;
    uint64_t markers = 0;
    uint64_t unaccounted = 0; // lines neither logged nor counted at their place
    bool orderKept = true;
};

CLogCheck CheckLogs(const std::filesystem::path& folder, uint64_t written)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    // Same name part and second, then " (n)": sorted by the number that follows the stamp.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b)
              {
                  const auto number = [](const std::string& name)
                  {
                      const size_t open = name.rfind(" (");
                      return open == std::string::npos ? 0 : std::atoi(name.c_str() + open + 2);
                  };
                  const std::string x = a.stem().string();
                  const std::string y = b.stem().string();
                  const std::string xs = x.substr(0, x.find(" ("));
                  const std::string ys = y.substr(0, y.find(" ("));
                  return xs != ys ? xs < ys : number(x) < number(y);
              });
    CLogCheck check;
    uint64_t next = 0;    // the number expected next
    uint64_t pending = 0; // lost lines counted by markers since the last line logged
    std::string line;
    for (const auto& file : files)
    {
        std::ifstream in(file);
        while (std::getline(in, line))
        {
            unsigned long long lost = 0;
            if (std::sscanf(line.c_str(), "%llu lines not received", &lost) == 1)
            {
                ++check.markers;
                check.marked += lost;
                pending += lost;
                continue;
            }
            // ", HH:MM:SS.mmm, <number>,..."
            const size_t comma = line.find(", ", 2);
            if (comma == std::string::npos)
                continue;
            const uint64_t n = std::strtoull(line.c_str() + comma + 2, nullptr, 10);
            if (n < next)
                check.orderKept = false;
            else if (n - next != pending)
                check.unaccounted += n - next > pending ? n - next - pending : pending - (n - next);
            ++check.logged;
            next = n + 1;
            pending = 0;
        }
    }
    if (written > next && written - next != pending)
        check.unaccounted += written - next - std::min(pending, written - next);
    return check;
}

void BM_PtyFloodIntoTheTerminalLog(benchmark::State& state)
{
    int argc = 1;
    char name[] = "TerminalBench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const char* secondsText = std::getenv("BREVANTO_FLOOD_SECONDS");
    const int seconds = secondsText != nullptr ? std::max(1, std::atoi(secondsText)) : 35;
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports{"COM3=" + pty.SlavePath()};
    char folderPattern[] = "/tmp/brevanto-flood-XXXXXX";
    if (!pty.IsOpen() || mkdtemp(folderPattern) == nullptr)
    {
        state.SkipWithError("no pseudo-terminal or folder");
        return;
    }
    const std::filesystem::path folder = folderPattern;
    for (auto _ : state)
    {
        std::atomic<uint64_t> written{0};
        std::atomic<uint64_t> bytes{0};
        uint64_t shownLines = 0;
        uint64_t notShown = 0;
        {
            CBenchHost host;
            CBrevantoDoc doc(&host);
            CLogger log(5, "", false, 100000, true);
            log.ConfigureFilePath(folder.string(), "Terminal output on COM3 ");
            doc.AddTerminalLog(&log);
            CPortSettings port;
            port.m_sName = "COM3";
            port.m_nBaudRate = 3000000;
            if (!doc.ApplyPortSettings(port) || !doc.GetPortError().empty())
            {
                state.SkipWithError("the port did not open");
                break;
            }
            std::atomic<bool> stop{false};
            std::thread writer(
                [&]
                {
                    std::string block;
                    char text[96];
                    while (!stop)
                    {
                        block.clear();
                        const uint64_t first = written.load();
                        for (uint64_t n = first; n < first + 100; ++n)
                        {
                            std::snprintf(text, sizeof text, "%llu,%s\r\n",
                                          static_cast<unsigned long long>(n),
                                          "the far end floods the port with lines of about eighty bytes");
                            block += text;
                        }
                        if (!pty.Write(block, 10000))
                            break;
                        written += 100;
                        bytes += block.size();
                    }
                });
            // The GUI thread's part: the view takes the queue as it is told.
            std::deque<CTelegram> taken;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < until)
            {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                taken.clear();
                notShown += doc.TakeTelegrams(taken);
                shownLines += taken.size();
            }
            stop = true;
            writer.join();
            // What is on its way still reaches the log (bounded).
            const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            uint64_t before = ~uint64_t{0};
            while (std::chrono::steady_clock::now() < drained)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                QCoreApplication::processEvents();
                taken.clear();
                notShown += doc.TakeTelegrams(taken);
                shownLines += taken.size();
                const uint64_t now = shownLines + notShown;
                if (now == before)
                    break;
                before = now;
            }
            doc.ReleasePort();
            doc.RemoveTerminalLog(&log);
            log.CloseLogFile();
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const CLogCheck check = CheckLogs(folder, written.load());
        state.counters["seconds"] = seconds;
        state.counters["lines_written"] = static_cast<double>(written.load());
        state.counters["MB_per_s"] = static_cast<double>(bytes.load()) / 1e6 / seconds;
        state.counters["lines_logged"] = static_cast<double>(check.logged);
        state.counters["lines_marked_lost"] = static_cast<double>(check.marked);
        state.counters["markers"] = static_cast<double>(check.markers);
        state.counters["lines_unaccounted"] = static_cast<double>(check.unaccounted);
        state.counters["order_kept"] = check.orderKept ? 1 : 0;
        state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
        state.counters["view_lines_not_shown"] = static_cast<double>(notShown);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PtyFloodIntoTheTerminalLog)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

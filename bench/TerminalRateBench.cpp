// The terminal at an instrument's line rate, side by side with a minimal QPlainTextEdit terminal:
// each program runs on its own pseudo-terminal (offscreen platform) while this benchmark plays the
// instrument, and its processor time over the stream is read from /proc. The terminal opens a
// document for the port (921,600 baud, history limit 1,000), as an operator would; its terminal
// log must then hold every line. BREVANTO_BENCH_BIN names another terminal binary to compare.
#include "DocumentArchive.h"
#include "Settings.h"

#include <TestSupport/PtyPair.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kHistory = 1000;
constexpr double kSeconds = 6.0;
// The memory run: a history that keeps all of 1,000,000 lines sent at 20,000 a second.
constexpr int kLongHistory = 1000000;
constexpr double kLongSeconds = 50.0;

std::string BinFolder()
{
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// User plus system time of a process, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the name: state is the 3rd field overall; utime and stime the 14th and 15th.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size())
    {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    if (fields.size() < 13)
        return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment)
{
    // The given settings replace any of the same name (a reader takes the first it finds).
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e; ++e)
    {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : extraEnvironment)
            replaced = replaced || extra.compare(0, name.size(), name) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Resident memory of a process.
double ResidentBytes(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string Line(long number)
{
    char text[96];
    std::snprintf(text, sizeof text,
                  "$GPGGA,%08ld,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47 BENCHLINE", number);
    std::string line(text);
    line.resize(78, '.');
    return line + "\r\n";
}

// How many of the benchmark's lines the files under a folder hold.
long CountLogged(const QString& folder)
{
    long count = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (qsizetype at = bytes.indexOf("BENCHLINE"); at >= 0; at = bytes.indexOf("BENCHLINE", at + 1))
            ++count;
    }
    return count;
}

enum EProgram
{
    eTerminal,
    ePeer,
};

void Stream(benchmark::State& state, EProgram program, int history = kHistory, double seconds = kSeconds)
{
    const long rate = state.range(0);
    for (auto _ : state)
    {
        TestSupport::CPtyPair pty;
        QTemporaryDir home;
        if (!pty.IsOpen() || !home.isValid())
        {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        const std::string folder = home.path().toStdString();
        pid_t pid = -1;
        if (program == eTerminal)
        {
            CPortSettings port;
            port.m_sName = "COM3";
            port.m_nBaudRate = 921600;
            CTerminalSettings terminal;
            terminal.m_nHistoryLimit = history;
            const std::string document = folder + "/stream.bvd";
            std::ofstream(document, std::ios::binary) << EncodeDocumentFile(CTavroSettings(), port, terminal);
            const char* other = std::getenv("BREVANTO_BENCH_BIN");
            pid = Spawn({other ? other : BinFolder() + "/brevanto", "--no-splash", document},
                        {"QT_QPA_PLATFORM=offscreen", "BREVANTO_NO_SPLASH=1",
                         "BREVANTO_COM_PORTS=COM3=" + pty.SlavePath(), "HOME=" + folder,
                         "XDG_CONFIG_HOME=" + folder + "/config", "XDG_DATA_HOME=" + folder + "/data"});
        }
        else
            pid = Spawn({BinFolder() + "/PlainTextPeer", pty.SlavePath(), std::to_string(history)},
                        {"QT_QPA_PLATFORM=offscreen", "HOME=" + folder});
        if (pid < 0)
        {
            state.SkipWithError("cannot start the program");
            return;
        }
        // Ready once the program has set the line's speed, and has had a moment to show itself.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline)
        {
            const auto settings = pty.SlaveSettings();
            if (settings && cfgetospeed(&*settings) == B921600)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));

        const double residentBefore = ResidentBytes(pid);
        const double cpuBefore = CpuSeconds(pid);
        const auto start = Clock::now();
        long sent = 0;
        bool written = true;
        for (;;)
        {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed >= seconds)
                break;
            const long due = static_cast<long>(elapsed * static_cast<double>(rate));
            std::string batch;
            for (; sent < due; ++sent)
                batch += Line(sent);
            if (!batch.empty() && !pty.Write(batch))
            {
                written = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // What is still on its way is part of the stream's cost.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double cpu = CpuSeconds(pid) - cpuBefore;
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["lines"] = static_cast<double>(sent);
        if (history == kLongHistory)
            state.counters["resident_bytes_per_line"] =
                (ResidentBytes(pid) - residentBefore) / static_cast<double>(sent);
        if (program == eTerminal)
        {
            long logged = 0;
            const auto logDeadline = Clock::now() + std::chrono::seconds(10);
            while ((logged = CountLogged(home.path() + "/data")) < sent && Clock::now() < logDeadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            state.counters["logged"] = static_cast<double>(logged);
            if (logged != sent)
            {
                std::fprintf(stderr, "%ld lines sent, %ld logged\n", sent, logged);
                state.SkipWithError("lines missing from the terminal log");
            }
        }
        Stop(pid);
        if (!written)
            state.SkipWithError("the program stopped taking bytes");
    }
}

void BM_Terminal(benchmark::State& state)
{
    Stream(state, eTerminal);
}

void BM_PlainTextEditPeer(benchmark::State& state)
{
    Stream(state, ePeer);
}

// How much each program grows per line while its history fills with 1,000,000 lines.
void BM_TerminalMemory(benchmark::State& state)
{
    Stream(state, eTerminal, kLongHistory, kLongSeconds);
}

void BM_PlainTextEditPeerMemory(benchmark::State& state)
{
    Stream(state, ePeer, kLongHistory, kLongSeconds);
}

// Paired: each rate runs the terminal, then the peer.
BENCHMARK(BM_Terminal)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainTextEditPeer)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Terminal)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainTextEditPeer)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TerminalMemory)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PlainTextEditPeerMemory)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();

// brevanto-tavrosim: plays a navigation controller on a pseudo-terminal until Ctrl-C.
//
// It prints the device to name in BREVANTO_COM_PORTS; the terminal then connects a controller on
// that COM port as on a real serial link. A pseudo-terminal carries no break, so the simulated
// controller prompts by itself every few seconds while it waits for the version request, and
// answers a version request that comes while it speaks packets (a reconnect or reset).
#include <TestSupport/SimController.h>

#include <Platform/Text.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{

void Usage()
{
    std::fprintf(stderr, "usage: brevanto-tavrosim [--com N] [--tick MS] [--quiet]\n"
                         "  --com N    the COM number to map the simulator to (default 9)\n"
                         "  --tick MS  the timer port's tick interval in ms (default 1000, at least 500)\n"
                         "  --quiet    no progress lines\n");
}

bool NumberArgument(int argc, char** argv, int& i, long low, long high, long& value)
{
    if (i + 1 >= argc)
        return false;
    const auto parsed = Platform::ParseInt(argv[++i]);
    if (!parsed || *parsed < low || *parsed > high)
        return false;
    value = *parsed;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long com = 9;
    long tick = 1000;
    bool quiet = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--com" && NumberArgument(argc, argv, i, 1, 255, com))
            continue;
        if (arg == "--tick" && NumberArgument(argc, argv, i, 500, 3000, tick))
            continue;
        if (arg == "--quiet")
        {
            quiet = true;
            continue;
        }
        Usage();
        return 2;
    }

    // The signals are taken by sigwait below, never by the controller's thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TestSupport::CSimConfig config = TestSupport::CSimConfig::Typical();
    config.promptEveryMs = 2500;
    config.versionInPacketPhase = true;
    config.tickIntervalMs = static_cast<uint32_t>(tick);
    TestSupport::CSimController sim(config, TestSupport::CSimController::ETransport::Pty);
    if (!sim.IsReady())
    {
        std::fprintf(stderr, "brevanto-tavrosim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    if (!quiet)
        sim.SetLog(
            [](const std::string& line)
            {
                std::printf("tavrosim: %s\n", line.c_str());
                std::fflush(stdout);
            });

    std::printf("Simulated controller on %s\n"
                "Start the terminal with the COM map pointing at it, for example from the build folder:\n"
                "  BREVANTO_COM_PORTS='COM%ld=%s' bin/brevanto\n"
                "and add a navigation controller with link port COM%ld. Ctrl-C ends the simulator.\n",
                sim.SlavePath().c_str(), com, sim.SlavePath().c_str(), com);
    std::fflush(stdout);

    for (;;)
    {
        // Once a second the slave is made openable again (the terminal opens it exclusively, and
        // the flag would outlive the terminal while the simulator holds the slave).
        timespec second{1, 0};
        const int signal = sigtimedwait(&stopSignals, nullptr, &second);
        if (signal > 0)
            break;
        sim.AllowReopen();
    }
    std::printf("brevanto-tavrosim: stopped\n");
    return 0;
}

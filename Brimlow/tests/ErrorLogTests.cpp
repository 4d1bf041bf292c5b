/*
 * Tests the CErrorLog facade end to end, with a fixed time base, comparing whole datagrams
 * received on a loopback listener. SetUp points the process-wide names and destination at this
 * fixture's listener. Each test then reads its output through Received, which sends an end marker
 * and keeps only what arrived before it.
 */
#include <Brimlow/CErrorLog.h>

#include "CErrorMessage.h"
#include "FakeTimeBase.h"
#include "ProcessState.h"

#include <Platform/Trace.h>
#include <TestSupport/UdpListener.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using TestSupport::CUdpListener;

constexpr uint32_t LOOPBACK = 0x7F000001;
// The same value as the -2147467259 used below.
constexpr int32_t E_FAIL_CODE = static_cast<int32_t>(0x80004005u);

// For example, Line("ERROR", "E||0xffffffff") gives "LOG|<fixed
// time>|ERROR|PC1|App|Quorlan|CClass|E||0xffffffff\n".
std::string Line(const char* kind, const std::string& tail, const char* marker = "LOG",
                 const char* className = "CClass")
{
    return std::string(marker) + "|" + BrimlowTest::FIXED_TIME + "|" + kind + "|PC1|App|Quorlan|" +
           className + "|" + tail + "\n";
}

class ErrorLogFacade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BrimlowTest::UseFakeTimeBase();
        ASSERT_TRUE(m_listener.IsOpen());
        m_log.SetModuleName("Quorlan");
        m_log.SetClassName("CClass");
        m_log.SetComputerNameA("PC1");
        m_log.SetApplicationName("App");
        m_log.SetPortNumber(m_listener.Port());
    }
    void TearDown() override { BrimlowTest::UseRealTimeBase(); }

    // Everything that arrived before an end marker sent now by another object.
    std::vector<std::string> Received(CUdpListener* listener = nullptr)
    {
        listener = listener != nullptr ? listener : &m_listener;
        // A new log uses the shared destination and the one sender, so the marker is queued after
        // every line this test sent.
        CErrorLog marker;
        marker.StateChange("end", "marker");
        EXPECT_TRUE(listener->WaitFor([](const std::string& d) { return d.ends_with("|end|marker\n"); }));
        auto datagrams = listener->Datagrams();
        const auto end = std::find_if(datagrams.begin(), datagrams.end(),
                                      [](const std::string& d) { return d.ends_with("|end|marker\n"); });
        // The marker and anything after it are removed; if no marker is found, end is
        // datagrams.end() and nothing is removed.
        datagrams.erase(end, datagrams.end());
        return datagrams;
    }

    CUdpListener m_listener;
    CErrorLog m_log;
};

TEST_F(ErrorLogFacade, AFailureSendsTheKeptTracesFirstThenItsOwnLine)
{
    m_log.Trace("T1");
    m_log.Trace("T2", "%d", 2);
    m_log.Trace("T3");
    // Log returns the code it was given.
    EXPECT_EQ(m_log.Log(-1, "E1"), -1);
    EXPECT_EQ(m_log.Log(-1, "E2", "%s", "again"), -1);
    EXPECT_EQ(Received(), (std::vector<std::string>{Line("TRACE", "T1|"), Line("TRACE", "T2|2"),
                                                    Line("TRACE", "T3|"), Line("ERROR", "E1||0xffffffff"),
                                                    Line("ERROR", "E2|again|0xffffffff")}));
}

TEST_F(ErrorLogFacade, HistoryKeepsTheLastTracesUpToItsLength)
{
    // Seven traces, but the failure sends only T3 to T7: five are kept.
    for (int i = 1; i <= 7; ++i)
        m_log.Trace(("T" + std::to_string(i)).c_str());
    m_log.Log(-1, "E");
    // With a length of zero, the trace is not kept and the next failure sends only its own line.
    m_log.SetHistoryLength(0);
    m_log.Trace("dropped");
    m_log.Log(-2, "E");
    m_log.SetHistoryLength(3);
    m_log.Trace("A");
    m_log.Trace("B");
    // Shrinking the length to one keeps only the newest trace, B.
    m_log.SetHistoryLength(1);
    m_log.Log(-3, "E");
    EXPECT_EQ(Received(),
              (std::vector<std::string>{Line("TRACE", "T3|"), Line("TRACE", "T4|"), Line("TRACE", "T5|"),
                                        Line("TRACE", "T6|"), Line("TRACE", "T7|"),
                                        Line("ERROR", "E||0xffffffff"), Line("ERROR", "E||0xfffffffe"),
                                        Line("TRACE", "B|"), Line("ERROR", "E||0xfffffffd")}));
}

TEST_F(ErrorLogFacade, ResultsKeepTheHistoryAndTracesSentAtOnceAreKeptToo)
{
    m_log.Trace("kept");
    // A success code is sent at once and leaves the kept traces for the next failure.
    EXPECT_EQ(m_log.Log(5, "I"), 5);
    m_log.TraceNow("now", "%s", "n");
    m_log.EnableTrace(true);
    m_log.Trace("live");
    m_log.EnableTrace(false);
    m_log.Log(E_FAIL_CODE, "E", "%d", 3);
    EXPECT_EQ(Received(), (std::vector<std::string>{Line("INFO_", "I||0x5"), Line("TRACE", "now|n"),
                                                    Line("TRACE", "live|"), Line("TRACE", "kept|"),
                                                    Line("TRACE", "now|n"), Line("TRACE", "live|"),
                                                    Line("ERROR", "E|3|0x80004005")}));
}

TEST_F(ErrorLogFacade, AnExceptionFailureWritesTheHistoryToTheDebuggerOnly)
{
    // The transmit thread, restarted for this test, may announce itself meanwhile.
    std::string debugger;
    Platform::SetTraceSink(
        [&](std::string_view text)
        {
            if (!text.starts_with("Thread ID="))
                debugger += text;
        });
    m_log.Trace("T1");
    EXPECT_EQ(m_log.Log(ComError(E_FAIL_CODE, "Desc"), "X"), E_FAIL_CODE);
    // This failure sends no trace, so the exception failure used up the history.
    m_log.Log(-1, "E");
    Platform::SetTraceSink({});
    // An exception line carries the text, the table text for the code, the code and the
    // exception's description.
    EXPECT_EQ(Received(), (std::vector<std::string>{Line("ERROR", "X|Unspecified error.|0x80004005|Desc"),
                                                    Line("ERROR", "E||0xffffffff")}));
    EXPECT_EQ(debugger, Line("TRACE", "T1|"));
}

TEST_F(ErrorLogFacade, LogAndThrowAlwaysLogsAndThrows)
{
    try
    {
        m_log.LogAndThrow(-2147467259, "T");
        FAIL() << "no exception";
    }
    catch (const ComError& error)
    {
        EXPECT_EQ(error.Error(), -2147467259);
    }
    // A success code is thrown too: the caller asked for it.
    EXPECT_THROW(m_log.LogAndThrow(0, "ok"), ComError);
    try
    {
        m_log.LogAndThrow(0x80004005, "F", "%s:%d", "port", 7);
    }
    catch (const ComError& error)
    {
        EXPECT_EQ(error.Error(), E_FAIL_CODE);
    }
    // Code 0 gives the INFO_ kind.
    EXPECT_EQ(Received(), (std::vector<std::string>{Line("ERROR", "T||0x80004005"), Line("INFO_", "ok||0x0"),
                                                    Line("ERROR", "F|port:7|0x80004005")}));
}

TEST_F(ErrorLogFacade, ChangesLoggingOffAndNumericUiChanges)
{
    m_log.UIChange("A", "B");
    // The numeric overload adds no line: none appears between "B|A" and the state change.
    m_log.UIChange(3, 4);
    // With logging off, lines are still sent, but with the NO_LOG marker.
    m_log.EnableLogging(false);
    m_log.StateChange("A", "B");
    m_log.Log(1, "I");
    EXPECT_EQ(Received(), (std::vector<std::string>{Line("UI___", "B|A"), Line("STATE", "A|B", "NO_LOG"),
                                                    Line("INFO_", "I||0x1", "NO_LOG")}));
}

TEST_F(ErrorLogFacade, CopiesShareNamesFlagsAndHistory)
{
    CErrorLog other;
    other = m_log;
    {
        CErrorLog copy(m_log);
        copy.SetClassName("Shared");
        // The class name and the trace set through the copy show up in other's failure, after the
        // copy is gone.
        copy.Trace("from the copy");
    }
    other.Log(-1, "E");
    EXPECT_EQ(Received(), (std::vector<std::string>{Line("TRACE", "from the copy|", "LOG", "Shared"),
                                                    Line("ERROR", "E||0xffffffff", "LOG", "Shared")}));
}

TEST_F(ErrorLogFacade, DestinationAndNamesAreProcessWideAndANewLogKeepsThem)
{
    CUdpListener moved;
    CErrorLog elsewhere;
    // Setting the destination through any object changes it for the whole process, including
    // m_log.
    elsewhere.SetIPAddress(LOOPBACK);
    elsewhere.SetPortNumber(moved.Port());
    // A log built later neither resets the names nor the destination.
    CErrorLog later;
    EXPECT_EQ(Brimlow::ProcessState().GetPort(), moved.Port());
    EXPECT_EQ(Brimlow::ProcessState().GetAddress(), LOOPBACK);
    m_log.Log(2, "I");
    EXPECT_EQ(Received(&moved), std::vector<std::string>{Line("INFO_", "I||0x2")});
    // The fixture's listener gets nothing once the destination has moved.
    EXPECT_EQ(m_listener.Count(), 0u);
    EXPECT_EQ(m_log.GetTransmitQueueSize(), 0);
}

TEST_F(ErrorLogFacade, ManyThreadsKeepEachObjectsOrderWhileNamesChange)
{
    constexpr int threads = 4;
    constexpr int rounds = 20;
    std::atomic<bool> done{false};
    std::thread renamer(
        [&]
        {
            while (!done)
                m_log.SetApplicationName("App");
        });
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
    {
        loggers.emplace_back(
            [t]
            {
                CErrorLog log;
                log.SetModuleName("Quorlan");
                log.SetClassName(("C" + std::to_string(t)).c_str());
                for (int r = 0; r < rounds; ++r)
                {
                    log.Trace("a", "%d", r);
                    log.Trace("b", "%d", r);
                    log.Log(-1, "e", "%d", r);
                }
            });
    }
    for (auto& logger : loggers)
        logger.join();
    done = true;
    renamer.join();

    std::map<std::string, std::vector<std::string>> byClass;
    for (auto datagram : Received())
    {
        // Skips the marker, time, kind, computer, application and module fields.
        for (int i = 0; i < 6; ++i)
            CErrorMessage::SplitField(datagram);
        const std::string className = CErrorMessage::SplitField(datagram);
        const std::string text = CErrorMessage::SplitField(datagram);
        // Only the text and the formatted field are kept, so trace and error lines compare alike;
        // the error's code field is left unread.
        byClass[className].push_back(text + CErrorMessage::SplitField(datagram));
    }
    // Exactly the four logger classes appear: the end marker is removed, and m_log sends nothing
    // here.
    ASSERT_EQ(byClass.size(), static_cast<size_t>(threads));
    for (const auto& [className, texts] : byClass)
    {
        std::vector<std::string> expected;
        for (int r = 0; r < rounds; ++r)
        {
            for (const char* text : {"a", "b", "e"})
                expected.push_back(text + std::to_string(r));
        }
        EXPECT_EQ(texts, expected) << className;
    }
}

} // namespace

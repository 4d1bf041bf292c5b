#include "CBrevantoView.h"
#include "CScriptRunner.h"
#include "DocumentScripts.h"
#include "Registry.h"

#include <Comms/CCommsManager.h>
#include <Logger/CLogger.h>
#include <Mendrel/CQuickView.h>
#include <Pallith/CPallith.h>
#include <Platform/Text.h>
#include <Sorbane/CSorbane.h>
#include <TestSupport/FakeBroker.h>
#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/Files.h>
#include <TestSupport/PtyPair.h>
#include <TestSupport/QuickViewText.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using TestSupport::CMessageRecorder;
using TestSupport::PumpUntil;

TEST(ScriptText, ChecksumAndTimeTag)
{
    EXPECT_EQ(ScriptText::Checksum("abc"), "0126");
    EXPECT_EQ(ScriptText::Checksum(""), "0000");
    EXPECT_EQ(ScriptText::Checksum("\x80"
                                   "abc"),
              "00A6");
    EXPECT_EQ(ScriptText::Checksum("\xFF"), "FFFFFFFF");

    Platform::SYSTEMTIME t;
    t.wHour = 9;
    t.wMinute = 5;
    t.wSecond = 7;
    t.wMilliseconds = 45; // hundredths: 04
    EXPECT_EQ(ScriptText::ReplaceTime("T<TIME>,<TIME>", t), "T090507.04,090507.04");
    EXPECT_EQ(ScriptText::ReplaceTime("no tag", t), "no tag");
}

TEST(ScriptText, ItemTextPerMode)
{
    struct Case
    {
        int mode;
        std::string command;
        std::string typeName;
        std::string text;
        int type;
    };
    const Case cases[] = {
        {1, "PING", "Ascii", "PING\r\n", 1},
        {2, "abc", "ByteStuffed", "abc0126", 2},
        {67, "R\r", "Raw", "R\r", 67},
        {996, "A\r\nB", "Ascii", "AB\n\r", 1},
        {997, "A\rB\n", "Ascii", "AB\n", 1},
        {998, "A\nB", "Ascii", "AB\r", 1},
        {999, "CTS", "Port", "CTS", 999},
        {0, "X", "", "X", 0},
        {5, "Y", "", "Y", 5},
    };
    for (const Case& c : cases)
    {
        const ScriptText::CItemText built = ScriptText::Build(c.mode, c.command);
        EXPECT_EQ(built.m_sTypeName, c.typeName) << c.mode;
        EXPECT_EQ(built.m_sText, c.text) << c.mode;
        EXPECT_EQ(built.m_nType, c.type) << c.mode;
    }
}

TEST(ScriptText, LogLineRemovesEveryCrAndLf)
{
    CTimingRecord record;
    record.m_dSent = 43200000.0; // 12:00:00.000 on the first day
    record.m_dReceived = 43200050.0;
    record.m_sSent = "PING\r\n";
    record.m_sReceived = "PO\rNG\n";
    EXPECT_EQ(ScriptText::LogLine(record), "\tPING\t\"12:00:00.000\"\tPONG\t\"12:00:00.050\"\t50.000000\n");
    EXPECT_EQ(ScriptText::ProgressLine("Executing", "Ping", 43200007.0),
              "Executing Ping Script @ 12:00:00.007...\r\n");
}

namespace
{

// Journals what the runner does to the port.
class CJournalBroker : public TestSupport::CFakeBroker
{
public:
    using CFakeBroker::CFakeBroker;
    void DisableUnsolicitedTelegrams() override
    {
        Add("disable");
        CFakeBroker::DisableUnsolicitedTelegrams();
    }
    void EnableUnsolicitedTelegrams() override
    {
        Add("enable");
        CFakeBroker::EnableUnsolicitedTelegrams();
    }
    EErrorCode eSetDataConfiguration(const std::string& config) override
    {
        Add("data:" + config);
        return CFakeBroker::eSetDataConfiguration(config);
    }
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override
    {
        Add("send:" + tx.m_sData);
        return CFakeBroker::eTelegramTransmit(tx, timeout);
    }
    void SendBreak() override { Add("break"); }
    // Without a line (the default) the base answers, as every broker but a serial one does.
    EErrorCode SetCTS(const bool& on) override
    {
        if (!m_bHasLine)
            return CFakeBroker::SetCTS(on);
        Add(on ? "rts on" : "rts off");
        return CTelegram::eNoError;
    }
    std::atomic<bool> m_bHasLine{false};
    // What the port says when it cannot carry telegrams ("": it can).
    std::string sGetPortError() override
    {
        std::lock_guard lock(m_journalLock);
        return m_sPortError;
    }
    void SetPortError(const std::string& reason)
    {
        std::lock_guard lock(m_journalLock);
        m_sPortError = reason;
    }
    std::vector<std::string> Journal()
    {
        std::lock_guard lock(m_journalLock);
        return m_journal;
    }

private:
    void Add(const std::string& entry)
    {
        std::lock_guard lock(m_journalLock);
        m_journal.push_back(entry);
    }
    std::mutex m_journalLock;
    std::vector<std::string> m_journal;
    std::string m_sPortError;
};

class CFakeDocument final : public IScriptDocument
{
public:
    // Failures of the script log reach the operator, as in the terminal's document.
    CFakeDocument() { m_log.SetFailureHandler(ShowOperatorMessage); }
    std::string m_sPort = "COM9";
    CVantrel* m_pBroker = nullptr;
    std::string GetPortName() const override { return m_sPort; }
    CVantrel* GetBroker() const override { return m_pBroker; }
    std::string GetDataConfiguration() const override
    {
        return "Transmit(Ascii),Receive(Nmea(Frequency(100)))";
    }
    void AddToTerminal(const std::string& text) override
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(text);
    }
    // In the terminal's order, and apart: these are the lines in the error colour.
    void AddFailureToTerminal(const std::string& text) override
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(text);
        m_failures.push_back(text);
    }
    CLogger& GetScriptLog() override { return m_log; }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    std::vector<std::string> FailureLines()
    {
        std::lock_guard lock(m_lock);
        return m_failures;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_failures;
    CLogger m_log;
};

class ScriptRunner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store = std::make_unique<CPallith>(m_dir.filePath("scripts").toStdString().c_str());
        const std::string logs = m_dir.filePath("logs").toStdString();
        CScriptRunner::SetLogFolderSource([logs] { return logs; });
        m_document.m_pBroker = &m_broker;
        m_runner = std::make_unique<CScriptRunner>(m_document, m_store.get());
        // Queued to this thread, as the timing window gets them: the vector is only touched here.
        QObject::connect(m_runner.get(), &CScriptRunner::timingRecord, &m_recordContext,
                         [this](const CTimingRecord& record) { m_records.push_back(record); });
    }
    void TearDown() override
    {
        m_runner.reset();
        CScriptRunner::SetLogFolderSource({});
    }

    struct Item
    {
        const char* mode;
        std::string command;
        int repeat;
        double timeout;
        double interval = 0;
    };
    long AddScript(const std::string& name, int repeat, const std::vector<Item>& items)
    {
        long uid = 0;
        CScript* script = m_store->AddScript(uid);
        script->SetScriptName(name.c_str());
        script->SetRepeatCount(repeat);
        for (const Item& item : items)
            script->AddItem(item.mode, item.command.c_str(), item.repeat, item.timeout, item.interval, 0, "",
                            false);
        EXPECT_EQ(m_store->AddScript(uid, script), 0);
        return uid;
    }
    void AnswerWith(const std::string& reply)
    {
        m_broker.SetOnTransmit([reply](TestSupport::CFakeBroker& broker, const CTelegram&)
                               { broker.Inject(CTelegram(eAscii, reply), 5); });
    }
    bool WaitForEnd(int timeoutMs = 10000)
    {
        return PumpUntil([this] { return !m_runner->IsRunning(); }, timeoutMs);
    }
    // The lines of the one script log the runs wrote.
    std::vector<std::string> ScriptLogLines()
    {
        const QStringList files = QDir(m_dir.filePath("logs")).entryList({"Script *.log"}, QDir::Files);
        EXPECT_EQ(files.size(), 1);
        if (files.size() != 1)
            return {};
        m_lastLogPath = m_dir.filePath("logs/" + files.front()).toStdString();
        std::istringstream in(LogText());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string LogText()
    {
        QFile file(QString::fromStdString(m_lastLogPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CPallith> m_store;
    CJournalBroker m_broker{"COM9"};
    CFakeDocument m_document;
    std::unique_ptr<CScriptRunner> m_runner;
    QObject m_recordContext;
    std::vector<CTimingRecord> m_records;
    QWidget m_timingWindow;
    std::string m_lastLogPath;
};

} // namespace

TEST_F(ScriptRunner, OrderOfPortCallsLinesAndLog)
{
    AnswerWith("PONG");
    const long uid = AddScript("Ping", 3, {{"Ascii", "PING", 2, 1000}, {"Raw", "X", 0, 1000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    m_runner->RunScript(uid);
    ASSERT_TRUE(WaitForEnd());

    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), {"data:Transmit(Ascii),Receive(Ascii)", "send:PING\r\n",
                                         "send:PING\r\n", "data:Transmit(Raw),Receive(Raw)"});
    expected.insert(expected.end(), {"data:Transmit(Ascii),Receive(Nmea(Frequency(100)))", "enable"});
    EXPECT_EQ(m_broker.Journal(), expected);

    const std::vector<std::string> lines = m_document.Lines();
    ASSERT_EQ(lines.size(), 2u + 6u * 2u);
    EXPECT_THAT(lines.front(), StartsWith("Executing Ping Script @ "));
    for (size_t i = 1; i + 1 < lines.size(); i += 2)
    {
        EXPECT_EQ(lines[i], "Sending -> PING\r\n");
        EXPECT_EQ(lines[i + 1], "Recieved -> PONG");
    }
    EXPECT_THAT(lines.back(), StartsWith("Completed Ping Script @ "));
    EXPECT_THAT(lines.back(), HasSubstr("...\r\n"));

    ASSERT_TRUE(PumpUntil([this] { return m_records.size() == 6; }));
    EXPECT_EQ(m_records[0].m_sSent, "PING\r\n");
    EXPECT_EQ(m_records[0].m_sReceived, "PONG");
    EXPECT_GE(m_records[0].m_dReceived, m_records[0].m_dSent);
    EXPECT_TRUE(m_document.GetScriptLog().GetFilePath().empty()); // closed by the run

    // One line per exchange: sent and reply without CR or LF, quoted times, the duration in "%f".
    const std::vector<std::string> log = ScriptLogLines();
    ASSERT_EQ(log.size(), 6u) << LogText();
    const std::regex line(R"(\tPING\t"\d\d:\d\d:\d\d\.\d{3}"\tPONG\t"\d\d:\d\d:\d\d\.\d{3}"\t-?\d+\.\d{6})");
    for (const std::string& text : log)
        EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(ScriptRunner, StopLetsTheRepetitionFinishAndEndsTheRun)
{
    std::atomic<int> sends{0};
    m_broker.SetOnTransmit(
        [this, &sends](TestSupport::CFakeBroker& broker, const CTelegram&)
        {
            // The reply comes before the wait starts: a Stop after it still takes it.
            CTelegram reply(eAscii, "OK");
            broker.TelegramReceived(reply);
            if (++sends == 4)
                m_runner->StopScript();
        });
    const long uid = AddScript("Stop", 3, {{"Ascii", "A", 2, 1000}, {"Raw", "B", 1, 1000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    m_runner->RunScript(uid);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<std::string> journal = m_broker.Journal();
    // Repetition 1: A, A, B; repetition 2: A (stopped), then B's configuration only.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "data:Transmit(Ascii),Receive(Ascii)", "send:A\r\n", "send:A\r\n",
                           "data:Transmit(Raw),Receive(Raw)", "send:B", "data:Transmit(Ascii),Receive(Ascii)",
                           "send:A\r\n", "data:Transmit(Raw),Receive(Raw)",
                           "data:Transmit(Ascii),Receive(Nmea(Frequency(100)))", "enable"}));
    EXPECT_THAT(m_document.Lines().back(), StartsWith("Completed Stop Script"));
    // The stopped repetition still gave its record.
    EXPECT_TRUE(PumpUntil([this] { return m_records.size() == 4; }));
}

TEST_F(ScriptRunner, PauseHoldsAndRunResumesWithoutASecondThread)
{
    std::atomic<int> sends{0};
    m_broker.SetOnTransmit(
        [this, &sends](TestSupport::CFakeBroker& broker, const CTelegram&)
        {
            if (++sends == 1)
                m_runner->PauseScript();
            broker.Inject(CTelegram(eAscii, "OK"), 1);
        });
    const long uid = AddScript("Pause", 1, {{"Ascii", "P", 4, 1000}});
    m_runner->RunScript(uid);
    ASSERT_TRUE(PumpUntil([this] { return m_runner->IsPaused() && m_broker.TransmitCount() == 1; }));
    // Held: nothing more goes out while paused.
    EXPECT_FALSE(m_broker.WaitForTransmits(2, 100));
    m_runner->RunScript(uid);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_broker.TransmitCount(), 4u);
    int executing = 0;
    for (const std::string& line : m_document.Lines())
        executing += line.rfind("Executing", 0) == 0;
    EXPECT_EQ(executing, 1);
}

// A time-out is a failure, never a reply: one line in the error colour, a record marked as a
// time-out (its reply column says so), and the log line in its usual format with an empty reply.
TEST_F(ScriptRunner, TimeOutIsSaidAsATimeOutWithARecordAndALogLine)
{
    const long uid = AddScript("Silent", 1, {{"Ascii", "HELLO", 1, 200}});
    m_runner->SetTimingWindow(&m_timingWindow);
    m_runner->RunScript(uid);
    ASSERT_TRUE(PumpUntil([this] { return !m_document.GetScriptLog().GetFilePath().empty(); }));
    m_lastLogPath = m_document.GetScriptLog().GetFilePath();
    ASSERT_TRUE(WaitForEnd());
    const std::vector<std::string> lines = m_document.Lines();
    for (const std::string& line : lines)
        EXPECT_THAT(line, ::testing::Not(StartsWith("Recieved")));
    EXPECT_EQ(m_document.FailureLines(), std::vector<std::string>{"Time-out after 200 ms"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Time-out after 200 ms") << "after its Sending line";
    ASSERT_TRUE(PumpUntil([this] { return m_records.size() == 1; }));
    EXPECT_EQ(m_records[0].m_sReceived, "");
    EXPECT_TRUE(m_records[0].m_bTimedOut);
    EXPECT_EQ(m_records[0].m_nError, 0u);
    EXPECT_EQ(TimingReplyText(m_records[0]), "Time-out after 200 ms");
    EXPECT_GE(m_records[0].m_dReceived - m_records[0].m_dSent, 150.0);
    const std::string log = LogText();
    const std::regex line(R"(\tHELLO\t"\d\d:\d\d:\d\d\.\d{3}"\t\t"\d\d:\d\d:\d\d\.\d{3}"\t\d+\.\d{6}\n)");
    EXPECT_TRUE(std::regex_match(log, line)) << log;
}

// A port that never opened (or whose line went away) refuses every send: each exchange ends as
// the broker's error at the moment it failed, with what the port says about it, in the terminal
// (error colour) and the timing record; the log keeps the code alone. Never an empty reply at
// 00:00:00.000.
TEST_F(ScriptRunner, SendOnADeadPortEndsAsTheBrokersError)
{
    m_broker.SetTransmitResult(0x20000);
    m_broker.SetPortError("the line was lost: Input/output error");
    const long uid = AddScript("Dead", 1, {{"Ascii", "PING", 2, 1000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    const double before = CSorbane::GetPCMilliSecs();
    m_runner->RunScript(uid);
    // A refused send waits for nothing: the run may be over before the log's path could be read,
    // so the log is found in its folder afterwards.
    ASSERT_TRUE(WaitForEnd());
    ASSERT_FALSE(ScriptLogLines().empty());
    ASSERT_TRUE(PumpUntil([this] { return m_records.size() == 2; }));
    const std::string said = "Error (0x00020000): the line was lost: Input/output error";
    for (const CTimingRecord& record : m_records)
    {
        EXPECT_EQ(record.m_nError, 0x20000u);
        EXPECT_FALSE(record.m_bTimedOut);
        EXPECT_GE(record.m_dSent, before);
        EXPECT_GE(record.m_dReceived, record.m_dSent);
        EXPECT_LT(record.m_dReceived - record.m_dSent, 1000.0) << "a failed send waits for nothing";
        EXPECT_EQ(TimingReplyText(record), said);
    }
    EXPECT_EQ(m_document.FailureLines(), (std::vector<std::string>{said, said}));
    for (const std::string& line : m_document.Lines())
        EXPECT_THAT(line, ::testing::Not(StartsWith("Recieved")));
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("\tError (0x00020000)\t\""));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("line was lost")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("00:00:00.000")));
}

// A timing window reused by a later run names the script that runs now.
TEST_F(ScriptRunner, ReusedTimingWindowNamesTheScriptThatRuns)
{
    AnswerWith("PONG");
    const long first = AddScript("First", 1, {{"Ascii", "PING", 1, 1000}});
    const long second = AddScript("Second", 1, {{"Ascii", "PING", 1, 1000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    m_runner->RunScript(first);
    EXPECT_EQ(m_timingWindow.windowTitle(), "First running on [COM9]");
    ASSERT_TRUE(WaitForEnd());
    m_runner->RunScript(second);
    EXPECT_EQ(m_timingWindow.windowTitle(), "Second running on [COM9]");
    ASSERT_TRUE(WaitForEnd());
}

// A script log folder that cannot be made is said once (one message box however many runs), and
// the script still runs.
TEST_F(ScriptRunner, LogFolderThatCannotBeMadeIsSaidOnce)
{
    const std::string blocker = m_dir.filePath("a-file").toStdString();
    std::ofstream(blocker) << "x";
    CScriptRunner::SetLogFolderSource([blocker] { return blocker + "/logs"; });
    CMessageRecorder messages;
    AnswerWith("PONG");
    const long uid = AddScript("Ping", 1, {{"Ascii", "PING", 1, 1000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    for (int run = 0; run < 2; ++run)
    {
        m_runner->RunScript(uid);
        ASSERT_TRUE(WaitForEnd());
    }
    ASSERT_TRUE(PumpUntil([this] { return m_records.size() == 2; }));
    EXPECT_EQ(messages.Messages(),
              std::vector<std::string>{"Script logs cannot be written in " + blocker + "/logs"});
}

TEST_F(ScriptRunner, WithoutTimingWindowNoReplyLineRecordOrLogLine)
{
    AnswerWith("PONG");
    const long uid = AddScript("Quiet", 1, {{"Ascii", "PING", 1, 1000}});
    m_runner->RunScript(uid);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<std::string> lines = m_document.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Sending -> PING\r\n");
    QApplication::processEvents();
    EXPECT_TRUE(m_records.empty());
    EXPECT_TRUE(ScriptLogLines().empty());
}

TEST_F(ScriptRunner, StopWaitsOutTheIntervalOfTheRepetitionUnderWay)
{
    m_broker.SetOnTransmit(
        [this](TestSupport::CFakeBroker& broker, const CTelegram&)
        {
            CTelegram reply(eAscii, "OK");
            broker.TelegramReceived(reply);
            m_runner->StopScript();
        });
    // An interval far beyond the bounded waits below.
    const long uid = AddScript("Interval", 2, {{"Ascii", "A", 2, 1000, 60000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    m_runner->RunScript(uid);
    ASSERT_TRUE(m_broker.WaitForTransmits(1));
    // The stopped repetition keeps its interval: the run is still on.
    EXPECT_FALSE(WaitForEnd(300));
    EXPECT_TRUE(PumpUntil([this] { return m_records.size() == 1; }));
    // Closing the document does not wait it out.
    auto closing = std::async(std::launch::async, [this] { m_runner->Shutdown(); });
    ASSERT_EQ(closing.wait_for(std::chrono::milliseconds(5000)), std::future_status::ready);
    EXPECT_EQ(m_broker.TransmitCount(), 1u);
    EXPECT_TRUE(m_broker.UnsolicitedEnabled());
}

TEST_F(ScriptRunner, PortCommandsSendNothing)
{
    const long uid =
        AddScript("Port", 1, {{"Port", "BREAK", 1, 0}, {"Port", "break", 1, 0}, {"Port", "CTS", 1, 5000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    m_runner->RunScript(uid);
    ASSERT_TRUE(WaitForEnd());
    const std::vector<std::string> journal = m_broker.Journal();
    // Case counts; CTS on a port that is not a serial port does nothing and does not hold.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "break"), 1);
    EXPECT_EQ(m_broker.TransmitCount(), 0u);
    ASSERT_TRUE(PumpUntil([this] { return m_records.size() == 3; }));
    EXPECT_EQ(m_records[0].m_dReceived - m_records[0].m_dSent, 0.0);
}

// On a port with a line, "CTS" raises it for the item's time-out, which only closing cuts short.
TEST_F(ScriptRunner, CtsHoldsTheLineOfAPortThatHasOne)
{
    m_broker.m_bHasLine = true;
    const long shortHold = AddScript("Short", 1, {{"Port", "CTS", 1, 1}});
    m_runner->RunScript(shortHold);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_broker.Journal(),
              (std::vector<std::string>{"data:Transmit(Port),Receive(Port)", "rts on", "rts off",
                                        "data:Transmit(Ascii),Receive(Nmea(Frequency(100)))", "enable"}));

    const long longHold = AddScript("Long", 1, {{"Port", "CTS", 1, 60000}});
    m_runner->RunScript(longHold);
    const auto lineRaised = [this]
    {
        const auto journal = m_broker.Journal();
        return std::count(journal.begin(), journal.end(), "rts on") == 2;
    };
    ASSERT_TRUE(PumpUntil(lineRaised));
    EXPECT_TRUE(m_runner->IsRunning()) << "the line is held";
    auto closing = std::async(std::launch::async, [this] { m_runner->Shutdown(); });
    ASSERT_EQ(closing.wait_for(std::chrono::milliseconds(5000)), std::future_status::ready);
    const auto journal = m_broker.Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "rts off"), 2) << "closing drops the line";
    EXPECT_EQ(m_broker.TransmitCount(), 0u);
}

TEST_F(ScriptRunner, RefusalsAndShutdownDuringAWait)
{
    CMessageRecorder messages;
    const long uid = AddScript("Long", 1, {{"Ascii", "WAIT", 1, 300, 60000}});
    m_document.m_sPort.clear();
    m_runner->RunScript(uid);
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{kNoPortMessage});
    EXPECT_FALSE(m_runner->IsRunning());

    m_document.m_sPort = "COM9";
    m_runner->RunScript(uid + 1000); // unknown script
    EXPECT_FALSE(m_runner->IsRunning());
    EXPECT_TRUE(m_document.Lines().empty());

    // Closing during a run whose interval is a minute: the interval ends at once and the thread is joined.
    m_runner->RunScript(uid);
    ASSERT_TRUE(m_broker.WaitForTransmits(1));
    m_runner->Shutdown();
    EXPECT_FALSE(m_runner->IsRunning());
    EXPECT_TRUE(m_broker.UnsolicitedEnabled());
}

TEST_F(ScriptRunner, ShutdownCutsALongReplyWaitShort)
{
    // A silent port and a reply time-out far beyond the bounded waits below.
    const long uid = AddScript("Long", 2, {{"Ascii", "WAIT", 1, 60000}, {"Ascii", "NEXT", 1, 60000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    for (size_t run = 1; run <= 2; ++run) // the second run waits again: no stop is left over
    {
        m_runner->RunScript(uid);
        ASSERT_TRUE(m_broker.WaitForTransmits(run));
        EXPECT_TRUE(m_runner->IsRunning());
        auto closing = std::async(std::launch::async, [this] { m_runner->Shutdown(); });
        ASSERT_EQ(closing.wait_for(std::chrono::milliseconds(5000)), std::future_status::ready);
        EXPECT_FALSE(m_runner->IsRunning());
        // The cut exchange measured nothing, nothing after it was sent, and the port is given back.
        EXPECT_EQ(m_broker.TransmitCount(), run);
        EXPECT_TRUE(m_broker.UnsolicitedEnabled());
    }
    ASSERT_TRUE(
        PumpUntil([this] { return m_document.Lines().size() == 6; })); // executing, sending, completed
    EXPECT_THAT(m_document.Lines().back(), StartsWith("Completed Long Script"));
    QApplication::processEvents();
    EXPECT_TRUE(m_records.empty());
}

// An instrument on a pseudo-terminal streams while a script exchanges PING and PONG with it: every
// streamed line that is not taken as a reply still reaches the view and the terminal log, in
// order, and every PING is answered.
TEST(ScriptEndToEnd, StreamedLinesAreNotLostWhileAScriptRuns)
{
    const TestSupport::CScopedTerminalSettings settings;
    ASSERT_TRUE(settings.IsValid());
    const std::string& logs = settings.Logs();
    CScriptRunner::SetLogFolderSource([logs] { return logs; });

    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TestSupport::CScopedComPorts com("COM7=" + pty.SlavePath());
    TestSupport::CFakeTerminalHost host(new CCommsManager);
    TestSupport::CMessageRecorder messages;
    auto doc = std::make_unique<CBrevantoDoc>(&host);
    auto view = std::make_unique<CBrevantoView>(doc.get());
    view->resize(400, 300);
    view->show();
    CPortSettings port;
    port.m_sName = "COM7";
    port.m_sDataType = "Ascii";
    ASSERT_TRUE(doc->ApplyPortSettings(port));
    ASSERT_TRUE(doc->GetPortError().empty()) << doc->GetPortError();

    QTemporaryDir scripts;
    CPallith store(scripts.filePath("s").toStdString().c_str());
    long uid = 0;
    CScript* script = store.AddScript(uid);
    script->SetScriptName("Ping");
    script->SetRepeatCount(1);
    constexpr int kPings = 10;
    script->AddItem("Ascii", "PING", kPings, 2000, 20, 0, "", false);
    ASSERT_EQ(store.AddScript(uid, script), 0);
    CDocumentScripts adapter(*doc);
    CScriptRunner runner(adapter, &store);
    QWidget timing;
    runner.SetTimingWindow(&timing);
    std::vector<CTimingRecord> records;
    QObject context;
    QObject::connect(&runner, &CScriptRunner::timingRecord, &context,
                     [&](const CTimingRecord& record) { records.push_back(record); });

    // The instrument: streams its lines and answers each PING with PONG as soon as it sees it.
    constexpr int kLines = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread instrument(
        [&]
        {
            std::string heard;
            int next = 0;
            while (!stop.load())
            {
                if (next < kLines)
                    pty.Write(Platform::StrFormat("L%04d\r\n", next++));
                heard += pty.Read(64, next < kLines ? 1 : 20);
                for (size_t at; (at = heard.find("PING")) != std::string::npos;)
                {
                    heard.erase(0, at + 4);
                    pty.Write("PONG\r\n");
                    ++answered;
                }
            }
        });
    runner.RunScript(uid);
    const bool ended = TestSupport::PumpUntil([&] { return !runner.IsRunning(); }, 30000);
    const bool streamed = TestSupport::PumpUntil(
        [&]
        {
            return TestSupport::QuickViewText(view->GetLineView())
                .contains(QStringLiteral("L%1").arg(kLines - 1, 4, 10, QLatin1Char('0')));
        },
        30000);
    stop = true;
    instrument.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return records.size() == size_t(kPings); }));
    EXPECT_EQ(answered.load(), kPings);

    // A reply is the first telegram that arrives while the script waits: a PONG, or a streamed line.
    std::map<std::string, int> replies;
    for (const CTimingRecord& record : records)
    {
        EXPECT_EQ(record.m_nError, 0u);
        const std::string reply = ScriptText::StripCrLf(record.m_sReceived);
        EXPECT_TRUE(reply == "PONG" || reply.starts_with("L")) << reply;
        ++replies[reply];
    }
    ASSERT_TRUE(streamed) << "the last streamed line never reached the view";
    EXPECT_TRUE(TestSupport::PumpUntil(
        [&]
        {
            return TestSupport::QuickViewText(view->GetLineView())
                .contains(QStringLiteral("Completed Ping Script"));
        }))
        << "the run's end never reached the view";

    // Every line not taken as a reply is in the view and the terminal log once, in order.
    const std::string shown = TestSupport::QuickViewText(view->GetLineView()).toStdString();
    view.reset(); // closes the terminal log
    std::string logText;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
        if (entry.path().filename().string().starts_with("Terminal output on COM7 "))
            logText += TestSupport::ReadFile(entry.path().string());
    size_t shownAt = 0;
    size_t loggedAt = 0;
    int pongs = replies["PONG"];
    for (int i = 0; i < kLines; ++i)
    {
        const std::string line = Platform::StrFormat("L%04d", i);
        if (replies.count(line))
            continue;
        const size_t inView = shown.find(line, shownAt);
        const size_t inLog = logText.find(", " + line + "\n", loggedAt);
        ASSERT_NE(inView, std::string::npos) << line << " is missing from the view (or out of order)";
        ASSERT_NE(inLog, std::string::npos) << line << " is missing from the terminal log (or out of order)";
        shownAt = inView;
        loggedAt = inLog;
    }
    // The frame's adapter hands the runner's own lines to the document's terminal.
    int sending = 0;
    for (size_t at = 0; (at = shown.find("Sending -> PING", at)) != std::string::npos; ++at)
        ++sending;
    EXPECT_EQ(sending, kPings);
    EXPECT_NE(shown.find("Executing Ping Script"), std::string::npos);
    size_t logged = 0;
    for (size_t at = 0; (at = logText.find(", PONG\n", at)) != std::string::npos; ++at)
        ++logged;
    EXPECT_EQ(pongs + static_cast<int>(logged), kPings) << "every PONG is a reply or a received line";
    EXPECT_TRUE(messages.Messages().empty());
    CScriptRunner::SetLogFolderSource({});
}

// Stop ends a reply wait at once, even one of the longest time-out a script may hold; the cut
// exchange measured nothing, and a new run waits again.
TEST_F(ScriptRunner, StopCutsAReplyWaitAtOnce)
{
    const long uid = AddScript("Silent", 2, {{"Ascii", "WAIT", 2, 2147483647.0, 60000}});
    m_runner->SetTimingWindow(&m_timingWindow);
    for (size_t run = 1; run <= 2; ++run)
    {
        m_runner->RunScript(uid);
        ASSERT_TRUE(m_broker.WaitForTransmits(run));
        m_runner->StopScript();
        ASSERT_TRUE(WaitForEnd(5000)) << "Stop did not end the reply wait";
        EXPECT_EQ(m_broker.TransmitCount(), run);
        EXPECT_TRUE(m_broker.UnsolicitedEnabled());
    }
    QApplication::processEvents();
    EXPECT_TRUE(m_records.empty());
    EXPECT_THAT(m_document.Lines().back(), StartsWith("Completed Silent Script"));
}

#include "CScriptRunner.h"

#include <Logger/CLogger.h>
#include <Pallith/CPallith.h>
#include <Sorbane/CSorbane.h>
#include <TestSupport/FakeBroker.h>
#include <TestSupport/FakeTerminalHost.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <sstream>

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
};

class CFakeDocument final : public IScriptDocument
{
public:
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
    CLogger& GetScriptLog() override { return m_log; }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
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

    std::vector<std::string> expected = {"disable"};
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
                           "disable", "data:Transmit(Ascii),Receive(Ascii)", "send:A\r\n", "send:A\r\n",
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

TEST_F(ScriptRunner, TimeOutGivesNoReplyLineButARecordAndALogLine)
{
    const long uid = AddScript("Silent", 1, {{"Ascii", "HELLO", 1, 200}});
    m_runner->SetTimingWindow(&m_timingWindow);
    m_runner->RunScript(uid);
    ASSERT_TRUE(PumpUntil([this] { return !m_document.GetScriptLog().GetFilePath().empty(); }));
    m_lastLogPath = m_document.GetScriptLog().GetFilePath();
    ASSERT_TRUE(WaitForEnd());
    for (const std::string& line : m_document.Lines())
        EXPECT_THAT(line, ::testing::Not(StartsWith("Recieved")));
    ASSERT_TRUE(PumpUntil([this] { return m_records.size() == 1; }));
    EXPECT_EQ(m_records[0].m_sReceived, "");
    EXPECT_GE(m_records[0].m_dReceived - m_records[0].m_dSent, 150.0);
    const std::string log = LogText();
    EXPECT_THAT(log, StartsWith("\tHELLO\t\""));
    EXPECT_THAT(log, HasSubstr("\"\t\t\""));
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
              (std::vector<std::string>{"disable", "data:Transmit(Port),Receive(Port)", "rts on", "rts off",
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

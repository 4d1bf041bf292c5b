// Document and view over a pseudo-terminal pair that the COM map offers as COM7, with the real
// serial agent.
#include "CBrevantoView.h"
#include "CPortSettingsDlg.h"
#include "Registry.h"

#include <Comms/ByteStuffing.h>
#include <Comms/CCommsManager.h>
#include <Mendrel/CQuickView.h>
#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/PtyPair.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <TestSupport/Files.h>
#include <TestSupport/QuickViewText.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace
{

// The operator's Communication command with the named port chosen in the dialog; false when the
// dialog did not offer it.
bool ChoosePort(CBrevantoView& view, const QString& name)
{
    bool offered = false;
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            auto& dlg = static_cast<CPortSettingsDlg&>(dialog);
            const int index = dlg.NameCombo()->findText(name);
            if (index < 0)
                return int(QDialog::Rejected);
            offered = true;
            dlg.NameCombo()->setCurrentIndex(index);
            dlg.accept();
            return dlg.result();
        });
    view.OnPortSettings();
    SetDialogRunner(nullptr);
    return offered;
}

void ChooseCom7(CBrevantoView& view)
{
    ChoosePort(view, QStringLiteral("COM7"));
}

bool Contains(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != t.npos; });
}

// A port whose device is missing: the operator is told, with the system's reason in the message
// box and in the status bar, and a key typed into it does not vanish without a sign.
TEST(EndToEnd, PortThatCannotBeOpenedIsShown)
{
    TestSupport::CScopedComPorts com("COM7=/dev/brevanto-no-such-device");
    auto* serial = new CCommsManager(OpenComLine, [] { return std::vector<int>{7}; });
    TestSupport::CFakeTerminalHost host(serial);
    TestSupport::CMessageRecorder messages;
    CBrevantoDoc doc(&host);
    CBrevantoView view(&doc);
    view.show();

    ChooseCom7(view);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_TRUE(messages.Messages()[0].starts_with("Could not initialise port COM7: "))
        << messages.Messages()[0];
    EXPECT_TRUE(Contains(messages.Messages(), "brevanto-no-such-device")) << messages.Messages()[0];
    ASSERT_EQ(host.m_lstStatus.size(), 1u);
    EXPECT_TRUE(host.m_lstStatus[0].starts_with("Port COM7: ")) << host.m_lstStatus[0];
    EXPECT_TRUE(Contains(host.m_lstStatus, "brevanto-no-such-device")) << host.m_lstStatus[0];
    EXPECT_FALSE(doc.GetPortError().empty());

    QTest::keyClick(&view, Qt::Key_A);
    EXPECT_TRUE(TestSupport::PumpUntil([&] { return Contains(host.m_lstStatus, "Key not sent"); }));
}

// One failure, one message with its own reason: a terminal chooses a port that is not a serial
// line, then the port another terminal holds. The refusal is said alone; the first port's reason
// is not said again as the second one's, neither in a message box nor in the status bar.
TEST(EndToEnd, EachPortFailureIsToldOnceWithItsOwnReason)
{
    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string notALine = dir.filePath(QStringLiteral("notatty")).toStdString();
    std::ofstream(notALine) << "x";
    TestSupport::CScopedComPorts com("COM3=" + pty.SlavePath() + ";COM6=" + notALine);
    TestSupport::CFakeTerminalHost host(new CCommsManager);
    TestSupport::CMessageRecorder messages;
    CBrevantoDoc holder(&host);
    CPortSettings port;
    port.m_sName = "COM3";
    ASSERT_TRUE(holder.ApplyPortSettings(port));
    ASSERT_TRUE(holder.GetPortError().empty()) << holder.GetPortError();

    CBrevantoDoc doc(&host);
    CBrevantoView view(&doc);
    view.show();
    ASSERT_TRUE(ChoosePort(view, QStringLiteral("COM6")));
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0],
              "Could not initialise port COM6: " + notALine + " is not a serial line");
    EXPECT_EQ(host.m_lstStatus, std::vector<std::string>{"Port COM6: " + notALine + " is not a serial line"});

    messages.Clear();
    host.m_lstStatus.clear();
    ASSERT_TRUE(ChoosePort(view, QStringLiteral("COM3")));
    EXPECT_EQ(messages.Messages(),
              std::vector<std::string>{"Port COM3 is already in use by another terminal"});
    EXPECT_TRUE(host.m_lstStatus.empty()) << host.m_lstStatus[0];
    EXPECT_EQ(holder.GetBoundPortName(), "COM3");
}

// A shown terminal over the real serial agent whose COM7 is a pseudo-terminal, its messages and
// status lines recorded; no port bound yet.
namespace
{
struct CCom7Terminal
{
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts com{"COM7=" + pty.SlavePath()};
    TestSupport::CFakeTerminalHost host{new CCommsManager};
    TestSupport::CMessageRecorder messages;
    CBrevantoDoc doc{&host};
    CBrevantoView view{&doc};

    CCom7Terminal()
    {
        view.resize(400, 300);
        view.show();
    }
};
} // namespace

// A line lost while bound (the far end goes away mid-stream): one line in the error colour in the
// view and the reason in the status bar, once.
TEST(EndToEnd, LineLostWhileBoundIsShown)
{
    CCom7Terminal t;
    ASSERT_TRUE(t.pty.IsOpen());
    auto& [pty, com, host, messages, doc, view] = t;
    ChooseCom7(view);
    ASSERT_TRUE(doc.HasPort());
    ASSERT_TRUE(doc.GetPortError().empty()) << doc.GetPortError();
    EXPECT_TRUE(messages.Messages().empty());

    ASSERT_TRUE(pty.Write("BEFORE\r\n"));
    ASSERT_TRUE(TestSupport::PumpUntil(
        [&] { return TestSupport::QuickViewText(view.GetLineView()).contains("BEFORE"); }, 10000));
    pty.CloseMaster();
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return !host.m_lstStatus.empty(); }, 10000));
    EXPECT_TRUE(host.m_lstStatus[0].starts_with("Port COM7: the line was lost")) << host.m_lstStatus[0];
    const QString shown = TestSupport::QuickViewText(view.GetLineView());
    EXPECT_EQ(shown.count("the line was lost"), 1) << shown.toStdString();
    EXPECT_EQ(doc.GetPortError().rfind("the line was lost", 0), 0u) << doc.GetPortError();
}

// A byte-stuffed frame longer than a port keeps: its first part arrives cut, and the status bar and
// the view say what was cut, as they say a lost line; the next frame comes whole.
TEST(EndToEnd, AFrameCutAtTheCapIsShown)
{
    CCom7Terminal t;
    ASSERT_TRUE(t.pty.IsOpen());
    auto& [pty, com, host, messages, doc, view] = t;
    CPortSettings settings = doc.GetPortSettings();
    settings.m_sName = "COM7";
    settings.m_sDataType = "ByteStuffed";
    ASSERT_TRUE(doc.BindPort(settings));
    ASSERT_TRUE(doc.GetPortError().empty()) << doc.GetPortError();

    const size_t over = 4464;
    ASSERT_TRUE(pty.Write(ByteStuffFrame(2, std::string(CByteStuffParser::kMaxFrameBytes + over, 'a')) +
                          ByteStuffFrame(2, "NEXT")));
    const std::string dropped =
        "Port COM7: 4464 bytes of a cut frame dropped (1 frames cut, 4464 bytes dropped in all)";
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return Contains(host.m_lstStatus, dropped); }, 10000))
        << (host.m_lstStatus.empty() ? std::string() : host.m_lstStatus.back());
    ASSERT_TRUE(TestSupport::PumpUntil(
        [&] { return TestSupport::QuickViewText(view.GetLineView()).contains("NEXT"); }, 10000));
    const QString shown = TestSupport::QuickViewText(view.GetLineView());
    EXPECT_TRUE(shown.contains(QString::fromStdString(dropped))) << shown.right(300).toStdString();
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_TRUE(doc.GetPortError().empty()) << doc.GetPortError();
}

// A burst from the far end as fast as the line takes it: every line is shown and logged, in
// order, and nothing waits for more data to come after it.
TEST(EndToEnd, ABurstIsShownAndLoggedWhole)
{
    const TestSupport::CScopedTerminalSettings settings;
    ASSERT_TRUE(settings.IsValid());
    const std::string& logs = settings.Logs();
    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TestSupport::CScopedComPorts com("COM7=" + pty.SlavePath());
    TestSupport::CFakeTerminalHost host(new CCommsManager);
    CBrevantoDoc doc(&host);
    CBrevantoView view(&doc);
    view.resize(400, 300);
    view.show();
    ChooseCom7(view);
    ASSERT_TRUE(doc.HasPort());

    constexpr int kLines = 2000;
    std::string burst;
    for (int i = 0; i < kLines; ++i)
        burst += "$BURST," + std::to_string(i) + ",0123456789,ABCDEFGHIJ\r\n";
    ASSERT_TRUE(pty.Write(burst));
    std::string log;
    const auto logged = [&]
    {
        for (const auto& entry : fs::directory_iterator(logs))
            log = TestSupport::ReadFile(entry.path().string());
        return std::count(log.begin(), log.end(), '\n') >= kLines;
    };
    ASSERT_TRUE(TestSupport::PumpUntil(logged, 30000)) << std::count(log.begin(), log.end(), '\n');
    std::istringstream lines(log);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i)
        ASSERT_NE(line.find(", $BURST," + std::to_string(i) + ",0123456789,ABCDEFGHIJ"), line.npos) << line;
    ASSERT_TRUE(TestSupport::PumpUntil(
        [&] { return TestSupport::QuickViewText(view.GetLineView()).count("$BURST,") == kLines; }, 10000));
    EXPECT_TRUE(
        TestSupport::QuickViewText(view.GetLineView()).endsWith("$BURST,1999,0123456789,ABCDEFGHIJ\n"));
}

TEST(EndToEnd, TerminalOverPseudoTerminal)
{
    const TestSupport::CScopedTerminalSettings settings;
    ASSERT_TRUE(settings.IsValid());
    const std::string& logs = settings.Logs();

    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TestSupport::CScopedComPorts com("COM7=" + pty.SlavePath());
    auto* serial = new CCommsManager; // the real serial agent, owned by the host's manager
    TestSupport::CFakeTerminalHost host(serial);
    TestSupport::CMessageRecorder messages;

    auto doc = std::make_unique<CBrevantoDoc>(&host);
    auto view = std::make_unique<CBrevantoView>(doc.get());
    view->resize(400, 300);
    view->show();

    // The operator picks COM7 in the port dialog and presses OK.
    SetDialogRunner(
        [](QDialog& dialog)
        {
            auto& dlg = static_cast<CPortSettingsDlg&>(dialog);
            const int index = dlg.NameCombo()->findText("COM7");
            if (index < 0)
                return int(QDialog::Rejected);
            dlg.NameCombo()->setCurrentIndex(index);
            dlg.accept();
            return dlg.result();
        });
    view->OnPortSettings();
    SetDialogRunner(nullptr);
    ASSERT_TRUE(doc->HasPort()) << "COM7 was not offered or not opened";
    EXPECT_EQ(doc->GetTitle(), "Port_COM7");
    const auto termios = pty.SlaveSettings();
    ASSERT_TRUE(termios.has_value());
    EXPECT_EQ(cfgetospeed(&*termios), B9600);
    EXPECT_EQ(termios->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(termios->c_cflag & (PARENB | CSTOPB), 0u);

    // Typed keys reach the far end.
    QTest::keyClicks(view->GetLineView(), "ab");
    QTest::keyClick(view->GetLineView(), Qt::Key_Return);
    // The line view hands keys up through the event queue, so events are handled while waiting.
    std::string far;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            far += pty.Read(3 - far.size(), 10);
            return far.size() >= 3;
        },
        5000));
    EXPECT_EQ(far, "ab\r");

    // Data from the far end is shown and logged.
    ASSERT_TRUE(pty.Write("HELLO\r\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TestSupport::QuickViewText(view->GetLineView()).contains("HELLO"); }, 10000));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(logs))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("Terminal output on COM7 "));
    const std::string log = TestSupport::ReadFile(files[0].string());
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(, \d\d:\d\d:\d\d\.\d{3}, HELLO\n)"))) << log;

    // Closing gives the port back: another terminal can take it.
    view.reset();
    doc.reset();
    EXPECT_EQ(serial->GetActualBroker("COM7"), nullptr);
    CBrevantoDoc again(&host);
    CPortSettings port;
    port.m_sName = "COM7";
    EXPECT_TRUE(again.ApplyPortSettings(port));
    EXPECT_TRUE(messages.Messages().empty());
}

} // namespace

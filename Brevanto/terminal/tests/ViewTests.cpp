#include "CBrevantoView.h"
#include "CPortSettingsDlg.h"
#include "CTerminalSettingsDlg.h"
#include "KeyInput.h"
#include "Registry.h"

#include <Mendrel/CQuickView.h>
#include <Sorbane/CSorbane.h>
#include <atomic>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/Files.h>
#include <TestSupport/QuickViewText.h>
#include <TestSupport/Wait.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace
{

class ViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        SetRegistryBackend(nullptr);
        m_logs = m_config.path().toStdString() + "/logs";
        CRegistryString(REGISTRY_LOG_FILE_PATH, "").Set(m_logs);
        m_pBroker = m_host.AddPort("COM7");
        m_host.AddPort("COM8");
        m_doc = std::make_unique<CBrevantoDoc>(&m_host);
        m_view = std::make_unique<CBrevantoView>(m_doc.get());
        m_view->resize(400, 300);
    }
    void TearDown() override
    {
        SetDialogRunner(nullptr);
        m_view.reset();
        m_doc.reset();
    }
    bool Bind(const std::string& name)
    {
        CPortSettings port = m_doc->GetPortSettings();
        port.m_sName = name;
        return m_doc->ApplyPortSettings(port);
    }
    // Binds COM7 and gives the shown terminal the keyboard, as the operator's click does.
    ::testing::AssertionResult BindAndFocus()
    {
        if (!Bind("COM7"))
            return ::testing::AssertionFailure() << "COM7 was not bound";
        m_view->show();
        m_view->activateWindow();
        if (!QTest::qWaitForWindowActive(m_view.get()))
            return ::testing::AssertionFailure() << "the terminal's window never became active";
        m_view->setFocus();
        return ::testing::AssertionSuccess();
    }
    QString Shown() const { return TestSupport::QuickViewText(m_view->GetLineView()); }
    std::vector<fs::path> LogFiles() const
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_logs, ec))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string Sent() const
    {
        std::string bytes;
        for (const CTelegram& t : m_pBroker->Transmitted())
        {
            EXPECT_EQ(t.m_eType, eAscii);
            EXPECT_EQ(t.m_sData.size(), 1u);
            bytes += t.m_sData;
        }
        return bytes;
    }

    QTemporaryDir m_config;
    std::string m_logs;
    TestSupport::CFakeTerminalHost m_host;
    TestSupport::CMessageRecorder m_messages;
    TestSupport::CFakeBroker* m_pBroker = nullptr;
    std::unique_ptr<CBrevantoDoc> m_doc;
    std::unique_ptr<CBrevantoView> m_view;
};

TEST(KeyInput, OneByteOrNothingPerKey)
{
    struct Row
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        int byte;
    };
    const Row table[] = {
        {Qt::Key_A, Qt::NoModifier, "a", 'a'},
        {Qt::Key_A, Qt::ShiftModifier, "A", 'A'},
        {Qt::Key_Z, Qt::NoModifier, "z", 'z'},
        {Qt::Key_1, Qt::NoModifier, "1", '1'},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", '!'},
        {Qt::Key_Semicolon, Qt::NoModifier, ";", ';'},
        {Qt::Key_Colon, Qt::ShiftModifier, ":", ':'},
        {Qt::Key_1, Qt::KeypadModifier, "1", '1'},
        {Qt::Key_0, Qt::KeypadModifier, "0", '0'},
        {Qt::Key_Return, Qt::NoModifier, "\r", 13},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", 13},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", 8},
        {Qt::Key_Tab, Qt::NoModifier, "\t", 9},
        {Qt::Key_Escape, Qt::NoModifier, "\x1b", 27},
        {Qt::Key_C, Qt::ControlModifier, "c", 3},
        {Qt::Key_C, Qt::ControlModifier, "\x03", 3},
        {Qt::Key_1, Qt::ControlModifier, "1", -1},
        {Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("é"), 0xE9},
        {Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("€"), -1},
        {Qt::Key_Shift, Qt::ShiftModifier, "", -1},
        {Qt::Key_Control, Qt::ControlModifier, "", -1},
        {Qt::Key_F1, Qt::NoModifier, "", -1},
        {Qt::Key_F3, Qt::ShiftModifier, "", -1},
        {Qt::Key_Left, Qt::NoModifier, "", -1},
        {Qt::Key_Home, Qt::NoModifier, "", -1},
    };
    for (const Row& row : table)
    {
        const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers, row.text);
        EXPECT_EQ(KeyEventToByte(event), row.byte) << row.key << " " << row.text.toStdString();
    }
}

TEST_F(ViewTest, TypedKeysGoToThePortOnceEach)
{
    m_view->show();
    // No port yet: dropped silently.
    QTest::keyClick(m_view.get(), Qt::Key_X);
    ASSERT_TRUE(Bind("COM7"));
    EXPECT_EQ(m_pBroker->TransmitCount(), 0u);

    // Straight to the view, and through the line view (which hands the key up).
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Colon, Qt::ShiftModifier, ":");
    QApplication::sendEvent(m_view.get(), &shifted);
    QKeyEvent throughLineView(QEvent::KeyPress, Qt::Key_Colon, Qt::ShiftModifier, ":");
    QApplication::sendEvent(m_view->GetLineView(), &throughLineView);
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, "");
    QApplication::sendEvent(m_view->GetLineView(), &shift);
    QTest::keyClicks(m_view->GetLineView(), "ab");
    QTest::keyClick(m_view->GetLineView(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= 5; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Sent(), "::ab\r");
}

// Typed keys go on the port's sending thread: the GUI returns while the port still holds the
// first key (its pause before each telegram), and the keys go out one at a time, in order.
TEST_F(ViewTest, TypedKeysNeverWaitForThePort)
{
    m_view->show();
    ASSERT_TRUE(Bind("COM7"));
    const Platform::HEvent release = Platform::CreateEvent(true, false);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    m_pBroker->SetOnTransmit(
        [&](TestSupport::CFakeBroker&, const CTelegram&)
        {
            if (++inside > 1)
                overlapped = true;
            Platform::WaitForSingleObject(release, 5000);
            --inside;
        });
    for (const char* key : {"a", "b", "c"})
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (key[0] - 'a'), Qt::NoModifier, key);
        QApplication::sendEvent(m_view.get(), &press);
    }
    ASSERT_TRUE(m_pBroker->WaitForTransmits(1));
    EXPECT_EQ(m_pBroker->TransmitCount(), 1u); // the others wait their turn
    release->Set();
    ASSERT_TRUE(m_pBroker->WaitForTransmits(3));
    EXPECT_EQ(Sent(), "abc");
    EXPECT_FALSE(overlapped.load());
}

TEST_F(ViewTest, ReceivedTelegramsAreShownAndLogged)
{
    ASSERT_TRUE(Bind("COM7"));
    m_view->show(); // a port bound before the view was shown is logged too
    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("Terminal output on COM7 ")) << files[0];

    CTelegram a(eAscii, "A\r\n");
    a.m_oTimeTag.SetTimeStamp(eApplicationFrame, "Brevanto", 12 * 3600000.0 + 50.9, 10.0); // 12:00:00.050 cut
    CTelegram zero(eAscii, std::string("N\0L\r\n", 5));
    zero.m_oTimeTag.SetTimeStamp(eApplicationFrame, "Brevanto", 0.0, 10.0);
    m_pBroker->Inject(a);
    m_pBroker->Inject(zero);
    ASSERT_TRUE(QTest::qWaitFor([&] { return TestSupport::ReadFile(files[0].string()).size() >= 36; }, 5000));
    EXPECT_EQ(TestSupport::ReadFile(files[0].string()),
              std::string(", 12:00:00.050, A\n, 00:00:00.000, N\0L\n", 38));
    // The line view takes new lines into its history on its own next turn.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TestSupport::QuickViewText(m_view->GetLineView()).contains("L"); }, 5000));
    EXPECT_EQ(TestSupport::QuickViewText(m_view->GetLineView()).left(1), "A");

    // Appending CR/LF adds one more line end per telegram.
    CTerminalSettings settings = m_doc->GetTerminalSettings();
    settings.m_bAppendCRLF = 1;
    m_doc->SetTerminalSettings(settings);
    m_view->GetLineView()->Clear();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return TestSupport::QuickViewText(m_view->GetLineView()).isEmpty(); }, 5000));
    m_pBroker->Inject(CTelegram(eAscii, "B\r\n"));
    m_pBroker->Inject(CTelegram(eAscii, "C\r\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TestSupport::QuickViewText(m_view->GetLineView()).contains("C"); }, 5000));
    const QStringList lines =
        TestSupport::QuickViewText(m_view->GetLineView()).split(QRegularExpression("\r?\n"));
    ASSERT_GE(lines.size(), 4) << TestSupport::QuickViewText(m_view->GetLineView()).toStdString();
    EXPECT_EQ(lines[0], "B");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "C");
}

// A log folder that cannot be made (a file stands in its way) is said once in the status bar; the
// terminal goes on showing what it receives.
TEST_F(ViewTest, LogFolderThatCannotBeMadeIsSaid)
{
    const std::string blocker = m_config.path().toStdString() + "/a-file";
    std::ofstream(blocker) << "x";
    CRegistryString(REGISTRY_LOG_FILE_PATH, "").Set(blocker + "/logs");
    m_view->show();
    ASSERT_TRUE(Bind("COM7"));
    ASSERT_EQ(m_host.m_lstStatus.size(), 1u);
    EXPECT_EQ(m_host.m_lstStatus[0], "The terminal log of COM7 cannot be written in " + blocker + "/logs");
    m_pBroker->Inject(CTelegram(eAscii, "STILL HERE"));
    EXPECT_TRUE(TestSupport::PumpUntil(
        [&] { return TestSupport::QuickViewText(m_view->GetLineView()).contains("STILL HERE"); }));
    EXPECT_EQ(m_host.m_lstStatus.size(), 1u);
    EXPECT_TRUE(m_messages.Messages().empty());
}

// Capitals with accents keep their accents at the default font size: "\xDC" carries ink in a row
// above the top of "U", with the font the program resolves by default and the other faces the
// set-up installs (whose accents reach above their ascent).
TEST_F(ViewTest, AccentedCapitalsAreNotClipped)
{
    ASSERT_EQ(m_doc->GetTerminalSettings().m_nFontSize, 12);
    for (const std::string& face : {m_doc->GetTerminalSettings().m_sFontName, std::string("Liberation Sans"),
                                    std::string("Liberation Mono"), std::string("DejaVu Sans Mono")})
    {
        CTerminalSettings settings = m_doc->GetTerminalSettings();
        settings.m_sFontName = face;
        m_doc->SetTerminalSettings(settings);
        // The view's image with one line of the text (none for ""); ink is what differs from the
        // empty view.
        const auto render = [&](const std::string& text)
        {
            CBrevantoView view(m_doc.get());
            view.resize(200, 100);
            view.show();
            if (!text.empty())
                view.AddTerminalLine(text, 0xFFFFFF, settings.m_crBackground);
            QApplication::processEvents();
            return view.GetLineView()->grab().toImage();
        };
        const QImage empty = render("");
        const auto inkRows = [&](const std::string& text)
        {
            const QImage image = render(text);
            std::vector<int> rows;
            for (int y = 0; y < image.height() && y < empty.height(); ++y)
                for (int x = 0; x < 60 && x < image.width(); ++x)
                    if (image.pixel(x, y) != empty.pixel(x, y))
                    {
                        rows.push_back(y);
                        break;
                    }
            const QString shots = qEnvironmentVariable("BREVANTO_SHOTS");
            if (!shots.isEmpty())
                image.scaled(image.size() * 3)
                    .save(shots + "/accent-" + QString::fromStdString(face).replace(' ', '-') +
                          (text == "U" ? "-U.png" : "-U-umlaut.png"));
            return rows;
        };
        const std::vector<int> plain = inkRows("U");
        const std::vector<int> accented = inkRows("\xDC");
        ASSERT_FALSE(plain.empty()) << face;
        ASSERT_FALSE(accented.empty()) << face;
        EXPECT_LT(accented.front(), plain.front()) << face << ": the dots of the U are cut off";
        EXPECT_EQ(accented.back(), plain.back()) << face << ": both stand on one baseline";
    }
}

// A flood while the GUI thread is busy: the queue stays at the history limit, what it drops is
// counted and shown as one line, and the terminal log still gets every telegram.
TEST_F(ViewTest, FloodWhileTheGuiIsBusyIsBoundedCountedAndLoggedWhole)
{
    CTerminalSettings settings = m_doc->GetTerminalSettings();
    settings.m_nHistoryLimit = 50;
    m_doc->SetTerminalSettings(settings);
    ASSERT_TRUE(Bind("COM7"));
    m_view->show();
    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);

    constexpr int kFlood = 3000;
    std::atomic<size_t> mostQueued{0};
    std::atomic<bool> done{false};
    std::thread watcher(
        [&]
        {
            while (!done)
                mostQueued = std::max<size_t>(mostQueued, m_doc->GetQueuedCount());
        });
    // This (the GUI) thread handles no event until the whole flood is in the log.
    for (int i = 0; i < kFlood; ++i)
    {
        CTelegram t(eAscii, "L" + std::to_string(i) + "\r\n");
        m_pBroker->TelegramReceived(t);
    }
    const auto lines = [&]
    {
        const std::string log = TestSupport::ReadFile(files[0].string());
        return std::count(log.begin(), log.end(), '\n');
    };
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return lines() == kFlood; }, 10000)) << lines();
    done = true;
    watcher.join();
    EXPECT_LE(mostQueued.load(), 49u) << "one line of the history is kept for the count";
    EXPECT_EQ(m_doc->GetQueuedCount() + m_doc->GetDroppedCount(), static_cast<size_t>(kFlood));

    // The view shows the count once, then the newest telegrams.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TestSupport::QuickViewText(m_view->GetLineView()).contains("L2999"); }, 5000));
    const QString shown = TestSupport::QuickViewText(m_view->GetLineView());
    EXPECT_TRUE(shown.startsWith("2951 lines not shown")) << shown.left(200).toStdString();
    EXPECT_EQ(shown.count("lines not shown"), 1);
    EXPECT_TRUE(shown.contains(QRegularExpression("L2951\\b"))) << shown.left(200).toStdString();
    EXPECT_FALSE(shown.contains(QRegularExpression("L2950\\b"))) << shown.left(200).toStdString();
    EXPECT_EQ(m_doc->GetDroppedCount(), 0u);
    const std::string log = TestSupport::ReadFile(files[0].string());
    EXPECT_NE(log.find(", L0\n"), std::string::npos);
    EXPECT_NE(log.find(", L2999\n"), std::string::npos);
}

// Lines the port's queue cannot keep while the receive thread is held up are counted, and the
// count stands as one marked line exactly where they are missing, in the view and in the log.
TEST_F(ViewTest, LinesThePortCouldNotKeepAreMarkedWhereTheyAreMissing)
{
    ASSERT_TRUE(Bind("COM7"));
    m_view->show();
    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    // The port's queue keeps four telegrams of this size.
    m_pBroker->SetUnsolicitedQueueBytes(4 * (sizeof(CTelegram) + 4));

    // The receive thread is held in its first log write until the test lets it go on.
    std::mutex gate;
    std::condition_variable opened;
    bool held = false;
    bool go = false;
    m_view->GetTerminalLog().SetWriteFunction(
        [&](int fd, const char* data, size_t size)
        {
            std::unique_lock lock(gate);
            held = true;
            opened.notify_all();
            opened.wait_for(lock, std::chrono::seconds(10), [&] { return go; });
            return static_cast<long>(::write(fd, data, size));
        });
    const auto receive = [&](const std::string& text)
    {
        CTelegram t(eAscii, text + "\r\n");
        m_pBroker->TelegramReceived(t);
    };
    receive("A0");
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    }
    for (const char* text : {"B0", "B1", "B2", "B3", "x1", "x2", "x3"})
        receive(text);
    // Another reader makes room for one: the gap lies before the next telegram that fits.
    CTelegram b0;
    ASSERT_TRUE(m_pBroker->bGetUnsolicitedTelegram(b0, false));
    receive("C0");
    receive("x4"); // lost after the last queued telegram: marked at the end of the take
    EXPECT_EQ(m_pBroker->GetUnsolicitedLostCount(), 4u);
    {
        std::lock_guard lock(gate);
        go = true;
    }
    opened.notify_all();
    const char* const expected[] = {"A0",
                                    "B1",
                                    "B2",
                                    "B3",
                                    "3 lines not received: the program could not keep up",
                                    "C0",
                                    "1 lines not received: the program could not keep up"};
    std::string log;
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&]
        {
            log = TestSupport::ReadFile(files[0].string());
            return std::count(log.begin(), log.end(), '\n') == 7;
        },
        10000))
        << log;
    std::istringstream logLines(log);
    std::string line;
    for (const char* text : expected)
    {
        ASSERT_TRUE(std::getline(logLines, line));
        if (std::string_view(text).size() > 2)
            EXPECT_EQ(line, text); // the marker stands alone on its line
        else
            EXPECT_TRUE(line.starts_with(", ") && line.ends_with(", " + std::string(text))) << line;
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TestSupport::QuickViewText(m_view->GetLineView()).count("not received") == 2; }, 5000));
    const QString shown = TestSupport::QuickViewText(m_view->GetLineView());
    QString order;
    for (const char* text : expected)
        order += QString(text) + "\n";
    EXPECT_TRUE(shown.endsWith(order)) << shown.toStdString();
    m_view->GetTerminalLog().SetWriteFunction(nullptr);
}

TEST_F(ViewTest, TerminalColoursAndUpdateUi)
{
    EXPECT_EQ(m_view->GetBackgroundColour(), 0u);
    EXPECT_EQ(m_view->GetForegroundColour(), 0x00FF00u);
    ASSERT_TRUE(Bind("COM7"));
    m_view->show();
    EXPECT_EQ(m_view->GetBackgroundColour(), 0x400000u);
    EXPECT_EQ(m_view->GetForegroundColour(), 0xF0F0F0u);
    // The view has no title of its own: the window around it shows the document's.
    EXPECT_EQ(m_doc->GetTitle(), "Port_COM7");
    EXPECT_EQ(m_view->windowTitle(), "");
    ASSERT_FALSE(m_host.m_lstHotKeyTargets.empty());
    EXPECT_EQ(m_host.m_lstHotKeyTargets.back().target, m_view.get());
    EXPECT_EQ(m_host.m_lstHotKeyTargets.back().value, m_view->GetLineView());
    EXPECT_EQ(m_view->OnHotKeyPressed(114, 16), 1);
    EXPECT_EQ(m_host.m_hotKeys, (std::vector<std::pair<int, int>>{{114, 16}}));
}

// A view asks its own document's host, whichever host the process has installed meanwhile.
TEST_F(ViewTest, ViewAsksItsDocumentsHost)
{
    TestSupport::CFakeTerminalHost other; // now the process's host
    ASSERT_EQ(GetTerminalHost(), &other);
    m_view->show();
    m_view->GetLineView()->setFocus();
    EXPECT_EQ(m_view->OnHotKeyPressed(114, 16), 1);
    EXPECT_EQ(m_host.m_hotKeys, (std::vector<std::pair<int, int>>{{114, 16}}));
    EXPECT_TRUE(other.m_hotKeys.empty());
    EXPECT_TRUE(other.m_lstHotKeyTargets.empty());

    int shown = 0;
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            ++shown;
            auto& dlg = static_cast<CPortSettingsDlg&>(dialog);
            dlg.NameCombo()->setCurrentIndex(dlg.NameCombo()->findText("COM8"));
            dlg.accept();
            return dlg.result();
        });
    m_view->OnPortSettings(); // lists the ports of the document's host
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(m_doc->GetBoundPortName(), "COM8");
    EXPECT_EQ(m_host.PortCalls().back(), "GetPort(COM8)");
    EXPECT_TRUE(other.PortCalls().empty());
}

// Local echo: typed keys show in the terminal only while it is set, also when it is switched
// off while the terminal has the keyboard; they reach the port either way.
TEST_F(ViewTest, LocalEchoFollowsTheSetting)
{
    ASSERT_TRUE(BindAndFocus());
    auto typeInto = [](const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); };
    const auto shown = [this] { return Shown(); };

    typeInto("ab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= 2; }, 5000));
    EXPECT_TRUE(shown().contains("ab")) << shown().toStdString();

    CTerminalSettings settings = m_doc->GetTerminalSettings();
    settings.m_bLocalEcho = 0;
    m_doc->SetTerminalSettings(settings);
    m_view->OnUpdateBrevantoUI();
    typeInto("c");
    // A click into the terminal (as an operator does before typing) keeps echo off.
    QTest::mouseClick(m_view->GetLineView(), Qt::LeftButton, {}, QPoint(40, 40));
    typeInto("d");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= 4; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown().contains("c")) << shown().toStdString();
    EXPECT_FALSE(shown().contains("d")) << shown().toStdString();

    settings.m_bLocalEcho = 1;
    m_doc->SetTerminalSettings(settings);
    m_view->OnUpdateBrevantoUI();
    typeInto("e");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= 5; }, 5000));
    EXPECT_TRUE(shown().contains("abe")) << shown().toStdString();
    EXPECT_EQ(Sent(), "abcde");
}

// With echo off, keys that reach the line view itself (the widget under the operator's click,
// the one Qt hands a window's keyboard back to) still go to the port and never show there; the
// keyboard it is given moves on to the terminal.
TEST_F(ViewTest, EchoOffKeysTypedIntoTheLineViewGoOutUnshown)
{
    ASSERT_TRUE(BindAndFocus());
    CTerminalSettings settings = m_doc->GetTerminalSettings();
    settings.m_bLocalEcho = 0;
    m_doc->SetTerminalSettings(settings);
    m_view->OnUpdateBrevantoUI();
    CQuickView* lines = m_view->GetLineView();

    QTest::keyClicks(lines, "xy");
    QTest::keyClick(lines, Qt::Key_Return);
    lines->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    EXPECT_FALSE(lines->hasFocus());
    EXPECT_TRUE(m_view->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), "z");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= 4; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Sent(), "xy\rz");
    EXPECT_TRUE(Shown().isEmpty()) << Shown().toStdString();
}

// Echo switched off the way an operator does it: type, Terminal Settings, untick Local Echo, OK,
// click into the terminal, type. The dialog runs modally; when it closes, Qt gives the window's
// keyboard back to the widget that had it before, the line view, whatever its focus policy is by
// then. Nothing typed afterwards shows, and every key goes out.
TEST_F(ViewTest, EchoUntickedInTheDialogShowsNoMoreKeys)
{
    ASSERT_TRUE(BindAndFocus());
    const auto shown = [this] { return Shown(); };
    QTest::keyClicks(QApplication::focusWidget(), "ab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= 2; }, 5000));
    ASSERT_TRUE(shown().contains("ab")) << shown().toStdString();

    bool driven = false;
    QObject timers; // the timers below die with the test
    QTimer::singleShot(0, &timers,
                       [&]
                       {
                           auto* dialog =
                               qobject_cast<CTerminalSettingsDlg*>(QApplication::activeModalWidget());
                           if (!dialog)
                               return; // the test fails below; the dialog stays open until the bound
                           ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
                           // On the box itself (the check box is as wide as its group).
                           QCheckBox* echo = dialog->LocalEchoCheck();
                           QTest::mouseClick(echo, Qt::LeftButton, {}, QPoint(6, echo->height() / 2));
                           auto* buttons = dialog->findChild<QDialogButtonBox*>();
                           ASSERT_NE(buttons, nullptr);
                           QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
                           driven = true;
                       });
    // A dialog that was not driven is closed after a while, so the test ends.
    QTimer::singleShot(10000, &timers,
                       []
                       {
                           if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                               dialog->reject();
                       });
    m_view->OnTerminalSettings(); // the real dialog, modal
    ASSERT_TRUE(driven);
    ASSERT_EQ(m_doc->GetTerminalSettings().m_bLocalEcho, 0);
    // The desktop gives the terminal's window the keyboard back (the offscreen platform leaves
    // that to us), and Qt hands it to the window's last focus widget.
    m_view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    QCoreApplication::processEvents();

    QTest::mouseClick(m_view->GetLineView(), Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), "cd");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= 4; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown().toStdString(), "ab\n");
    EXPECT_EQ(Sent(), "abcd");
}

// A line received while the operator types closes the typed line: the next command starts a line
// of its own under the reply, instead of running on from the last one.
TEST_F(ViewTest, ReceivedLineClosesTheTypedLine)
{
    ASSERT_TRUE(BindAndFocus());
    const auto shown = [this] { return Shown(); };
    QTest::keyClicks(QApplication::focusWidget(), "PINGID?");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    m_pBroker->Inject(CTelegram(eAscii, "hello\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().contains("hello"); }, 5000)) << shown().toStdString();
    QTest::keyClicks(QApplication::focusWidget(), "hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= 13; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown().toStdString(), "PINGID?\nhello\nhello\n");
}

// OK in Terminal Settings leaves a following terminal following; only a new history limit pauses
// it, as setting a limit always has.
TEST_F(ViewTest, SettingsOkKeepsTheViewFollowing)
{
    m_view->show();
    CQuickView* lines = m_view->GetLineView();
    // Following shows the red pause bars in the play/pause box (top right); paused, a green triangle.
    const auto following = [&]
    {
        const QImage image = lines->grab().toImage();
        bool red = false;
        bool green = false;
        for (int y = 0; y < 16; ++y)
            for (int x = image.width() - 14; x < image.width(); ++x)
            {
                const QColor c = image.pixelColor(x, y);
                red = red || c == QColor(220, 0, 0);
                green = green || c == QColor(0, 220, 0);
            }
        EXPECT_NE(red, green) << "one sign in the box";
        return red;
    };
    ASSERT_FALSE(following()) << "a new terminal shows its first page";
    lines->SetContinuousScroll(true); // the operator resumes it
    ASSERT_TRUE(following());

    QString limit;
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            auto& dlg = static_cast<CTerminalSettingsDlg&>(dialog);
            if (!limit.isEmpty())
                dlg.HistoryLimitEdit()->setText(limit);
            dlg.accept();
            return dlg.result();
        });
    m_view->OnTerminalSettings();
    EXPECT_TRUE(following()) << "OK with the same limit";
    limit = "2000";
    m_view->OnTerminalSettings();
    EXPECT_EQ(m_doc->GetTerminalSettings().m_nHistoryLimit, 2000);
    EXPECT_FALSE(following()) << "a new limit";
}

// Tab is a key for the port, not a move to the next control of the window, with and without echo.
TEST_F(ViewTest, TabGoesToThePort)
{
    ASSERT_TRUE(Bind("COM7"));
    QWidget window;
    // The fixture destroys the view: take it out of the window whatever happens.
    const std::unique_ptr<QWidget, std::function<void(QWidget*)>> giveBack(m_view.get(), [](QWidget* view)
                                                                           { view->setParent(nullptr); });
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window); // a control beside the terminal, as in the main window
    layout->addWidget(other);
    m_view->setParent(&window);
    layout->addWidget(m_view.get());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (int echo : {1, 0})
    {
        CTerminalSettings settings = m_doc->GetTerminalSettings();
        settings.m_bLocalEcho = echo;
        m_doc->SetTerminalSettings(settings);
        m_view->OnUpdateBrevantoUI();
        m_view->setFocus();
        const size_t before = m_pBroker->TransmitCount();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_pBroker->TransmitCount() >= before + 2; }, 5000))
            << "echo " << echo;
        EXPECT_FALSE(other->hasFocus()) << "echo " << echo;
    }
    EXPECT_EQ(Sent(), "\t\t\t\t");
}

// The terminal's font and history limit reach the line view.
TEST_F(ViewTest, FontAndHistoryFromTheTerminalRecord)
{
    m_view->show();
    EXPECT_STREQ(m_view->GetLineView()->GetFontName(), "Tahoma");
    EXPECT_EQ(m_view->GetLineView()->GetFontSize(), 12);
    CTerminalSettings settings = m_doc->GetTerminalSettings();
    settings.m_sFontName = "Courier New";
    settings.m_nFontSize = 20;
    settings.m_crBackground = 0x102030;
    m_doc->SetTerminalSettings(settings);
    m_view->OnUpdateBrevantoUI();
    EXPECT_STREQ(m_view->GetLineView()->GetFontName(), "Courier New");
    EXPECT_EQ(m_view->GetLineView()->GetFontSize(), 20);
    EXPECT_EQ(m_view->GetBackgroundColour(), 0x102030u);
}

// The port dialog from the view, driven by a dialog runner.
TEST_F(ViewTest, PortSettingsCommand)
{
    ASSERT_TRUE(Bind("COM7"));
    m_view->show();
    ASSERT_EQ(LogFiles().size(), 1u);

    // Cancel after choosing a rate: nothing changes.
    SetDialogRunner(
        [](QDialog& dialog)
        {
            auto& dlg = static_cast<CPortSettingsDlg&>(dialog);
            dlg.BaudCombo()->setCurrentIndex(dlg.BaudCombo()->findText("115200"));
            return int(QDialog::Rejected);
        });
    m_view->OnPortSettings();
    EXPECT_EQ(m_doc->GetPortSettings().m_nBaudRate, 9600);

    // Only the rate: the log stays in its file.
    SetDialogRunner(
        [](QDialog& dialog)
        {
            auto& dlg = static_cast<CPortSettingsDlg&>(dialog);
            dlg.BaudCombo()->setCurrentIndex(dlg.BaudCombo()->findText("19200"));
            dlg.accept();
            return dlg.result();
        });
    m_view->OnPortSettings();
    EXPECT_EQ(m_doc->GetPortSettings().m_nBaudRate, 19200);
    EXPECT_EQ(LogFiles().size(), 1u);
    EXPECT_EQ(m_host.m_nUpdateUi, 1);

    // Another port: a new terminal log for it.
    SetDialogRunner(
        [](QDialog& dialog)
        {
            auto& dlg = static_cast<CPortSettingsDlg&>(dialog);
            dlg.NameCombo()->setCurrentIndex(dlg.NameCombo()->findText("COM8"));
            dlg.accept();
            return dlg.result();
        });
    m_view->OnPortSettings();
    EXPECT_EQ(m_doc->GetBoundPortName(), "COM8");
    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].filename().string().starts_with("Terminal output on COM8 ") ||
                files[1].filename().string().starts_with("Terminal output on COM8 "));
}

QStringList Items(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Every choice the operator is offered, and the labels beside them.
TEST_F(ViewTest, PortDialogChoicesAndLabels)
{
    CPortSettings record;
    CPortSettingsDlg dlg(&record, &m_host.m_oManager);
    EXPECT_EQ(Items(dlg.BaudCombo()), (QStringList{"110", "300", "600", "1200", "2400", "4800", "9600",
                                                   "14400", "19200", "28800", "38400", "57600", "115200"}));
    EXPECT_EQ(Items(dlg.DataBitsCombo()), (QStringList{"7", "8"}));
    EXPECT_EQ(Items(dlg.ParityCombo()), (QStringList{"None", "Odd", "Even"}));
    EXPECT_EQ(Items(dlg.StopBitsCombo()), (QStringList{"1", "2"}));
    EXPECT_EQ(Items(dlg.FlowControlCombo()), (QStringList{"None", "Hardware", "Software"}));
    EXPECT_EQ(Items(dlg.DataTypeCombo()),
              (QStringList{"Ascii", "ByteStuffed", "Em1000", "Em3000", "Tsm5265", "Robertson", "SgBrown",
                           "TrimbleUtc", "NavstarUtc", "Tss1", "Nmea", "RdiPd5", "iMAR XIO", "Raw"}));
    EXPECT_EQ(Items(dlg.PowerCombo()), (QStringList{"Off", "24v", "48v"}));
    // The defaults are shown; no serial port has a power supply.
    EXPECT_EQ(dlg.BaudCombo()->currentText(), "9600");
    EXPECT_EQ(dlg.DataTypeCombo()->currentText(), "Ascii");
    EXPECT_FALSE(dlg.PowerCombo()->isEnabled());

    QStringList labels;
    for (const QLabel* label : dlg.findChildren<QLabel*>())
        labels << label->text();
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"Baud", "Data Bits", "Data Type", "Flow Control", "Name", "Parity Bits",
                                   "Power", "Stop Bits"}));
    const auto groups = dlg.findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0]->title(), "TAVRO Port");

    // Each choice writes the record at once, numbers as numbers.
    dlg.StopBitsCombo()->setCurrentIndex(1);
    dlg.ParityCombo()->setCurrentIndex(2);
    dlg.FlowControlCombo()->setCurrentIndex(1);
    dlg.DataTypeCombo()->setCurrentIndex(12);
    EXPECT_EQ(record.m_nStopBits, 2);
    EXPECT_EQ(record.GetParity(), "Even");
    EXPECT_EQ(record.GetFlowControl(), "Hardware");
    EXPECT_EQ(record.GetDataType(), "iMAR XIO");
}

TEST_F(ViewTest, PortDialogLists)
{
    auto* tavro = new TestSupport::CFakePortAgent(ePortAgentTavro, "tavro");
    tavro->AddPort({"\\\\Pivra\\Sonar", "fake \\\\Pivra\\Sonar", ePortTypeTransceiver});
    m_host.m_oManager.AddPortAgent(std::unique_ptr<CPortAgent>(tavro));

    CPortSettings record;
    record.m_nBaudRate = 1000; // not in the list
    record.m_sName = "\\\\Pivra\\Sonar";
    record.m_sPower = "48V";
    record.m_sParity = "odd";
    {
        CPortSettingsDlg dlg(&record, &m_host.m_oManager);
        EXPECT_EQ(dlg.windowTitle(), "Settings");
        QStringList names;
        for (int i = 0; i < dlg.NameCombo()->count(); ++i)
            names << dlg.NameCombo()->itemText(i);
        EXPECT_EQ(names, (QStringList{"", "COM7", "COM8", "\\\\Pivra\\Sonar"}));
        EXPECT_EQ(dlg.BaudCombo()->count(), 13);
        EXPECT_EQ(dlg.BaudCombo()->currentIndex(), -1);
        EXPECT_EQ(dlg.BaudCombo()->currentText(), "");
        EXPECT_EQ(dlg.BaudCombo()->placeholderText(), "") << "only the port name says Not Set";
        EXPECT_EQ(dlg.ParityCombo()->currentText(), "Odd");
        EXPECT_EQ(dlg.DataTypeCombo()->count(), 14);
        EXPECT_EQ(dlg.DataTypeCombo()->itemText(12), "iMAR XIO");
        EXPECT_TRUE(dlg.PowerCombo()->isEnabled());
        EXPECT_EQ(dlg.PowerCombo()->currentText(), "48v");
        EXPECT_EQ(record.m_sPower, "48V") << "showing is not choosing";

        dlg.NameCombo()->setCurrentIndex(dlg.NameCombo()->findText("COM7"));
        EXPECT_FALSE(dlg.PowerCombo()->isEnabled());
        EXPECT_EQ(dlg.PowerCombo()->placeholderText(), "");
        EXPECT_EQ(record.m_sName, "\\\\Pivra\\Sonar") << "the name is taken on OK";
        EXPECT_EQ(record.m_nBaudRate, 1000);
        dlg.DataBitsCombo()->setCurrentIndex(0);
        EXPECT_EQ(record.m_nDataBits, 7);
        dlg.accept();
        EXPECT_EQ(record.m_sName, "COM7");
    }
    {
        record.m_sName = "COM5"; // not available now
        CPortSettingsDlg dlg(&record, &m_host.m_oManager);
        EXPECT_EQ(dlg.NameCombo()->currentIndex(), -1);
        EXPECT_EQ(dlg.NameCombo()->placeholderText(), "Not Set");
        dlg.accept();
        EXPECT_EQ(record.m_sName, "");
    }

    CTavroSettings tavroRecord;
    {
        CNavigationControllerDlg dlg(&tavroRecord, &m_host.m_oManager);
        EXPECT_EQ(dlg.windowTitle(), "Navigation Controller");
        // Wide enough for the whole title beside a title bar's icon and three buttons.
        dlg.show();
        QFont bold = dlg.font();
        bold.setBold(true);
        EXPECT_GE(dlg.width(), QFontMetrics(bold).horizontalAdvance(dlg.windowTitle()) + 24 + 3 * 32);
        dlg.hide();
        EXPECT_EQ(dlg.NameEdit()->text(), "Pivra");
        EXPECT_EQ(dlg.LinkPortCombo()->currentIndex(), -1);
        dlg.accept();
        EXPECT_EQ(tavroRecord.m_sLinkPort, "") << "no link port chosen: no controller is added";
        EXPECT_EQ(tavroRecord.m_sName, "Pivra");
    }
    tavroRecord.m_sName = "Deck";
    tavroRecord.m_sLinkPort = "com8";
    {
        CNavigationControllerDlg dlg(&tavroRecord, &m_host.m_oManager);
        EXPECT_EQ(dlg.NameEdit()->text(), "Deck");
        EXPECT_EQ(dlg.LinkPortCombo()->currentText(), "COM8");
        dlg.NameEdit()->setText("Bridge");
        dlg.accept();
        EXPECT_EQ(tavroRecord.m_sLinkPort, "COM8");
        EXPECT_EQ(tavroRecord.m_sName, "Bridge");
    }
}

} // namespace

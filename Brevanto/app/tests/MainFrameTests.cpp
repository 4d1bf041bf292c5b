// The main frame with fake port agents, and the whole program over a pseudo-terminal pair that the
// COM map offers as COM7 with the real serial agent.
#include "AppMessages.h"
#include "CBrevantoDoc.h"
#include "CBrevantoView.h"
#include "CKeyboardMapDlg.h"
#include "CMainFrame.h"
#include "CPaneStatusBar.h"
#include "CPortSettingsDlg.h"
#include "CScriptEditorDlg.h"
#include "CTerminalSettingsDlg.h"
#include "CTimingGeneralPage.h"
#include "DocumentFiles.h"
#include "Registry.h"

#include <Comms/CCommsManager.h>
#include <Mendrel/CQuickView.h>
#include <Pallith/CPallith.h>
#include <TestSupport/FakePortAgent.h>
#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/PtyPair.h>
#include <Vantrel/CPortManager.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <TestSupport/Files.h>
#include <TestSupport/QuickViewText.h>
#include <atomic>
#include <cmath>
#include <regex>
#include <thread>

using ::testing::HasSubstr;
using TestSupport::CFakePortAgent;
using TestSupport::CMessageRecorder;
using TestSupport::PumpUntil;

namespace
{

struct CFrameFixture
{
    explicit CFrameFixture(std::function<CPortAgent*()> serial = {}, std::function<CPortAgent*()> tavro = {},
                           std::string library = "libFennick.so")
    {
        const std::string scripts = m_dir.filePath("scripts").toStdString();
        const std::string logs = m_dir.filePath("logs").toStdString();
        CScriptRunner::SetLogFolderSource([logs] { return logs; });
        CMainFrameOptions options;
        options.splash = false;
        options.scriptFolder = [scripts] { return scripts; };
        options.makeSerialAgent = std::move(serial);
        options.makeTavroAgent = std::move(tavro);
        options.hotKeyLibrary = std::move(library);
        m_frame = std::make_unique<CMainFrame>(options);
        m_frame->show();
    }
    ~CFrameFixture()
    {
        m_frame.reset();
        CScriptRunner::SetLogFolderSource({});
    }
    long AddScript(const std::string& name, int hotKeyModifiers = 0, int hotKey = 0,
                   const std::string& command = "PING", double timeout = 1000)
    {
        CPallith* store = m_frame->GetScriptStore();
        long uid = 0;
        CScript* script = store->AddScript(uid);
        script->SetScriptName(name.c_str());
        script->SetRepeatCount(1);
        script->SetHotKey(hotKeyModifiers, hotKey);
        script->AddItem("Ascii", command.c_str(), 1, timeout, 0, 0, "", false);
        store->AddScript(uid, script);
        return uid;
    }
    QStringList ComboNames() const
    {
        QStringList names;
        for (int i = 0; i < m_frame->GetScriptCombo()->count(); ++i)
            names << m_frame->GetScriptCombo()->itemText(i);
        return names;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CMainFrame> m_frame;
};

CPortSettings PortNamed(const std::string& name)
{
    CPortSettings port;
    port.m_sName = name;
    return port;
}

// A serial agent with the one port COM1; the agent is handed back through 'agent'.
std::function<CPortAgent*()> OneSerialPort(CFakePortAgent*& agent)
{
    return [&agent]
    {
        agent = new CFakePortAgent(ePortAgentSerial, "serial");
        agent->AddPort({"COM1", "Serial port", ePortTypeSerial});
        return agent;
    };
}

} // namespace

TEST(MainFrame, ScriptComboKeepsNamesAndSelection)
{
    CFrameFixture f;
    QComboBox* combo = f.m_frame->GetScriptCombo();
    f.m_frame->FillScriptCombo();
    EXPECT_EQ(combo->count(), 0); // empty store

    const long ping = f.AddScript("Ping");
    const long reset = f.AddScript("Reset");
    f.AddScript("PING"); // equal apart from case: not listed twice
    f.m_frame->FillScriptCombo();
    EXPECT_EQ(f.ComboNames(), (QStringList{"Ping", "Reset"}));
    EXPECT_EQ(combo->currentIndex(), 0); // no earlier selection: the first
    EXPECT_EQ(combo->itemData(1).toLongLong(), reset);

    // Renamed: the new name comes with the same UID, the old name stays, the selection is kept.
    combo->setCurrentIndex(1);
    f.m_frame->GetScriptStore()->FindScript(ping)->SetScriptName("Ping2");
    QCoreApplication::postEvent(f.m_frame.get(), new QEvent(RegisteredEventType("Update Script Combo")));
    QApplication::processEvents();
    EXPECT_EQ(f.ComboNames(), (QStringList{"Ping", "Reset", "Ping2"}));
    EXPECT_EQ(combo->itemData(2).toLongLong(), ping);
    EXPECT_EQ(combo->currentIndex(), 1);
}

TEST(MainFrame, SerialAgentIsAskedBeforeTheControllerAgent)
{
    auto journal = std::make_shared<TestSupport::CJournal>();
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(
        [&]
        {
            serial = new CFakePortAgent(ePortAgentSerial, "serial", journal);
            serial->AddPort({"COM1", "Serial port", ePortTypeSerial});
            return serial;
        },
        [&]
        {
            auto* tavro = new CFakePortAgent(ePortAgentTavro, "tavro", journal);
            tavro->AddPort({"COM1", "Controller port", ePortTypeSerial});
            return tavro;
        });
    CVantrel* broker = f.m_frame->GetPortManager()->GetPort("COM1");
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(broker, serial->OpenBroker("COM1"));
    EXPECT_EQ(f.m_frame->GetPortManager()->ReleasePort(broker), 1);
}

// Help > About Brevanto; null when the frame has no such entry.
static QAction* AboutAction(CFrameFixture& f)
{
    for (QAction* a : f.m_frame->findChildren<QAction*>())
        if (a->text() == "&About Brevanto...")
            return a;
    return nullptr;
}

// The About box carries a picture where its icon belongs, not a blank area.
TEST(MainFrame, AboutBoxShowsAnIcon)
{
    CFrameFixture f;
    QAction* about = AboutAction(f);
    ASSERT_NE(about, nullptr);
    int inked = -1;
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            auto* icon = dialog.findChild<QLabel*>("AboutIcon");
            inked = 0;
            if (icon)
            {
                const QImage image = icon->pixmap().toImage();
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            }
            return int(QDialog::Accepted);
        });
    about->trigger();
    SetDialogRunner(nullptr);
    EXPECT_GT(inked, 32) << "the icon area is blank";
}

// The About box is wide enough for its whole title as a title bar draws it (bold, a size up)
// beside the window's icon and buttons; its few lines alone made a box whose title was cut.
TEST(MainFrame, AboutBoxHasRoomForItsTitle)
{
    CFrameFixture f;
    QAction* about = AboutAction(f);
    ASSERT_NE(about, nullptr);
    QString title;
    int width = 0;
    int needed = 0;
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            dialog.show();
            title = dialog.windowTitle();
            width = dialog.width();
            QFont bold = dialog.font();
            bold.setBold(true);
            bold.setPointSizeF(bold.pointSizeF() * 1.2);
            needed = static_cast<int>(std::ceil(QFontMetricsF(bold).horizontalAdvance(title))) +
                     CNavigationControllerDlg::kTitleBarRoom;
            dialog.hide();
            return int(QDialog::Accepted);
        });
    about->trigger();
    SetDialogRunner(nullptr);
    EXPECT_EQ(title, "About Brevanto");
    EXPECT_GE(width, needed);
}

// Window > New Window: the second view of a terminal shows every line received after it opened and
// writes its own terminal log. Window > Cascade keeps every terminal at a size that shows its lines.
TEST(MainFrame, SecondWindowShowsAndLogsAndCascadeKeepsTheSize)
{
    const TestSupport::CScopedTerminalSettings settings; // the logs go to a folder of its own
    ASSERT_TRUE(settings.IsValid());

    CFakePortAgent* serial = nullptr;
    CFrameFixture f(OneSerialPort(serial));
    f.m_frame->resize(900, 700);
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    CBrevantoView* first = f.m_frame->GetActiveView();
    CBrevantoView* second = f.m_frame->NewWindow();
    ASSERT_TRUE(first && second && first != second);
    auto* broker = static_cast<TestSupport::CFakeBroker*>(document->GetBroker());
    broker->Inject(CTelegram(eAscii, "TO BOTH\r\n"));
    ASSERT_TRUE(
        PumpUntil([&] { return TestSupport::QuickViewText(second->GetLineView()).contains("TO BOTH"); }));
    EXPECT_TRUE(TestSupport::QuickViewText(first->GetLineView()).contains("TO BOTH"));
    ASSERT_NE(first->GetTerminalLog().GetFilePath(), second->GetTerminalLog().GetFilePath());
    for (CBrevantoView* view : {first, second})
        EXPECT_NE(TestSupport::ReadFile(view->GetTerminalLog().GetFilePath()).find(", TO BOTH\n"),
                  std::string::npos)
            << view->GetTerminalLog().GetFilePath();

    f.m_frame->NewDocument();
    for (QAction* a : f.m_frame->findChildren<QAction*>())
        if (a->text() == "&Cascade")
            a->trigger();
    QApplication::processEvents();
    const QList<QMdiSubWindow*> children = f.m_frame->GetMdiArea()->subWindowList();
    ASSERT_EQ(children.size(), 3);
    for (QMdiSubWindow* child : children)
    {
        EXPECT_GE(child->width(), 300) << "cascaded to a title bar";
        EXPECT_GE(child->height(), 200) << "cascaded to a title bar";
    }
    EXPECT_TRUE(f.m_frame->grab().save(QCoreApplication::applicationDirPath() + "/../brevanto-cascade.png"));
}

TEST(MainFrame, BarsMenusAndStatusBar)
{
    CFrameFixture f;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.m_frame.get()));
    QAction* settingsBar = f.m_frame->GetAction(ID_VIEW_SETTINGS_BAR);
    ASSERT_NE(settingsBar, nullptr);
    EXPECT_TRUE(f.m_frame->GetSettingsBar()->isVisible());
    settingsBar->trigger();
    EXPECT_FALSE(f.m_frame->GetSettingsBar()->isVisible());
    EXPECT_FALSE(settingsBar->isChecked());
    settingsBar->trigger();
    EXPECT_TRUE(f.m_frame->GetSettingsBar()->isVisible());
    EXPECT_TRUE(settingsBar->isChecked());

    EXPECT_EQ(f.m_frame->GetMainBar()->windowTitle(), "Main");
    EXPECT_EQ(f.m_frame->GetSettingsBar()->windowTitle(), "Settings");
    EXPECT_EQ(f.m_frame->GetScriptCombo()->width(), CMainFrame::kScriptComboWidth);

    // The status bar's one pane shows the frame's message, and the idle text without one.
    CPaneStatusBar* bar = f.m_frame->GetPaneStatusBar();
    EXPECT_EQ(bar->GetCount(), 1);
    EXPECT_EQ(bar->GetPaneText(0), "Ready");
    f.m_frame->statusBar()->showMessage("Port settings of the terminal");
    EXPECT_EQ(bar->GetPaneText(0), "Port settings of the terminal");

    // Document menus only while a document is open.
    QAction* close = nullptr;
    for (QAction* a : f.m_frame->findChildren<QAction*>())
        if (a->text() == "&Close")
            close = a;
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->isVisible());
    f.m_frame->NewDocument();
    EXPECT_TRUE(close->isVisible());
    close->trigger();
    EXPECT_TRUE(f.m_frame->GetDocuments().empty());
    EXPECT_FALSE(close->isVisible());
}

TEST(MainFrame, HotKeyRunsTheBoundScriptOnTheCurrentDocument)
{
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(OneSerialPort(serial));
    CMessageRecorder messages;
    f.AddScript("F3 script", 16, 114, "F3");
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    auto* broker = static_cast<TestSupport::CFakeBroker*>(document->GetBroker());
    CBrevantoView* view = f.m_frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    f.m_frame->SetHotKeyTarget(view, view->GetLineView());
    ASSERT_TRUE(f.m_frame->IsHotKeyLibraryLoaded());

    QTest::keyClick(view->GetLineView(), Qt::Key_F3);
    ASSERT_TRUE(broker->WaitForTransmits(1));
    EXPECT_EQ(broker->Transmitted()[0].m_sData, "F3\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !f.m_frame->GetScriptRunner(document)->IsRunning(); }));
    // Released once the run has ended.
    EXPECT_TRUE(PumpUntil([&] { return !f.m_frame->GetAction(ID_EXECUTE_SCRIPT)->isChecked(); }));
    EXPECT_FALSE(document->IsScriptRunning());

    // An unbound hot key runs nothing and shows nothing; nor does F3 while the script editor holds the keys.
    QTest::keyClick(view->GetLineView(), Qt::Key_F4);
    f.m_frame->GetAction(ID_SCRIPT_EDITOR)->trigger();
    QTest::keyClick(view->GetLineView(), Qt::Key_F3);
    QApplication::processEvents();
    EXPECT_FALSE(f.m_frame->GetScriptRunner(document)->IsRunning());
    EXPECT_EQ(broker->TransmitCount(), 1u);
    EXPECT_TRUE(messages.Messages().empty());
}

// The keys that the menus' commands bind (New, Open, Save, Print, Undo, Cut, Copy, Paste) do their
// command, or nothing where it is off, and never go to the port; a key no command binds still
// sends its byte. Typed into the line view (local echo on) or into the terminal itself (echo off).
TEST(MainFrame, KeysOfMenuCommandsNeverGoToThePort)
{
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(OneSerialPort(serial));
    QStringList asked;
    SetFileNameChooser(
        [&asked](QWidget*, bool save, const QString&)
        {
            asked << (save ? "save" : "open");
            return QString();
        });
    QStringList dialogs;
    SetDialogRunner(
        [&dialogs](QDialog& dialog)
        {
            dialogs << dialog.metaObject()->className();
            return int(QDialog::Rejected);
        });
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    auto* broker = static_cast<TestSupport::CFakeBroker*>(document->GetBroker());
    CBrevantoView* view = f.m_frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    f.m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.m_frame.get()));
    const Qt::Key bound[] = {Qt::Key_O, Qt::Key_S, Qt::Key_P, Qt::Key_Z,
                             Qt::Key_X, Qt::Key_C, Qt::Key_V, Qt::Key_N};
    // New, Open, Save and Print; the edit commands are off in the program.
    QList<QAction*> fileCommands;
    int bindings = 0;
    for (Qt::Key key : bound)
        for (QAction* action : f.m_frame->findChildren<QAction*>())
            if (action->shortcuts().contains(QKeySequence(Qt::CTRL | key)))
            {
                ++bindings;
                EXPECT_EQ(action->isEnabled(), !QString("ZXCV").contains(QKeySequence(key).toString()))
                    << action->text().toStdString();
                if (action->isEnabled())
                    fileCommands << action;
            }
    ASSERT_EQ(bindings, 8);
    ASSERT_EQ(fileCommands.size(), 4);

    const struct
    {
        bool echo;
        bool commandsOn; // as the program has them (Open, Save, Print and New on), or all off
    } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    size_t sent = 0;
    for (const auto& c : cases)
    {
        const std::string name = std::string(c.echo ? "echo on" : "echo off") +
                                 (c.commandsOn ? ", commands as they are" : ", commands off");
        CTerminalSettings settings = document->GetTerminalSettings();
        settings.m_bLocalEcho = c.echo;
        document->SetTerminalSettings(settings);
        view->OnUpdateBrevantoUI();
        f.m_frame->GetMdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(view->parentWidget()));
        view->setFocus();
        QWidget* typedInto = c.echo ? static_cast<QWidget*>(view->GetLineView()) : view;
        ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == typedInto; })) << name;
        for (QAction* command : fileCommands)
            command->setEnabled(c.commandsOn);
        asked.clear();
        dialogs.clear();
        const size_t documents = f.m_frame->GetDocuments().size();

        for (Qt::Key key : bound)
            QTest::keyClick(typedInto, key, Qt::ControlModifier);
        QTest::keyClick(typedInto, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(typedInto, Qt::Key_D, Qt::ControlModifier);
        sent += 2;
        // Keys typed into the line view reach the terminal through the event queue.
        ASSERT_TRUE(PumpUntil([&] { return broker->TransmitCount() >= sent; })) << name;
        const std::vector<CTelegram> transmitted = broker->Transmitted();
        ASSERT_EQ(transmitted.size(), sent) << name;
        EXPECT_EQ(transmitted[sent - 2].m_sData, "\x01") << name;
        EXPECT_EQ(transmitted[sent - 1].m_sData, "\x04") << name;
        if (c.commandsOn)
        {
            EXPECT_EQ(asked, (QStringList{"open", "save"})) << name;
            EXPECT_EQ(dialogs, QStringList{"QPrintDialog"}) << name;
            EXPECT_EQ(f.m_frame->GetDocuments().size(), documents + 1) << name;
        }
        else
        {
            EXPECT_TRUE(asked.isEmpty()) << name;
            EXPECT_TRUE(dialogs.isEmpty()) << name;
            EXPECT_EQ(f.m_frame->GetDocuments().size(), documents) << name;
        }
    }
    SetDialogRunner(nullptr);
    SetFileNameChooser({});
}

// Script files the store refuses are named to the operator once, each with its reason, by the
// path the file system gives (a folder named in UTF-8 here).
TEST(MainFrame, RefusedScriptFilesAreToldOnce)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("F\u00E4hre/scripts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile bad(folder + "/7.script");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("this is not a script\n");
    bad.close();
    CMessageRecorder messages;
    CMainFrameOptions options;
    options.splash = false;
    const std::string scripts = QFile::encodeName(folder).toStdString();
    options.scriptFolder = [scripts] { return scripts; };
    auto frame = std::make_unique<CMainFrame>(options);
    ASSERT_TRUE(PumpUntil([&] { return !messages.Messages().empty(); }));
    QApplication::processEvents();
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_THAT(messages.Messages()[0], HasSubstr("not loaded"));
    EXPECT_THAT(messages.Messages()[0], HasSubstr((folder + "/7.script: ").toStdString()));
    frame.reset();
}

// The status bar shows a text that names a folder with the folder's name as the file system
// gives it (UTF-8 here), and port and telegram text as Latin-1 bytes.
TEST(MainFrame, StatusBarShowsFolderNamesAndPortTextAsTheyAre)
{
    SetRegistryBackend(std::make_shared<CMemoryRegistry>());
    {
        CFakePortAgent* serial = nullptr;
        CFrameFixture f(OneSerialPort(serial));
        const QString folder = f.m_dir.filePath(QStringLiteral("F\u00E4hre"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile blocker(folder + "/a-file");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString logs = folder + "/a-file/logs";
        CRegistryString(REGISTRY_LOG_FILE_PATH, "").Set(QFile::encodeName(logs).toStdString());
        CBrevantoDoc* document = f.m_frame->NewDocument();
        ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
        EXPECT_EQ(f.m_frame->GetPaneStatusBar()->currentMessage().toStdString(),
                  ("The terminal log of COM1 cannot be written in " + logs).toStdString());

        f.m_frame->ShowStatus("Port COM1: caf\xE9 <b>closed</b>");
        EXPECT_EQ(f.m_frame->GetPaneStatusBar()->currentMessage().toStdString(),
                  "Port COM1: caf\u00E9 <b>closed</b>");
    }
    SetRegistryBackend(nullptr);
}

TEST(MainFrame, MissingHotKeyLibraryIsIgnored)
{
    CFrameFixture f({}, {}, "libNoSuchHotKeys.so");
    CMessageRecorder messages;
    f.m_frame->NewDocument();
    f.m_frame->SetHotKeyTarget(f.m_frame->GetActiveView(), nullptr);
    EXPECT_FALSE(f.m_frame->IsHotKeyLibraryLoaded());
    QTest::keyClick(f.m_frame->GetActiveView(), Qt::Key_F3);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST(MainFrame, ClosingWithARunningScriptEndsEveryThread)
{
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(OneSerialPort(serial));
    const long uid = f.AddScript("Silent", 0, 0, "WAIT", 300);
    f.m_frame->FillScriptCombo();
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    f.m_frame->GetScriptCombo()->setCurrentIndex(f.m_frame->GetScriptCombo()->findData(qlonglong(uid)));
    QAction* execute = f.m_frame->GetAction(ID_EXECUTE_SCRIPT);
    execute->trigger();
    EXPECT_TRUE(f.m_frame->GetScriptRunner(document)->IsRunning());
    EXPECT_TRUE(execute->isChecked()) << "Execute Script shows pressed while the script runs";
    EXPECT_TRUE(document->IsScriptRunning());
    f.m_frame->close();
    EXPECT_TRUE(f.m_frame->GetDocuments().empty());
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
    f.m_frame.reset();
}

// The timing window is a window of its own, owned by the frame: the desktop keeps it above the
// frame, also a maximised one, instead of letting it drop behind with nothing to bring it back.
TEST(MainFrame, TimingWindowIsOwnedByTheFrame)
{
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(OneSerialPort(serial));
    f.m_frame->showMaximized();
    const long uid = f.AddScript("Silent", 0, 0, "WAIT", 50);
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    CScriptRunner* runner = f.m_frame->GetScriptRunner(document);
    runner->RunScript(uid);
    QPointer<QWidget> page = runner->GetTimingWindow();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isWindow());
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->parentWidget(), f.m_frame.get());
    ASSERT_NE(page->windowHandle(), nullptr);
    EXPECT_EQ(page->windowHandle()->transientParent(), f.m_frame->windowHandle());
    ASSERT_TRUE(PumpUntil([&] { return !runner->IsRunning(); }));
    // Still the document's: it goes when the document closes.
    f.m_frame->CloseDocument(document);
    EXPECT_TRUE(PumpUntil([&] { return page.isNull(); }));
}

// Every window of its own that the frame opens stays above the frame on a desktop: the dialog type
// (the one for which the X11 platform writes WM_TRANSIENT_FOR; a plain Qt::Window is written as an
// unrelated window) with the frame as its transient parent, modeless, and with its title-bar buttons.
TEST(MainFrame, OwnedWindowsStayAboveTheFrame)
{
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(OneSerialPort(serial));
    const long uid = f.AddScript("Silent", 0, 0, "WAIT", 50);
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    CScriptRunner* runner = f.m_frame->GetScriptRunner(document);
    runner->RunScript(uid);
    const std::pair<const char*, QPointer<QWidget>> windows[] = {
        {"timing window", runner->GetTimingWindow()},
        {"script editor", f.m_frame->OnScriptEditor()},
        {"keyboard map", f.m_frame->OnKeyboardMap()},
    };
    for (const auto& [name, window] : windows)
    {
        ASSERT_NE(window, nullptr) << name;
        EXPECT_TRUE(window->isVisible()) << name;
        EXPECT_TRUE(window->isWindow()) << name;
        EXPECT_EQ(window->windowType(), Qt::Dialog) << name;
        ASSERT_NE(window->windowHandle(), nullptr) << name;
        EXPECT_EQ(window->windowHandle()->transientParent(), f.m_frame->windowHandle()) << name;
        EXPECT_FALSE(window->isModal()) << name;
        for (Qt::WindowType button :
             {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
            EXPECT_TRUE(window->windowFlags().testFlag(button)) << name;
    }
    ASSERT_TRUE(PumpUntil([&] { return !runner->IsRunning(); }));
}

// Cut, Copy and Paste on the Main bar show the usual edit pictures: the desktop theme's, or drawn
// ones where the theme has none; never the style's discard, file and apply pictures.
TEST(MainFrame, EditBarShowsTheUsualEditIcons)
{
    CFrameFixture f;
    QStyle* style = QApplication::style();
    const auto picture = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage wrong[] = {picture(style->standardIcon(QStyle::SP_DialogDiscardButton)),
                            picture(style->standardIcon(QStyle::SP_FileIcon)),
                            picture(style->standardIcon(QStyle::SP_DialogApplyButton))};
    const std::pair<QString, QString> table[] = {
        {"Cu&t", "edit-cut"}, {"&Copy", "edit-copy"}, {"&Paste", "edit-paste"}};
    QList<QImage> seen;
    for (const auto& [text, theme] : table)
    {
        QAction* action = nullptr;
        for (QAction* candidate : f.m_frame->GetMainBar()->actions())
            if (candidate->text() == text)
                action = candidate;
        ASSERT_NE(action, nullptr) << text.toStdString();
        const QImage image = picture(action->icon());
        EXPECT_FALSE(image.isNull()) << text.toStdString();
        if (QIcon::hasThemeIcon(theme))
        {
            EXPECT_EQ(action->icon().name(), theme);
        }
        for (const QImage& other : wrong)
            EXPECT_NE(image, other) << text.toStdString();
        for (const QImage& other : seen)
            EXPECT_NE(image, other) << text.toStdString() << " looks like another edit command";
        seen << image;
    }
}

TEST(MainFrame, PortChangeStopsTheScriptFirst)
{
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(
        [&]
        {
            serial = new CFakePortAgent(ePortAgentSerial, "serial");
            serial->AddPort({"COM1", "Serial port", ePortTypeSerial});
            serial->AddPort({"COM2", "Serial port", ePortTypeSerial});
            return serial;
        });
    const long uid = f.AddScript("Silent", 0, 0, "WAIT", 300);
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    auto* first = static_cast<TestSupport::CFakeBroker*>(document->GetBroker());
    CScriptRunner* runner = f.m_frame->GetScriptRunner(document);
    runner->RunScript(uid);
    ASSERT_TRUE(first->WaitForTransmits(1));
    // The run ends and its thread is joined before COM1 is given back (and its broker deleted).
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM2")));
    EXPECT_FALSE(runner->IsRunning());
    EXPECT_EQ(serial->OpenBroker("COM1"), nullptr);
}

// Pause and Stop reach the script that runs on the active terminal: Pause (the hot-key layer's
// message) holds it, Execute resumes it, and Stop ends it at once although its reply wait and its
// thousands of repetitions are far from over.
TEST(MainFrame, PauseAndStopReachTheRunningScript)
{
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(OneSerialPort(serial));
    CPallith* store = f.m_frame->GetScriptStore();
    long uid = 0;
    CScript* script = store->AddScript(uid);
    script->SetScriptName("Long");
    script->SetRepeatCount(1);
    script->AddItem("Ascii", "PING", 10000, 30000, 0, 0, "", false);
    store->AddScript(uid, script);
    f.m_frame->FillScriptCombo();
    QComboBox* combo = f.m_frame->GetScriptCombo();
    combo->setCurrentIndex(combo->findData(QVariant::fromValue<qlonglong>(uid)));
    ASSERT_GE(combo->currentIndex(), 0);

    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    auto* broker = static_cast<TestSupport::CFakeBroker*>(document->GetBroker());
    CScriptRunner* runner = f.m_frame->GetScriptRunner(document);
    ASSERT_NE(runner, nullptr);

    f.m_frame->GetAction(ID_EXECUTE_SCRIPT)->trigger();
    ASSERT_TRUE(broker->WaitForTransmits(1));
    ASSERT_TRUE(runner->IsRunning());

    QCoreApplication::postEvent(f.m_frame.get(), new QEvent(RegisteredEventType("Pause Script")));
    ASSERT_TRUE(PumpUntil([&] { return runner->IsPaused(); }));
    EXPECT_TRUE(runner->IsRunning());

    f.m_frame->GetAction(ID_EXECUTE_SCRIPT)->trigger();
    EXPECT_FALSE(runner->IsPaused()) << "Execute resumes the paused run";
    EXPECT_EQ(runner->GetCurrentScript(), uid);

    f.m_frame->GetAction(ID_STOP_SCRIPT)->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !runner->IsRunning(); }, 10000));
    EXPECT_LT(broker->TransmitCount(), 10u);
}

TEST(MainFrame, ScriptEditorAndKeyboardMapOpenFromTheirCommands)
{
    CFrameFixture f;
    for (int command : {ID_SCRIPT_EDITOR_BUTTON, ID_SCRIPT_EDITOR, ID_KEYBOARD_MAP_BUTTON,
                        ID_KEYBOARD_MAPPING, ID_TB_TERMINAL, ID_SETTINGS_TERMINAL})
        EXPECT_TRUE(f.m_frame->GetAction(command)->isEnabled()) << command;

    f.m_frame->GetAction(ID_SCRIPT_EDITOR_BUTTON)->trigger();
    f.m_frame->GetAction(ID_SCRIPT_EDITOR)->trigger();
    const QList<CScriptEditorDlg*> editors = f.m_frame->findChildren<CScriptEditorDlg*>();
    ASSERT_EQ(editors.size(), 2);
    EXPECT_TRUE(editors[1]->isVisible());

    // A script saved in the editor reaches the script bar.
    editors[1]->NewScript();
    editors[1]->GetNameEdit()->setText("Fresh");
    ASSERT_TRUE(editors[1]->Apply());
    EXPECT_TRUE(PumpUntil([&] { return f.ComboNames().contains("Fresh"); }));

    f.m_frame->GetAction(ID_KEYBOARD_MAP_BUTTON)->trigger();
    f.m_frame->GetAction(ID_KEYBOARD_MAPPING)->trigger();
    const QList<CKeyboardMapDlg*> maps = f.m_frame->findChildren<CKeyboardMapDlg*>();
    ASSERT_EQ(maps.size(), 2);
    EXPECT_TRUE(maps[0]->isVisible());
}

TEST(MainFrame, ScriptCommandsWithoutADocumentOrSelectionRunNothing)
{
    CFakePortAgent* serial = nullptr;
    CFrameFixture f(OneSerialPort(serial));
    CMessageRecorder messages;
    const long uid = f.AddScript("F3 script", 16, 114, "F3");
    f.m_frame->FillScriptCombo();

    // No document: Execute, Stop, Pause and a bound hot key do nothing and show nothing.
    f.m_frame->GetAction(ID_EXECUTE_SCRIPT)->trigger();
    f.m_frame->GetAction(ID_STOP_SCRIPT)->trigger();
    f.m_frame->GetAction(ID_TB_TERMINAL)->trigger();
    QCoreApplication::postEvent(f.m_frame.get(), new QEvent(RegisteredEventType("Pause Script")));
    EXPECT_EQ(f.m_frame->HotKeyPressed(114, 16), uid); // the key is still taken
    QApplication::processEvents();
    EXPECT_TRUE(messages.Messages().empty());

    // A document, but no script chosen, or one the store does not know: nothing runs.
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM1")));
    auto* broker = static_cast<TestSupport::CFakeBroker*>(document->GetBroker());
    f.m_frame->GetScriptCombo()->setCurrentIndex(-1);
    f.m_frame->GetAction(ID_EXECUTE_SCRIPT)->trigger();
    f.m_frame->GetScriptCombo()->addItem("Gone", QVariant::fromValue<qlonglong>(uid + 1000));
    f.m_frame->GetScriptCombo()->setCurrentIndex(f.m_frame->GetScriptCombo()->count() - 1);
    f.m_frame->GetAction(ID_EXECUTE_SCRIPT)->trigger();
    EXPECT_EQ(f.m_frame->HotKeyPressed(115, 16), 0); // F4 is bound to nothing
    EXPECT_FALSE(f.m_frame->GetScriptRunner(document)->IsRunning());
    EXPECT_EQ(broker->TransmitCount(), 0u);
    EXPECT_EQ(f.m_frame->GetScriptRunner(document)->GetTimingWindow(), nullptr);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST(MainFrame, TerminalCommandEditsTheActiveDocumentsRecord)
{
    auto registry = std::make_shared<CMemoryRegistry>();
    SetRegistryBackend(registry);
    CFrameFixture f;
    CBrevantoDoc* document = f.m_frame->NewDocument();
    CBrevantoView* view = f.m_frame->GetActiveView();
    ASSERT_NE(view, nullptr);

    int shown = 0;
    bool accept = true;
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            ++shown;
            auto* settings = qobject_cast<CTerminalSettingsDlg*>(&dialog);
            if (!settings)
                return int(QDialog::Rejected);
            settings->AppendCrLfCheck()->setChecked(true);
            settings->HistoryLimitEdit()->setText("500");
            settings->FontSizeCombo()->setCurrentIndex(settings->FontSizeCombo()->findText("20"));
            if (!accept)
            {
                dialog.reject();
                return int(QDialog::Rejected);
            }
            dialog.accept();
            return dialog.result();
        });

    // Cancel (menu entry): nothing changes.
    accept = false;
    f.m_frame->GetAction(ID_SETTINGS_TERMINAL)->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(document->GetTerminalSettings().m_bAppendCRLF);
    EXPECT_EQ(registry->m_nWrites, 0);

    // OK (tool-bar button): the record is stored in the document and the view shows it.
    accept = true;
    f.m_frame->GetAction(ID_TB_TERMINAL)->trigger();
    EXPECT_EQ(shown, 2);
    const CTerminalSettings stored = document->GetTerminalSettings();
    EXPECT_TRUE(stored.m_bAppendCRLF);
    EXPECT_EQ(stored.m_nHistoryLimit, 500);
    EXPECT_EQ(stored.m_nFontSize, 20);
    EXPECT_EQ(view->GetLineView()->GetFontSize(), 20);
    EXPECT_EQ(registry->m_nWrites, 2); // both folders, on every OK

    SetDialogRunner({});
    f.m_frame.reset();
    SetRegistryBackend(nullptr);
}

// A data type the serial port cannot frame (iMAR XIO) is refused by the port, which keeps
// framing lines as before: the operator is told in the status bar, and the data still arrives.
TEST(Program, AnUnsupportedDataTypeIsToldInTheStatusBar)
{
    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TestSupport::CScopedComPorts com("COM7=" + pty.SlavePath());
    CFrameFixture f([] { return new CCommsManager; });
    CBrevantoDoc* document = f.m_frame->NewDocument();
    CPortSettings port = PortNamed("COM7");
    port.m_sDataType = "iMAR XIO";
    ASSERT_TRUE(document->ApplyPortSettings(port)) << "COM7 was not offered or not opened";
    EXPECT_EQ(f.m_frame->GetPaneStatusBar()->GetPaneText(0),
              "Port COM7: the data type iMAR XIO is not supported; the port keeps its earlier framing");

    CBrevantoView* view = f.m_frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pty.Write("STILL LINES\n"));
    EXPECT_TRUE(
        PumpUntil([&] { return TestSupport::QuickViewText(view->GetLineView()).contains("STILL LINES"); }));

    // A data type the port frames says nothing.
    f.m_frame->statusBar()->clearMessage();
    port.m_sDataType = "Nmea";
    ASSERT_TRUE(document->ApplyPortSettings(port));
    EXPECT_EQ(f.m_frame->GetPaneStatusBar()->GetPaneText(0), "Ready");
}

TEST(Program, TerminalScriptsAndHotKeyOverPseudoTerminal)
{
    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TestSupport::CScopedComPorts com("COM7=" + pty.SlavePath());
    CMessageRecorder messages;
    CFrameFixture f([] { return new CCommsManager; });
    const long ping = f.AddScript("Ping", 16, 115, "PING", 2000); // F4
    f.AddScript("Silent", 0, 0, "HELLO", 300);
    f.m_frame->FillScriptCombo();

    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM7"))) << "COM7 was not offered or not opened";
    CBrevantoView* view = f.m_frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    f.m_frame->SetHotKeyTarget(view, view->GetLineView());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.m_frame.get()));

    // Typed keys out, received data in.
    QTest::keyClicks(view->GetLineView(), "ab");
    std::string far;
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            far += pty.Read(2 - far.size(), 10);
            return far.size() >= 2;
        }));
    EXPECT_EQ(far, "ab");
    ASSERT_TRUE(pty.Write("HELLO FROM PEER\r\n"));
    ASSERT_TRUE(PumpUntil(
        [&] { return TestSupport::QuickViewText(view->GetLineView()).contains("HELLO FROM PEER"); }, 10000));

    // A peer that answers PING with PONG.
    std::atomic<bool> stop{false};
    std::thread peer(
        [&]
        {
            std::string got;
            while (!stop)
            {
                got += pty.Read(1, 20);
                if (got.find("PING\r\n") != std::string::npos)
                {
                    got.clear();
                    pty.Write("PONG\r\n");
                }
            }
        });

    // The first run makes the document's timing window, which receives every exchange.
    CScriptRunner* runner = f.m_frame->GetScriptRunner(document);
    f.m_frame->GetScriptCombo()->setCurrentIndex(f.m_frame->GetScriptCombo()->findData(qlonglong(ping)));
    f.m_frame->GetAction(ID_EXECUTE_SCRIPT)->trigger();
    QPointer<CTimingGeneralPage> page = qobject_cast<CTimingGeneralPage*>(runner->GetTimingWindow());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), "Ping running on [COM7]");
    EXPECT_TRUE(page->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !runner->IsRunning(); }, 10000));
    ASSERT_TRUE(PumpUntil([&] { return page->GetList()->rowCount() == 1; }));
    EXPECT_EQ(page->GetList()->item(0, 0)->text(), "PING\r\n");
    EXPECT_EQ(page->GetList()->item(0, 2)->text(), "PONG\r\n");
    EXPECT_EQ(page->GetSeries()->count(), 1);
    ASSERT_TRUE(PumpUntil(
        [&] { return TestSupport::QuickViewText(view->GetLineView()).contains("Completed Ping Script"); }));
    const QString text = TestSupport::QuickViewText(view->GetLineView());
    const qsizetype executing = text.indexOf("Executing Ping Script @ ");
    const qsizetype sending = text.indexOf("Sending -> PING");
    const qsizetype received = text.indexOf("Recieved -> PONG");
    const qsizetype completed = text.indexOf("Completed Ping Script @ ");
    EXPECT_TRUE(executing >= 0 && executing < sending && sending < received && received < completed)
        << text.toStdString();

    // The hot key F4 starts the same script again.
    QTest::keyClick(view->GetLineView(), Qt::Key_F4);
    ASSERT_TRUE(PumpUntil(
        [&] { return TestSupport::QuickViewText(view->GetLineView()).count("Completed Ping Script") == 2; },
        10000));
    stop = true;
    peer.join();
    ASSERT_TRUE(PumpUntil([&] { return page->GetList()->rowCount() == 2; }));
    EXPECT_EQ(runner->GetTimingWindow(), page.data()); // one window per document, kept

    // A silent peer: the run completes after the time-out, which is said as such, not as a reply.
    f.m_frame->GetScriptCombo()->setCurrentIndex(f.m_frame->GetScriptCombo()->findText("Silent"));
    f.m_frame->GetAction(ID_EXECUTE_SCRIPT)->trigger();
    ASSERT_TRUE(PumpUntil(
        [&] { return TestSupport::QuickViewText(view->GetLineView()).contains("Completed Silent Script"); },
        10000));
    EXPECT_EQ(TestSupport::QuickViewText(view->GetLineView()).count("Recieved -> "), 2);
    ASSERT_TRUE(PumpUntil([&] { return page->GetList()->rowCount() == 3; })); // the time-out too
    EXPECT_EQ(page->GetList()->item(2, 0)->text(), "HELLO\r\n");
    EXPECT_EQ(page->GetList()->item(2, 2)->text(), "Time-out after 300 ms");

    // The script log: one file per run, one line per exchange (the time-out with an empty reply).
    const QDir logs(f.m_dir.filePath("logs"));
    const QStringList pingLogs = logs.entryList({"Script Ping on *.log"}, QDir::Files);
    ASSERT_EQ(pingLogs.size(), 2) << logs.entryList().join(",").toStdString();
    const std::regex pingLine(
        R"(\tPING\t"\d\d:\d\d:\d\d\.\d{3}"\tPONG\t"\d\d:\d\d:\d\d\.\d{3}"\t-?\d+\.\d{6}\n)");
    for (const QString& name : pingLogs)
    {
        const std::string text = TestSupport::ReadFile(logs.filePath(name).toStdString());
        EXPECT_TRUE(std::regex_match(text, pingLine)) << text;
    }
    const QStringList silentLogs = logs.entryList({"Script Silent on *.log"}, QDir::Files);
    ASSERT_EQ(silentLogs.size(), 1);
    const std::string silent = TestSupport::ReadFile(logs.filePath(silentLogs.front()).toStdString());
    EXPECT_TRUE(std::regex_match(
        silent, std::regex(R"(\tHELLO\t"\d\d:\d\d:\d\d\.\d{3}"\t\t"\d\d:\d\d:\d\d\.\d{3}"\t\d+\.\d{6}\n)")))
        << silent;

    // Received data after the script: unsolicited telegrams are on again.
    ASSERT_TRUE(pty.Write("AFTER SCRIPT\r\n"));
    ASSERT_TRUE(PumpUntil(
        [&] { return TestSupport::QuickViewText(view->GetLineView()).contains("AFTER SCRIPT"); }, 10000));

    // A picture of the main window for a person to look at.
    const QString picture = QCoreApplication::applicationDirPath() + "/../brevanto-main-window.png";
    EXPECT_TRUE(f.m_frame->grab().save(picture));
    // And the terminal beside its timing window.
    page->resize(720, 520);
    const QPixmap frameShot = f.m_frame->grab();
    const QPixmap timingShot = page->grab();
    QPixmap both(frameShot.width() + timingShot.width() + 8,
                 std::max(frameShot.height(), timingShot.height()));
    both.fill(Qt::darkGray);
    {
        QPainter painter(&both);
        painter.drawPixmap(0, 0, frameShot);
        painter.drawPixmap(frameShot.width() + 8, 0, timingShot);
    }
    EXPECT_TRUE(both.save(QCoreApplication::applicationDirPath() + "/../brevanto-terminal-and-timing.png"));

    EXPECT_TRUE(messages.Messages().empty());
    f.m_frame->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull()); // the timing window went with its document
    f.m_frame.reset();
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
}

// Every menu and bar, entry by entry, without a document and with one: the operator's map of
// the program, which rebuilding the builder must not change.
// Print, Print Preview and Print Setup open the system's print dialogs.
TEST(MainFrame, PrintCommandsOpenThePrintDialogs)
{
    CFrameFixture f;
    f.m_frame->NewDocument();
    QStringList shown;
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            shown << dialog.metaObject()->className();
            return int(QDialog::Rejected);
        });
    for (const char* text : {"&Print...", "Print Pre&view", "P&rint Setup..."})
        for (QAction* a : f.m_frame->findChildren<QAction*>())
            if (a->text() == text)
                a->trigger();
    SetDialogRunner(nullptr);
    EXPECT_EQ(shown, (QStringList{"QPrintDialog", "QPrintPreviewDialog", "QPageSetupDialog"}));
}

TEST(MainFrame, MenusAndBarsEntryByEntry)
{
    CFrameFixture f;
    const auto describe = [](const QList<QAction*>& actions)
    {
        QStringList entries;
        for (const QAction* action : actions)
        {
            QString entry = action->isSeparator() ? QStringLiteral("-") : action->text();
            if (!action->shortcut().isEmpty())
                entry += " [" + action->shortcut().toString() + "]";
            if (!action->isEnabled())
                entry += " (off)";
            if (!action->isVisible())
                entry += " (hidden)";
            entries << entry;
        }
        return entries.join(" | ");
    };
    const auto menus = [&]
    {
        QStringList lines;
        for (QAction* menu : f.m_frame->menuBar()->actions())
            lines << describe({menu}) + ": " + (menu->menu() ? describe(menu->menu()->actions()) : QString());
        return lines;
    };
    // A hidden entry also reads as disabled.
    EXPECT_EQ(menus(),
              (QStringList{
                  "&File: &New [Ctrl+N] | &Open... [Ctrl+O] | &Close (off) (hidden) | &Save [Ctrl+S] "
                  "(off) (hidden) | Save &As... (off) (hidden) | - (off) (hidden) | &Print... [Ctrl+P] (off) "
                  "(hidden) | Print Pre&view (off) (hidden) | P&rint Setup... | - | Recent File (off) | - "
                  "| E&xit",
                  "&Edit (off) (hidden): &Undo [Ctrl+Z] (off) | Cu&t [Ctrl+X] (off) | &Copy [Ctrl+C] (off) | "
                  "&Paste [Ctrl+V] (off)",
                  "&View: &Toolbar | &Status Bar | Settings Bar | Script Bar",
                  "&Settings: Navigation Controller | Communication | Terminal",
                  "&Tools: Script Editor... | Keyboard Mapping...",
                  "&Window (off) (hidden): &New Window | &Cascade | &Tile | &Arrange Icons",
                  "&Help: &About Brevanto...",
              }));
    f.m_frame->NewDocument();
    EXPECT_EQ(
        menus(),
        (QStringList{
            "&File: &New [Ctrl+N] | &Open... [Ctrl+O] | &Close | &Save [Ctrl+S] | Save &As... | - | "
            "&Print... [Ctrl+P] | Print Pre&view | P&rint Setup... | - | Recent File (off) "
            "| - | E&xit",
            "&Edit: &Undo [Ctrl+Z] (off) | Cu&t [Ctrl+X] (off) | &Copy [Ctrl+C] (off) | &Paste [Ctrl+V] "
            "(off)",
            "&View: &Toolbar | &Status Bar | Settings Bar | Script Bar",
            "&Settings: Navigation Controller | Communication | Terminal",
            "&Tools: Scripting... | Keyboard Mapping...",
            "&Window: &New Window | &Cascade | &Tile | &Arrange Icons",
            "&Help: &About Brevanto...",
        }));

    QStringList bars;
    for (QToolBar* bar : {f.m_frame->GetMainBar(), f.m_frame->GetSettingsBar(), f.m_frame->GetScriptBar()})
        bars << bar->windowTitle() + ": " + describe(bar->actions());
    // The script combo's place has no text.
    EXPECT_EQ(bars, (QStringList{
                        "Main: &New [Ctrl+N] | &Open... [Ctrl+O] | &Save [Ctrl+S] | - | "
                        "Cu&t [Ctrl+X] (off) | &Copy [Ctrl+C] (off) | &Paste [Ctrl+V] (off) | - | "
                        "&Print... [Ctrl+P] | &About Brevanto...",
                        "Settings: Navigation Controller | Communication | Terminal",
                        "Script: Execute Script | Stop Script |  | Script Editor | Keyboard Map",
                    }));
    QStringList frameKeys;
    for (const QAction* action : f.m_frame->actions())
        frameKeys << action->text() + " " + QKeySequence::listToString(action->shortcuts());
    EXPECT_EQ(frameKeys, (QStringList{
                             "Next Window F6; Ctrl+Tab",
                             "Previous Window Shift+F6; Ctrl+Shift+Backtab",
                         }));
}

// A far end that answers twice and then falls silent. Its time-outs are said as time-outs, never as
// replies: a line in the error colour in the terminal, rows and marks of their own in the timing
// window; the script log keeps one line per exchange in its usual form, the reply empty.
TEST(Program, AFarEndThatStopsAnsweringGivesTimeOutsNotReplies)
{
    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TestSupport::CScopedComPorts com("COM7=" + pty.SlavePath());
    CMessageRecorder messages;
    CFrameFixture f([] { return new CCommsManager; });
    CPallith* store = f.m_frame->GetScriptStore();
    long uid = 0;
    CScript* script = store->AddScript(uid);
    script->SetScriptName("Ping");
    script->SetRepeatCount(1);
    script->AddItem("Ascii", "PING", 4, 500, 0, 0, "", false);
    ASSERT_EQ(store->AddScript(uid, script), 0);

    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(PortNamed("COM7"))) << document->GetPortError();
    CBrevantoView* view = f.m_frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.m_frame.get()));

    std::atomic<bool> stop{false};
    std::thread peer(
        [&]
        {
            std::string got;
            int answers = 0;
            while (!stop)
            {
                got += pty.Read(1, 20);
                if (got.find("PING\r\n") != std::string::npos)
                {
                    got.clear();
                    if (answers++ < 2)
                        pty.Write("PONG\r\n");
                }
            }
        });
    CScriptRunner* runner = f.m_frame->GetScriptRunner(document);
    runner->RunScript(uid);
    QPointer<CTimingGeneralPage> page = qobject_cast<CTimingGeneralPage*>(runner->GetTimingWindow());
    const bool ended = PumpUntil([&] { return !runner->IsRunning(); }, 15000);
    stop = true;
    peer.join();
    ASSERT_TRUE(ended);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return page->GetList()->rowCount() == 4; }));

    for (int row = 0; row < 4; ++row)
    {
        SCOPED_TRACE(row);
        const QString reply = page->GetList()->item(row, 2)->text();
        if (row < 2)
            EXPECT_TRUE(reply.startsWith("PONG")) << reply.toStdString();
        else
            EXPECT_EQ(reply, "Time-out after 500 ms");
    }
    EXPECT_EQ(page->GetSeries()->count(), 2);
    EXPECT_EQ(page->GetTimeoutSeries()->count(), 2);
    EXPECT_EQ(page->GetErrorSeries()->count(), 0);

    const QString shown = TestSupport::QuickViewText(view->GetLineView());
    EXPECT_EQ(shown.count("Recieved -> PONG"), 2) << shown.toStdString();
    EXPECT_EQ(shown.count("Time-out after 500 ms"), 2) << shown.toStdString();
    // The time-out lines are the only ones in the error colour.
    const QImage picture = view->GetLineView()->grab().toImage();
    bool red = false;
    for (int y = 0; y < picture.height() && !red; ++y)
        for (int x = 0; x < picture.width() && !red; ++x)
        {
            const QColor c = picture.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_TRUE(red) << "no line in the error colour";

    const QStringList logs = QDir(f.m_dir.filePath("logs")).entryList({"Script Ping on *.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    const std::string log = TestSupport::ReadFile(f.m_dir.filePath("logs/" + logs.front()).toStdString());
    // The reply's stamp may lie a few milliseconds before the send's: the duration is signed.
    const std::regex replied(
        R"(\tPING\t"\d\d:\d\d:\d\d\.\d{3}"\tPONG\t"\d\d:\d\d:\d\d\.\d{3}"\t-?\d+\.\d{6})");
    const std::regex timedOut(R"(\tPING\t"\d\d:\d\d:\d\d\.\d{3}"\t\t"\d\d:\d\d:\d\d\.\d{3}"\t\d+\.\d{6})");
    std::istringstream lines(log);
    std::vector<std::string> kinds;
    for (std::string line; std::getline(lines, line);)
        kinds.push_back(std::regex_match(line, replied)    ? "reply"
                        : std::regex_match(line, timedOut) ? "time-out"
                                                           : line);
    EXPECT_EQ(kinds, (std::vector<std::string>{"reply", "reply", "time-out", "time-out"})) << log;
    EXPECT_TRUE(messages.Messages().empty());

    // Pictures for a person to look at, when asked for.
    if (const QString folder = qEnvironmentVariable("BREVANTO_SHOTS"); !folder.isEmpty())
    {
        page->GetChartView()->SetCursorAt(page->GetSeries()->at(1).x());
        QApplication::processEvents();
        EXPECT_TRUE(page->grab().save(folder + "/timing-window-time-outs.png"));
        EXPECT_TRUE(view->window()->grab().save(folder + "/terminal-time-outs.png"));
    }
}

// The navigation controller set-up of the main frame with a stand-in controller manager: which
// controller calls a request makes and which link references it keeps, the connection on the
// worker thread while the window goes on, documents binding after it, and shut-down.
#include "CBrevantoDoc.h"
#include "CBrevantoView.h"
#include "CMainFrame.h"
#include "CPaneStatusBar.h"
#include "CPortSettingsDlg.h"
#include "DocumentArchive.h"
#include "DocumentFiles.h"
#include "TavroConnector.h"

#include <TestSupport/FakePortAgent.h>
#include <TestSupport/FakeTerminalHost.h>
#include <Vantrel/CPortManager.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

using TestSupport::CFakePortAgent;
using TestSupport::CMessageRecorder;
using TestSupport::PumpUntil;

namespace
{

// A controller manager: an agent of kind 2 that keeps registered names and their links, offers
// its port "\\Pivra\Serial 1" only while a controller is registered, and writes its AddTavro and
// RemoveTavro calls down. AddTavro may be held until the test lets it go.
class CFakeTavros final : public CFakePortAgent, public ITavroControl
{
public:
    // The AddTavro and RemoveTavro calls go to `calls`, which may outlive the agent.
    explicit CFakeTavros(
        std::shared_ptr<TestSupport::CJournal> calls = std::make_shared<TestSupport::CJournal>())
        : CFakePortAgent(ePortAgentTavro, "tavro"), m_pCalls(std::move(calls))
    {
        AddPort({"\\\\Pivra\\Serial 1", "controller port", ePortTypeSerial});
    }

    int AddTavro(const std::string& name, CVantrel* link) override
    {
        std::unique_lock lock(m_lock);
        m_pCalls->Add("AddTavro(" + name + ")");
        m_bStarted = true;
        m_changed.notify_all();
        // Bounded: a test that forgets to let go still ends.
        m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return !m_bHold; });
        if (m_nResult != 0)
            return m_nResult;
        for (const auto& [known, knownLink] : m_registered)
            if (known == name)
                return 3;
        m_registered.emplace_back(name, link);
        return 0;
    }
    int RemoveTavro(const std::string& name) override
    {
        std::lock_guard lock(m_lock);
        m_pCalls->Add("RemoveTavro(" + name + ")");
        for (auto it = m_registered.begin(); it != m_registered.end(); ++it)
            if (it->first == name)
            {
                m_registered.erase(it);
                return 0;
            }
        return 5;
    }
    // One failure event for every registered controller.
    Platform::HEvent GetTavroFailureEvent(const std::string& name) override
    {
        return GetLinkPort(name) ? m_hFailure : nullptr;
    }
    void FailLink() { m_hFailure->Set(); }
    CVantrel* GetLinkPort(const std::string& name) override
    {
        std::lock_guard lock(m_lock);
        for (const auto& [known, link] : m_registered)
            if (known == name)
                return link;
        return nullptr;
    }
    CVantrel* GetPort(const std::string& name) override
    {
        {
            std::lock_guard lock(m_lock);
            if (m_registered.empty())
                return nullptr;
        }
        return CFakePortAgent::GetPort(name);
    }

    void Hold()
    {
        std::lock_guard lock(m_lock);
        m_bHold = true;
        m_bStarted = false;
    }
    void LetGo()
    {
        std::lock_guard lock(m_lock);
        m_bHold = false;
        m_changed.notify_all();
    }
    bool WaitStarted()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_bStarted; });
    }
    void SetResult(int result)
    {
        std::lock_guard lock(m_lock);
        m_nResult = result;
    }
    std::vector<std::string> TakeCalls()
    {
        std::vector<std::string> calls = m_pCalls->Entries();
        m_pCalls->Clear();
        return calls;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, CVantrel*>> m_registered;
    std::shared_ptr<TestSupport::CJournal> m_pCalls;
    bool m_bHold = false;
    bool m_bStarted = false;
    int m_nResult = 0;
    Platform::HEvent m_hFailure = Platform::CreateEvent(false, false);
};

class CForward final : public ITavroControl
{
public:
    explicit CForward(CFakeTavros& fake) : m_fake(fake) {}
    int AddTavro(const std::string& name, CVantrel* link) override { return m_fake.AddTavro(name, link); }
    int RemoveTavro(const std::string& name) override { return m_fake.RemoveTavro(name); }
    CVantrel* GetLinkPort(const std::string& name) override { return m_fake.GetLinkPort(name); }
    Platform::HEvent GetTavroFailureEvent(const std::string& name) override
    {
        return m_fake.GetTavroFailureEvent(name);
    }

private:
    CFakeTavros& m_fake;
};

std::unique_ptr<ITavroControl> FindFake(CPortAgent& agent)
{
    auto* fake = dynamic_cast<CFakeTavros*>(&agent);
    return fake ? std::make_unique<CForward>(*fake) : nullptr;
}

// COM1 to COM4, and COM5, which is listed but cannot be opened, with the reason the system gives.
class CSerialAgent final : public CFakePortAgent
{
public:
    CSerialAgent() : CFakePortAgent(ePortAgentSerial, "serial")
    {
        for (const char* name : {"COM1", "COM2", "COM3", "COM4"})
            AddPort({name, "Serial port", ePortTypeSerial});
        AddPort({"COM5", "Serial port", ePortTypeSerial, true, false});
    }
    std::string GetPortError(const std::string& name) const override
    {
        return name == "COM5" ? "the device is held by another program" : std::string();
    }
};

CFakePortAgent* SerialWithComPorts()
{
    return new CSerialAgent;
}

CTavroSettings Record(const std::string& name, const std::string& link)
{
    CTavroSettings record;
    record.m_sName = name;
    record.m_sLinkPort = link;
    return record;
}

// The holders of a port's broker; 0 when the port is closed.
int Holders(const CFakePortAgent& agent, const std::string& name)
{
    const TestSupport::CFakeBroker* broker = agent.OpenBroker(name);
    return broker ? broker->m_nReferences : 0;
}

TEST(TavroConnector, RequestsCallTheControllerOnlyWhenTheyMustAndKeepOneLinkHolder)
{
    CPortManager manager;
    CFakePortAgent* serial = SerialWithComPorts();
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(serial));
    auto* tavros = new CFakeTavros;
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(tavros));
    CTavroConnector connector(manager, FindFake);

    struct Step
    {
        const char* what;
        CTavroSettings record;
        int addResult;
        bool added;
        std::vector<std::string> calls;
        int com1Holders, com2Holders;
        std::string linkError = {};
    };
    const Step steps[] = {
        {"no link port", Record("Pivra", ""), 0, false, {}, 0, 0},
        {"a link port nobody offers", Record("Pivra", "COM9"), 0, false, {}, 0, 0, "no such port"},
        {"a link port that cannot be opened",
         Record("Pivra", "COM5"),
         0,
         false,
         {},
         0,
         0,
         "the device is held by another program"},
        {"a refusal gives the link back", Record("Pivra", "COM2"), 2, false, {"AddTavro(Pivra)"}, 0, 0},
        {"connected", Record("Pivra", "COM1"), 0, true, {"AddTavro(Pivra)"}, 1, 0},
        {"the same again: no second add, no second holder", Record("Pivra", "COM1"), 0, true, {}, 1, 0},
        {"the same name on another link is refused",
         Record("Pivra", "COM2"),
         0,
         false,
         {"AddTavro(Pivra)"},
         1,
         0},
        {"renamed: a second controller", Record("Deck", "COM2"), 0, true, {"AddTavro(Deck)"}, 1, 1},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        tavros->SetResult(step.addResult);
        std::optional<bool> result;
        std::string linkError;
        connector.AddTavros(step.record,
                            [&](bool added, const std::string& error)
                            {
                                result = added;
                                linkError = error;
                            });
        ASSERT_TRUE(PumpUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, step.added);
        EXPECT_EQ(linkError, step.linkError);
        EXPECT_FALSE(connector.IsConnecting());
        EXPECT_EQ(tavros->TakeCalls(), step.calls);
        EXPECT_EQ(Holders(*serial, "COM1"), step.com1Holders);
        EXPECT_EQ(Holders(*serial, "COM2"), step.com2Holders);
    }

    // Shut-down removes both controllers under the names they were added with, then their links.
    connector.Shutdown();
    EXPECT_EQ(tavros->TakeCalls(), (std::vector<std::string>{"RemoveTavro(Pivra)", "RemoveTavro(Deck)"}));
    EXPECT_EQ(Holders(*serial, "COM1"), 0);
    EXPECT_EQ(Holders(*serial, "COM2"), 0);
    EXPECT_TRUE(connector.GetAdded().empty());

    // After shut-down nothing connects any more.
    std::optional<bool> late;
    connector.AddTavros(Record("Pivra", "COM1"), [&late](bool added, const std::string&) { late = added; });
    EXPECT_EQ(late, std::optional<bool>(false));
    EXPECT_TRUE(tavros->TakeCalls().empty());

    // A connector that added nothing removes nothing; the program's own finder leaves an agent of
    // kind 2 that is no controller manager alone.
    CTavroConnector plain(manager);
    std::optional<bool> none;
    plain.AddTavros(Record("Pivra", "COM1"), [&none](bool added, const std::string&) { none = added; });
    EXPECT_EQ(none, std::optional<bool>(false));
    plain.Shutdown();
    EXPECT_TRUE(tavros->TakeCalls().empty());
    EXPECT_EQ(Holders(*serial, "COM1"), 0);
}

struct CTavroFrame
{
    CTavroFrame()
    {
        const std::string scripts = m_dir.filePath("scripts").toStdString();
        CMainFrameOptions options;
        options.splash = false;
        options.scriptFolder = [scripts] { return scripts; };
        options.makeSerialAgent = [this] { return m_serial = SerialWithComPorts(); };
        options.makeTavroAgent = [this] { return m_tavros = new CFakeTavros(m_pCalls); };
        options.tavroControl = FindFake;
        m_frame = std::make_unique<CMainFrame>(options);
        m_frame->show();
    }
    ~CTavroFrame()
    {
        if (m_tavros)
            m_tavros->LetGo();
        m_frame.reset();
        SetDialogRunner(nullptr);
    }
    QString WriteDocument(const char* file, const CTavroSettings& tavro, const std::string& port)
    {
        CPortSettings portRecord;
        portRecord.m_sName = port;
        const QString path = m_dir.filePath(file);
        std::ofstream(path.toStdString(), std::ios::binary)
            << EncodeDocumentFile(tavro, portRecord, CTerminalSettings());
        return path;
    }
    bool Enabled(int command) const { return m_frame->GetAction(command)->isEnabled(); }

    QTemporaryDir m_dir;
    CMessageRecorder m_messages;
    std::shared_ptr<TestSupport::CJournal> m_pCalls = std::make_shared<TestSupport::CJournal>();
    CFakePortAgent* m_serial = nullptr;
    CFakeTavros* m_tavros = nullptr;
    std::unique_ptr<CMainFrame> m_frame;
};

TEST(MainFrameTavro, TheDialogConnectsOnAWorkerWhileTheWindowGoesOnAndClosingWaits)
{
    CTavroFrame f;
    const int commands[] = {ID_TB_TAVRO, ID_SETTINGS_NAVIGATION, ID_FILE_OPEN};
    for (int command : commands)
        EXPECT_TRUE(f.Enabled(command)) << command;

    // The dialog shows the record; OK stores what it shows and connects.
    f.m_frame->GetTavroSettings() = Record("Deck", "COM1");
    QString shownName;
    int dialogs = 0;
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            ++dialogs;
            auto& navigation = dynamic_cast<CNavigationControllerDlg&>(dialog);
            shownName = navigation.NameEdit()->text();
            // A picture of the dialog for a person to look at, when asked for.
            if (const QByteArray folder = qgetenv("BREVANTO_SCREENSHOT_DIR"); !folder.isEmpty())
            {
                dialog.show();
                EXPECT_TRUE(dialog.grab().toImage().save(
                    QDir(QString::fromLocal8Bit(folder)).filePath("navigation-controller.png")));
                dialog.hide();
            }
            navigation.NameEdit()->setText("Pivra");
            dialog.accept();
            return dialog.result();
        });
    f.m_tavros->Hold();
    f.m_frame->GetAction(ID_SETTINGS_NAVIGATION)->trigger();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(shownName, "Deck");
    ASSERT_TRUE(f.m_tavros->WaitStarted());

    // AddTavro is blocked on the worker: the GUI thread goes on, shows that it is busy and takes
    // no second connection or file.
    EXPECT_TRUE(f.m_frame->IsConnectingTavros());
    bool turned = false;
    QTimer::singleShot(0, f.m_frame.get(), [&turned] { turned = true; });
    EXPECT_TRUE(PumpUntil([&] { return turned; }));
    for (int command : commands)
        EXPECT_FALSE(f.Enabled(command)) << command;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    f.m_frame->GetAction(ID_TB_TAVRO)->trigger();
    EXPECT_EQ(dialogs, 1);

    // Closing now waits for the connection, with the window still up and its documents open.
    CBrevantoDoc* document = f.m_frame->NewDocument();
    ASSERT_TRUE(document->ApplyPortSettings(
        []
        {
            CPortSettings port;
            port.m_sName = "COM3";
            return port;
        }()));
    EXPECT_FALSE(f.m_frame->close());
    EXPECT_TRUE(f.m_frame->isVisible());
    EXPECT_EQ(f.m_frame->GetDocuments().size(), 1u);
    EXPECT_EQ(f.m_tavros->TakeCalls(), std::vector<std::string>{"AddTavro(Pivra)"});

    f.m_tavros->LetGo();
    ASSERT_TRUE(PumpUntil([&] { return !f.m_frame->isVisible(); }));
    EXPECT_TRUE(f.m_frame->GetDocuments().empty());
    EXPECT_EQ(f.m_tavros->TakeCalls(), std::vector<std::string>{"RemoveTavro(Pivra)"});
    EXPECT_EQ(Holders(*f.m_serial, "COM1"), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(f.m_messages.Messages().empty());
}

TEST(MainFrameTavro, DocumentsBindTheirPortsAfterTheConnectionHasEnded)
{
    CTavroFrame f;
    const QString first = f.WriteDocument("first.bvd", Record("Pivra", "COM1"), "\\\\Pivra\\Serial 1");
    const QString second = f.WriteDocument("second.bvd", Record("Pivra", "COM1"), "COM2");

    f.m_tavros->Hold();
    CBrevantoDoc* onController = f.m_frame->GetDocumentFiles()->OpenDocumentFile(first);
    ASSERT_NE(onController, nullptr);
    ASSERT_TRUE(f.m_tavros->WaitStarted());
    // The second document waits its turn behind the first connection.
    CBrevantoDoc* onCom2 = f.m_frame->GetDocumentFiles()->OpenDocumentFile(second);
    ASSERT_NE(onCom2, nullptr);
    EXPECT_FALSE(onController->HasPort());
    EXPECT_FALSE(onCom2->HasPort());
    EXPECT_FALSE(f.Enabled(ID_FILE_OPEN));

    // The controller's port exists only once it is connected: binding before would fail.
    f.m_tavros->LetGo();
    ASSERT_TRUE(PumpUntil([&] { return onController->HasPort() && onCom2->HasPort(); }));
    EXPECT_EQ(onController->GetBoundPortName(), "\\\\Pivra\\Serial 1");
    EXPECT_EQ(onCom2->GetBoundPortName(), "COM2");
    // One connection: the second document found the controller running on its link.
    EXPECT_EQ(f.m_tavros->TakeCalls(), std::vector<std::string>{"AddTavro(Pivra)"});
    EXPECT_EQ(Holders(*f.m_serial, "COM1"), 1);
    EXPECT_TRUE(f.m_messages.Messages().empty());
    EXPECT_TRUE(f.Enabled(ID_FILE_OPEN));

    // A refused controller is told, and its document still binds.
    const QString refused = f.WriteDocument("refused.bvd", Record("Other", "COM3"), "COM4");
    f.m_tavros->SetResult(2);
    CBrevantoDoc* third = f.m_frame->GetDocumentFiles()->OpenDocumentFile(refused);
    ASSERT_TRUE(PumpUntil([&] { return !f.m_frame->IsConnectingTavros() && third->HasPort(); }));
    EXPECT_EQ(f.m_messages.Messages(), std::vector<std::string>{"TAVRO Failed to initialise...!"});
    EXPECT_EQ(Holders(*f.m_serial, "COM3"), 0);

    // The frame going without a close removes the controller while its link still exists.
    f.m_tavros->TakeCalls();
    f.m_tavros = nullptr; // deleted with the port manager
    f.m_frame.reset();
    EXPECT_EQ(f.m_pCalls->Entries(), std::vector<std::string>{"RemoveTavro(Pivra)"});
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
}

CPortSettings PortNamed(const std::string& name)
{
    CPortSettings port;
    port.m_sName = name;
    return port;
}

// The port dialog's names as the active terminal's Communication command lists them.
std::vector<std::string> PortDialogNames(CMainFrame& frame)
{
    std::vector<std::string> listed;
    SetDialogRunner(
        [&listed](QDialog& dialog)
        {
            QComboBox* names = dynamic_cast<CPortSettingsDlg&>(dialog).NameCombo();
            for (int i = 0; i < names->count(); ++i)
                listed.push_back(names->itemText(i).toStdString());
            return int(QDialog::Rejected);
        });
    frame.GetAction(ID_TB_PORT)->trigger();
    SetDialogRunner(nullptr);
    return listed;
}

bool Lists(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A terminal on a controller's link would take the controller's packets and leave it "not
// answering" without a word; a controller on a terminal's port would split its traffic. The
// program keeps the two apart and says why, naming the controller.
// A document opened from a file or saved to one is titled with the file's name, also when its
// port is bound later (once a controller has connected) or again; "Port_<name>" is the title of a
// document without a file. The child window and the main window show the same title throughout,
// also after Terminal Settings OK.
TEST(MainFrameTavro, DocumentTitlesFollowTheirFiles)
{
    using Make = std::function<CBrevantoDoc*(CTavroFrame&)>;
    const struct
    {
        const char* path;
        Make make;
        QString title;
    } cases[] = {
        {"new document, bound",
         [](CTavroFrame& f)
         {
             CBrevantoDoc* document = f.m_frame->NewDocument();
             EXPECT_TRUE(document->ApplyPortSettings(PortNamed("COM2")));
             return document;
         },
         "Port_COM2"},
        {"opened, bound once its controller has connected",
         [](CTavroFrame& f)
         {
             const QString path = f.WriteDocument("controlled.bvd", Record("Pivra", "COM1"), "COM2");
             f.m_tavros->Hold();
             CBrevantoDoc* document = f.m_frame->GetDocumentFiles()->OpenDocumentFile(path);
             EXPECT_TRUE(f.m_tavros->WaitStarted());
             f.m_tavros->LetGo();
             EXPECT_TRUE(PumpUntil([&] { return document && document->HasPort(); }));
             return document;
         },
         "controlled.bvd"},
        {"new document, bound, saved as a file, bound again",
         [](CTavroFrame& f)
         {
             CBrevantoDoc* document = f.m_frame->NewDocument();
             EXPECT_TRUE(document->ApplyPortSettings(PortNamed("COM2")));
             const QString path = f.m_dir.filePath("saved.bvd");
             SetFileNameChooser([path](QWidget*, bool, const QString&) { return path; });
             EXPECT_TRUE(f.m_frame->GetDocumentFiles()->OnFileSaveAs(document));
             SetFileNameChooser({});
             EXPECT_TRUE(document->ApplyPortSettings(PortNamed("COM3")));
             return document;
         },
         "saved.bvd"},
    };
    for (const auto& c : cases)
    {
        CTavroFrame f;
        CBrevantoDoc* document = c.make(f);
        ASSERT_NE(document, nullptr) << c.path;
        QMdiSubWindow* child = nullptr;
        for (QMdiSubWindow* candidate : f.m_frame->GetMdiArea()->subWindowList())
            if (auto* view = qobject_cast<CBrevantoView*>(candidate->widget());
                view && view->GetDocument() == document)
                child = candidate;
        ASSERT_NE(child, nullptr) << c.path;
        const auto shown = [&]
        {
            return QStringList{document->GetTitle(), child->windowTitle(), f.m_frame->windowTitle()}
                .join(" | ")
                .toStdString();
        };
        const std::string expected =
            QStringList{c.title, c.title, "Brevanto - " + c.title}.join(" | ").toStdString();
        EXPECT_EQ(shown(), expected) << c.path;
        SetDialogRunner(
            [](QDialog& dialog)
            {
                dialog.accept();
                return dialog.result();
            });
        f.m_frame->GetAction(ID_SETTINGS_TERMINAL)->trigger();
        SetDialogRunner(nullptr);
        EXPECT_EQ(shown(), expected) << c.path << ", after Terminal Settings OK";
        EXPECT_TRUE(f.m_messages.Messages().empty()) << c.path;
    }
}

TEST(MainFrameTavro, ALinkPortIsNeverATerminalsAndATerminalsPortIsNeverALink)
{
    CTavroFrame f;
    f.m_frame->GetTavroSettings() = Record("Pivra", "COM1");
    std::optional<bool> added;
    f.m_frame->AddTavros([&added](ETavroAdd result) { added = result == ETavroAdd::Added; });
    ASSERT_TRUE(PumpUntil([&] { return added.has_value(); }));
    ASSERT_TRUE(*added);
    CBrevantoDoc* terminal = f.m_frame->NewDocument();
    ASSERT_TRUE(terminal->ApplyPortSettings(PortNamed("COM3")));

    // The link is not offered for a terminal; the controller's own port and free COM ports are.
    const std::vector<std::string> listed = PortDialogNames(*f.m_frame);
    EXPECT_FALSE(Lists(listed, "COM1"));
    EXPECT_TRUE(Lists(listed, "COM2"));
    EXPECT_TRUE(Lists(listed, "\\\\Pivra\\Serial 1"));

    // Asked for by name, it is refused with the controller's name and the terminal keeps its port.
    EXPECT_FALSE(terminal->ApplyPortSettings(PortNamed("COM1")));
    EXPECT_EQ(f.m_messages.Messages(),
              std::vector<std::string>{"COM1 is the link of the navigation controller Pivra"});
    EXPECT_EQ(terminal->GetBoundPortName(), "COM3");
    EXPECT_EQ(Holders(*f.m_serial, "COM1"), 1) << "the link keeps its one holder, the controller";

    // A document naming the link as its port opens without it.
    f.m_messages.Clear();
    const QString onLink = f.WriteDocument("link.bvd", Record("Pivra", "COM1"), "COM1");
    CBrevantoDoc* loaded = f.m_frame->GetDocumentFiles()->OpenDocumentFile(onLink);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !f.m_messages.Messages().empty(); }));
    EXPECT_EQ(f.m_messages.Messages(),
              std::vector<std::string>{"COM1 is the link of the navigation controller Pivra"})
        << "said once, naming the controller";
    EXPECT_FALSE(loaded->HasPort());
    f.m_frame->CloseDocument(loaded);

    // A link being connected is the controller's already.
    f.m_messages.Clear();
    f.m_tavros->Hold();
    f.m_frame->GetTavroSettings() = Record("Deck", "COM2");
    f.m_frame->AddTavros({});
    ASSERT_TRUE(f.m_tavros->WaitStarted());
    CBrevantoDoc* other = f.m_frame->NewDocument();
    EXPECT_FALSE(other->ApplyPortSettings(PortNamed("COM2")));
    EXPECT_EQ(f.m_messages.Messages(),
              std::vector<std::string>{"COM2 is the link of the navigation controller Deck"});
    f.m_tavros->LetGo();
    ASSERT_TRUE(PumpUntil([&] { return !f.m_frame->IsConnectingTavros(); }));
    f.m_tavros->TakeCalls();

    // The dialog refuses a terminal's port as a link and stays open; the record is unchanged and
    // nothing connects. Another port is taken.
    f.m_messages.Clear();
    std::vector<bool> accepted;
    std::string choice = "COM3";
    SetDialogRunner(
        [&](QDialog& dialog)
        {
            auto& navigation = dynamic_cast<CNavigationControllerDlg&>(dialog);
            navigation.NameEdit()->setText("Mast");
            QComboBox* link = navigation.LinkPortCombo();
            link->setCurrentIndex(link->findText(QString::fromStdString(choice)));
            dialog.accept();
            accepted.push_back(dialog.result() == QDialog::Accepted);
            return dialog.result();
        });
    f.m_frame->GetAction(ID_SETTINGS_NAVIGATION)->trigger();
    EXPECT_EQ(accepted, std::vector<bool>{false});
    EXPECT_EQ(
        f.m_messages.Messages(),
        std::vector<std::string>{"COM3 is in use by a terminal; close the terminal before making it the link "
                                 "of a navigation controller"});
    EXPECT_EQ(f.m_frame->GetTavroSettings().m_sName, "Deck");
    EXPECT_TRUE(f.m_tavros->TakeCalls().empty());
    EXPECT_EQ(terminal->GetBoundPortName(), "COM3");
    choice = "COM4";
    f.m_frame->GetAction(ID_SETTINGS_NAVIGATION)->trigger();
    EXPECT_EQ(accepted, (std::vector<bool>{false, true}));
    ASSERT_TRUE(PumpUntil([&] { return !f.m_frame->IsConnectingTavros(); }));
    EXPECT_EQ(f.m_tavros->TakeCalls(), std::vector<std::string>{"AddTavro(Mast)"});

    // A document whose controller's link is a terminal's port: told once, with the reason, and
    // nothing connects. The document's own port is told on its own.
    f.m_messages.Clear();
    const QString onTerminal = f.WriteDocument("terminal.bvd", Record("Keel", "COM3"), "COM2");
    ASSERT_NE(f.m_frame->GetDocumentFiles()->OpenDocumentFile(onTerminal), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return f.m_messages.Messages().size() >= 2; }));
    EXPECT_EQ(
        f.m_messages.Messages(),
        (std::vector<std::string>{"COM3 is in use by a terminal; close the terminal before making it the "
                                  "link of a navigation controller",
                                  "COM2 is the link of the navigation controller Deck"}));
    EXPECT_TRUE(f.m_tavros->TakeCalls().empty());
    EXPECT_EQ(terminal->GetBoundPortName(), "COM3");
}

// A link port that cannot be opened is said once, with the system's reason, in the status bar:
// after a document's own box, and after the dialog, which has no box for it.
TEST(MainFrameTavro, ALinkPortThatCannotBeOpenedIsSaidOnceWithItsReason)
{
    CTavroFrame f;
    QStatusBar* bar = f.m_frame->GetPaneStatusBar();
    const std::string reason = "Port COM5: the device is held by another program";

    const QString path = f.WriteDocument("held.bvd", Record("Pivra", "COM5"), "COM2");
    CBrevantoDoc* document = f.m_frame->GetDocumentFiles()->OpenDocumentFile(path);
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return document->HasPort(); }));
    EXPECT_EQ(f.m_messages.Messages(), std::vector<std::string>{"TAVRO Failed to initialise...!"});
    EXPECT_EQ(bar->currentMessage().toStdString(), reason);
    EXPECT_EQ(document->GetBoundPortName(), "COM2");

    f.m_messages.Clear();
    bar->clearMessage();
    f.m_frame->GetTavroSettings() = Record("Pivra", "");
    SetDialogRunner(
        [](QDialog& dialog)
        {
            QComboBox* link = dynamic_cast<CNavigationControllerDlg&>(dialog).LinkPortCombo();
            link->setCurrentIndex(link->findText("COM5"));
            dialog.accept();
            return dialog.result();
        });
    f.m_frame->GetAction(ID_SETTINGS_NAVIGATION)->trigger();
    ASSERT_EQ(f.m_frame->GetTavroSettings().m_sLinkPort, "COM5");
    ASSERT_TRUE(PumpUntil([&] { return !bar->currentMessage().isEmpty(); }));
    EXPECT_EQ(bar->currentMessage().toStdString(), reason);
    EXPECT_TRUE(f.m_messages.Messages().empty());
    EXPECT_TRUE(f.m_tavros->TakeCalls().empty());
}

} // namespace

TEST(MainFrameTavro, ALostLinkIsShownInTheStatusBarEachTimeItIsReported)
{
    CTavroFrame f;
    f.m_frame->GetTavroSettings() = Record("Pivra", "COM1");
    std::optional<bool> added;
    f.m_frame->AddTavros([&added](ETavroAdd result) { added = result == ETavroAdd::Added; });
    ASSERT_TRUE(PumpUntil([&] { return added.has_value(); }));
    ASSERT_TRUE(*added);

    QStatusBar* bar = f.m_frame->GetPaneStatusBar();
    const QString lost = QStringLiteral("TAVRO Pivra is not answering on its link");
    for (int report = 0; report < 2; ++report)
    {
        SCOPED_TRACE(report);
        bar->clearMessage();
        f.m_tavros->FailLink();
        EXPECT_TRUE(PumpUntil([&] { return bar->currentMessage() == lost; }));
    }
}

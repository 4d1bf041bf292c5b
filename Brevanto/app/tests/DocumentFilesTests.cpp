// Document files in the program: Open, Save, Save As and the recent files on the main frame with a
// fake port agent, and the whole program opening the document its command line names, over a
// pseudo-terminal pair that the COM map offers as COM7.
#include "CBrevantoApp.h"
#include "CBrevantoDoc.h"
#include "CBrevantoView.h"
#include "CMainFrame.h"
#include "CPaneStatusBar.h"
#include "DesktopRegistration.h"
#include "DocumentArchive.h"
#include "DocumentFiles.h"
#include "Registry.h"

#include <Mendrel/CQuickView.h>
#include <TestSupport/FakePortAgent.h>
#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/Files.h>
#include <TestSupport/PtyPair.h>
#include <TestSupport/QuickViewText.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

using TestSupport::CFakePortAgent;
using TestSupport::CMessageRecorder;
using TestSupport::PumpUntil;

namespace
{

std::string Document(const std::string& port, int32_t baud = 9600, int32_t history = 10000,
                     COLORREF background = 0x400000)
{
    CTavroSettings tavro;
    CPortSettings portRecord;
    portRecord.m_sName = port;
    portRecord.m_nBaudRate = baud;
    CTerminalSettings terminal;
    terminal.m_nHistoryLimit = history;
    terminal.m_crBackground = background;
    return EncodeDocumentFile(tavro, portRecord, terminal);
}

void WriteBytes(const QString& path, const std::string& bytes)
{
    std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// Answers the file dialogs from a list and counts them.
struct CChooser
{
    CChooser()
    {
        SetFileNameChooser(
            [this](QWidget*, bool save, const QString& proposed)
            {
                asked.push_back((save ? "save " : "open ") + proposed);
                return answers.empty() ? QString() : answers.takeFirst();
            });
    }
    ~CChooser() { SetFileNameChooser({}); }
    QStringList answers;
    QStringList asked;
};

struct CFilesFixture
{
    CFilesFixture()
    {
        SetRegistryBackend(m_registry);
        // Closing or saving never runs a dialog of its own.
        SetDialogRunner(
            [this](QDialog& dialog)
            {
                m_dialogs << dialog.windowTitle();
                return int(QDialog::Rejected);
            });
        m_frame = MakeFrame();
    }
    ~CFilesFixture()
    {
        m_frame.reset();
        SetDialogRunner({});
        SetRegistryBackend(nullptr);
    }
    std::unique_ptr<CMainFrame> MakeFrame()
    {
        CMainFrameOptions options;
        options.splash = false;
        const std::string scripts = m_dir.filePath("scripts").toStdString();
        options.scriptFolder = [scripts] { return scripts; };
        options.makeSerialAgent = []
        {
            auto* agent = new CFakePortAgent(ePortAgentSerial, "serial");
            agent->AddPort({"COM1", "Serial port", ePortTypeSerial});
            agent->AddPort({"COM2", "Serial port", ePortTypeSerial});
            return agent;
        };
        auto frame = std::make_unique<CMainFrame>(options);
        frame->show();
        return frame;
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    CDocumentFiles& Files() const { return *m_frame->GetDocumentFiles(); }
    QStringList RecentMenu() const
    {
        // The visible entries between Print Setup and Exit.
        QStringList entries;
        bool after = false;
        for (const QAction* action : m_frame->menuBar()->actions().front()->menu()->actions())
        {
            if (action->text() == "E&xit")
                break;
            if (after && action->isVisible() && !action->isSeparator())
                entries << action->text() + (action->isEnabled() ? "" : " (off)");
            after = after || action->text() == "P&rint Setup...";
        }
        return entries;
    }

    std::shared_ptr<CMemoryRegistry> m_registry = std::make_shared<CMemoryRegistry>();
    QTemporaryDir m_dir;
    QStringList m_dialogs;
    CMessageRecorder m_messages;
    std::unique_ptr<CMainFrame> m_frame;
};

// Where Save As of a new document starts without a recent file: the documents folder where it
// exists, else the home folder.
QString Documents()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// An environment variable set for one scope.
class CScopedVariable
{
public:
    CScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~CScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

CBrevantoView* ViewOf(CMainFrame& frame, CBrevantoDoc* document)
{
    for (QMdiSubWindow* child : frame.GetMdiArea()->subWindowList())
        if (auto* view = qobject_cast<CBrevantoView*>(child->widget());
            view && view->GetDocument() == document)
            return view;
    return nullptr;
}

} // namespace

TEST(DocumentFiles, SaveAsSaveOpenAndTheRecentFiles)
{
    CFilesFixture f;
    CChooser chooser;
    EXPECT_EQ(f.RecentMenu(), QStringList{"Recent File (off)"});

    // Save As on a new terminal proposes a name from its title and adds the extension.
    CBrevantoDoc* first = f.m_frame->NewDocument();
    CPortSettings port;
    port.m_sName = "COM1";
    ASSERT_TRUE(first->ApplyPortSettings(port));
    chooser.answers << f.Path("first");
    ASSERT_TRUE(f.Files().OnFileSaveAs(first));
    const QString firstPath = f.Path("first.bvd");
    EXPECT_EQ(chooser.asked, QStringList{"save " + Documents() + "/Port_COM1.bvd"})
        << "the documents folder, with no file opened or saved yet";
    EXPECT_EQ(TestSupport::ReadFile(firstPath.toStdString()), Document("COM1"));
    EXPECT_EQ(f.Files().GetPathName(first), firstPath);
    EXPECT_EQ(first->GetTitle(), "first.bvd");
    EXPECT_EQ(f.m_frame->windowTitle(), "Brevanto - first.bvd");

    // Save writes to the same file without asking.
    CTerminalSettings terminal;
    terminal.m_nHistoryLimit = 500;
    first->SetTerminalSettings(terminal);
    ASSERT_TRUE(f.Files().OnFileSave(first));
    EXPECT_EQ(chooser.asked.size(), 1);
    EXPECT_EQ(TestSupport::ReadFile(firstPath.toStdString()), Document("COM1", 9600, 500));

    // Open: a new terminal on the file's port with the file's terminal record.
    const QString secondPath = f.Path("second.bvd");
    WriteBytes(secondPath, Document("COM2", 19200, 42, 0x0000FF));
    chooser.answers << secondPath;
    QMenu* fileMenu = f.m_frame->menuBar()->actions().front()->menu();
    fileMenu->actions().at(1)->trigger(); // Open...
    ASSERT_EQ(f.m_frame->GetDocuments().size(), 2u);
    CBrevantoDoc* second = f.m_frame->GetDocuments().back();
    EXPECT_EQ(second->GetBoundPortName(), "COM2");
    EXPECT_EQ(second->GetPortSettings().m_nBaudRate, 19200);
    EXPECT_EQ(second->GetTitle(), "second.bvd");
    CBrevantoView* view = ViewOf(*f.m_frame, second);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetBackgroundColour(), 0x0000FFu) << "the window takes the file's terminal record";
    EXPECT_EQ(f.Files().GetRecentFiles(), (QStringList{secondPath, firstPath}));
    EXPECT_EQ(f.RecentMenu(), (QStringList{"&1 " + secondPath, "&2 " + firstPath}));

    // The same file again brings its terminal to the front: no second terminal on its port.
    f.m_frame->GetMdiArea()->setActiveSubWindow(f.m_frame->GetMdiArea()->subWindowList().front());
    EXPECT_EQ(f.Files().OpenDocumentFile(secondPath), second);
    EXPECT_EQ(f.m_frame->GetDocuments().size(), 2u);
    EXPECT_EQ(f.m_frame->GetActiveDocument(), second);

    // Closing never asks to save; the recent list outlives the frame.
    f.m_frame->CloseDocument(second);
    f.m_frame->CloseDocument(first);
    f.m_frame.reset();
    f.m_frame = f.MakeFrame();
    EXPECT_EQ(f.Files().GetRecentFiles(), (QStringList{secondPath, firstPath}));

    // A recent entry opens its file again; one whose file is gone says so and leaves the list.
    ASSERT_TRUE(QFile::remove(firstPath));
    fileMenu = f.m_frame->menuBar()->actions().front()->menu();
    for (QAction* action : fileMenu->actions())
        if (action->text() == "&2 " + firstPath)
            action->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !f.m_messages.Messages().empty(); }));
    EXPECT_EQ(f.m_messages.Messages(), std::vector<std::string>{"Unable to open document: cannot read " +
                                                                firstPath.toStdString() + ": no such file"});
    EXPECT_TRUE(f.m_frame->GetDocuments().empty());
    EXPECT_EQ(f.Files().GetRecentFiles(), QStringList{secondPath});
    fileMenu = f.m_frame->menuBar()->actions().front()->menu();
    for (QAction* action : fileMenu->actions())
        if (action->text() == "&1 " + secondPath)
            action->trigger();
    ASSERT_TRUE(PumpUntil([&] { return f.m_frame->GetDocuments().size() == 1; }));
    EXPECT_EQ(f.RecentMenu(), QStringList{"&1 " + secondPath});
    EXPECT_EQ(f.m_frame->GetDocuments().front()->GetBoundPortName(), "COM2");

    EXPECT_TRUE(f.m_dialogs.isEmpty()) << f.m_dialogs.join(",").toStdString();
    EXPECT_EQ(f.m_messages.Messages().size(), 1u);
}

// Save As of a new terminal starts in the folder of the last file opened or saved, also after a
// restart, and in the documents folder once that folder has gone; never in the working folder.
TEST(DocumentFiles, SaveAsStartsWhereTheLastFileWas)
{
    CFilesFixture f;
    CChooser chooser;
    ASSERT_TRUE(QDir(f.Path("")).mkpath("saved"));
    ASSERT_TRUE(QDir(f.Path("")).mkpath("opened"));
    CBrevantoDoc* first = f.m_frame->NewDocument();
    chooser.answers << f.Path("saved/first.bvd");
    ASSERT_TRUE(f.Files().OnFileSaveAs(first));
    EXPECT_FALSE(f.Files().OnFileSaveAs(f.m_frame->NewDocument()));
    WriteBytes(f.Path("opened/x.bvd"), Document("COM2"));
    ASSERT_NE(f.Files().OpenDocumentFile(f.Path("opened/x.bvd")), nullptr);
    EXPECT_FALSE(f.Files().OnFileSaveAs(f.m_frame->NewDocument()));
    f.m_frame.reset();
    f.m_frame = f.MakeFrame();
    EXPECT_FALSE(f.Files().OnFileSaveAs(f.m_frame->NewDocument()));
    ASSERT_TRUE(QDir(f.Path("opened")).removeRecursively());
    EXPECT_FALSE(f.Files().OnFileSaveAs(f.m_frame->NewDocument()));
    EXPECT_EQ(chooser.asked,
              (QStringList{"save " + Documents() + "/Brevanto.bvd", "save " + f.Path("saved/Brevanto.bvd"),
                           "save " + f.Path("opened/Brevanto.bvd"), "save " + f.Path("opened/Brevanto.bvd"),
                           "save " + Documents() + "/Brevanto.bvd"}));
}

// Without a recent file, Save As of a new document starts in the documents folder, or in the
// home folder where the documents folder was never made: never in the working folder.
TEST(DocumentFiles, SaveAsWithoutRecentFilesStartsAtHome)
{
    CFilesFixture f;
    CChooser chooser;
    QTemporaryDir home;
    QTemporaryDir working;
    CScopedVariable homeVariable("HOME", QFile::encodeName(home.path()));
    CScopedVariable config("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    const struct
    {
        bool documentsMade;
        QString folder;
    } cases[] = {{false, home.path()}, {true, home.filePath("Documents")}};
    for (const auto& c : cases)
    {
        if (c.documentsMade)
        {
            ASSERT_TRUE(QDir(home.path()).mkpath("Documents"));
        }
        chooser.asked.clear();
        EXPECT_EQ(f.Files().SaveFolder().toStdString(), c.folder.toStdString());
        EXPECT_FALSE(f.Files().OnFileSaveAs(f.m_frame->NewDocument()));
        EXPECT_EQ(chooser.asked.join(",").toStdString(),
                  ("save " + c.folder + "/Brevanto.bvd").toStdString());
    }
    QDir::setCurrent(previous);
}

TEST(DocumentFiles, TheRecentListKeepsFiveNewestFirstEachOnce)
{
    CFilesFixture f;
    CChooser chooser;
    CBrevantoDoc* document = f.m_frame->NewDocument();
    for (const char* name : {"a", "b", "c", "d", "e", "f", "c"})
    {
        chooser.answers << f.Path(QString(name) + ".bvd");
        ASSERT_TRUE(f.Files().OnFileSaveAs(document));
    }
    const QStringList expected{f.Path("c.bvd"), f.Path("f.bvd"), f.Path("e.bvd"), f.Path("d.bvd"),
                               f.Path("b.bvd")};
    EXPECT_EQ(f.Files().GetRecentFiles(), expected);
    for (int i = 0; i < 5; ++i)
    {
        ERegistryType type = ERegistryType::Sz;
        std::string data;
        ASSERT_TRUE(f.m_registry->Read(ERegistryHive::CurrentUser, kRecentFileKey,
                                       "File" + std::to_string(i + 1), type, data));
        EXPECT_EQ(data, expected[i].toStdString() + '\0');
    }
}

TEST(DocumentFiles, FailuresAndCancelsChangeNothing)
{
    CFilesFixture f;
    CChooser chooser;
    CBrevantoDoc* document = f.m_frame->NewDocument();

    // Cancelled dialogs.
    EXPECT_FALSE(f.Files().OnFileSaveAs(document));
    EXPECT_EQ(f.Files().OnFileOpen(), nullptr);
    EXPECT_EQ(chooser.asked, (QStringList{"save " + Documents() + "/Brevanto.bvd", "open "}));

    // A folder that does not exist.
    chooser.answers << f.Path("missing/x.bvd");
    EXPECT_FALSE(f.Files().OnFileSave(document));
    EXPECT_TRUE(f.Files().GetPathName(document).isEmpty());
    ASSERT_EQ(f.m_messages.Messages().size(), 1u);
    EXPECT_EQ(f.m_messages.Messages()[0].rfind(
                  "Unable to save document: cannot write " + f.Path("missing/x.bvd").toStdString(), 0),
              0u)
        << f.m_messages.Messages()[0];

    // A short file: no terminal stays, the controller record is untouched and no port was taken.
    f.m_frame->GetTavroRecord()->m_sName = "Kept";
    const QString shortPath = f.Path("short.bvd");
    WriteBytes(shortPath, Document("COM1").substr(0, 20));
    f.m_messages.Clear();
    EXPECT_EQ(f.Files().OpenDocumentFile(shortPath), nullptr);
    EXPECT_EQ(f.m_frame->GetDocuments().size(), 1u);
    EXPECT_EQ(f.m_frame->GetTavroRecord()->m_sName, "Kept");
    EXPECT_EQ(
        f.m_messages.Messages(),
        std::vector<std::string>{"Unable to open document: " + shortPath.toStdString() +
                                 " is not a Brevanto document: the file ends inside the background colour"});
    EXPECT_TRUE(f.Files().GetRecentFiles().isEmpty());

    // Loading a controller set-up stores the record; without a controller agent nothing connects.
    CTavroSettings tavro;
    tavro.m_sName = "Pivra";
    tavro.m_sLinkPort = "COM2";
    CPortSettings port;
    port.m_sName = "COM1";
    const QString controllerPath = f.Path("controller.bvd");
    WriteBytes(controllerPath, EncodeDocumentFile(tavro, port, CTerminalSettings()));
    f.m_messages.Clear();
    CBrevantoDoc* loaded = f.Files().OpenDocumentFile(controllerPath);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(f.m_frame->GetTavroRecord()->m_sName, "Pivra");
    EXPECT_EQ(f.m_frame->GetTavroRecord()->m_sLinkPort, "COM2");
    EXPECT_EQ(f.m_messages.Messages(), std::vector<std::string>{"TAVRO Failed to initialise...!"});
    EXPECT_EQ(loaded->GetBoundPortName(), "COM1");
    EXPECT_TRUE(f.m_dialogs.isEmpty());
}

// Files dropped on the main window: documents open as from File > Open; anything else, and any
// document while opening is off, is refused with a message.
TEST(DocumentFiles, DroppedDocumentsOpenAndEverythingElseIsRefused)
{
    CFilesFixture f;
    const QString document = f.Path("dropped.BVD");
    WriteBytes(document, Document("COM2", 19200));
    const QString text = f.Path("notes.txt");
    WriteBytes(text, "COM2");

    auto drop = [&](const QList<QUrl>& urls)
    {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = f.m_frame->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.m_frame.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.m_frame.get(), &dropped);
        return dropped.isAccepted();
    };
    EXPECT_TRUE(f.m_frame->acceptDrops());

    // Opening is off while a controller connects: the document is refused with the reason.
    f.Files().SetOpenEnabled(false);
    ASSERT_TRUE(drop({QUrl::fromLocalFile(document)}));
    ASSERT_TRUE(PumpUntil([&] { return !f.m_messages.Messages().empty(); }));
    EXPECT_EQ(
        f.m_messages.Messages(),
        std::vector<std::string>{document.toStdString() +
                                 " was not opened: wait until the navigation controller has connected."});
    EXPECT_TRUE(f.m_frame->GetDocuments().empty());
    f.Files().SetOpenEnabled(true);
    f.m_messages.Clear();

    // A document, a text file and a remote address in one drop: the document opens, the others
    // are each told.
    ASSERT_TRUE(drop({QUrl::fromLocalFile(text), QUrl::fromLocalFile(document),
                      QUrl(QStringLiteral("https://example.invalid/x.bvd"))}));
    ASSERT_TRUE(PumpUntil([&] { return f.m_messages.Messages().size() == 2; }));
    EXPECT_EQ(f.m_messages.Messages(),
              (std::vector<std::string>{
                  text.toStdString() + " is not a Brevanto document (*.bvd) and was not opened.",
                  "https://example.invalid/x.bvd is not a Brevanto document (*.bvd) and was "
                  "not opened."}));
    ASSERT_EQ(f.m_frame->GetDocuments().size(), 1u);
    EXPECT_EQ(f.m_frame->GetDocuments().front()->GetBoundPortName(), "COM2");
    EXPECT_EQ(f.m_frame->GetDocuments().front()->GetPortSettings().m_nBaudRate, 19200);
    EXPECT_EQ(f.Files().GetRecentFiles(), QStringList{document}) << "listed as from File > Open";

    // A drag without files is not taken.
    QMimeData plain;
    plain.setText(QStringLiteral("COM2"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.m_frame.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// A file's name outside ASCII, in the message boxes themselves: decoded as the file system holds
// it, whether the file was opened, saved or dropped.
TEST(DocumentFiles, FileNamesInMessagesAreShownAsTheFileSystemHasThem)
{
    CFilesFixture f;
    CChooser chooser;
    SetOperatorMessages(nullptr); // the boxes themselves
    const QString opened = f.Path(QString::fromUtf8("F\xc3\xa4hre.bvd"));
    WriteBytes(opened, Document("COM1").substr(0, 20));
    const QString dropped = f.Path(QString::fromUtf8("F\xc3\xa4hre.txt"));
    WriteBytes(dropped, "COM1");
    const QString missing = f.Path(QString::fromUtf8("\xc3\x9c"
                                                     "ber/x.bvd"));
    chooser.answers << missing;
    {
        TestSupport::CMessageBoxReader boxes;
        EXPECT_EQ(f.Files().OpenDocumentFile(opened), nullptr);
        EXPECT_FALSE(f.Files().OnFileSaveAs(f.m_frame->NewDocument()));
        EXPECT_EQ(f.Files().OpenDroppedFiles({QUrl::fromLocalFile(dropped)}), 0);
        const QStringList texts = boxes.Texts();
        ASSERT_EQ(texts.size(), 3) << texts.join('|').toStdString();
        EXPECT_EQ(texts[0], "Unable to open document: " + opened +
                                " is not a Brevanto document: the file ends inside the background colour");
        EXPECT_TRUE(texts[1].startsWith("Unable to save document: cannot write " + missing))
            << texts[1].toStdString();
        EXPECT_EQ(texts[2], dropped + " is not a Brevanto document (*.bvd) and was not opened.");
    }
    SetOperatorMessages(&f.m_messages);
}

// The document type and the desktop entry: what the program writes for its user is what the
// installation installs (but for the program's path), it is written only under its own names,
// and a path with the desktop's special characters stays one argument.
TEST(DesktopRegistration, WritesTheTypeAndTheEntryAndNothingElse)
{
    EXPECT_EQ(DesktopRegistration::MimeTypeXml().toStdString(),
              TestSupport::ReadFile(BREVANTO_DESKTOP_FOLDER "/brevanto-document.xml"));
    EXPECT_EQ(DesktopRegistration::DesktopEntry(QStringLiteral("brevanto")).toStdString(),
              TestSupport::ReadFile(BREVANTO_DESKTOP_FOLDER "/brevanto.desktop"));

    const std::pair<QString, QString> arguments[] = {
        {"/usr/bin/brevanto", "/usr/bin/brevanto"},
        {"/opt/my tools/brevanto", "\"/opt/my tools/brevanto\""},
        {"/opt/a$b`c\"d/brevanto", "\"/opt/a\\\\$b\\\\`c\\\\\"d/brevanto\""},
        {"/opt/100%/brevanto", "/opt/100%%/brevanto"},
        {"/opt/x;rm -rf ~/brevanto", "\"/opt/x;rm -rf ~/brevanto\""},
    };
    for (const auto& [program, argument] : arguments)
        EXPECT_EQ(DesktopRegistration::ExecArgument(program).toStdString(), argument.toStdString())
            << program.toStdString();

    QTemporaryDir data;
    const QString mime = data.filePath(DesktopRegistration::kMimeFile);
    const QString entry = data.filePath(DesktopRegistration::kDesktopFile);
    // What others put there stays as it is.
    ASSERT_TRUE(QDir().mkpath(data.filePath("applications")));
    WriteBytes(data.filePath("applications/other.desktop"), "[Desktop Entry]\nName=Other\n");
    EXPECT_EQ(DesktopRegistration::Register(QStringLiteral("/opt/my tools/brevanto"), data.path()),
              QString());
    EXPECT_EQ(TestSupport::ReadFile(mime.toStdString()), DesktopRegistration::MimeTypeXml().toStdString());
    const std::string written = TestSupport::ReadFile(entry.toStdString());
    EXPECT_NE(written.find("\nExec=\"/opt/my tools/brevanto\" %f\n"), std::string::npos) << written;
    EXPECT_EQ(TestSupport::ReadFile(data.filePath("applications/other.desktop").toStdString()),
              "[Desktop Entry]\nName=Other\n");

    // A moved program is written again; a folder that cannot be made is told.
    EXPECT_EQ(DesktopRegistration::Register(QStringLiteral("/usr/bin/brevanto"), data.path()), QString());
    EXPECT_NE(TestSupport::ReadFile(entry.toStdString()).find("\nExec=/usr/bin/brevanto %f\n"),
              std::string::npos);
    QTemporaryDir blocked;
    WriteBytes(blocked.filePath("mime"), "a file where the folder belongs");
    const QString refused =
        DesktopRegistration::Register(QStringLiteral("/usr/bin/brevanto"), blocked.path());
    EXPECT_FALSE(refused.isEmpty());
    EXPECT_NE(refused.indexOf(blocked.filePath("mime")), -1) << refused.toStdString();
}

namespace
{

// The program a desktop reads from an Exec line, by the desktop entry rules: the string escapes
// undone first, then the first argument's quoting, then "%%".
QString ProgramOfExec(const QString& value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i)
    {
        if (value[i] != u'\\' || i + 1 == value.size())
        {
            text += value[i];
            continue;
        }
        const QChar next = value[++i];
        const QString escapes = QStringLiteral("sntr\\");
        const QString meant = QStringLiteral(" \n\t\r\\");
        text += escapes.contains(next) ? meant[escapes.indexOf(next)] : QString(u'\\') + next;
    }
    QString program;
    if (text.startsWith(u'"'))
    {
        qsizetype i = 1;
        for (; i < text.size() && text[i] != u'"'; ++i)
        {
            if (text[i] == u'\\' && i + 1 < text.size())
                ++i;
            program += text[i];
        }
        if (i == text.size())
            return QStringLiteral("<unterminated>");
    }
    else
        program = text.section(u' ', 0, 0);
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

} // namespace

// The desktop entry names the program by its own path, whatever characters it holds: each
// written as the entry's rules want it and read back by those rules as the same path; a path no
// entry can name registers nothing, and the status bar says so.
TEST(DesktopRegistration, EveryPathIsWrittenAsItselfOrRefused)
{
    CBrevantoApp app;
    ASSERT_TRUE(app.InitInstance({"brevanto", "--no-splash"}));
    const struct
    {
        QString program;
        QString exec; // empty: refused
    } cases[] = {
        {"/opt/my tools/brevanto", R"("/opt/my tools/brevanto")"},
        {"/opt/a\"b/brevanto", R"("/opt/a\\"b/brevanto")"},
        {"/opt/a\\b/brevanto", R"("/opt/a\\\\b/brevanto")"},
        {"/opt/a$b/brevanto", R"("/opt/a\\$b/brevanto")"},
        {"/opt/a`b/brevanto", R"("/opt/a\\`b/brevanto")"},
        {"/opt/100%/brevanto", "/opt/100%%/brevanto"},
        {"/opt/a\nb/brevanto", R"("/opt/a\nb/brevanto")"},
        {"/opt/a\tb/brevanto", R"("/opt/a\tb/brevanto")"},
        {"/opt/a\rb/brevanto", R"("/opt/a\rb/brevanto")"},
        {"/opt/a\x01"
         "b/brevanto",
         ""},
        {"/opt/a\x7f"
         "b/brevanto",
         ""},
        {QStringLiteral("/opt/a") + QChar(0xFFFD) + "b/brevanto", ""},
    };
    for (const auto& c : cases)
    {
        QTemporaryDir data;
        app.GetMainFrame()->ShowStatus("Ready");
        app.RegisterWithDesktop(c.program, data.path());
        const QString entry = data.filePath(DesktopRegistration::kDesktopFile);
        const QString status = app.GetMainFrame()->GetPaneStatusBar()->currentMessage();
        if (c.exec.isEmpty())
        {
            EXPECT_FALSE(QFile::exists(entry)) << c.program.toStdString();
            EXPECT_FALSE(QFile::exists(data.filePath(DesktopRegistration::kMimeFile)))
                << c.program.toStdString();
            EXPECT_TRUE(status.startsWith("The document type was not registered with the desktop: "))
                << status.toStdString();
            continue;
        }
        EXPECT_EQ(status, "Ready") << c.program.toStdString();
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.program.toStdString();
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        const QStringList exec = lines.filter(QRegularExpression("^Exec="));
        ASSERT_EQ(exec.size(), 1) << c.program.toStdString();
        EXPECT_EQ(exec[0].toStdString(), ("Exec=" + c.exec + " %f").toStdString());
        EXPECT_EQ(ProgramOfExec(exec[0].mid(5)).toStdString(), c.program.toStdString());
        EXPECT_EQ(lines.size(), 9) << "one line per key and the file's last newline";
    }
}

// Start-up failures that name a file or folder name it as the file system does (UTF-8 here): a
// settings file that is not a file, in a message box; a data folder that cannot be made, in the
// status bar.
TEST(Program, StartUpFailuresNameFilesAsTheFileSystemDoes)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("F\u00E4hre"));
    const QString settings = config + "/Thalvex International Ltd.conf";
    ASSERT_TRUE(QDir().mkpath(settings)); // a folder where the settings file would be
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    CMessageRecorder messages;
    {
        CBrevantoApp app;
        const bool started = app.InitInstance({"brevanto", "--no-splash"});
        qputenv("XDG_CONFIG_HOME", oldConfig);
        ASSERT_TRUE(started);
        ASSERT_EQ(messages.Messages().size(), 1u);
        EXPECT_EQ(messages.Messages()[0],
                  ("The settings file " + settings +
                   " is not a regular file.\nSettings are neither read from it nor saved in this session.")
                      .toStdString());

        const QString data = config + "/not-a-folder";
        QFile blocker(data);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        app.RegisterWithDesktop("/opt/brevanto/brevanto", data);
        const QString status = app.GetMainFrame()->GetPaneStatusBar()->currentMessage();
        EXPECT_TRUE(status.startsWith("The document type was not registered with the desktop: "))
            << status.toStdString();
        EXPECT_TRUE(status.contains(data + "/")) << status.toStdString();
    }
    SetRegistryBackend(nullptr);
}

TEST(DocumentFiles, ProposedNamesStayInTheFolder)
{
    const std::pair<QString, QString> table[] = {
        {"Port_COM1", "Port_COM1.bvd"},
        {"Port_\\\\Pivra\\Serial 1", "Port___Pivra_Serial_1.bvd"},
        {"Port_../../etc/x", "Port_.._.._etc_x.bvd"},
        {".hidden", "_hidden.bvd"},
        {"a:b*c?d\"e<f>g|h#i%j;k\tl", "a_b_c_d_e_f_g_h_i_j_k_l.bvd"},
        {"", "Brevanto.bvd"},
    };
    for (const auto& [title, name] : table)
        EXPECT_EQ(CDocumentFiles::ProposedFileName(title), name) << title.toStdString();
}

TEST(Program, OpensTheDocumentNamedOnTheCommandLine)
{
    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TestSupport::CScopedComPorts com("COM7=" + pty.SlavePath());
    CMessageRecorder messages;
    QTemporaryDir dir;
    const QString path = dir.filePath("terminal.bvd");
    WriteBytes(path, Document("COM7", 38400, 300, 0x003300));

    {
        CBrevantoApp app;
        ASSERT_TRUE(app.InitInstance({"brevanto", "--no-splash", path}));
        CMainFrame* frame = app.GetMainFrame();
        ASSERT_EQ(frame->GetDocuments().size(), 1u) << "the named document instead of a new one";
        CBrevantoDoc* document = frame->GetDocuments().front();
        EXPECT_EQ(document->GetBoundPortName(), "COM7");
        EXPECT_EQ(document->GetPortSettings().m_nBaudRate, 38400);
        EXPECT_EQ(document->GetTitle(), "terminal.bvd");
        EXPECT_EQ(frame->GetDocumentFiles()->GetRecentFiles().front(), path);
        CBrevantoView* view = ViewOf(*frame, document);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        EXPECT_EQ(view->GetBackgroundColour(), 0x003300u);

        ASSERT_TRUE(pty.Write("FROM THE FILE'S PORT\r\n"));
        EXPECT_TRUE(PumpUntil(
            [&] { return TestSupport::QuickViewText(view->GetLineView()).contains("FROM THE FILE'S PORT"); },
            10000));
        EXPECT_TRUE(messages.Messages().empty());
    }

    // A file that is not a document ends the program after saying why.
    const QString foreign = dir.filePath("notes.bvd");
    WriteBytes(foreign, "#!/bin/sh\n");
    {
        CBrevantoApp app;
        EXPECT_FALSE(app.InitInstance({"brevanto", "--no-splash", foreign}));
        EXPECT_TRUE(app.GetMainFrame()->GetDocuments().empty());
    }
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0].rfind(
                  "Unable to open document: " + foreign.toStdString() + " is not a Brevanto document: ", 0),
              0u)
        << messages.Messages()[0];
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
}

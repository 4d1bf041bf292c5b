/*
 * Main window of the terminal. It owns the script store, the port manager with its serial and
 * controller agents, the controller connector, and one entry per open document (document, its
 * scripts and its script runner), each shown in one or more MDI child windows. The constructor
 * builds these parts in dependency order, and the destructor and closeEvent tear them down with
 * documents first, so script threads end while ports and store still exist. Menus and tool bars
 * share actions made once; actions given a command number are found again through GetAction for
 * enabling and checking. Registered message events arrive through event() and, for views, through
 * eventFilter, and lead to script runs, pauses and script-combo refreshes.
 */
#include "CMainFrame.h"

#include "AppMessages.h"
#include "CBrevantoDoc.h"
#include "CBrevantoView.h"
#include "CPaneStatusBar.h"
#include "CPortSettingsDlg.h"
#include "CTerminalSettingsDlg.h"
#include "DocumentFiles.h"
#include "DocumentScripts.h"
#include "Registry.h"
#include "ScriptCommands.h"
#include "TavroConnector.h"

#include <Fennick/Fennick.h>
#include <Pallith/CPallith.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>
#include <Vantrel/CPortManager.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFontMetricsF>
#include <QIcon>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSplashScreen>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// One per open document, held in m_documents. The destructor resets the members explicitly because
// the timing window must be read from the runner before the runner goes.
struct CMainFrame::CDocumentEntry
{
    // Torn down runner first (its thread joined), then the document.
    std::unique_ptr<CBrevantoDoc> document;
    // Built on the document; the runner is built on this (see NewDocument).
    std::unique_ptr<CDocumentScripts> scripts;
    // Runs scripts from the frame's store through the scripts above; it is shut down before the
    // document or its port may go.
    std::unique_ptr<CScriptRunner> runner;
    ~CDocumentEntry()
    {
        // Clears the callback installed in NewDocument, which points at the runner about to be
        // destroyed, so a port release during teardown cannot call into it.
        if (document)
            document->SetBeforePortRelease({});
        // The timing window belongs to the document: it goes with it (after the run has ended).
        QPointer<QWidget> timing = runner ? runner->GetTimingWindow() : nullptr;
        // The QPointer was taken beforehand because the window can no longer be asked for once the
        // runner is gone; it becomes null by itself if the window was deleted meanwhile.
        runner.reset();
        if (timing)
            timing->close();
        // Scripts go before the document they were built on.
        scripts.reset();
        document.reset();
    }
};

// Builds the parts in dependency order: store, status bar, port manager with agents, controller
// connector, host and file handling, then the widgets in OnCreate.
CMainFrame::CMainFrame(COptions options) : m_options(std::move(options))
{
    // Done before any registered event type is compared in event() or eventFilter; later calls do
    // nothing.
    RegisterProgramMessages();
    setWindowTitle(QStringLiteral("Brevanto"));
    // An options hook can supply the folder; otherwise the saved script path is read.
    const std::string folder = m_options.scriptFolder ? m_options.scriptFolder() : ReadScriptPath();
    // The store loads the scripts from this folder when constructed; its load errors are read
    // right after.
    m_pStore = std::make_unique<CPallith>(folder.c_str());
    // Script files left out of the store are told once, after the window is up.
    if (const std::vector<std::string> refused = m_pStore->GetLoadErrors(); !refused.empty())
    {
        // Each entry starts with the file's path, decoded as the file system encodes names.
        QString text = QStringLiteral("These script files were not loaded:");
        // At most ten files are listed; for example, 13 refused files list the first 10 and add
        // "... and 3 more".
        for (size_t i = 0; i < refused.size() && i < 10; ++i)
            text += u'\n' + QFile::decodeName(QByteArray::fromStdString(refused[i]));
        if (refused.size() > 10)
            text += QStringLiteral("\n... and %1 more").arg(refused.size() - 10);
        // A zero-delay timer: the message box runs from the event loop, not inside the
        // constructor.
        QTimer::singleShot(0, this, [text] { ShowOperatorText(text); });
    }
    // Made before the port manager and connector, whose messages reach it through ShowStatus.
    m_pStatusBar = new CPaneStatusBar(this);
    m_pPortManager = std::make_unique<CPortManager>();
    // Asked in this order: serial ports first.
    if (m_options.makeSerialAgent)
        m_pPortManager->AddPortAgent(std::unique_ptr<CPortAgent>(m_options.makeSerialAgent()));
    if (m_options.makeTavroAgent)
        m_pPortManager->AddPortAgent(std::unique_ptr<CPortAgent>(m_options.makeTavroAgent()));
    // Uses the port manager, which must outlive it; the destructor resets it first.
    m_pTavros = std::make_unique<CTavroConnector>(*m_pPortManager, m_options.tavroControl);
    // While a connection is in progress, the controller commands and document opening are disabled
    // (see OnConnectingChanged).
    connect(m_pTavros.get(), &CTavroConnector::connectingChanged, this, &CMainFrame::OnConnectingChanged);
    // The controller's pump logs the details; the operator sees the loss in the status bar.
    connect(m_pTavros.get(), &CTavroConnector::tavroLost, this,
            [this](const QString& name)
            { ShowStatus("TAVRO " + name.toStdString() + " is not answering on its link"); });
    // The destructor clears the host only if it still points at this frame.
    SetTerminalHost(this);
    // Must exist before OnCreate, because CreateFileMenu inserts its recent-file entries and the
    // File menu actions call into it.
    m_pFiles = std::make_unique<CDocumentFiles>(*this);
    // Drops are handled by dragEnterEvent and dropEvent.
    setAcceptDrops(true);
    // A run makes its document's timing window through this.
    CScriptRunner::SetTimingWindowFactory([this](const QString& title)
                                          { return CreateTimingWindow(title, this); });
    // The widgets come last, once every part that their actions call into exists.
    OnCreate();
}

CMainFrame::~CMainFrame()
{
    // Documents go first, so their runners are joined while ports, store and connector still
    // exist.
    CloseAllDocuments();
    // Releases the hot-key filter after the views it watched are gone.
    ReleaseHotKeyHook();
    // Clears the factory, whose lambda captures this frame.
    CScriptRunner::SetTimingWindowFactory({});
    if (GetTerminalHost() == this)
        SetTerminalHost(nullptr);
    // The port manager deletes the serial agent, and the controllers' links with it, first: the
    // controllers go before it.
    m_pTavros->disconnect(this);
    m_pTavros->Shutdown();
    m_pTavros.reset();
    // Pairs the override cursor set in OnConnectingChanged when a connection was still in
    // progress.
    if (m_bBusyCursor)
        QApplication::restoreOverrideCursor();
    // The store goes last, after everything that reads scripts from it.
    m_pPortManager.reset();
    m_pStore.reset();
}

void CMainFrame::OnCreate()
{
    // The splash blocks here for kSplashMs before any widget of the frame is made.
    if (m_options.splash)
        ShowSplash();
    m_pMdi = new QMdiArea(this);
    m_pMdi->setViewMode(QMdiArea::SubWindowView);
    setCentralWidget(m_pMdi);
    // Keeps the document-only menus, the Execute check and the title in step with the active
    // child.
    connect(m_pMdi, &QMdiArea::subWindowActivated, this, [this] { UpdateDocumentMenus(); });
    // Must run before FillScriptCombo, which needs m_pScriptCombo from CreateToolBars.
    CreateMenusAndBars();
    // A single stretching pane.
    m_pStatusBar->Create(this, {0}, SBPS_STRETCH);
    setStatusBar(m_pStatusBar);
    // First fill of the combo from the store loaded in the constructor.
    FillScriptCombo();
    UpdateDocumentMenus();
    resize(1100, 700);
}

void CMainFrame::ShowSplash()
{
    // The picture is drawn in code rather than loaded.
    QPixmap picture(360, 180);
    picture.fill(QColor(0x20, 0x30, 0x60));
    {
        // The painter is scoped so that it ends before the pixmap is handed to the splash.
        QPainter painter(&picture);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPointSize(20);
        painter.setFont(font);
        painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Brevanto"));
    }
    QSplashScreen splash(picture);
    splash.show();
    // A local event loop lets the splash paint during the wait; the timer's quit ends it after
    // kSplashMs.
    QEventLoop loop;
    QTimer::singleShot(kSplashMs, &loop, &QEventLoop::quit);
    // User input is held back during the wait, while paints and timers are processed.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    splash.close();
}

QAction* CMainFrame::MakeAction(const QString& text, int command)
{
    // Parented to the frame, which deletes it. A non-zero command is stored as the action's data
    // and recorded for GetAction; command 0 leaves the action unrecorded.
    auto* action = new QAction(text, this);
    if (command)
    {
        action->setData(command);
        m_commands.emplace_back(command, action);
    }
    return action;
}

QAction* CMainFrame::GetAction(int command) const
{
    // A linear search; for a number recorded twice, the first action wins, and an unknown number
    // gives null.
    for (const auto& [id, action] : m_commands)
        if (id == command)
            return action;
    return nullptr;
}

namespace
{

// An entry that stays in its menu, greyed, until the part behind it exists.
QAction* Disabled(QAction* action)
{
    action->setEnabled(false);
    return action;
}

// The edit pictures drawn on a 16 by 16 grid, for desktops whose icon theme has none.
void DrawCut(QPainter& p)
{
    // Coordinates are in the 16 by 16 grid; EditIcon scales the painter before calling.
    p.setPen(QPen(QColor(90, 90, 100), 1.3));
    p.drawLine(QPointF(5.5, 10), QPointF(11, 1.5)); // blades, crossed
    p.drawLine(QPointF(10.5, 10), QPointF(5, 1.5));
    p.setPen(QPen(QColor(190, 30, 30), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(4.5, 12.2), 2.4, 2.4); // handles
    p.drawEllipse(QPointF(11.5, 12.2), 2.4, 2.4);
}

void DrawSheet(QPainter& p, const QRectF& sheet)
{
    // A bordered white sheet with grey rules every 2 units, inset 2 at each side. For the sheet at
    // y 1.5 with height 10, the rules fall at 4.5, 6.5 and 8.5, since y must stay below 10.5.
    p.setPen(QPen(QColor(70, 80, 100), 1.0));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    p.setPen(QPen(QColor(150, 160, 180), 1.0));
    for (qreal y = sheet.top() + 3; y < sheet.bottom() - 1; y += 2)
        p.drawLine(QPointF(sheet.left() + 2, y), QPointF(sheet.right() - 2, y));
}

void DrawCopy(QPainter& p)
{
    // The second sheet is drawn last, so it covers part of the first.
    DrawSheet(p, QRectF(1.5, 1.5, 8, 10));
    DrawSheet(p, QRectF(6.5, 4.5, 8, 10));
}

void DrawPaste(QPainter& p)
{
    p.setPen(QPen(QColor(110, 70, 30), 1.0));
    p.setBrush(QColor(190, 140, 80));
    p.drawRoundedRect(QRectF(1.5, 2.5, 11, 12.5), 1.5, 1.5); // the board
    p.setPen(QPen(QColor(80, 80, 80), 1.0));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(4.5, 1, 5, 3)); // the clip
    // The sheet is drawn over the lower right of the board.
    DrawSheet(p, QRectF(6.5, 6.5, 8, 9));
}

// The desktop theme's edit icon, or the drawn one where the theme has none.
QIcon EditIcon(const QString& themeName, void (*draw)(QPainter&))
{
    // The theme icon is preferred; the drawn one is only the fallback.
    if (QIcon::hasThemeIcon(themeName))
        return QIcon::fromTheme(themeName);
    QIcon icon;
    // The 16-unit drawing is rendered at four pixel sizes; at 48 the scale is 3, so a point at 5.5
    // lands at 16.5.
    for (int size : {16, 24, 32, 48})
    {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        draw(painter);
        // The painter must end before the pixmap is added to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// The actions that more than one menu or bar shows, each made once.
struct CMainFrame::CSharedActions
{
    // Each pointer is null until its Create step has run, so the order of the steps in
    // CreateMenusAndBars matters: the bars and the Settings menu read pointers that the earlier
    // steps set.
    QAction* newFile = nullptr;
    QAction* open = nullptr;
    QAction* save = nullptr;
    QAction* print = nullptr;
    // Cut, copy and paste are set by CreateEditMenu and also placed, disabled, on the Main bar.
    QAction* cut = nullptr;
    QAction* copy = nullptr;
    QAction* paste = nullptr;
    QAction* tavro = nullptr;
    QAction* port = nullptr;
    QAction* terminal = nullptr;
    QAction* execute = nullptr;
    QAction* stop = nullptr;
    QAction* editor = nullptr;
    QAction* keyMap = nullptr;
    QAction* about = nullptr;
};

void CMainFrame::CreateMenusAndBars()
{
    // Menus in menu-bar order; the bars come before the View menu, which shows their switches.
    CSharedActions shared;
    CreateFileMenu(shared);
    CreateEditMenu(shared);
    // Makes the command actions without putting them in a menu; the bars and the Settings menu
    // place them.
    CreateCommandActions(shared);
    CreateToolBars(shared);
    // Must follow the bars, because it takes the Main bar's toggle action.
    CreateViewMenu();
    CreateSettingsMenu(shared);
    CreateToolsMenu();
    CreateWindowMenu();
    // The Help menu holds the same About action that sits on the Main bar.
    menuBar()->addMenu(tr("&Help"))->addAction(shared.about);
}

void CMainFrame::CreateFileMenu(CSharedActions& shared)
{
    QStyle* style = QApplication::style();
    shared.newFile = MakeAction(tr("&New"));
    shared.newFile->setShortcut(QKeySequence::New);
    shared.newFile->setIcon(style->standardIcon(QStyle::SP_FileIcon));
    shared.newFile->setStatusTip(tr("Create a new document"));
    connect(shared.newFile, &QAction::triggered, this, [this] { NewDocument(); });
    // Printing and the edit commands are not served by this build of the terminal; their
    // entries stay so the menus read as the operator knows them.
    shared.open = MakeAction(tr("&Open..."), ID_FILE_OPEN);
    shared.open->setShortcut(QKeySequence::Open);
    shared.open->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
    // Opening goes through the document-file helper, which is switched off while a controller
    // connects.
    connect(shared.open, &QAction::triggered, this, [this] { m_pFiles->OnFileOpen(); });
    QAction* closeAction = MakeAction(tr("&Close"));
    // With no active document CloseDocument gets null and does nothing.
    connect(closeAction, &QAction::triggered, this, [this] { CloseDocument(GetActiveDocument()); });
    shared.save = MakeAction(tr("&Save"));
    shared.save->setShortcut(QKeySequence::Save);
    shared.save->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    connect(shared.save, &QAction::triggered, this, [this] { m_pFiles->OnFileSave(GetActiveDocument()); });
    QAction* saveAsAction = MakeAction(tr("Save &As..."));
    connect(saveAsAction, &QAction::triggered, this, [this] { m_pFiles->OnFileSaveAs(GetActiveDocument()); });
    shared.print = MakeAction(tr("&Print..."));
    shared.print->setShortcut(QKeySequence::Print);
    connect(shared.print, &QAction::triggered, this, &CMainFrame::OnPrint);
    QAction* previewAction = MakeAction(tr("Print Pre&view"));
    connect(previewAction, &QAction::triggered, this, &CMainFrame::OnPrintPreview);
    QAction* setupAction = MakeAction(tr("P&rint Setup..."));
    connect(setupAction, &QAction::triggered, this, &CMainFrame::OnPrintSetup);
    QAction* exitAction = MakeAction(tr("E&xit"));
    // Exit goes through the window's close, so closeEvent's waiting and shutdown apply.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(shared.newFile);
    file->addAction(shared.open);
    file->addAction(closeAction);
    file->addAction(shared.save);
    file->addAction(saveAsAction);
    // This separator is kept so that it hides along with the document entries.
    QAction* fileSeparator = file->addSeparator();
    file->addAction(shared.print);
    file->addAction(previewAction);
    file->addAction(setupAction);
    file->addSeparator();
    // The recent-file entries go before the separator made here, between the print group and Exit.
    m_pFiles->InsertRecentFiles(file, file->addSeparator());
    file->addAction(exitAction);
    // These show only while a child window is open (UpdateDocumentMenus); New, Open, the recent
    // files and Exit always stay.
    m_documentOnly = {closeAction, shared.save, saveAsAction, fileSeparator, shared.print, previewAction};
}

void CMainFrame::CreateEditMenu(CSharedActions& shared)
{
    // Documents only.
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    // Parallel to the four entries below: index 0 is Undo, which gets neither an icon nor a shared
    // slot.
    QAction** targets[] = {nullptr, &shared.cut, &shared.copy, &shared.paste};
    const QIcon icons[] = {QIcon(), EditIcon(QStringLiteral("edit-cut"), DrawCut),
                           EditIcon(QStringLiteral("edit-copy"), DrawCopy),
                           EditIcon(QStringLiteral("edit-paste"), DrawPaste)};
    int index = 0;
    for (auto [text, key] :
         {std::pair{tr("&Undo"), QKeySequence::Undo}, std::pair{tr("Cu&t"), QKeySequence::Cut},
          std::pair{tr("&Copy"), QKeySequence::Copy}, std::pair{tr("&Paste"), QKeySequence::Paste}})
    {
        // All four entries start disabled and nothing here enables them.
        QAction* action = Disabled(MakeAction(text));
        action->setShortcut(key);
        // Only Cut, Copy and Paste have targets, so only they get icons and land in shared.
        if (targets[index])
        {
            // The same actions sit on the "Main" bar.
            action->setIcon(icons[index]);
            *targets[index] = action;
        }
        ++index;
        edit->addAction(action);
    }
    // The whole menu hides when no document is open.
    m_documentOnly.push_back(edit->menuAction());
}

void CMainFrame::CreateCommandActions(CSharedActions& shared)
{
    QStyle* style = QApplication::style();
    // Command numbers make these reachable through GetAction; OnConnectingChanged uses that to
    // disable the controller button.
    shared.tavro = MakeAction(tr("Navigation Controller"), ID_TB_TAVRO);
    shared.tavro->setStatusTip(tr("The navigation controller and its link port"));
    connect(shared.tavro, &QAction::triggered, this, &CMainFrame::OnNavigationController);
    shared.port = MakeAction(tr("Communication"), ID_TB_PORT);
    shared.port->setStatusTip(tr("Port settings of the terminal"));
    connect(shared.port, &QAction::triggered, this,
            [this]
            {
                // Without an active view the command does nothing.
                if (CBrevantoView* view = GetActiveView())
                    view->OnPortSettings();
            });
    shared.terminal = MakeAction(tr("Terminal"), ID_TB_TERMINAL);
    shared.terminal->setStatusTip(tr("Colours, font and history of the terminal"));
    connect(shared.terminal, &QAction::triggered, this, &CMainFrame::OnTerminalSettings);
    // Its checked state is also set by UpdateDocumentMenus from the active document's running
    // flag.
    shared.execute = MakeAction(tr("Execute Script"), ID_EXECUTE_SCRIPT);
    shared.execute->setIcon(style->standardIcon(QStyle::SP_MediaPlay));
    shared.execute->setCheckable(true); // pressed while the active terminal runs a script
    connect(shared.execute, &QAction::triggered, this, &CMainFrame::OnExecuteScript);
    shared.stop = MakeAction(tr("Stop Script"), ID_STOP_SCRIPT);
    shared.stop->setIcon(style->standardIcon(QStyle::SP_MediaStop));
    connect(shared.stop, &QAction::triggered, this, &CMainFrame::OnStopScript);
    shared.editor = MakeAction(tr("Script Editor"), ID_SCRIPT_EDITOR_BUTTON);
    connect(shared.editor, &QAction::triggered, this, &CMainFrame::OnScriptEditor);
    shared.keyMap = MakeAction(tr("Keyboard Map"), ID_KEYBOARD_MAP_BUTTON);
    connect(shared.keyMap, &QAction::triggered, this, &CMainFrame::OnKeyboardMap);
    shared.about = MakeAction(tr("&About Brevanto..."));
    connect(shared.about, &QAction::triggered, this, &CMainFrame::OnAbout);
}

void CMainFrame::CreateToolBars(const CSharedActions& shared)
{
    // In docking order: "Main", "Settings" to its right, the script bar to the right of that.
    m_pMainBar = addToolBar(tr("Main"));
    // QMainWindow tells tool bars apart by their object names.
    m_pMainBar->setObjectName(QStringLiteral("Main"));
    for (QAction* action : {shared.newFile, shared.open, shared.save})
        m_pMainBar->addAction(action);
    m_pMainBar->addSeparator();
    for (QAction* action : {shared.cut, shared.copy, shared.paste})
        m_pMainBar->addAction(action);
    m_pMainBar->addSeparator();
    m_pMainBar->addAction(shared.print);
    m_pMainBar->addAction(shared.about);

    m_pSettingsBar = addToolBar(tr("Settings"));
    m_pSettingsBar->setObjectName(QStringLiteral("Settings"));
    m_pSettingsBar->addAction(shared.tavro);
    m_pSettingsBar->addAction(shared.port);
    m_pSettingsBar->addAction(shared.terminal);

    m_pScriptBar = addToolBar(tr("Script"));
    m_pScriptBar->setObjectName(QStringLiteral("Script"));
    m_pScriptBar->addAction(shared.execute);
    m_pScriptBar->addAction(shared.stop);
    // The combo lands between Stop and Script Editor because it is added at this point.
    CreateScriptCombo();
    m_pScriptBar->addAction(shared.editor);
    m_pScriptBar->addAction(shared.keyMap);
}

void CMainFrame::CreateScriptCombo()
{
    m_pScriptCombo = new QComboBox(m_pScriptBar);
    // The name carries the control number.
    m_pScriptCombo->setObjectName(QStringLiteral("ScriptCombo%1").arg(IDC_SCRIPT_COMBO));
    m_pScriptCombo->setFixedWidth(kScriptComboWidth);
    m_pScriptCombo->setEditable(false);
    // The visible rows are the drop height divided by a row taken as font height plus 4. For
    // example, a 200 drop height with a 16-pixel font gives 200/20 = 10 rows; both max(1, ...)
    // calls keep the divisor and the count above zero.
    m_pScriptCombo->setMaxVisibleItems(
        std::max(1, kScriptComboDropHeight / std::max(1, fontMetrics().height() + 4)));
    QAction* comboPlace = m_pScriptBar->addWidget(m_pScriptCombo);
    // Tags the bar's action that holds the combo; it is not recorded in m_commands, so GetAction
    // cannot find it.
    comboPlace->setData(int(ID_SCRIPT_COMBO_PLACE));
}

void CMainFrame::CreateViewMenu()
{
    QMenu* view = menuBar()->addMenu(tr("&View"));
    // Qt's own toggle action for the Main bar, which checks and unchecks itself as the bar shows
    // and hides.
    QAction* toolbar = m_pMainBar->toggleViewAction();
    toolbar->setText(tr("&Toolbar"));
    view->addAction(toolbar);
    QAction* statusBarAction = MakeAction(tr("&Status Bar"));
    statusBarAction->setCheckable(true);
    statusBarAction->setChecked(true);
    // Uses toggled, so setting the check from code also shows or hides the bar.
    connect(statusBarAction, &QAction::toggled, m_pStatusBar, &QWidget::setVisible);
    view->addAction(statusBarAction);
    QAction* settingsBar = MakeAction(tr("Settings Bar"), ID_VIEW_SETTINGS_BAR);
    settingsBar->setCheckable(true);
    settingsBar->setChecked(true);
    connect(settingsBar, &QAction::triggered, this, &CMainFrame::OnSettingsBar);
    view->addAction(settingsBar);
    QAction* scriptBar = MakeAction(tr("Script Bar"), ID_VIEW_SCRIPT_BAR);
    scriptBar->setCheckable(true);
    scriptBar->setChecked(true);
    connect(scriptBar, &QAction::triggered, this,
            [this, scriptBar]
            {
                // The check is set from the bar's visibility after the flip, so it matches the bar
                // again on every click.
                m_pScriptBar->setVisible(!m_pScriptBar->isVisible());
                scriptBar->setChecked(m_pScriptBar->isVisible());
            });
    view->addAction(scriptBar);
}

void CMainFrame::CreateSettingsMenu(const CSharedActions& shared)
{
    // The menu entries trigger the settings bar's buttons, so both take one path.
    QMenu* settings = menuBar()->addMenu(tr("&Settings"));
    QAction* navigation = MakeAction(tr("Navigation Controller"), ID_SETTINGS_NAVIGATION);
    // Triggering the shared action runs the same slot as its bar button; a disabled shared action
    // ignores trigger, so the entry has no effect while that button is off.
    connect(navigation, &QAction::triggered, shared.tavro, &QAction::trigger);
    QAction* communication = MakeAction(tr("Communication"), ID_SETTINGS_COMMUNICATION);
    connect(communication, &QAction::triggered, shared.port, &QAction::trigger);
    QAction* terminalMenu = MakeAction(tr("Terminal"), ID_SETTINGS_TERMINAL);
    connect(terminalMenu, &QAction::triggered, shared.terminal, &QAction::trigger);
    settings->addAction(navigation);
    settings->addAction(communication);
    settings->addAction(terminalMenu);
}

void CMainFrame::CreateToolsMenu()
{
    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    // Kept so that UpdateDocumentMenus can rename it "Scripting..." while a document is open.
    m_pScriptingAction = MakeAction(tr("Script Editor..."), ID_SCRIPT_EDITOR);
    connect(m_pScriptingAction, &QAction::triggered, this, &CMainFrame::OnScriptEditor);
    tools->addAction(m_pScriptingAction);
    // The menu entry opens the same keyboard map as the script bar's button.
    QAction* keyMapping = MakeAction(tr("Keyboard Mapping..."), ID_KEYBOARD_MAPPING);
    connect(keyMapping, &QAction::triggered, this, &CMainFrame::OnKeyboardMap);
    tools->addAction(keyMapping);
}

void CMainFrame::CreateWindowMenu()
{
    // Documents only; Next and Previous Window are keys of the frame, not menu entries.
    QMenu* window = menuBar()->addMenu(tr("&Window"));
    QAction* newWindow = MakeAction(tr("&New Window"));
    connect(newWindow, &QAction::triggered, this, [this] { NewWindow(); });
    QAction* cascade = MakeAction(tr("&Cascade"));
    connect(cascade, &QAction::triggered, m_pMdi, &QMdiArea::cascadeSubWindows);
    QAction* tile = MakeAction(tr("&Tile"));
    connect(tile, &QAction::triggered, m_pMdi, &QMdiArea::tileSubWindows);
    QAction* arrange = MakeAction(tr("&Arrange Icons"));
    // Arrange Icons tiles as well.
    connect(arrange, &QAction::triggered, m_pMdi, &QMdiArea::tileSubWindows);
    QAction* next = MakeAction(tr("Next Window"));
    // F6 together with the platform's next-child key.
    next->setShortcuts({QKeySequence(Qt::Key_F6), QKeySequence::NextChild});
    connect(next, &QAction::triggered, m_pMdi, &QMdiArea::activateNextSubWindow);
    QAction* previous = MakeAction(tr("Previous Window"));
    previous->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F6), QKeySequence::PreviousChild});
    connect(previous, &QAction::triggered, m_pMdi, &QMdiArea::activatePreviousSubWindow);
    for (QAction* action : {newWindow, cascade, tile, arrange})
        window->addAction(action);
    // Added to the frame rather than a menu, so the shortcuts work with no visible entry.
    addAction(next);
    addAction(previous);
    m_documentOnly.push_back(window->menuAction());
}

void CMainFrame::UpdateDocumentMenus()
{
    // Any child window counts, whether active or not.
    const bool open = !m_pMdi->subWindowList().isEmpty();
    for (QAction* action : m_documentOnly)
        action->setVisible(open);
    if (m_pScriptingAction)
        m_pScriptingAction->setText(open ? tr("Scripting...") : tr("Script Editor..."));
    // Called on child activation, view creation and removal, title changes and script-state
    // changes; everything is recomputed each time.
    CBrevantoDoc* document = GetActiveDocument();
    if (QAction* execute = GetAction(ID_EXECUTE_SCRIPT))
        execute->setChecked(document && document->IsScriptRunning());
    // A document titled T gives "Brevanto - T"; no document or an empty title gives "Brevanto".
    setWindowTitle(document && !document->GetTitle().isEmpty()
                       ? QStringLiteral("Brevanto - %1").arg(document->GetTitle())
                       : QStringLiteral("Brevanto"));
}

void CMainFrame::OnSettingsBar()
{
    // The menu check is re-read from the bar after the flip.
    m_pSettingsBar->setVisible(!m_pSettingsBar->isVisible());
    if (QAction* action = GetAction(ID_VIEW_SETTINGS_BAR))
        action->setChecked(m_pSettingsBar->isVisible());
}

// The terminal's view draws nothing on paper: a print is an empty page, as it has always been.
QPrinter& CMainFrame::Printer()
{
    // Made on first use and kept, so choices from Print Setup carry over into Print and Preview.
    if (!m_pPrinter)
        m_pPrinter = std::make_unique<QPrinter>();
    return *m_pPrinter;
}

void CMainFrame::OnPrint()
{
    QPrintDialog dialog(&Printer(), this);
    if (RunDialog(dialog) == QDialog::Accepted)
    {
        // Opening and then ending a painter on the printer starts and finishes a job with nothing
        // drawn.
        QPainter painter(&Printer());
    }
}

void CMainFrame::OnPrintPreview()
{
    QPrintPreviewDialog dialog(&Printer(), this);
    // The preview gets the same painter-only job, so it shows the same empty page.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
            [](QPrinter* printer) { QPainter painter(printer); });
    RunDialog(dialog);
}

void CMainFrame::OnPrintSetup()
{
    QPageSetupDialog dialog(&Printer(), this);
    RunDialog(dialog);
}

void CMainFrame::OnAbout()
{
    QDialog about(this);
    about.setWindowTitle(QStringLiteral("About Brevanto"));
    auto* layout = new QVBoxLayout(&about);
    auto* icon = new QLabel(&about);
    // The program has no icon of its own: the style's computer picture stands in for it.
    QIcon programIcon = QApplication::windowIcon();
    // A window icon with no sizes counts as none.
    if (programIcon.isNull() || programIcon.availableSizes().isEmpty())
        programIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    icon->setObjectName(QStringLiteral("AboutIcon"));
    icon->setPixmap(programIcon.pixmap(32, 32));
    layout->addWidget(icon);
    layout->addWidget(new QLabel(QStringLiteral("Brevanto Version 1.0"), &about));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons);
    // Its few lines make a narrow box whose title the desktop cuts: room for the title as title
    // bars draw it (bold, a size up) beside the window's icon and buttons.
    QFont titleFont = about.font();
    titleFont.setBold(true);
    // For example, a 9-point font becomes 10.8 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    const auto titleWidth =
        static_cast<int>(std::ceil(QFontMetricsF(titleFont).horizontalAdvance(about.windowTitle())));
    // The width is the larger of the layout's minimum and the measured title plus the room the
    // controller dialog keeps for the icon and buttons.
    about.setMinimumWidth(
        std::max(layout->minimumSize().width(), titleWidth + CNavigationControllerDlg::kTitleBarRoom));
    RunDialog(about);
}

// ---- Scripts ----

void CMainFrame::FillScriptCombo()
{
    // Does nothing until both the combo and the store exist.
    if (!m_pScriptCombo || !m_pStore)
        return;
    // Only adds entries; existing ones are never removed, and the old selection index is kept.
    const int selected = m_pScriptCombo->currentIndex();
    for (long uid : m_pStore->GetScriptUIDs())
    {
        const CScript* script = m_pStore->FindScript(uid);
        if (!script)
            continue;
        const QString name = QString::fromLatin1(script->GetScriptName());
        // A script whose name differs from one already listed only in case gets no entry; the uid
        // added first keeps the name.
        if (m_pScriptCombo->findText(name, Qt::MatchFixedString) >= 0) // whole name, any case
            continue;
        // The uid travels as item data; OnExecuteScript reads it back.
        m_pScriptCombo->addItem(name, QVariant::fromValue<qlonglong>(uid));
    }
    // The old index is kept; when nothing was selected, the first entry is chosen if any exist,
    // else the index stays -1.
    m_pScriptCombo->setCurrentIndex(selected >= 0 ? selected : (m_pScriptCombo->count() > 0 ? 0 : -1));
}

void CMainFrame::RunScriptOnActiveDocument(long uid)
{
    // A uid of 0 means there is nothing to run.
    if (uid == 0)
        return;
    CBrevantoDoc* document = GetActiveDocument();
    // With no active document, or no runner for it, nothing happens.
    if (CScriptRunner* runner = GetScriptRunner(document))
    {
        runner->RunScript(uid);
        // The document's flag follows the runner right after the start; runFinished clears it
        // later.
        document->SetScriptRunning(runner->IsRunning());
    }
}

void CMainFrame::OnExecuteScript()
{
    // Gives -1 when there is no combo or no selection; ScriptToRun turns the value into the uid to
    // run, and 0 runs nothing.
    const long selected = m_pScriptCombo && m_pScriptCombo->currentIndex() >= 0
                              ? static_cast<long>(m_pScriptCombo->currentData().toLongLong())
                              : -1;
    RunScriptOnActiveDocument(ScriptToRun(m_pStore.get(), selected));
}

void CMainFrame::OnStopScript()
{
    if (CScriptRunner* runner = GetScriptRunner(GetActiveDocument()))
        runner->StopScript();
}

void CMainFrame::OnPauseScript()
{
    if (CScriptRunner* runner = GetScriptRunner(GetActiveDocument()))
        runner->PauseScript();
}

long CMainFrame::HotKeyPressed(int key, int modifiers)
{
    // Bound to nothing: nothing runs, nothing shows, and the key keeps its ordinary meaning.
    const long uid = ScriptForHotKey(m_pStore.get(), key, modifiers);
    RunScriptOnActiveDocument(uid);
    // Returned so the event handlers accept the key only when a script was bound to it.
    return uid;
}

CScriptEditorDlg* CMainFrame::OnScriptEditor()
{
    // The editor's combo-update signal is connected on every call.
    CScriptEditorDlg* editor = OpenScriptEditor(this, m_pStore.get());
    // Queued: the editor's Apply finishes before the bar reads the store.
    connect(editor, &CScriptEditorDlg::updateScriptCombo, this, &CMainFrame::FillScriptCombo,
            Qt::QueuedConnection);
    return editor;
}

CKeyboardMapDlg* CMainFrame::OnKeyboardMap()
{
    return OpenKeyboardMap(this, m_pStore.get());
}

void CMainFrame::OnTerminalSettings()
{
    if (CBrevantoView* view = GetActiveView())
        view->OnTerminalSettings();
}

bool CMainFrame::EditPortSettings(CPortSettings& settings, QWidget* parent)
{
    // A controller's link is not offered for a terminal.
    auto refusal = [this](const std::string& name) { return LinkOwnerOf(name); };
    // Qualified to reach the free function rather than this member.
    return ::EditPortSettings(settings, m_pPortManager.get(), parent, refusal);
}

std::string CMainFrame::LinkOwnerOf(const std::string& port)
{
    // Gives an empty text when the parts are missing or the name is empty, which means no refusal.
    if (!m_pPortManager || !m_pTavros || port.empty())
        return {};
    // Compared as brokers, so another spelling of the name is the same port.
    return m_pTavros->LinkOwner(m_pPortManager->FindOpenPort(port));
}

std::string CMainFrame::TerminalHolding(const std::string& port)
{
    // Only a port that is already open can be held by a terminal.
    CVantrel* open = m_pPortManager && !port.empty() ? m_pPortManager->FindOpenPort(port) : nullptr;
    if (!open)
        return {};
    // A document's broker is compared with the open port; the first match gives the refusal text.
    for (const CBrevantoDoc* document : GetDocuments())
        if (document->GetBroker() == open)
            return Platform::StrFormat("%s is in use by a terminal; close the terminal before making it the "
                                       "link of a navigation controller",
                                       port.c_str());
    return {};
}

void CMainFrame::ShowStatus(const std::string& text)
{
    // std::string texts are taken as Latin-1.
    ShowStatusText(QString::fromLatin1(text));
}

void CMainFrame::ShowStatusText(const QString& text)
{
    if (m_pStatusBar)
        m_pStatusBar->showMessage(text);
}

bool CMainFrame::EditTerminalSettings(CTerminalSettings& settings, QWidget* parent)
{
    return ::EditTerminalSettings(settings, parent);
}

void CMainFrame::AddTavros(std::function<void(ETavroAdd result)> done)
{
    // A terminal's port as a link would split its traffic between terminal and controller.
    if (const std::string held = TerminalHolding(m_oTavro.m_sLinkPort); !held.empty())
    {
        // The refusal is shown as a message box, and done gets Refused.
        ShowOperatorMessage(held);
        if (done)
            done(ETavroAdd::Refused); // said here: the caller says nothing more
        return;
    }
    // A link port that cannot be opened is said here, once, with the system's reason, for the
    // dialog and the document alike; the caller adds no message box of its own for it.
    CTavroConnector::Done connected =
        [this, link = m_oTavro.m_sLinkPort, done = std::move(done)](bool added, const std::string& linkError)
    {
        // Only a failure carrying a link error reaches the status bar; a failure without one is
        // left to done.
        if (!added && !linkError.empty())
            ShowStatus(Platform::StrFormat("Port %s: %s", link.c_str(), linkError.c_str()));
        if (done)
            done(added ? ETavroAdd::Added : ETavroAdd::Failed);
    };
    // The link name and done are captured by value, since the connection completes later.
    m_pTavros->AddTavros(m_oTavro, std::move(connected));
}

bool CMainFrame::IsConnectingTavros() const
{
    return m_pTavros && m_pTavros->IsConnecting();
}

void CMainFrame::OnNavigationController()
{
    // No dialog opens while a connection is in progress.
    if (IsConnectingTavros())
        return;
    // The dialog edits m_oTavro in place and refuses ports held by terminals through
    // TerminalHolding.
    CNavigationControllerDlg dialog(&m_oTavro, m_pPortManager.get(), this,
                                    [this](const std::string& port) { return TerminalHolding(port); });
    if (RunDialog(dialog) == QDialog::Accepted)
        AddTavros({}); // the result is not shown
}

void CMainFrame::OnConnectingChanged(bool connecting)
{
    // The bar button and its Settings menu entry are disabled together.
    for (int command : {int(ID_TB_TAVRO), int(ID_SETTINGS_NAVIGATION)})
        if (QAction* action = GetAction(command))
            action->setEnabled(!connecting);
    m_pFiles->SetOpenEnabled(!connecting);
    // m_bBusyCursor keeps set and restore paired; a repeated true does not stack a second override
    // cursor.
    if (connecting != m_bBusyCursor)
    {
        m_bBusyCursor = connecting;
        if (connecting)
            QApplication::setOverrideCursor(Qt::BusyCursor); // the window still takes input
        else
            QApplication::restoreOverrideCursor();
    }
    // Replays a close that closeEvent put off; the timer delays it until after this handler
    // returns.
    if (!connecting && m_bCloseWhenConnected)
    {
        m_bCloseWhenConnected = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

// ---- Hot-key layer ----

void CMainFrame::SetHotKeyTarget(QWidget* target, QWidget* value)
{
    (void)value; // a window handle does not fit the layer's 4-byte value; it is not used
    // A null target does nothing, not even load the library.
    if (!target)
        return;
    // A view hands its hot keys on to this frame.
    if (qobject_cast<CBrevantoView*>(target))
        target->installEventFilter(this);
    // Loaded once, beside the program, by the name in the options; on failure the reason goes to
    // the debug output and hot keys stay off.
    if (!m_pHotKeyLibrary)
    {
        std::string error;
        m_pHotKeyLibrary = Platform::CLibrary::LoadBeside(nullptr, m_options.hotKeyLibrary, &error);
        if (!m_pHotKeyLibrary)
        {
            Platform::OutputDebugString("Brevanto: hot keys off: " + error + "\n");
            return;
        }
    }
    // Looked up on every call; without the entry nothing is set.
    auto set = reinterpret_cast<PFN_SetFennick>(m_pHotKeyLibrary->Symbol("SetFennick"));
    if (!set)
        return;
    // The target's address is passed through a pointer to it, with a zero value.
    void* handle = target;
    const uint32_t zero = 0;
    set(&handle, &zero);
}

void CMainFrame::ReleaseHotKeyHook()
{
    // Nothing was loaded, so there is nothing to release.
    if (!m_pHotKeyLibrary)
        return;
    if (auto release = reinterpret_cast<PFN_ReleaseFennick>(m_pHotKeyLibrary->Symbol("ReleaseFennick")))
    {
        release();
        m_pHotKeyLibrary.reset(); // its filter is gone: the library may go
    }
    // Without the release entry the filter may still be installed: the library stays loaded.
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Only views get this filter (SetHotKeyTarget). A hot-key event on a view goes to the view and
    // is consumed; the accepted flag tells whether the view ran something.
    if (event->type() == RegisteredEventType(kMsgHotKeyPressed))
    {
        if (auto* view = qobject_cast<CBrevantoView*>(watched))
        {
            // Events of this registered type are taken to be CHotKeyEvent objects; wParam is
            // passed on as the key and lParam as the modifiers.
            auto* hot = static_cast<Fennick::CHotKeyEvent*>(event);
            event->setAccepted(
                view->OnHotKeyPressed(static_cast<int>(hot->wParam), static_cast<int>(hot->lParam)) != 0);
            return true;
        }
    }
    // Any other event, or one on a non-view object, passes on unchanged.
    return QMainWindow::eventFilter(watched, event);
}

bool CMainFrame::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    // Registered numbers lie in Qt's user range; other types skip the comparisons.
    if (type >= QEvent::User && type <= QEvent::MaxUser)
    {
        if (type == RegisteredEventType(kMsgUpdateScriptCombo))
        {
            FillScriptCombo();
            return true;
        }
        if (type == RegisteredEventType(kMsgPauseScript))
        {
            OnPauseScript();
            return true;
        }
        if (type == RegisteredEventType(kMsgHotKeyPressed))
        {
            auto* hot = static_cast<Fennick::CHotKeyEvent*>(event);
            event->setAccepted(HotKeyPressed(static_cast<int>(hot->wParam), static_cast<int>(hot->lParam)) !=
                               0);
            return true;
        }
        // Consumed, so it does not reach the base class.
        if (type == RegisteredEventType(kMsgUpdateBrevantoUi))
            return true; // nothing to do on the frame
    }
    return QMainWindow::event(event);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags that carry URLs are accepted; all others show as refused.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    // Opened after the drop has finished, so a message box never runs inside the drag.
    const QList<QUrl> urls = event->mimeData()->urls();
    // The URLs are copied into the lambda, since the drop event no longer exists when the timer
    // fires.
    QTimer::singleShot(0, this, [this, urls] { m_pFiles->OpenDroppedFiles(urls); });
}

// ---- Documents ----

CBrevantoDoc* CMainFrame::NewDocument()
{
    // The entry is built in dependency order: the document, the scripts on it, then the runner on
    // the scripts and the frame's store.
    auto entry = std::make_unique<CDocumentEntry>();
    entry->document = std::make_unique<CBrevantoDoc>(this);
    entry->scripts = std::make_unique<CDocumentScripts>(*entry->document);
    entry->runner = std::make_unique<CScriptRunner>(*entry->scripts, m_pStore.get());
    // A port change (or the port given back) stops and joins the script first.
    entry->document->SetBeforePortRelease([runner = entry->runner.get()] { runner->Shutdown(); });
    // The timing window a run makes gets that run's records; connected before the run starts.
    connect(entry->runner.get(), &CScriptRunner::timingWindowChanged, this,
            [runner = entry->runner.get()](QWidget* window)
            {
                // UniqueConnection: a window reported twice gets only one connection, so each
                // record is added once.
                if (auto* page = qobject_cast<CTimingGeneralPage*>(window))
                    connect(runner, &CScriptRunner::timingRecord, page, &CTimingGeneralPage::AddRecord,
                            Qt::UniqueConnection);
            });
    // The document is the context, so the connection ends with it.
    connect(entry->runner.get(), &CScriptRunner::runFinished, entry->document.get(),
            [document = entry->document.get()] { document->SetScriptRunning(false); });
    // Execute Script shows pressed while the active terminal runs a script.
    connect(entry->document.get(), &CBrevantoDoc::scriptStateChanged, this,
            [this] { UpdateDocumentMenus(); });
    // The reference is taken before the move; the entry lives on the heap, so its address stays
    // valid as the vector grows.
    CDocumentEntry& ref = *entry;
    m_documents.push_back(std::move(entry));
    // The first view; more views of the same document come from NewWindow.
    CreateView(ref);
    return ref.document.get();
}

CBrevantoView* CMainFrame::NewWindow()
{
    // Without an active document no window is made and null is returned.
    CDocumentEntry* entry = EntryOf(GetActiveDocument());
    return entry ? CreateView(*entry) : nullptr;
}

CBrevantoView* CMainFrame::CreateView(CDocumentEntry& entry)
{
    CBrevantoDoc* document = entry.document.get();
    auto* view = new CBrevantoView(document);
    auto* child = new QMdiSubWindow; // the child frame
    // Deleted when closed; its destroyed signal then reaches OnViewGone.
    child->setAttribute(Qt::WA_DeleteOnClose);
    child->setWidget(view);
    m_pMdi->addSubWindow(child);
    // Titles the child with the document's title, or "Brevanto" when it is empty; it runs again on
    // each titleChanged.
    auto title = [child, document]
    {
        const QString text = document->GetTitle();
        child->setWindowTitle(text.isEmpty() ? QStringLiteral("Brevanto") : text);
    };
    title();
    // The child is the context, so the connection ends with that window.
    connect(document, &CBrevantoDoc::titleChanged, child, title);
    connect(document, &CBrevantoDoc::titleChanged, this, [this] { UpdateDocumentMenus(); });
    // Closing a document's last window closes the document through OnViewGone.
    connect(child, &QObject::destroyed, this, [this, document] { OnViewGone(document); });
    child->resize(640, 400);
    child->show();
    view->setFocus();
    UpdateDocumentMenus();
    return view;
}

void CMainFrame::OnViewGone(CBrevantoDoc* document)
{
    // Set while CloseDocument deletes windows itself, so those deletions do not re-enter it.
    if (m_bClosing)
        return;
    CDocumentEntry* entry = EntryOf(document);
    // The document closes only when it reports no views left.
    if (entry && document->GetViews().empty())
        CloseDocument(document);
    UpdateDocumentMenus();
}

void CMainFrame::CloseDocument(CBrevantoDoc* document)
{
    auto it = std::find_if(m_documents.begin(), m_documents.end(),
                           [document](const auto& entry) { return entry->document.get() == document; });
    // A null document, or one the frame does not hold, does nothing.
    if (!document || it == m_documents.end())
        return;
    // The script thread ends and is joined before the document or its port can go.
    (*it)->runner->Shutdown();
    // Taken out of the list before the windows go, so EntryOf and GetActiveDocument no longer find
    // it.
    std::unique_ptr<CDocumentEntry> entry = std::move(*it);
    m_documents.erase(it);
    // The old value is restored afterwards, so a call made during an outer closing leaves the flag
    // set.
    const bool closing = m_bClosing;
    m_bClosing = true;
    for (QMdiSubWindow* child : m_pMdi->subWindowList())
    {
        auto* view = qobject_cast<CBrevantoView*>(child->widget());
        if (view && view->GetDocument() == document)
            delete child;
    }
    m_bClosing = closing;
    // Destroyed after its windows: runner, timing window, scripts, then document.
    entry.reset();
    UpdateDocumentMenus();
}

void CMainFrame::CloseAllDocuments()
{
    // Closes from the back, one at a time; each call removes its entry, so the loop ends.
    while (!m_documents.empty())
        CloseDocument(m_documents.back()->document.get());
}

std::vector<CBrevantoDoc*> CMainFrame::GetDocuments() const
{
    std::vector<CBrevantoDoc*> list;
    for (const auto& entry : m_documents)
        list.push_back(entry->document.get());
    return list;
}

CMainFrame::CDocumentEntry* CMainFrame::EntryOf(CBrevantoDoc* document) const
{
    // A linear search; null for a null or unknown document.
    for (const auto& entry : m_documents)
        if (entry->document.get() == document)
            return entry.get();
    return nullptr;
}

CScriptRunner* CMainFrame::GetScriptRunner(CBrevantoDoc* document) const
{
    CDocumentEntry* entry = document ? EntryOf(document) : nullptr;
    return entry ? entry->runner.get() : nullptr;
}

CBrevantoView* CMainFrame::GetActiveView() const
{
    QMdiSubWindow* child = m_pMdi ? m_pMdi->currentSubWindow() : nullptr;
    // With no current child, a single child window is used anyway.
    if (!child && m_pMdi && m_pMdi->subWindowList().size() == 1)
        child = m_pMdi->subWindowList().front(); // no focus yet (a window that was never active)
    return child ? qobject_cast<CBrevantoView*>(child->widget()) : nullptr;
}

CBrevantoDoc* CMainFrame::GetActiveDocument()
{
    CBrevantoView* view = GetActiveView();
    CBrevantoDoc* document = view ? view->GetDocument() : nullptr;
    // Null unless the view's document is one the frame still holds.
    return EntryOf(document) ? document : nullptr;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A controller that is connecting is waited for with the window alive; the close comes again
    // when the connection has ended (and a document waiting for it has bound its port).
    if (IsConnectingTavros())
    {
        // The close is replayed from OnConnectingChanged when the connection ends.
        m_bCloseWhenConnected = true;
        event->ignore();
        return;
    }
    // The destructor repeats these steps; CloseAllDocuments then finds no documents left.
    CloseAllDocuments();
    ReleaseHotKeyHook();
    m_pTavros->Shutdown();
    event->accept();
}

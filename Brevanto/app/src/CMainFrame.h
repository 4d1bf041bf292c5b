// The MDI main frame: menus, the "Main" and "Settings" tool bars, the script bar with its script
// combo, the status bar, the script store, the port manager with the serial agent (then the
// controller agent), the terminal documents with their windows and script runners, and the calls
// into the hot-key layer. It is the terminal host of the documents and views.
#pragma once

#include "CScriptRunner.h"
#include "Settings.h"
#include "TerminalHost.h"

#include <Platform/Library.h>

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBrevantoDoc;
class CBrevantoView;
class CDocumentFiles;
class CKeyboardMapDlg;
class CScriptEditorDlg;
class CPaneStatusBar;
class CTavroConnector;
class ITavroControl;
class CPallith;
class CPortAgent;
class CPortManager;
class QAction;
class QComboBox;
class QMdiArea;
class QMdiSubWindow;
class QToolBar;
class QPrinter;

// Command identifiers of the frame's actions (kept as the actions' data).
enum EMainFrameCommand : int
{
    ID_SETTINGS_TERMINAL = 32771,
    ID_SETTINGS_COMMUNICATION = 32773,
    ID_SETTINGS_NAVIGATION = 32775,
    ID_TB_TERMINAL = 32779,
    ID_TB_PORT = 32780,
    ID_TB_TAVRO = 32783,
    ID_SCRIPT_EDITOR_BUTTON = 32784,
    ID_SCRIPT_COMBO_PLACE = 32793,
    ID_EXECUTE_SCRIPT = 32794,
    ID_STOP_SCRIPT = 32797,
    ID_KEYBOARD_MAPPING = 32800,
    ID_SCRIPT_EDITOR = 32801,
    ID_VIEW_SETTINGS_BAR = 32803,
    ID_VIEW_SCRIPT_BAR = 32804,
    ID_KEYBOARD_MAP_BUTTON = 32805,
    IDC_SCRIPT_COMBO = 1035,
    ID_FILE_OPEN = 57601,
};

// How a main frame is built; tests replace the agents, the folder and the library.
struct CMainFrameOptions
{
    bool splash = true;
    // Null: the "ScriptPath" value.
    std::function<std::string()> scriptFolder;
    // The port agents, asked in this order: the serial agent, then the controller agent.
    std::function<CPortAgent*()> makeSerialAgent;
    std::function<CPortAgent*()> makeTavroAgent;
    // The controller calls of a controller agent; null: the agent is taken as a CQuorlan.
    std::function<std::unique_ptr<ITavroControl>(CPortAgent&)> tavroControl;
    // The hot-key library, loaded by absolute path from the program's folder.
    std::string hotKeyLibrary = "libFennick.so";
};

class CMainFrame : public QMainWindow, public ITerminalHost
{
    Q_OBJECT

public:
    using COptions = CMainFrameOptions;

    static constexpr int kScriptComboWidth = 205;
    static constexpr int kScriptComboDropHeight = 250;
    static constexpr int kSplashMs = 800;

    explicit CMainFrame(COptions options = {});
    // Closes every document first, then releases the hot-key hook, then waits for a controller
    // connection and removes every added controller, then the port manager (and its agents,
    // serial first), then the bars, the store and the record.
    ~CMainFrame() override;

    // ---- ITerminalHost ----
    CPortManager* GetPortManager() override { return m_pPortManager.get(); }
    CBrevantoDoc* GetActiveDocument() override;
    void SetHotKeyTarget(QWidget* target, QWidget* value) override;
    long HotKeyPressed(int key, int modifiers) override;
    void UpdateUi() override {}
    bool EditPortSettings(CPortSettings& settings, QWidget* parent) override;
    bool EditTerminalSettings(CTerminalSettings& settings, QWidget* parent) override;
    CTavroSettings* GetTavroRecord() override { return &m_oTavro; }
    // Connects the controller the record names off the GUI thread; `done` gets Added when one was
    // added (or already ran on that link), Refused when the link is a terminal's port (said here).
    // A link port that cannot be opened is said in the status bar, "Port <link>: <reason>".
    // See CTavroConnector.
    void AddTavros(std::function<void(ETavroAdd result)> done) override;
    // Pane 0 of the status bar until the next message, drawn as plain text: ShowStatus decodes
    // Latin-1, ShowStatusText takes the text as it is.
    void ShowStatus(const std::string& text) override;
    void ShowStatusText(const QString& text) override;
    // The controller, added or connecting, whose link broker the port's open broker is.
    std::string LinkOwnerOf(const std::string& port) override;
    // Why a terminal holds the port, so it cannot be a controller's link ("" when none holds it).
    std::string TerminalHolding(const std::string& port);

    void ReleaseHotKeyHook();
    bool IsHotKeyLibraryLoaded() const { return m_pHotKeyLibrary != nullptr; }

    // ---- Documents (the document template) ----
    CBrevantoDoc* NewDocument();
    // A further window on the active document.
    CBrevantoView* NewWindow();
    void CloseDocument(CBrevantoDoc* document);
    void CloseAllDocuments();
    std::vector<CBrevantoDoc*> GetDocuments() const;
    CBrevantoView* GetActiveView() const;
    // Open, Save, Save As and the recent files.
    CDocumentFiles* GetDocumentFiles() const { return m_pFiles.get(); }
    // The script runner of a document (null for a document of another frame).
    CScriptRunner* GetScriptRunner(CBrevantoDoc* document) const;

    // ---- Scripts ----
    void FillScriptCombo();
    void OnExecuteScript();
    void OnStopScript();
    void OnPauseScript();
    // Runs the script on the active terminal document; a UID of 0 runs nothing.
    void RunScriptOnActiveDocument(long uid);
    // The script editor (made the hot-key target) and the keyboard map, owned by this window.
    CScriptEditorDlg* OnScriptEditor();
    CKeyboardMapDlg* OnKeyboardMap();
    // The Terminal Settings command of the active view.
    void OnTerminalSettings();
    CPallith* GetScriptStore() const { return m_pStore.get(); }
    QComboBox* GetScriptCombo() const { return m_pScriptCombo; }

    // ---- Bars ----
    void OnSettingsBar();
    QToolBar* GetMainBar() const { return m_pMainBar; }
    QToolBar* GetSettingsBar() const { return m_pSettingsBar; }
    QToolBar* GetScriptBar() const { return m_pScriptBar; }
    CPaneStatusBar* GetPaneStatusBar() const { return m_pStatusBar; }
    QMdiArea* GetMdiArea() const { return m_pMdi; }
    // The action of a command identifier, or null.
    QAction* GetAction(int command) const;

    CTavroSettings& GetTavroSettings() { return m_oTavro; }
    // The TAVRO commands: the Navigation Controller dialog on the record; OK connects.
    void OnNavigationController();
    // While a controller connects, the TAVRO commands and File > Open are off and the cursor is
    // busy; closing waits for the end.
    bool IsConnectingTavros() const;
    CTavroConnector* GetTavroConnector() const { return m_pTavros.get(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Files dragged onto the window: accepted when they are files; documents open on the drop.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct CDocumentEntry;
    struct CSharedActions;

    void OnCreate();
    // The menus and bars, in named steps; CSharedActions carries the actions that several of
    // them show.
    void CreateMenusAndBars();
    void CreateFileMenu(CSharedActions& shared);
    void CreateEditMenu(CSharedActions& shared);
    void CreateCommandActions(CSharedActions& shared);
    void CreateToolBars(const CSharedActions& shared);
    void CreateScriptCombo();
    void CreateViewMenu();
    void CreateSettingsMenu(const CSharedActions& shared);
    void CreateToolsMenu();
    void CreateWindowMenu();
    void ShowSplash();
    void UpdateDocumentMenus();
    CBrevantoView* CreateView(CDocumentEntry& entry);
    CDocumentEntry* EntryOf(CBrevantoDoc* document) const;
    void OnViewGone(CBrevantoDoc* document);
    void OnAbout();
    void OnPrint();
    void OnPrintPreview();
    void OnPrintSetup();
    QPrinter& Printer();
    QAction* MakeAction(const QString& text, int command = 0);
    void OnConnectingChanged(bool connecting);

    COptions m_options;
    // Members in the order of building; torn down in reverse.
    CTavroSettings m_oTavro;
    std::unique_ptr<CPallith> m_pStore;
    std::unique_ptr<QPrinter> m_pPrinter;   // made on the first print command
    CPaneStatusBar* m_pStatusBar = nullptr; // Qt-owned, like the bars and the combo
    QToolBar* m_pMainBar = nullptr;
    QToolBar* m_pSettingsBar = nullptr;
    QToolBar* m_pScriptBar = nullptr;
    QComboBox* m_pScriptCombo = nullptr;
    std::unique_ptr<CPortManager> m_pPortManager;
    // Removes its controllers before the port manager goes.
    std::unique_ptr<CTavroConnector> m_pTavros;
    std::unique_ptr<CDocumentFiles> m_pFiles;

    QMdiArea* m_pMdi = nullptr;
    std::vector<std::unique_ptr<CDocumentEntry>> m_documents;
    std::vector<QAction*> m_documentOnly; // shown while a document is open
    std::vector<std::pair<int, QAction*>> m_commands;
    QAction* m_pScriptingAction = nullptr;
    std::unique_ptr<Platform::CLibrary> m_pHotKeyLibrary;
    bool m_bClosing = false;
    bool m_bCloseWhenConnected = false; // a close came while a controller connected
    bool m_bBusyCursor = false;
};

// What the terminal's documents and views need from the program around them, and the seams that
// tests replace: the main frame (port manager, active document, hot-key target), the operator's
// message boxes and the running of modal dialogs.
#pragma once

#include <functional>
#include <string>

class CPortManager;
class CBrevantoDoc;
class CPortSettings;
class CTavroSettings;
class CTerminalSettings;
class QDialog;
class QString;
class QWidget;

// How connecting the controller of the record ended: added (or already running on its link), not
// added, or refused before anything was tried, the operator having been told why (a link that a
// terminal holds).
enum class ETavroAdd
{
    Added,
    Failed,
    Refused,
};

// The main frame implements this and installs itself with SetTerminalHost before it makes
// documents; tests install a small fake.
class ITerminalHost
{
public:
    virtual ~ITerminalHost() = default;
    // The program's one port manager; it outlives every document.
    virtual CPortManager* GetPortManager() = 0;
    // The document of the current MDI child (QMdiArea::currentSubWindow, which stays set while a
    // top-level tool window has the focus), or null.
    virtual CBrevantoDoc* GetActiveDocument() = 0;
    // Tells the hot-key filter where to deliver hot keys (the view and its line view).
    virtual void SetHotKeyTarget(QWidget* target, QWidget* value) = 0;
    // A hot key that reached a terminal view goes on to the main window.
    virtual long HotKeyPressed(int key, int modifiers) = 0;
    // "Update Brevanto UI" to the main window after the port dialog's OK.
    virtual void UpdateUi() {}
    // The two settings dialogs of a terminal, each on a copy of one of its records: true on OK,
    // with the copy changed. Without a dialog (a host that has none) nothing changes. The
    // dialogs live above the terminal core, so a view reaches both through its host.
    virtual bool EditPortSettings(CPortSettings& /*settings*/, QWidget* /*parent*/) { return false; }
    virtual bool EditTerminalSettings(CTerminalSettings& /*settings*/, QWidget* /*parent*/) { return false; }
    // The program's one controller record, which document files store and replace (null: a host
    // without one), and the connection of the controller it names. Connecting may take seconds
    // and end after the call has returned: `done` then runs later on the GUI thread, with Added
    // when a controller was added (or already ran on that link). A link port that cannot be
    // opened has its reason said by the host (in the status bar) before `done` gets Failed. A host
    // without controllers calls it at once with Failed.
    virtual CTavroSettings* GetTavroRecord() { return nullptr; }
    virtual void AddTavros(std::function<void(ETavroAdd result)> done)
    {
        if (done)
            done(ETavroAdd::Failed);
    }
    // The navigation controller whose link the port is, connected or connecting ("" when it is
    // none): such a port is never a terminal's, since a terminal on it would take the link's
    // traffic and the controller would stop answering.
    virtual std::string LinkOwnerOf(const std::string& /*port*/) { return {}; }
    // A failure for the status bar, where the operator looks (a port that failed and the reason
    // the system gave), in Latin-1, the text of ports and telegrams.
    virtual void ShowStatus(const std::string& /*text*/) {}
    // The same built as a QString: one that names a file or folder (a log that cannot be
    // written), its name decoded as the file system encodes it (QFile::decodeName). The default
    // hands it to ShowStatus in UTF-8.
    virtual void ShowStatusText(const QString& text);
};

void SetTerminalHost(ITerminalHost* host);
ITerminalHost* GetTerminalHost();

// Message boxes with an OK button, in plain text: outside text in a message (a file's name, a
// port's reason) is shown as it is, never read as markup. Shown only on the GUI thread: a call from
// another thread is queued to the GUI thread and returns at once, never waiting for it.
class IOperatorMessages
{
public:
    virtual ~IOperatorMessages() = default;
    // The text the box would show, in UTF-8.
    virtual void ShowMessage(const std::string& text) = 0;
};

// Null restores the message box.
void SetOperatorMessages(IOperatorMessages* sink);
// A message in Latin-1, the text of ports and telegrams.
void ShowOperatorMessage(const std::string& text);
// A message built as a QString: one that names a file, its name decoded as the file system
// encodes it (QFile::decodeName).
void ShowOperatorText(const QString& text);
// A message in the file system's encoding (a reason that names a file); decoded as such.
void ShowOperatorFileMessage(const std::string& text);

// Runs a modal dialog and returns its result (QDialog::Accepted or Rejected). Tests install a
// runner that sets the controls and accepts or rejects without a nested event loop.
using DialogRunner = std::function<int(QDialog&)>;
// An empty function restores QDialog::exec.
void SetDialogRunner(DialogRunner runner);
int RunDialog(QDialog& dialog);

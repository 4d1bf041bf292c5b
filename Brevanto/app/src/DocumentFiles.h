// The main frame's document files: File > Open, Save, Save As and the recent-file list, as a
// desktop program's document manager does them. A document opened from a file or saved to one
// remembers that file and takes its name as title; Save writes to it again, and asks for a name
// only when the document has none. Closing a document never asks to save: nothing marks a
// document changed. Every failure is told to the operator with the file and the reason.
//
// The recent-file list holds the last five files opened or saved, newest first, each once; it
// is kept in the registry values "File1" .. "File5" under kRecentFileKey. An entry whose file can
// no longer be opened leaves the list.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

class CBrevantoDoc;
class CMainFrame;
class QAction;
class QMenu;
class QWidget;

inline constexpr const char* kRecentFileKey =
    "SOFTWARE\\Local AppWizard-Generated Applications\\Brevanto\\Recent File List";
inline constexpr const char* kDocumentFilter = "Brevanto Files (*.bvd)";

// Asks for a file: one to open (save false), or where to save (save true, starting from
// `proposed`). An empty text when cancelled. Tests replace it; an empty function restores the
// file dialog.
using FileNameChooser = std::function<QString(QWidget* parent, bool save, const QString& proposed)>;
void SetFileNameChooser(FileNameChooser chooser);

// A QObject only as the context of its connections.
class CDocumentFiles : public QObject
{
public:
    static constexpr int kRecentFiles = 5;

    // Reads the recent-file list.
    explicit CDocumentFiles(CMainFrame& frame);

    // Puts the recent-file entries into the menu before `before`.
    void InsertRecentFiles(QMenu* menu, QAction* before);

    // File > Open and the recent-file entries on or off (off while a controller connects).
    void SetOpenEnabled(bool enabled);

    // File > Open: asks for a file, then opens it.
    CBrevantoDoc* OnFileOpen();
    // Opens the file in a new document; a document already open from that file is brought to
    // the front instead. Null, with the reason told, when the file cannot be opened.
    CBrevantoDoc* OpenDocumentFile(const QString& path);
    // Files dropped on the main window: each Brevanto document opens as from File > Open;
    // anything else, and every file while opening is off, is refused with a message. The number
    // of documents opened.
    int OpenDroppedFiles(const QList<QUrl>& urls);
    // File > Save: to the document's file, or as Save As when it has none. False when nothing
    // was saved (cancelled or failed).
    bool OnFileSave(CBrevantoDoc* document);
    // File > Save As: asks where, proposing the document's file or a name made from its title in
    // SaveFolder().
    bool OnFileSaveAs(CBrevantoDoc* document);

    // The file a document was opened from or saved to; empty for a new document.
    QString GetPathName(const CBrevantoDoc* document) const;
    QStringList GetRecentFiles() const { return m_recent; }
    // Where Save As proposes a new document's file: the folder of the last file opened or saved
    // (the newest recent file) while it exists, else the user's documents folder while it
    // exists, else the home folder.
    QString SaveFolder() const;
    // The file name Save As proposes for a title: characters a file name cannot or should not
    // hold become '_', and ".bvd" is added.
    static QString ProposedFileName(const QString& title);

private:
    bool SaveTo(CBrevantoDoc* document, const QString& path);
    void Remember(CBrevantoDoc* document, const QString& path);
    void AddToRecent(const QString& path);
    void RemoveFromRecent(const QString& path);
    void StoreRecent();
    void UpdateRecentMenu();

    CMainFrame& m_frame;
    QStringList m_recent;
    QMenu* m_pMenu = nullptr;
    QAction* m_pBefore = nullptr;          // the recent files stand before it
    std::vector<QAction*> m_recentActions; // one per recent file
    QAction* m_pNoRecent = nullptr;        // "Recent File", greyed, while the list is empty
    bool m_bOpenEnabled = true;
};

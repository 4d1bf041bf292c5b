#include "DocumentFiles.h"

#include "CBrevantoDoc.h"
#include "CBrevantoView.h"
#include "CMainFrame.h"
#include "DocumentFile.h"
#include "Registry.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStandardPaths>

namespace
{

FileNameChooser g_chooser;

QString AskWithDialog(QWidget* parent, bool save, const QString& proposed)
{
    const QString filters = QStringLiteral("%1;;All Files (*)").arg(QLatin1String(kDocumentFilter));
    if (save)
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), proposed, filters);
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), QString(), filters);
}

QString AskFileName(QWidget* parent, bool save, const QString& proposed)
{
    return g_chooser ? g_chooser(parent, save, proposed) : AskWithDialog(parent, save, proposed);
}

// The file's own bytes for the file system, whatever the locale.
std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString Absolute(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath(); // empty when the file does not exist
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

std::string RecentName(int index)
{
    return "File" + std::to_string(index + 1);
}

} // namespace

void SetFileNameChooser(FileNameChooser chooser)
{
    g_chooser = std::move(chooser);
}

CDocumentFiles::CDocumentFiles(CMainFrame& frame) : m_frame(frame)
{
    auto backend = GetRegistryBackend();
    for (int i = 0; backend && i < kRecentFiles; ++i)
    {
        ERegistryType type = ERegistryType::Sz;
        std::string data;
        std::string text;
        if (backend->Read(ERegistryHive::CurrentUser, kRecentFileKey, RecentName(i), type, data) &&
            type == ERegistryType::Sz && CRegistryTextCodec::Decode(type, data, text) && !text.empty())
        {
            const QString path = QString::fromStdString(text);
            if (!m_recent.contains(path))
                m_recent << path;
        }
    }
}

void CDocumentFiles::InsertRecentFiles(QMenu* menu, QAction* before)
{
    m_pMenu = menu;
    m_pBefore = before;
    m_pNoRecent = new QAction(QStringLiteral("Recent File"), menu);
    m_pNoRecent->setEnabled(false);
    menu->insertAction(before, m_pNoRecent);
    UpdateRecentMenu();
}

void CDocumentFiles::SetOpenEnabled(bool enabled)
{
    m_bOpenEnabled = enabled;
    if (QAction* open = m_frame.GetAction(ID_FILE_OPEN))
        open->setEnabled(enabled);
    for (QAction* action : m_recentActions)
        action->setEnabled(enabled);
}

void CDocumentFiles::UpdateRecentMenu()
{
    if (!m_pMenu)
        return;
    // Made anew each time: one entry per file, so the menu never holds empty places.
    for (QAction* action : m_recentActions)
        delete action;
    m_recentActions.clear();
    m_pNoRecent->setVisible(m_recent.isEmpty());
    for (int i = 0; i < m_recent.size(); ++i)
    {
        QString shown = m_recent[i];
        auto* action = new QAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(shown.replace('&', QStringLiteral("&&"))), m_pMenu);
        const QString path = m_recent[i];
        // Queued: opening changes the list, and with it this very entry.
        connect(
            action, &QAction::triggered, this, [this, path] { OpenDocumentFile(path); },
            Qt::QueuedConnection);
        action->setEnabled(m_bOpenEnabled);
        m_pMenu->insertAction(m_pBefore, action);
        m_recentActions.push_back(action);
    }
}

void CDocumentFiles::AddToRecent(const QString& path)
{
    m_recent.removeAll(path);
    m_recent.prepend(path);
    while (m_recent.size() > kRecentFiles)
        m_recent.removeLast();
    StoreRecent();
}

void CDocumentFiles::RemoveFromRecent(const QString& path)
{
    if (m_recent.removeAll(path) > 0)
        StoreRecent();
}

void CDocumentFiles::StoreRecent()
{
    UpdateRecentMenu();
    auto backend = GetRegistryBackend();
    for (int i = 0; backend && i < kRecentFiles; ++i)
    {
        const std::string text = i < m_recent.size() ? m_recent[i].toStdString() : std::string();
        // A list that cannot be stored is still right for this run.
        backend->Write(ERegistryHive::CurrentUser, kRecentFileKey, RecentName(i), ERegistryType::Sz,
                       CRegistryTextCodec::Encode(text));
    }
}

QString CDocumentFiles::GetPathName(const CBrevantoDoc* document) const
{
    return document ? document->GetPathName() : QString();
}

void CDocumentFiles::Remember(CBrevantoDoc* document, const QString& path)
{
    document->SetPathName(path); // and the file's name as its title
    AddToRecent(path);
}

CBrevantoDoc* CDocumentFiles::OnFileOpen()
{
    const QString path = AskFileName(&m_frame, false, QString());
    return path.isEmpty() ? nullptr : OpenDocumentFile(path);
}

int CDocumentFiles::OpenDroppedFiles(const QList<QUrl>& urls)
{
    int opened = 0;
    for (const QUrl& url : urls)
    {
        const QString shown = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
        if (!url.isLocalFile() || !shown.endsWith(QStringLiteral(".bvd"), Qt::CaseInsensitive))
        {
            ShowOperatorText(shown +
                             QStringLiteral(" is not a Brevanto document (*.bvd) and was not opened."));
            continue;
        }
        if (!m_bOpenEnabled)
        {
            // As File > Open: no document opens while a controller connects.
            ShowOperatorText(
                shown +
                QStringLiteral(" was not opened: wait until the navigation controller has connected."));
            continue;
        }
        if (OpenDocumentFile(shown))
            ++opened;
    }
    return opened;
}

CBrevantoDoc* CDocumentFiles::OpenDocumentFile(const QString& path)
{
    const QString full = Absolute(path);
    for (CBrevantoDoc* open : m_frame.GetDocuments())
    {
        if (GetPathName(open) != full)
            continue;
        for (QMdiSubWindow* child : m_frame.GetMdiArea()->subWindowList())
        {
            auto* view = qobject_cast<CBrevantoView*>(child->widget());
            if (view && view->GetDocument() == open)
            {
                m_frame.GetMdiArea()->setActiveSubWindow(child);
                break;
            }
        }
        AddToRecent(full);
        return open;
    }

    CBrevantoDoc* document = m_frame.NewDocument();
    std::string reason;
    // The window was made before the file was read: it takes the terminal record once the
    // document has it (after a controller of the file has connected).
    auto refreshViews = [this, document]
    {
        for (QMdiSubWindow* child : m_frame.GetMdiArea()->subWindowList())
        {
            auto* view = qobject_cast<CBrevantoView*>(child->widget());
            if (view && view->GetDocument() == document)
                view->OnUpdateBrevantoUI();
        }
    };
    if (!ReadDocumentFile(*document, Native(full), &reason, refreshViews))
    {
        m_frame.CloseDocument(document);
        RemoveFromRecent(full);
        ShowOperatorFileMessage("Unable to open document: " + reason); // the reason names the file
        return nullptr;
    }
    Remember(document, full);
    return document;
}

bool CDocumentFiles::OnFileSave(CBrevantoDoc* document)
{
    if (!document)
        return false;
    const QString path = GetPathName(document);
    return path.isEmpty() ? OnFileSaveAs(document) : SaveTo(document, path);
}

bool CDocumentFiles::OnFileSaveAs(CBrevantoDoc* document)
{
    if (!document)
        return false;
    QString proposed = GetPathName(document);
    if (proposed.isEmpty())
        proposed = QDir(SaveFolder()).filePath(ProposedFileName(document->GetTitle()));
    QString path = AskFileName(&m_frame, true, proposed);
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".bvd");
    return SaveTo(document, path);
}

bool CDocumentFiles::SaveTo(CBrevantoDoc* document, const QString& path)
{
    std::string reason;
    if (!WriteDocumentFile(*document, Native(path), &reason))
    {
        ShowOperatorFileMessage("Unable to save document: " + reason); // the reason names the file
        return false;
    }
    Remember(document, Absolute(path)); // now that it exists: the same name Open gives it
    return true;
}

QString CDocumentFiles::SaveFolder() const
{
    // A bare name would be taken from the program's working folder, wherever it was started.
    if (!m_recent.isEmpty())
    {
        const QString folder = QFileInfo(m_recent.front()).absolutePath();
        if (QFileInfo(folder).isDir())
            return folder;
    }
    // The documents folder is named even where it was never made; a dialog given a folder that
    // does not exist opens in the working folder instead: the home folder then.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

QString CDocumentFiles::ProposedFileName(const QString& title)
{
    // Port names come from controllers too, and may hold '/' or '\'.
    QString name = title.isEmpty() ? QStringLiteral("Brevanto") : title;
    for (QChar& c : name)
    {
        if (c.unicode() < 0x20 || QStringLiteral(" #%;/\\:*?\"<>|").contains(c))
            c = '_';
    }
    if (name.startsWith('.'))
        name[0] = '_'; // not a hidden file
    return name + QStringLiteral(".bvd");
}

#include "CBrevantoView.h"

#include "KeyInput.h"
#include "Latin1Text.h"
#include "Registry.h"

#include <Mendrel/CQuickView.h>
#include <Platform/Text.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/CVantrel.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QVBoxLayout>

CBrevantoView::CBrevantoView(CBrevantoDoc* document, QWidget* parent)
    : QWidget(parent), m_pDocument(document), m_oTerminalLog(5, "", false, 100000, true)
{
    m_oTerminalLog.SetDebugTrace(true);
    m_oTerminalLog.SetFailureHandler(ShowOperatorFileMessage); // the message names the file
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);

    m_pLineView = new CQuickView(this);
    m_pLineView->Create(this, rect(), kLineViewId);
    m_pLineView->SetEditable(true);
    m_pLineView->EnableGridLines(false);
    m_pLineView->SetBkgndColour(m_crBackground);
    m_pLineView->SetMaxHistory(1000);
    // Keys typed into the line view come up to this view, which converts them once.
    m_pLineView->ForwardCharMessageToParent(true);
    m_pLineView->installEventFilter(this);
    setFocusProxy(m_pLineView);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pLineView);

    if (m_pDocument)
    {
        m_pDocument->AddView(this);
        m_pDocument->AddTerminalLog(&m_oTerminalLog);
        connect(m_pDocument, &CBrevantoDoc::portBound, this, &CBrevantoView::OnPortBound);
    }
}

CBrevantoView::~CBrevantoView()
{
    if (m_pDocument)
    {
        m_pDocument->RemoveTerminalLog(&m_oTerminalLog); // the receive thread writes no more to it
        m_pDocument->RemoveView(this);
    }
    m_oTerminalLog.CloseLogFile();
}

void CBrevantoView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_bShown)
        return;
    m_bShown = true;
    SetHotKeyTarget();
    OnUpdateBrevantoUI();
    // A port bound before the view existed (a document file, a second window) is logged too.
    if (m_pDocument && m_pDocument->HasPort())
        OnPortBound(QString::fromLatin1(m_pDocument->GetBoundPortName()));
}

void CBrevantoView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    SetHotKeyTarget();
}

bool CBrevantoView::eventFilter(QObject* watched, QEvent* event)
{
    // A command's key is neither typed into the line view nor sent.
    if (watched == m_pLineView && event->type() == QEvent::KeyPress &&
        IsCommandKey(*static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == m_pLineView && !m_bLocalEcho)
    {
        // Without echo the line view must never take a key, whoever gives it the keyboard (Qt
        // gives a window's keyboard back to the widget that last had it, focus policy or not).
        if (event->type() == QEvent::FocusIn)
        {
            setFocus(static_cast<QFocusEvent*>(event)->reason());
            return true;
        }
        if (event->type() == QEvent::KeyPress)
        {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    if (watched == m_pLineView && event->type() == QEvent::FocusIn)
        SetHotKeyTarget();
    return QWidget::eventFilter(watched, event);
}

bool CBrevantoView::focusNextPrevChild(bool /*next*/)
{
    // The line view asks its parent too, so this covers keys typed with local echo on.
    return false;
}

ITerminalHost* CBrevantoView::Host() const
{
    return m_pDocument ? m_pDocument->GetHost() : nullptr;
}

void CBrevantoView::SetHotKeyTarget()
{
    if (ITerminalHost* host = Host())
        host->SetHotKeyTarget(this, m_pLineView);
}

long CBrevantoView::OnHotKeyPressed(int key, int modifiers)
{
    ITerminalHost* host = Host();
    return host ? host->HotKeyPressed(key, modifiers) : 0;
}

void CBrevantoView::ApplyTerminalSettings()
{
    if (!m_pDocument)
        return;
    const CTerminalSettings settings = m_pDocument->GetTerminalSettings();
    m_crBackground = settings.m_crBackground;
    m_crForeground = settings.m_crForeground;
    m_pLineView->SetBkgndColour(m_crBackground);
    m_pLineView->SetFontName(settings.m_sFontName.c_str());
    m_pLineView->SetFontSize(settings.m_nFontSize);
    // Setting the history limit pauses the line view: the page follows new lines once the
    // operator resumes it (End or the play sign), as the terminal has always behaved. Only a new
    // limit does so; settings applied again leave a following view following.
    if (m_appliedHistoryLimit != settings.m_nHistoryLimit)
    {
        m_pLineView->SetMaxHistory(settings.m_nHistoryLimit);
        m_appliedHistoryLimit = settings.m_nHistoryLimit;
    }
    // Local echo: the line view shows what is typed into it. Without echo the keys come straight
    // to this view and the line view never sees them. A terminal that has the keyboard keeps it,
    // moved to the widget that matches the new setting; so does one whose window gives the
    // keyboard back to it later (after a dialog), whatever the focus policies are by then.
    m_bLocalEcho = settings.m_bLocalEcho != 0;
    QWidget* windowFocus = window()->focusWidget();
    const bool hadKeyboard =
        hasFocus() || m_pLineView->hasFocus() || windowFocus == this || windowFocus == m_pLineView;
    if (m_bLocalEcho)
    {
        m_pLineView->setFocusPolicy(Qt::StrongFocus);
        setFocusProxy(m_pLineView);
    }
    else
    {
        setFocusProxy(nullptr);
        m_pLineView->setFocusPolicy(Qt::NoFocus);
    }
    if (hadKeyboard)
        setFocus(); // through the focus proxy when echo is on
}

void CBrevantoView::OnUpdateBrevantoUI()
{
    // No title of its own: the child window around the view would show it instead of the
    // document's title, which the main window shows.
    ApplyTerminalSettings();
}

void CBrevantoView::OnPortBound(const QString& name)
{
    const std::string port = name.toLatin1().toStdString();
    if (port == m_sLogPortName && !m_oTerminalLog.GetFilePath().empty())
        return; // the same port: the log goes on in its file
    m_sLogPortName = port;
    const std::string folder = ReadLogFilePath();
    // A file that cannot be made is said once, in the status bar, where the operator looks; the
    // terminal goes on without its log. The failure handler is for writes that fail later.
    m_oTerminalLog.SetFailureHandler(nullptr);
    const bool opened = m_oTerminalLog.ConfigureFilePath(folder, "Terminal output on " + port + " ");
    m_oTerminalLog.SetFailureHandler(ShowOperatorFileMessage); // the message names the file
    if (!opened)
        if (ITerminalHost* host = Host())
            host->ShowStatusText(
                QStringLiteral("The terminal log of %1 cannot be written in %2")
                    .arg(Latin1(port), QFile::decodeName(QByteArray::fromStdString(
                                           folder.empty() ? CLogger::DefaultFolder() : folder))));
}

void CBrevantoView::OnPortSettings()
{
    ITerminalHost* host = Host();
    if (!m_pDocument || !host)
        return;
    CPortSettings copy = m_pDocument->GetPortSettings();
    if (!host->EditPortSettings(copy, this))
        return; // Cancel: nothing changes
    // A failure is said there, once, with its own reason.
    m_pDocument->BindPort(copy);
}

void CBrevantoView::OnTerminalSettings()
{
    ITerminalHost* host = Host();
    if (!m_pDocument || !host)
        return;
    CTerminalSettings copy = m_pDocument->GetTerminalSettings();
    if (!host->EditTerminalSettings(copy, this))
        return; // Cancel: nothing changes
    m_pDocument->SetTerminalSettings(copy);
    OnUpdateBrevantoUI();
}

void CBrevantoView::OnDataReceived()
{
    if (!m_pDocument)
        return;
    std::deque<CTelegram> telegrams;
    const size_t dropped = m_pDocument->TakeTelegrams(telegrams);
    for (ITerminalView* view : m_pDocument->GetViews())
        if (auto* terminal = dynamic_cast<CBrevantoView*>(view))
            terminal->ShowReceived(telegrams, dropped);
}

void CBrevantoView::ShowReceived(const std::deque<CTelegram>& telegrams, size_t dropped)
{
    const CTerminalSettings settings = m_pDocument->GetTerminalSettings();
    // Dropped while the GUI thread was busy: older than every telegram taken, and in the log.
    if (dropped > 0)
        m_pLineView->AddString(Platform::StrFormat("%zu lines not shown", dropped), settings.m_crForeground,
                               settings.m_crBackground, nullptr);
    for (const CTelegram& telegram : telegrams)
    {
        // Lines the port could not keep: their count on a line of its own, where they are missing.
        if (IsLostLinesMarker(telegram))
        {
            m_pLineView->AddString(std::string_view(telegram.m_sData), CBrevantoDoc::kErrorColour,
                                   settings.m_crBackground, nullptr);
            continue;
        }
        std::string data = telegram.m_sData;
        if (settings.m_bAppendCRLF)
            data += "\r\n";
        m_pLineView->AddStringAppend(std::string_view(data), settings.m_crForeground,
                                     settings.m_crBackground);
    }
}

void CBrevantoView::AddTerminalLine(const std::string& text, COLORREF foreground, COLORREF background)
{
    m_pLineView->AddString(std::string_view(text), foreground, background, nullptr);
}

bool CBrevantoView::IsCommandKey(const QKeyEvent& event) const
{
    // A command that is on takes its key before any widget sees it. One that is off leaves the key
    // to the focus widget, which must not send it either: Ctrl+C is no 0x03 while Edit > Copy is
    // greyed.
    const QKeySequence typed(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key())));
    for (const QAction* action : window()->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        for (const QKeySequence& shortcut : action->shortcuts())
            if (shortcut.matches(typed) == QKeySequence::ExactMatch)
                return true;
    return false;
}

void CBrevantoView::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (IsCommandKey(*event))
        return;
    const int byte = KeyEventToByte(*event);
    if (byte < 0 || !m_pDocument)
        return;
    CVantrel* broker = m_pDocument->GetBroker();
    const std::string reason = broker ? broker->sGetPortError() : std::string("no port selected");
    if (broker && reason.empty())
    {
        // The key goes on the port's sending thread; the GUI never waits for the line.
        m_pDocument->Transmit(CTelegram(eAscii, std::string(1, static_cast<char>(byte))));
        return;
    }
    // A key that cannot go out is never lost without a sign.
    QApplication::beep();
    if (ITerminalHost* host = Host())
        host->ShowStatus("Key not sent: " + reason);
}

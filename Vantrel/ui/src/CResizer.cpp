/*
 * Moves and stretches a window's child controls when the window is resized, each by a share of the
 * size change out of a common scale. Create attaches the resizer to one window and SetEnabled
 * installs it as that window's event filter. Add records the shares, and each Resize event runs
 * OnResize, which spreads the change over the items with a per-item fractional carry. The same
 * filter answers a registered query event so GetResizeCtrl can find a window's enabled resizer,
 * and helpers gather tab, wizard and button-box controls.
 */
#include <VantrelUi/CResizer.h>

#include <Platform/Messages.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>
#include <QWizard>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

QEvent::Type GetResizeCtrlType()
{
    // The event type is registered once and cached, so sender and filter compare the same value.
    static const QEvent::Type type =
        static_cast<QEvent::Type>(Platform::RegisterWindowMessage("WM_GETRESIZECTRL"));
    return type;
}

} // namespace

CGetResizeCtrlEvent::CGetResizeCtrlEvent() : QEvent(GetResizeCtrlType())
{
    // A QEvent starts out accepted, so clearing the flag makes an unanswered query read as no
    // resizer.
    setAccepted(false);
}

CResizer::CResizer() = default;

CResizer::~CResizer()
{
    SetEnabled(false);
    if (m_pWindow)
        m_pWindow->setProperty(kPropertyName, QVariant());
    delete m_pGrip.data();
    m_items.clear();
}

int CResizer::Create(QWidget* window, bool enable, int scale, bool isPage)
{
    (void)isPage;
    // Fails on a second call, a null window or a scale below 1, the divisor of every share.
    if (m_bCreated || !window || scale < 1)
        return 0;
    m_bCreated = true;
    m_pWindow = window;
    m_nScale = scale;
    window->setProperty(kPropertyName, QVariant::fromValue(static_cast<QObject*>(this)));
    if (enable)
        SetEnabled(true);
    else
        m_windowRect = window->frameGeometry();
    return 1;
}

int CResizer::SetEnabled(bool enable)
{
    if (!m_pWindow || enable == m_bEnabled)
        return 0;
    m_windowRect = m_pWindow->frameGeometry();
    m_bEnabled = enable;
    if (enable)
    {
        // Resetting the last size makes the first resize after enabling count only changes made
        // since.
        m_lastSize = m_pWindow->size();
        m_pWindow->installEventFilter(this);
    }
    else
    {
        m_pWindow->removeEventFilter(this);
    }
    return 1;
}

int CResizer::GetWindowRect(QRect* rect) const
{
    if (!rect)
        return 0;
    *rect = m_windowRect;
    return 1;
}

int CResizer::SetGripEnabled(bool enable)
{
    if (!m_pWindow)
        return 0;
    // A dialog uses its built-in grip, while other windows get a separate QSizeGrip child placed
    // in the bottom-right corner.
    if (auto* dialog = qobject_cast<QDialog*>(m_pWindow.data()))
    {
        dialog->setSizeGripEnabled(enable);
        return 0;
    }
    if (enable && !m_pGrip)
    {
        m_pGrip = new QSizeGrip(m_pWindow);
        m_pGrip->resize(m_pGrip->sizeHint());
        PlaceGrip();
        m_pGrip->show();
    }
    else if (!enable && m_pGrip)
    {
        delete m_pGrip.data();
    }
    return 0;
}

bool CResizer::IsGripEnabled() const
{
    if (auto* dialog = qobject_cast<QDialog*>(m_pWindow.data()))
        return dialog->isSizeGripEnabled();
    return m_pGrip != nullptr;
}

bool CResizer::Add(QWidget* ctrl, int moveX, int moveY, int sizeX, int sizeY)
{
    // The control must be a proper descendant of the window.
    if (!m_pWindow || !ctrl || ctrl == m_pWindow || !m_pWindow->isAncestorOf(ctrl))
        return false;
    const auto inRange = [this](int share) { return share >= 0 && share <= m_nScale; };
    if (!inRange(moveX) || !inRange(moveY) || !inRange(sizeX) || !inRange(sizeY))
        return false;
    // On each axis the move and size shares together may not exceed the scale: with scale 100,
    // moveX 50 and sizeX 50 pass, but moveX 60 and sizeX 50 fail.
    if (moveX + sizeX > m_nScale || moveY + sizeY > m_nScale)
        return false;
    CRPItemState item;
    item.ctrl = ctrl;
    item.moveX = moveX;
    item.moveY = moveY;
    item.sizeX = sizeX;
    item.sizeY = sizeY;
    m_items.push_back(item);
    return true;
}

bool CResizer::Add(const QString& name, int moveX, int moveY, int sizeX, int sizeY)
{
    if (!m_pWindow || name.isEmpty())
        return false;
    // findChild searches all descendants, and an unknown name yields null, which the other Add
    // rejects.
    return Add(m_pWindow->findChild<QWidget*>(name), moveX, moveY, sizeX, sizeY);
}

bool CResizer::Add(const CResizeInfo* list)
{
    if (!list)
        return false;
    // The list ends at an entry with a null or empty name. The first failing entry stops the walk,
    // and entries before it stay added.
    for (; list->name && *list->name; ++list)
    {
        if (!Add(QString::fromLatin1(list->name), list->moveX, list->moveY, list->sizeX, list->sizeY))
            return false;
    }
    return true;
}

bool CResizer::Remove(QWidget* ctrl)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [ctrl](const CRPItemState& i) { return i.ctrl == ctrl; });
    // Only the first item for the control is removed, so a control added twice needs two calls.
    if (!ctrl || it == m_items.end())
        return false;
    m_items.erase(it);
    return true;
}

bool CResizer::Remove(const QString& name)
{
    if (!m_pWindow || name.isEmpty())
        return false;
    return Remove(m_pWindow->findChild<QWidget*>(name));
}

void CResizer::SetMinimumTrackingSize(const QSize& size)
{
    if (m_pWindow)
        m_pWindow->setMinimumSize(size);
}

void CResizer::SetMinimumTrackingSize()
{
    if (m_pWindow)
        m_pWindow->setMinimumSize(m_pWindow->size());
}

QSize CResizer::GetMinimumTrackingSize() const
{
    return m_pWindow ? m_pWindow->minimumSize() : QSize();
}

void CResizer::SetMaximumTrackingSize(const QSize& size)
{
    if (m_pWindow)
        m_pWindow->setMaximumSize(size);
}

QSize CResizer::GetMaximumTrackingSize() const
{
    return m_pWindow ? m_pWindow->maximumSize() : QSize();
}

int CResizer::PropertySheetPrepare(QTabWidget* sheet)
{
    // Each tab other than the active one is made current once, then the active one is restored.
    // None of this runs once the resizer is enabled.
    if (m_bEnabled || !sheet)
        return 0;
    const int active = sheet->currentIndex();
    bool moved = false;
    for (int i = 0; i < sheet->count(); ++i)
    {
        if (i == active)
            continue;
        sheet->setCurrentIndex(i);
        moved = true;
    }
    if (moved)
        sheet->setCurrentIndex(active);
    return sheet->count() > 0 ? 1 : 0;
}

int CResizer::PropertySheetPrepare(QWizard* wizard)
{
    if (m_bEnabled || !wizard)
        return 0;
    return wizard->pageIds().isEmpty() ? 0 : 1;
}

int CResizer::PropertySheetAddButtons(QTabWidget* sheet, int moveX, int moveY, int sizeX, int sizeY)
{
    if (!sheet || !m_pWindow)
        return 0;
    // The button box is looked up under the resized window, not under the sheet. The result is 1
    // only if a box exists and all four buttons were added.
    const QDialogButtonBox* box = m_pWindow->findChild<QDialogButtonBox*>();
    bool all = box != nullptr;
    for (QDialogButtonBox::StandardButton which :
         {QDialogButtonBox::Apply, QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Help})
    {
        QAbstractButton* button = box ? box->button(which) : nullptr;
        // Add is called before all is tested, so later buttons are still added after one fails.
        all = Add(button, moveX, moveY, sizeX, sizeY) && all;
    }
    return all ? 1 : 0;
}

int CResizer::PropertySheetAddButtons(QWizard* wizard, int moveX, int moveY, int sizeX, int sizeY)
{
    if (!wizard)
        return 0;
    bool all = true;
    for (QWizard::WizardButton which : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton,
                                        QWizard::CancelButton, QWizard::HelpButton})
        all = Add(wizard->button(which), moveX, moveY, sizeX, sizeY) && all;
    return all ? 1 : 0;
}

int CResizer::PropertySheetAddPages(QTabWidget* sheet, int moveX, int moveY, int sizeX, int sizeY)
{
    if (!sheet)
        return 0;
    // The tab widget itself gets the same shares as each of its pages.
    bool all = Add(sheet, moveX, moveY, sizeX, sizeY);
    for (int i = 0; i < sheet->count(); ++i)
        all = Add(sheet->widget(i), moveX, moveY, sizeX, sizeY) && all;
    return all ? 1 : 0;
}

int CResizer::PropertySheetAddPages(QWizard* wizard, int moveX, int moveY, int sizeX, int sizeY)
{
    if (!wizard)
        return 0;
    bool all = true;
    for (int id : wizard->pageIds())
        all = Add(wizard->page(id), moveX, moveY, sizeX, sizeY) && all;
    return all ? 1 : 0;
}

int CResizer::WizardAddEtchedBar(QWizard* wizard, int moveX, int moveY, int sizeX, int sizeY)
{
    if (!wizard)
        return 0;
    // The etched line above the buttons: a thin line of the wizard itself, outside its pages
    // (a horizontal line frame, or the ruler Qt draws, two pixels high).
    for (QWidget* child : wizard->findChildren<QWidget*>())
    {
        // Only the first such line outside every page is added. The result is 0 when none is found
        // or Add rejects it.
        const auto* frame = qobject_cast<QFrame*>(child);
        const bool line = (frame && frame->frameShape() == QFrame::HLine) ||
                          (!frame && child->minimumHeight() == child->maximumHeight() &&
                           child->maximumHeight() > 0 && child->maximumHeight() <= 2);
        if (!line)
            continue;
        bool inPage = false;
        for (int id : wizard->pageIds())
            inPage = inPage || wizard->page(id)->isAncestorOf(child);
        if (!inPage)
            return Add(child, moveX, moveY, sizeX, sizeY) ? 1 : 0;
    }
    return 0;
}

namespace
{
// A widget's rectangle in the coordinates of one of its ancestors.
QRect RectIn(const QWidget* widget, const QWidget* ancestor)
{
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}
} // namespace

int CResizer::WizardSaveMargins(QWizard* wizard)
{
    if (!wizard || !wizard->currentPage())
        return 0;
    const QRect page = RectIn(wizard->currentPage(), wizard);
    // Margins are the page's distances from the wizard's edges: a 400x300 wizard with a 380x200
    // page at (10,50) gives right 400-390 = 10 and bottom 300-250 = 50.
    m_wizardMargins = QMargins(page.left(), page.top(), wizard->width() - (page.right() + 1),
                               wizard->height() - (page.bottom() + 1));
    return 1;
}

int CResizer::WizardAdjustPage(QWizard* wizard)
{
    // Needs margins saved by WizardSaveMargins first.
    if (!wizard || !m_wizardMargins || !wizard->currentPage())
        return 0;
    QWizardPage* page = wizard->currentPage();
    // With those margins, a wizard grown to 500x400 gives a page area at (10,50) sized 480x300.
    QRect area = QRect(QPoint(0, 0), wizard->size()).marginsRemoved(*m_wizardMargins);
    const bool header = wizard->wizardStyle() == QWizard::ModernStyle && !page->title().isEmpty();
    // In the modern style a titled page keeps its current top-left, which leaves room for the
    // header above it.
    if (header)
        area.setTopLeft(RectIn(page, wizard).topLeft());
    // The page is placed in the wizard's coordinates; its parent may be a frame inside it.
    const QPoint origin = page->parentWidget()->mapTo(wizard, QPoint(0, 0));
    page->setGeometry(area.translated(-origin));
    return 1;
}

CResizer* CResizer::GetResizeCtrl(QWidget* window)
{
    if (!window)
        return nullptr;
    // sendEvent delivers synchronously. Only a resizer that is enabled, and so filtering this
    // window, accepts and fills in the event.
    CGetResizeCtrlEvent ask;
    QCoreApplication::sendEvent(window, &ask);
    return ask.isAccepted() ? ask.resizer : nullptr;
}

// Adds d*s/scale to v and keeps the fraction in the carry r across calls. With scale 100, share 50
// and two growths of 3, the first call adds 1 and carries 50. The second call's carry reaches 100,
// pays out 1 and adds 1, so the value grows by 3 in all.
void CResizer::ApplyShare(int d, int s, int scale, int& v, int& r, bool isSize)
{
    if (s <= 0 || d * s == 0 || scale < 1)
        return;
    const int ds = d * s;
    r += ds % scale;
    // Whole units go out of the carry at once, so a large shortfall is paid back by the next
    // growth rather than one unit per resize.
    v += r / scale;
    r %= scale;
    v += ds / scale;
    // A size cannot go below zero, so the unpaid part goes into the carry as a negative amount. A
    // width of 1 shrunk by 3 at full share on scale 100 ends at 0 with carry -200, and a later
    // growth of 3 brings it back to 1.
    if (isSize && v < 0)
    {
        r += v * scale;
        v = 0;
    }
}

bool CResizer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pWindow)
    {
        if (event->type() == GetResizeCtrlType())
        {
            auto* ask = static_cast<CGetResizeCtrlEvent*>(event);
            ask->resizer = this;
            ask->accept();
            // The query is consumed here, while resize events go on to the window.
            return true;
        }
        if (event->type() == QEvent::Resize)
            OnResize();
    }
    return QObject::eventFilter(watched, event);
}

void CResizer::OnResize()
{
    // The flag stops re-entry while controls are being moved.
    if (m_bInResize || !m_pWindow)
        return;
    m_bInResize = true;
    const QSize size = m_pWindow->size();
    const int dx = size.width() - m_lastSize.width();
    const int dy = size.height() - m_lastSize.height();
    m_lastSize = size;
    if (dx != 0 || dy != 0)
    {
        // Every item works from the controls' places before this resize; the moves are applied
        // together at the end, so for a control added twice its later item decides.
        std::vector<std::pair<QWidget*, QRect>> moves;
        for (CRPItemState& item : m_items)
        {
            if (!item.ctrl)
                continue;
            const QRect g = item.ctrl->geometry();
            int left = g.left(), width = g.width(), top = g.top(), height = g.height();
            // Carry slots 0 to 3 belong to left, width, top and height.
            ApplyShare(dx, item.moveX, m_nScale, left, item.remainder[0], false);
            ApplyShare(dx, item.sizeX, m_nScale, width, item.remainder[1], true);
            ApplyShare(dy, item.moveY, m_nScale, top, item.remainder[2], false);
            ApplyShare(dy, item.sizeY, m_nScale, height, item.remainder[3], true);
            const QRect moved(left, top, width, height);
            if (moved != g)
                moves.emplace_back(item.ctrl.data(), moved);
        }
        for (const auto& [ctrl, rect] : moves)
            ctrl->setGeometry(rect);
    }
    // The grip is moved back to the corner on every resize, even with no size change.
    PlaceGrip();
    m_bInResize = false;
}

void CResizer::PlaceGrip()
{
    if (!m_pGrip || !m_pWindow)
        return;
    const QSize grip = m_pGrip->size();
    m_pGrip->move(m_pWindow->width() - grip.width(), m_pWindow->height() - grip.height());
    // Raising the grip keeps controls moved into the corner from covering it.
    m_pGrip->raise();
}

#include <VantrelUi/CResizer.h>

#include <Platform/Messages.h>

#include <QCoreApplication>
#include <QDialog>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace
{

QEvent::Type GetResizeCtrlType()
{
    static const QEvent::Type type =
        static_cast<QEvent::Type>(Platform::RegisterWindowMessage("WM_GETRESIZECTRL"));
    return type;
}

} // namespace

CGetResizeCtrlEvent::CGetResizeCtrlEvent() : QEvent(GetResizeCtrlType())
{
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
    if (m_bCreated || !window || scale < 1)
        return 0;
    m_bCreated = true;
    m_pWindow = window;
    m_nScale = scale;
    window->setProperty(kPropertyName, QVariant::fromValue(static_cast<QObject*>(this)));
    SetEnabled(enable);
    return 1;
}

void CResizer::SetEnabled(bool enable)
{
    if (!m_pWindow || enable == m_bEnabled)
        return;
    m_bEnabled = enable;
    if (enable)
    {
        m_lastSize = m_pWindow->size();
        m_pWindow->installEventFilter(this);
    }
    else
    {
        m_pWindow->removeEventFilter(this);
    }
}

void CResizer::SetGripEnabled(bool enable)
{
    if (!m_pWindow)
        return;
    if (auto* dialog = qobject_cast<QDialog*>(m_pWindow.data()))
    {
        dialog->setSizeGripEnabled(enable);
        return;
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
}

bool CResizer::IsGripEnabled() const
{
    if (auto* dialog = qobject_cast<QDialog*>(m_pWindow.data()))
        return dialog->isSizeGripEnabled();
    return m_pGrip != nullptr;
}

bool CResizer::Add(QWidget* ctrl, int moveX, int moveY, int sizeX, int sizeY)
{
    if (!m_pWindow || !ctrl || ctrl == m_pWindow || !m_pWindow->isAncestorOf(ctrl))
        return false;
    const auto inRange = [this](int share) { return share >= 0 && share <= m_nScale; };
    if (!inRange(moveX) || !inRange(moveY) || !inRange(sizeX) || !inRange(sizeY))
        return false;
    if (moveX + sizeX > m_nScale || moveY + sizeY > m_nScale)
        return false;
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [ctrl](const CRPItemState& i) { return i.ctrl == ctrl; });
    if (it == m_items.end())
        it = m_items.insert(m_items.end(), CRPItemState{});
    *it = CRPItemState{};
    it->ctrl = ctrl;
    it->moveX = moveX;
    it->moveY = moveY;
    it->sizeX = sizeX;
    it->sizeY = sizeY;
    return true;
}

bool CResizer::Add(const QString& name, int moveX, int moveY, int sizeX, int sizeY)
{
    if (!m_pWindow || name.isEmpty())
        return false;
    return Add(m_pWindow->findChild<QWidget*>(name), moveX, moveY, sizeX, sizeY);
}

bool CResizer::Add(const CResizeInfo* list)
{
    if (!list)
        return false;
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
    if (!ctrl || it == m_items.end())
        return false;
    m_items.erase(it);
    return true;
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

CResizer* CResizer::GetResizeCtrl(QWidget* window)
{
    if (!window)
        return nullptr;
    CGetResizeCtrlEvent ask;
    QCoreApplication::sendEvent(window, &ask);
    return ask.isAccepted() ? ask.resizer : nullptr;
}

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
            return true;
        }
        if (event->type() == QEvent::Resize)
            OnResize();
    }
    return QObject::eventFilter(watched, event);
}

void CResizer::OnResize()
{
    if (m_bInResize || !m_pWindow)
        return;
    m_bInResize = true;
    const QSize size = m_pWindow->size();
    const int dx = size.width() - m_lastSize.width();
    const int dy = size.height() - m_lastSize.height();
    m_lastSize = size;
    if (dx != 0 || dy != 0)
    {
        for (CRPItemState& item : m_items)
        {
            if (!item.ctrl)
                continue;
            const QRect g = item.ctrl->geometry();
            int left = g.left(), width = g.width(), top = g.top(), height = g.height();
            ApplyShare(dx, item.moveX, m_nScale, left, item.remainder[0], false);
            ApplyShare(dx, item.sizeX, m_nScale, width, item.remainder[1], true);
            ApplyShare(dy, item.moveY, m_nScale, top, item.remainder[2], false);
            ApplyShare(dy, item.sizeY, m_nScale, height, item.remainder[3], true);
            item.ctrl->setGeometry(left, top, width, height);
        }
    }
    PlaceGrip();
    m_bInResize = false;
}

void CResizer::PlaceGrip()
{
    if (!m_pGrip || !m_pWindow)
        return;
    const QSize grip = m_pGrip->size();
    m_pGrip->move(m_pWindow->width() - grip.width(), m_pWindow->height() - grip.height());
    m_pGrip->raise();
}

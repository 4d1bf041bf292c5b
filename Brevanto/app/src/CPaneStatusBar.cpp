/*
 * The bar draws its own panes. Each pane pairs an id, a border style and width, and its own text
 * with a CStatusPaneInfo holding two colours, fonts, texts or bitmap names, and an animation
 * style. GetItemRect lays the panes out left to right. paintEvent paints each pane in its
 * rectangle and keeps a timer repainting every kScrollPeriodMs while any pane's style is animated;
 * the scroll offsets advance during painting. Pane 0 shows the QStatusBar message. SavePane and
 * RestorePane keep one copy of a pane's description, and mouse events go out with the pane under
 * the cursor.
 */
#include "CPaneStatusBar.h"

#include "TerminalHost.h"

#include <Platform/Text.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>

namespace
{

// Keeps only red, green and blue; the alpha of the QColor is dropped.
COLORREF ToColorRef(const QColor& c)
{
    return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
               static_cast<uint8_t>(c.blue()));
}

QColor ToQColor(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Read from the application palette on each call, so defaults follow the palette current at that
// moment.
COLORREF MenuColour()
{
    return ToColorRef(QApplication::palette().color(QPalette::Window));
}

COLORREF MenuTextColour()
{
    return ToColorRef(QApplication::palette().color(QPalette::WindowText));
}

// Each channel is halved, e.g. (200, 100, 50) gives (100, 50, 25); used as the default disabled
// text colour.
COLORREF Halved(COLORREF c)
{
    return RGB(GetRValue(c) / 2, GetGValue(c) / 2, GetBValue(c) / 2);
}

} // namespace

// ---- Pure logic ----

EPaneKind PaneLogic::KindOf(uint32_t style)
{
    // Checked in this order, so a style with both the progress and the bitmap bit is a progress
    // pane.
    if (style & PANE_PROGRESS)
        return EPaneKind::Progress;
    if (style & PANE_BITMAP)
        return EPaneKind::Bitmap;
    if (style & (PANE_TEXT | PANE_TEXT2))
        return EPaneKind::Text;
    return EPaneKind::None;
}

bool PaneLogic::IsAnimated(uint32_t style)
{
    return (style & PANE_ANIMATED_MASK) != 0;
}

// Steps one pixel and wraps past the limit, e.g. offset 100, limit 100, restart -80 gives -80, so
// text re-enters from the right edge of an 80-pixel pane.
int PaneLogic::AdvanceOffset(int offset, int limit, int restart)
{
    ++offset;
    return offset > limit ? restart : offset;
}

// The first point on each axis is always produced; further columns or rows only along the axes
// chosen below. E.g. left 0, right 99, stepX 40 along X gives x = 0, 40, 80. Non-positive steps
// give no points.
std::vector<QPoint> PaneLogic::TilePositions(const QRect& rect, int stepX, int stepY, bool horizontal,
                                             bool vertical, bool gridWhenStill)
{
    std::vector<QPoint> points;
    if (stepX <= 0 || stepY <= 0)
        return points;
    // A pane scrolling only vertically gets one column; a still pane tiles both ways only when
    // gridWhenStill is set.
    const bool alongX = horizontal || (!vertical && gridWhenStill);
    const bool alongY = vertical || (!horizontal && gridWhenStill);
    for (int y = rect.top(); y == rect.top() || (alongY && y <= rect.bottom()); y += stepY)
        for (int x = rect.left(); x == rect.left() || (alongX && x <= rect.right()); x += stepX)
            points.emplace_back(x, y);
    return points;
}

int PaneLogic::AlignmentOf(uint32_t format)
{
    // Bit 1 centres and otherwise bit 2 right-aligns; bit 4 centres vertically and otherwise bit 8
    // aligns to the bottom. E.g. format 5 gives AlignHCenter | AlignVCenter.
    int align = (format & 1) ? Qt::AlignHCenter : (format & 2) ? Qt::AlignRight : Qt::AlignLeft;
    align |= (format & 4) ? Qt::AlignVCenter : (format & 8) ? Qt::AlignBottom : Qt::AlignTop;
    return align;
}

// ---- Pane descriptions ----

CStatusPaneInfo::CStatusPaneInfo(QWidget* bar) : m_font(QApplication::font()), m_pBar(bar)
{
    // Index 1 of each pair is the enabled state, index 0 the disabled one (the pane style's
    // SBPS_DISABLED bit chooses).
    m_crText[1] = MenuTextColour();
    m_crText[0] = Halved(MenuColour());
    m_crBack[0] = m_crBack[1] = MenuColour();
}

// Everything but the progress bar child is copied, so a copy never owns a bar; RestorePane relies
// on this.
CStatusPaneInfo::CStatusPaneInfo(const CStatusPaneInfo& other)
    : m_font(other.m_font), m_nStyle(other.m_nStyle), m_nHScroll(other.m_nHScroll),
      m_nVScroll(other.m_nVScroll), m_pBar(other.m_pBar)
{
    for (int i = 0; i < 2; ++i)
    {
        m_crText[i] = other.m_crText[i];
        m_crBack[i] = other.m_crBack[i];
        m_sText[i] = other.m_sText[i];
    }
}

CStatusPaneInfo& CStatusPaneInfo::operator=(const CStatusPaneInfo& other)
{
    if (this == &other)
        return *this;
    // The own bar goes before the copy, and a bar pointer already set is kept.
    m_pChild.reset();
    for (int i = 0; i < 2; ++i)
    {
        m_crText[i] = other.m_crText[i];
        m_crBack[i] = other.m_crBack[i];
        m_sText[i] = other.m_sText[i];
    }
    m_font = other.m_font;
    m_nStyle = other.m_nStyle;
    m_nHScroll = other.m_nHScroll;
    m_nVScroll = other.m_nVScroll;
    if (!m_pBar)
        m_pBar = other.m_pBar;
    return *this;
}

CStatusPaneInfo::~CStatusPaneInfo() = default;

void CStatusPaneInfo::SetTextColour(COLORREF enabled, COLORREF disabled)
{
    m_crText[1] = enabled;
    // A disabled colour of -1 means the default, half the window colour.
    m_crText[0] = disabled == static_cast<COLORREF>(-1) ? Halved(MenuColour()) : disabled;
}

void CStatusPaneInfo::SetBkColour(COLORREF enabled, COLORREF disabled)
{
    m_crBack[1] = enabled;
    m_crBack[0] = disabled == static_cast<COLORREF>(-1) ? MenuColour() : disabled;
}

void CStatusPaneInfo::SetText(const std::string& enabled, const std::string& disabled)
{
    m_sText[1] = enabled;
    m_sText[0] = disabled;
}

// Bitmap names share the text slots; PaintBitmap loads the file named there.
void CStatusPaneInfo::SetBitmap(const std::string& enabled, const std::string& disabled)
{
    SetText(enabled, disabled);
}

void CStatusPaneInfo::SetNumber(int enabled, int disabled)
{
    SetText(Platform::StrFormat("%d", enabled), Platform::StrFormat("%d", disabled));
}

// The size is in tenths of a point, e.g. 85 gives 8.5 pt; zero or less keeps the font's default
// size.
void CStatusPaneInfo::SetFont(int tenthsOfPoint, const std::string& face)
{
    QFont font(QString::fromLatin1(face));
    if (tenthsOfPoint > 0)
        font.setPointSizeF(tenthsOfPoint / 10.0);
    m_font = font;
}

// A progress style makes one QProgressBar child on the bar, with empty geometry until PaintPane
// places it; any other style deletes the child.
void CStatusPaneInfo::SetStyle(uint32_t flags)
{
    m_nStyle = flags;
    if (flags & PANE_PROGRESS)
    {
        if (!m_pChild)
        {
            m_pChild = std::make_unique<QProgressBar>(m_pBar.data());
            m_pChild->setTextVisible(false);
            m_pChild->setGeometry(QRect());
            m_pChild->show();
        }
        // Smooth is a plain bar; otherwise the style draws its blocks.
        m_pChild->setProperty("smooth", (flags & PANE_SMOOTH) != 0);
    }
    else
    {
        m_pChild.reset();
    }
}

// ---- The bar ----

CPaneStatusBar::CPaneStatusBar(QWidget* parent) : QStatusBar(parent)
{
    // The timer repaints so animated panes move; a changed message repaints because pane 0 draws
    // it.
    setSizeGripEnabled(false); // drawn by the bar itself
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kScrollPeriodMs);
    connect(m_pTimer, &QTimer::timeout, this, [this] { update(); });
    connect(this, &QStatusBar::messageChanged, this, [this] { update(); });
}

CPaneStatusBar::~CPaneStatusBar()
{
    m_pTimer->stop();
}

bool CPaneStatusBar::Create(QWidget* owner, const std::vector<uint32_t>& ids, uint32_t style0)
{
    m_pOwner = owner;
    // Empty ids fail and tell the operator; pane 0 gets its style only after the panes exist.
    if (ids.empty() || !SetIndicators(ids))
    {
        ShowOperatorMessage(kStatusBarCreateFailed);
        return false;
    }
    SetPaneStyle(0, style0);
    return true;
}

bool CPaneStatusBar::SetIndicators(const std::vector<uint32_t>& ids)
{
    m_panes.clear(); // deletes the child controls with the descriptions
    for (uint32_t id : ids)
    {
        CPane pane;
        pane.id = id;
        pane.info = std::make_unique<CStatusPaneInfo>(this);
        m_panes.push_back(std::move(pane));
    }
    update();
    return true;
}

uint32_t CPaneStatusBar::SetPaneStyle(int index, uint32_t style)
{
    // The swap returns the previous style; an index out of range changes nothing and returns 0.
    // This border style is separate from the description's PANE_ style.
    if (index < 0 || index >= GetCount())
        return 0;
    std::swap(m_panes[index].style, style);
    update();
    return style;
}

int CPaneStatusBar::SetPaneWidth(int index, int width)
{
    if (index < 0 || index >= GetCount())
        return 0;
    std::swap(m_panes[index].width, width);
    update();
    return width;
}

uint32_t CPaneStatusBar::GetPaneStyle(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[index].style : 0;
}

int CPaneStatusBar::GetPaneWidth(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[index].width : 0;
}

uint32_t CPaneStatusBar::GetPaneID(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[index].id : 0;
}

QString CPaneStatusBar::GetPaneText(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    // Pane 0 shows the current message, or kStatusIdleText when there is none.
    if (index == 0)
    {
        const QString message = currentMessage();
        return message.isEmpty() ? QString::fromLatin1(kStatusIdleText) : message;
    }
    return m_panes[index].text;
}

void CPaneStatusBar::SetPaneText(int index, const QString& text)
{
    // Pane 0 goes through showMessage, which also emits messageChanged; other panes keep the text
    // themselves.
    if (index == 0)
        showMessage(text);
    else if (index > 0 && index < GetCount())
        m_panes[index].text = text;
    update();
}

CStatusPaneInfo* CPaneStatusBar::GetPaneInfoRecord(int index)
{
    return index >= 0 && index < GetCount() ? m_panes[index].info.get() : nullptr;
}

void CPaneStatusBar::SavePane(int index)
{
    // Only the first save is kept; a second save before a restore is ignored.
    if (index < 0 || index >= GetCount() || m_saved.count(index))
        return;
    m_saved[index] = std::make_unique<CStatusPaneInfo>(*m_panes[index].info);
}

void CPaneStatusBar::RestorePane(int index)
{
    auto it = m_saved.find(index);
    // Only indices saved through the checked SavePane are found here, and the copy is dropped
    // after one restore.
    if (it != m_saved.end() && index < GetCount())
    {
        CStatusPaneInfo& info = *m_panes[index].info;
        info = *it->second;
        // The copy has no child: a progress pane gets a new bar instead of a missing one.
        if (info.m_nStyle & PANE_PROGRESS)
            info.SetStyle(info.m_nStyle);
        m_saved.erase(it);
    }
    update();
}

// Fixed panes keep their width; stretch panes share the rest after 18 pixels for the grip and
// 2-pixel gaps. E.g. width 300, three panes with pane 1 stretching and the others 50: available =
// 300 - 18 - 8 - 100 = 174, so x = 2, 54 and 230.
QRect CPaneStatusBar::GetItemRect(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    const int gap = 2;
    const int grip = 18;
    int fixed = 0;
    int stretchCount = 0;
    for (const CPane& pane : m_panes)
    {
        if (pane.style & SBPS_STRETCH)
            ++stretchCount;
        else
            fixed += pane.width;
    }
    const int available = std::max(0, width() - grip - gap * (GetCount() + 1) - fixed);
    int x = gap;
    for (int i = 0; i < GetCount(); ++i)
    {
        const CPane& pane = m_panes[i];
        const int w = (pane.style & SBPS_STRETCH) ? available / std::max(1, stretchCount) : pane.width;
        if (i == index)
            return QRect(x, 2, w, std::max(0, height() - 3));
        x += w + gap;
    }
    return {};
}

// Returns the first pane containing the point, or -1 over gaps and the grip.
int CPaneStatusBar::HitTest(const QPoint& point) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (GetItemRect(i).contains(point))
            return i;
    return -1;
}

bool CPaneStatusBar::IsScrollTimerRunning() const
{
    return m_pTimer->isActive();
}

void CPaneStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    bool animated = false;
    for (int i = 0; i < GetCount(); ++i)
    {
        PaintPane(painter, i, GetItemRect(i));
        animated = animated || PaneLogic::IsAnimated(m_panes[i].info->m_nStyle);
    }
    // Decided on each paint, so the timer stops at the first paint after no pane is animated.
    if (animated && !m_pTimer->isActive())
        m_pTimer->start();
    else if (!animated && m_pTimer->isActive())
        m_pTimer->stop();
    // No grip while the window is maximized.
    if (!window()->isMaximized())
        PaintGrip(painter);
}

void CPaneStatusBar::PaintPane(QPainter& painter, int index, const QRect& item)
{
    CPane& pane = m_panes[index];
    CStatusPaneInfo& info = *pane.info;
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    // A pop-out pane is raised (light top and left), the default is sunken (dark top and left),
    // SBPS_NOBORDERS draws no frame.
    if (pane.style & SBPS_POPOUT)
    {
        painter.setPen(light);
        painter.drawLine(item.topLeft(), item.topRight());
        painter.drawLine(item.topLeft(), item.bottomLeft());
        painter.setPen(dark);
        painter.drawLine(item.bottomLeft(), item.bottomRight());
        painter.drawLine(item.topRight(), item.bottomRight());
    }
    else if (!(pane.style & SBPS_NOBORDERS))
    {
        painter.setPen(dark);
        painter.drawLine(item.topLeft(), item.topRight());
        painter.drawLine(item.topLeft(), item.bottomLeft());
        painter.setPen(light);
        painter.drawLine(item.bottomLeft(), item.bottomRight());
        painter.drawLine(item.topRight(), item.bottomRight());
    }
    const bool enabled = !(pane.style & SBPS_DISABLED);
    const QRect inner = item.adjusted(1, 1, -1, -1);
    painter.save();
    painter.fillRect(inner, ToQColor(info.m_crBack[enabled ? 1 : 0]));
    painter.setClipRect(inner);
    switch (PaneLogic::KindOf(info.m_nStyle))
    {
    case EPaneKind::Text:
        PaintText(painter, info, inner, enabled, GetPaneText(index));
        break;
    case EPaneKind::Bitmap:
        PaintBitmap(painter, info, inner, enabled);
        break;
    case EPaneKind::Progress:
        // The child bar is moved onto the pane at every paint, so it follows layout changes.
        if (info.m_pChild) // a pane restored without its bar draws nothing until it has one again
            info.m_pChild->setGeometry(item);
        break;
    case EPaneKind::None:
        break;
    }
    painter.restore();
}

void CPaneStatusBar::PaintText(QPainter& painter, CStatusPaneInfo& info, const QRect& rect, bool enabled,
                               const QString& own)
{
    // The description's text wins; the pane's own text is used only when that slot is empty.
    QString text = QString::fromLatin1(info.m_sText[enabled ? 1 : 0]);
    if (text.isEmpty())
        text = own;
    if (text.isEmpty())
        return;
    painter.setFont(info.m_font);
    painter.setPen(ToQColor(info.m_crText[enabled ? 1 : 0]));
    uint32_t format = info.m_nStyle & PANE_FORMAT_MASK;
    const bool horizontal = info.m_nStyle & PANE_HSCROLL;
    const bool vertical = info.m_nStyle & PANE_VSCROLL;
    // Horizontal scrolling drops the horizontal alignment bits, so the offset counts from the left
    // edge.
    if (horizontal)
        format &= ~3u;
    const int align = PaneLogic::AlignmentOf(format);
    const QFontMetrics metrics(info.m_font);
    if (!(info.m_nStyle & PANE_TILE))
    {
        QRect r = rect;
        if (horizontal)
        {
            // The offset runs from minus the pane width to the text width, so the text enters at
            // the right and leaves fully at the left.
            info.m_nHScroll =
                PaneLogic::AdvanceOffset(info.m_nHScroll, metrics.horizontalAdvance(text), -rect.width());
            r.setLeft(r.left() - info.m_nHScroll);
        }
        if (vertical)
        {
            info.m_nVScroll = PaneLogic::AdvanceOffset(info.m_nVScroll, metrics.height(), -rect.height());
            r.setTop(r.top() - info.m_nVScroll);
        }
        painter.drawText(r, align | Qt::TextSingleLine, text);
        return;
    }
    // Two spaces part the copies; offsets wrap back to 1 after one cell, and the origin is shifted
    // and the area widened by the offset, so the tiles keep covering the pane.
    text += QStringLiteral("  ");
    const int w = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    if (horizontal)
        info.m_nHScroll = PaneLogic::AdvanceOffset(info.m_nHScroll, w, 1);
    if (vertical)
        info.m_nVScroll = PaneLogic::AdvanceOffset(info.m_nVScroll, h, 1);
    const QRect origin = rect.translated(horizontal ? -info.m_nHScroll : 0, vertical ? -info.m_nVScroll : 0);
    // With gridWhenStill off a still tiled text draws one copy; scrolling adds copies only along
    // the scroll axis.
    for (const QPoint& p : PaneLogic::TilePositions(origin.adjusted(0, 0, info.m_nHScroll, info.m_nVScroll),
                                                    w, h, horizontal, vertical, false))
        painter.drawText(QRect(p, QSize(w, h)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void CPaneStatusBar::PaintBitmap(QPainter& painter, CStatusPaneInfo& info, const QRect& rect, bool enabled)
{
    const std::string& name = info.m_sText[enabled ? 1 : 0];
    if (name.empty())
        return;
    // The pixmap is loaded from its file on every paint; a file that fails to load draws nothing.
    const QPixmap pixmap(QString::fromLatin1(name));
    if (pixmap.isNull())
        return;
    const bool horizontal = info.m_nStyle & PANE_HSCROLL;
    const bool vertical = info.m_nStyle & PANE_VSCROLL;
    // Tiled bitmaps fill the pane both ways even when still.
    if (info.m_nStyle & PANE_TILE)
    {
        if (horizontal)
            info.m_nHScroll = PaneLogic::AdvanceOffset(info.m_nHScroll, pixmap.width(), 1);
        if (vertical)
            info.m_nVScroll = PaneLogic::AdvanceOffset(info.m_nVScroll, pixmap.height(), 1);
        const QRect origin =
            rect.translated(horizontal ? -info.m_nHScroll : 0, vertical ? -info.m_nVScroll : 0);
        for (const QPoint& p :
             PaneLogic::TilePositions(origin.adjusted(0, 0, info.m_nHScroll, info.m_nVScroll), pixmap.width(),
                                      pixmap.height(), horizontal, vertical, true))
            painter.drawPixmap(p, pixmap);
        return;
    }
    if (horizontal || vertical)
    {
        QPoint at = rect.topLeft();
        if (horizontal)
        {
            info.m_nHScroll = PaneLogic::AdvanceOffset(info.m_nHScroll, pixmap.width(), -rect.width());
            at.rx() -= info.m_nHScroll;
        }
        if (vertical)
        {
            info.m_nVScroll = PaneLogic::AdvanceOffset(info.m_nVScroll, pixmap.height(), -rect.height());
            at.ry() -= info.m_nVScroll;
        }
        painter.drawPixmap(at, pixmap);
        return;
    }
    // Stretch scales the pixmap to the pane and ignores alignment.
    if (info.m_nStyle & PANE_STRETCH)
    {
        painter.drawPixmap(rect, pixmap);
        return;
    }
    // Same bits as AlignmentOf, e.g. pane 100 wide, pixmap 40, bit 1: x moves right by 30.
    const uint32_t bits = info.m_nStyle;
    int x = rect.left();
    int y = rect.top();
    if (bits & 1)
        x += (rect.width() - pixmap.width()) / 2;
    else if (bits & 2)
        x = rect.right() + 1 - pixmap.width();
    if (bits & 4)
        y += (rect.height() - pixmap.height()) / 2;
    else if (bits & 8)
        y = rect.bottom() + 1 - pixmap.height();
    painter.drawPixmap(x, y, pixmap);
}

void CPaneStatusBar::PaintGrip(QPainter& painter)
{
    // The window rectangle's right and bottom edges lie one pixel outside the bar (QRect::right()
    // and bottom() are the last pixels inside), so the lines run from the bar's width and height.
    const int right = width();
    const int bottom = height();
    const QColor highlight = palette().color(QPalette::Light);
    const QColor shadow = palette().color(QPalette::Dark);
    // Groups of four diagonals: one light, a gap, then two dark, over 17 pixels from the corner.
    for (int i = 1; i <= 17; ++i)
    {
        if (i % 4 == 2)
            continue;
        painter.setPen(i % 4 == 1 ? highlight : shadow);
        painter.drawLine(QPoint(right - i, bottom), QPoint(right, bottom - i));
    }
}

void CPaneStatusBar::Forward(QMouseEvent* event)
{
    // The pane index, or -1 outside every pane, is sent before the base class handles the event.
    emit paneMouseEvent(HitTest(event->position().toPoint()), event);
}

void CPaneStatusBar::mousePressEvent(QMouseEvent* event)
{
    Forward(event);
    QStatusBar::mousePressEvent(event);
}

void CPaneStatusBar::mouseReleaseEvent(QMouseEvent* event)
{
    Forward(event);
    QStatusBar::mouseReleaseEvent(event);
}

void CPaneStatusBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    Forward(event);
    QStatusBar::mouseDoubleClickEvent(event);
}

void CPaneStatusBar::mouseMoveEvent(QMouseEvent* event)
{
    Forward(event);
    QStatusBar::mouseMoveEvent(event);
}

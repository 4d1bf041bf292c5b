/*
 * Draws a colour swatch button and drops down a palette popup below it, so the operator can pick a
 * colour by mouse or keyboard. A click opens a CColourDropDown, which keeps the hot cell in a
 * CPaletteSelection and takes its cell positions from a CPaletteLayout. The popup reports each
 * highlight back through OnPaletteHighlight. It ends once through EndSelection, which hands the
 * picker's colour chooser to the selection and then calls OnPaletteEnded or OnPaletteCancelled.
 * While the popup is open, the picker's m_bActive flag blocks a second popup and m_pDropDown
 * points at the open one.
 */
#include "CColourPicker.h"

#include <QApplication>
#include <QColorDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <qdrawutil.h>

#include <algorithm>

namespace
{

// Frame width from the current style, with 2 as the fallback when the style reports zero or less,
// so the layout margins and arrow sizes built on it never collapse to nothing.
int StyleEdge(const QWidget* widget)
{
    const int edge = widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget);
    return edge > 0 ? edge : 2;
}

QFont MessageFont()
{
    // The menu font is used both to draw the palette's text cells and to measure them in
    // MakeLayout, so both steps must keep using the same font.
    return QApplication::font("QMenu");
}

CCellRect ToCellRect(const QRect& rect)
{
    // Right and bottom are computed as left + width and top + height rather than taken from
    // QRect::right(), which is one pixel less. For example, QRect(10, 20, 30, 5) becomes {10, 20,
    // 40, 25}.
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

QRect ToQRect(const CCellRect& rect)
{
    return QRect(rect.left, rect.top, rect.Width(), rect.Height());
}

} // namespace

std::optional<COLORREF> ChooseColourWithDialog(COLORREF initial, QWidget* parent)
{
    // "Automatic" is no colour; the dialog starts at what the picker shows for it.
    const QColor start = initial == CLR_DEFAULT ? (parent ? parent->palette().color(QPalette::Button)
                                                          : QApplication::palette().color(QPalette::Button))
                                                : ColourRefToQColor(initial);
    // QColorDialog::getColor returns an invalid colour when the dialog is cancelled; that becomes
    // nullopt, so the caller can tell "no choice" apart from any colour.
    const QColor chosen = QColorDialog::getColor(start, parent, QString());
    if (!chosen.isValid())
        return std::nullopt;
    return QColorToColourRef(chosen);
}

// ---------------------------------------------------------------------------------------------
// The palette popup

CPaletteLayout CColourDropDown::MakeLayout(const QWidget* picker, const QFont& font,
                                           const QString& automaticText, const QString& moreText)
{
    // Measures the widest of the two texts and the line height. An empty text is skipped, so a
    // cell that is left out adds no size; with both texts empty, both measures stay 0.
    const QFontMetrics metrics(font);
    int textWidth = 0;
    int textHeight = 0;
    for (const QString& text : {automaticText, moreText})
    {
        if (text.isEmpty())
            continue;
        textWidth = std::max(textWidth, metrics.horizontalAdvance(text));
        textHeight = std::max(textHeight, metrics.height());
    }
    return CPaletteLayout(StyleEdge(picker), textWidth, textHeight, !automaticText.isEmpty(),
                          !moreText.isEmpty());
}

CColourDropDown::CColourDropDown(CColourPicker* picker, QPoint position, COLORREF colour,
                                 const QString& automaticText, const QString& moreText)
    : QWidget(nullptr, Qt::Popup), m_pPicker(picker), m_sAutomaticText(automaticText), m_sMoreText(moreText),
      m_oLayout(MakeLayout(picker, MessageFont(), automaticText, moreText)), m_oSelection(colour),
      m_nChosen(FindChosenCell(colour, !automaticText.isEmpty(), !moreText.isEmpty()))
{
    // Mouse tracking delivers moves with no button held, so hovering alone moves the hot cell.
    setMouseTracking(true);
    setFont(MessageFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    // Starts at the requested point with the layout's size, then PlacePalette fits it into the
    // available area of the picker's screen. The picker's height is passed along, or 0 when there
    // is no picker.
    CCellRect window{position.x(), position.y(), position.x() + m_oLayout.Width(),
                     position.y() + m_oLayout.Height()};
    if (QScreen* screen = picker ? picker->screen() : QApplication::primaryScreen())
    {
        setScreen(screen);
        window = PlacePalette(window, ToCellRect(screen->availableGeometry()), picker ? picker->height() : 0);
    }
    setGeometry(ToQRect(window));
}

void CColourDropDown::ChangeHot(int index)
{
    // The old hot index is read before SetHot changes it, so both the cell being left and the new
    // one are repainted, and nothing else.
    const int old = m_oSelection.Hot();
    const COLORREF colour = m_oSelection.SetHot(index);
    update(ToQRect(m_oLayout.CellRect(old)));
    update(ToQRect(m_oLayout.CellRect(m_oSelection.Hot())));
    if (m_pPicker)
        m_pPicker->OnPaletteHighlight(colour);
}

void CColourDropDown::EndSelection(bool ok)
{
    // The guard makes the selection end only once. close() below re-enters through closeEvent, and
    // window deactivation can also call this method; without the guard the picker could get two
    // reports.
    if (m_bEnded)
        return;
    m_bEnded = true;
    // Closed first, so the colour dialog never runs under an open popup.
    close();
    // Without a picker, the selection ends with an empty chooser.
    const ColourChooser chooser = m_pPicker ? m_pPicker->GetColourChooser() : ColourChooser();
    const CPaletteSelection::Result result = m_oSelection.End(ok, chooser);
    if (m_pPicker)
    {
        if (result.bOk)
            m_pPicker->OnPaletteEnded(result.crColour);
        else
            m_pPicker->OnPaletteCancelled(result.crColour);
    }
    // Deleted later, because this method runs inside the popup's own event handling.
    deleteLater();
}

bool CColourDropDown::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
    {
        auto* help = static_cast<QHelpEvent*>(event);
        // The tip shows the palette name of the colour cell under the cursor. It is bound to that
        // cell's rectangle, so it goes away when the cursor leaves the cell. A negative index has
        // no name and hides any tip.
        const int index = m_oLayout.HitTest(help->pos().x(), help->pos().y());
        if (index >= 0)
            QToolTip::showText(help->globalPos(), QString::fromLatin1(PaletteColour(index).m_pszName), this,
                               ToQRect(m_oLayout.CellRect(index)));
        else
            QToolTip::hideText();
        return true;
    }
    // Losing activation while shown counts as a cancel.
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        EndSelection(false);
    if (event->type() == QEvent::MouseButtonPress)
    {
        // A press on the picker itself only closes the palette; it must not open it again.
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt replays a press made outside a popup to the widget under it. When that widget is the
        // picker, WA_NoMouseReplay stops the replay, which would otherwise click the picker and
        // open the palette again.
        if (!rect().contains(mouse->position().toPoint()) && m_pPicker &&
            m_pPicker->rect().contains(m_pPicker->mapFromGlobal(mouse->globalPosition().toPoint())))
            setAttribute(Qt::WA_NoMouseReplay);
    }
    return QWidget::event(event);
}

void CColourDropDown::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // Over the gaps between cells HitTest gives kCellNone, and the last hot cell stays hot.
    const int index = m_oLayout.HitTest(point.x(), point.y());
    if (index != kCellNone && index != m_oSelection.Hot())
        ChangeHot(index);
}

void CColourDropDown::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // A release inside the popup accepts the hot cell; a release outside it cancels.
    EndSelection(rect().contains(event->position().toPoint()));
}

void CColourDropDown::keyPressEvent(QKeyEvent* event)
{
    const bool hasAutomatic = m_oLayout.HasAutomatic();
    const bool hasMore = m_oLayout.HasMore();
    auto move = [&](EPaletteKey key)
    {
        // NextCell works out the neighbouring cell, taking the optional Automatic and More cells
        // into account. An unchanged index skips the repaint and the highlight report.
        const int next = NextCell(key, m_oSelection.Hot(), hasAutomatic, hasMore);
        if (next != m_oSelection.Hot())
            ChangeHot(next);
    };
    switch (event->key())
    {
    case Qt::Key_Down:
        move(EPaletteKey::Down);
        break;
    case Qt::Key_Up:
        move(EPaletteKey::Up);
        break;
    case Qt::Key_Right:
        move(EPaletteKey::Right);
        break;
    case Qt::Key_Left:
        move(EPaletteKey::Left);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Returns without calling the base handler, so the key that ended the selection is not
        // passed on.
        EndSelection(true);
        return;
    case Qt::Key_Escape:
        EndSelection(false);
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void CColourDropDown::closeEvent(QCloseEvent* event)
{
    // Closed from outside (a click elsewhere, the application losing the focus): a cancel.
    if (!m_bEnded)
        EndSelection(false);
    event->accept();
}

void CColourDropDown::DrawColourCell(QPainter& painter, int index)
{
    const QRect cell = ToQRect(m_oLayout.CellRect(index));
    const bool hot = index == m_oSelection.Hot();
    const bool chosen = index == m_nChosen;
    const QPalette& pal = palette();
    // A cell that is chosen but not hot gets the Light face and a sunken frame. A hot cell gets a
    // raised frame, which takes priority over the chosen look.
    painter.fillRect(cell, pal.color(chosen && !hot ? QPalette::Light : QPalette::Button));
    if (hot)
        qDrawShadeRect(&painter, cell, pal, false, 1);
    else if (chosen)
        qDrawShadeRect(&painter, cell, pal, true, 1);
    // The swatch sits one pixel inside the layout margin. Its outline is drawn one pixel smaller,
    // because with a one-pixel pen drawRect covers the right and bottom edges as well.
    const int inset = m_oLayout.Margin() + 1;
    const QRect swatch = cell.adjusted(inset, inset, -inset, -inset);
    painter.fillRect(swatch, ColourRefToQColor(PaletteColour(index).m_crColour));
    painter.setPen(pal.color(QPalette::Dark));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

void CColourDropDown::DrawTextCell(QPainter& painter, int index, const QString& text)
{
    QRect cell = ToQRect(m_oLayout.CellRect(index));
    const int m = m_oLayout.Margin();
    const QPalette& pal = palette();
    if (index == kCellMore)
    {
        // The separator above "More Colours...".
        const int y = cell.top() + m - 1;
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawLine(cell.left() + 2 * m, y, cell.right() - 2 * m, y);
        painter.setPen(pal.color(QPalette::Light));
        painter.drawLine(cell.left() + 2 * m, y + 1, cell.right() - 2 * m, y + 1);
        cell.setTop(cell.top() + 2 * m);
    }
    const bool hot = index == m_oSelection.Hot();
    const bool chosen = index == m_nChosen;
    painter.fillRect(cell, pal.color(QPalette::Button));
    painter.fillRect(cell.adjusted(1, 1, -1, -1),
                     pal.color(chosen && !hot ? QPalette::Midlight : QPalette::Button));
    painter.setPen(pal.color(QPalette::Dark));
    painter.setBrush(Qt::NoBrush);
    // An inner dark outline, two margins in, frames the text area; the shade frame for the hot or
    // chosen state is drawn around the whole cell.
    painter.drawRect(cell.adjusted(2 * m, 2 * m, -2 * m - 1, -2 * m - 1));
    if (hot)
        qDrawShadeRect(&painter, cell, pal, false, 1);
    else if (chosen)
        qDrawShadeRect(&painter, cell, pal, true, 1);
    painter.setPen(pal.color(QPalette::ButtonText));
    painter.drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void CColourDropDown::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_oLayout.HasAutomatic())
        DrawTextCell(painter, kCellAutomatic, m_sAutomaticText);
    for (int i = 0; i < kPaletteColours; ++i)
        DrawColourCell(painter, i);
    if (m_oLayout.HasMore())
        DrawTextCell(painter, kCellMore, m_sMoreText);
    // The outer panel is drawn last, on top of the edge cells.
    qDrawWinPanel(&painter, rect(), palette(), false);
}

// ---------------------------------------------------------------------------------------------
// The picker button

CColourPicker::CColourPicker(QWidget* parent)
    : QAbstractButton(parent), m_sDefaultText(QString::fromLatin1(kAutomaticText)),
      m_sCustomText(QString::fromLatin1(kMoreColoursText))
{
    // Starts with the palette's button and button-text colours, not CLR_DEFAULT, so a new picker
    // shows the button face as a real colour.
    m_crBackground = QColorToColourRef(palette().color(QPalette::Button));
    m_crText = QColorToColourRef(palette().color(QPalette::ButtonText));
    // The default chooser opens the colour dialog with the picker as its parent.
    m_fnChooser = [this](COLORREF initial) { return ChooseColourWithDialog(initial, this); };
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &CColourPicker::OpenDropDown);
}

CColourPicker::~CColourPicker()
{
    // The popup is a window of its own; it may be inside its colour dialog, so it goes later.
    if (m_pDropDown)
    {
        // The popup is a separate top-level window with no parent, so it is not deleted with the
        // picker. It is hidden and deleted later, because it may still be running its colour
        // dialog. Its QPointer to the picker then reads null, so its reports are skipped.
        m_pDropDown->hide();
        m_pDropDown->deleteLater();
    }
}

COLORREF CColourPicker::GetColour() const
{
    // Mode 1 edits the text colour; the default of 2, and any other value, edits the background.
    return m_nSelectionMode == 1 ? m_crText : m_crBackground;
}

void CColourPicker::SetColour(COLORREF colour)
{
    if (m_nSelectionMode == 1)
        SetTextColour(colour);
    else
        SetBkColour(colour);
}

void CColourPicker::SetBkColour(COLORREF colour)
{
    m_crBackground = colour;
    update();
}

void CColourPicker::SetTextColour(COLORREF colour)
{
    m_crText = colour;
    update();
}

int CColourPicker::EdgeSize() const
{
    return StyleEdge(this);
}

int CColourPicker::ArrowSize() const
{
    const int thumb = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return std::max(5 * EdgeSize(), thumb);
}

QRect CColourPicker::ArrowRect() const
{
    const int edge = EdgeSize();
    const int arrow = ArrowSize();
    // Sits at the right end inside the frame and runs the full height between the top and bottom
    // edges. For example, with width 100, edge 2 and arrow 16, the rectangle is (82, 2, 16, height
    // − 4).
    return QRect(width() - arrow - edge, edge, arrow, height() - 2 * edge);
}

QSize CColourPicker::minimumSizeHint() const
{
    // Leaves room for a swatch as wide as the arrow. For example, with arrow 16 and edge 2, the
    // minimum is 36 × 20, and sizeHint widens it to 64.
    return QSize(2 * (ArrowSize() + EdgeSize()), ArrowSize() + 2 * EdgeSize());
}

QSize CColourPicker::sizeHint() const
{
    const QSize minimum = minimumSizeHint();
    return QSize(std::max(minimum.width(), 4 * ArrowSize()), minimum.height());
}

void CColourPicker::OpenDropDown()
{
    // A second click while the palette is open is ignored.
    if (m_bActive)
        return;
    m_bActive = true;
    // Repaints so the arrow is drawn sunken while the palette is open.
    update();
    const COLORREF colour = GetColour();
    auto* dropDown =
        new CColourDropDown(this, mapToGlobal(QPoint(0, height())), colour, m_sDefaultText, m_sCustomText);
    m_pDropDown = dropDown;
    // opened is emitted before the popup is shown, carrying the colour the popup starts from.
    emit opened(colour, m_nId);
    dropDown->show();
}

void CColourPicker::OnPaletteHighlight(COLORREF colour)
{
    // With tracking on, the picker's colour follows each hot cell live, before the selection ends.
    if (m_bTrackSelection)
        SetColour(colour);
    emit highlighted(colour, m_nId);
}

void CColourPicker::OnPaletteEnded(COLORREF colour)
{
    m_bActive = false;
    m_pDropDown = nullptr; // it deletes itself
    // The current colour is read before it is replaced, so highlighted is emitted only when the
    // final colour differs from it. With tracking on, the hot colour has normally been applied
    // already, so no extra highlighted is emitted.
    const COLORREF before = GetColour();
    SetColour(colour);
    emit closed(colour, m_nId);
    emit selectionEnded(colour, m_nId);
    if (colour != before)
        emit highlighted(colour, m_nId);
}

void CColourPicker::OnPaletteCancelled(COLORREF colour)
{
    m_bActive = false;
    m_pDropDown = nullptr; // it deletes itself
    // The colour from a cancelled selection is still applied, because tracking may already have
    // changed the shown colour. closed is emitted before selectionCancelled, as for an accepted
    // selection.
    SetColour(colour);
    emit closed(colour, m_nId);
    emit selectionCancelled(colour, m_nId);
}

void CColourPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect whole = rect();
    const int edge = EdgeSize();

    // The drop arrow, pressed while the palette is open.
    QStyleOptionButton arrowOption;
    arrowOption.initFrom(this);
    arrowOption.rect = ArrowRect();
    arrowOption.state = isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
    // The arrow button is drawn sunken while the palette is open and raised otherwise; the arrow
    // glyph is then drawn 3 pixels inside it.
    arrowOption.state |= m_bActive ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &arrowOption, &painter, this);
    arrowOption.rect = ArrowRect().adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrowOption, &painter, this);
    qDrawWinPanel(&painter, whole, pal, true);

    // The colour, with the button face for "Automatic" or when disabled.
    const QRect swatch(edge, edge, whole.width() - 2 * edge - ArrowSize(), whole.height() - 2 * edge);
    // The swatch always shows the background colour, whatever the selection mode. It shows the
    // button face instead for CLR_DEFAULT ("Automatic") and when the picker is disabled.
    const bool automatic = m_crBackground == CLR_DEFAULT;
    painter.fillRect(swatch, !isEnabled() || automatic ? pal.color(QPalette::Button)
                                                       : ColourRefToQColor(m_crBackground));

    if (!text().isEmpty())
    {
        if (!isEnabled())
        {
            // Disabled text is drawn embossed: a light copy one pixel down and to the right, with
            // the dark text drawn over it.
            painter.setPen(pal.color(QPalette::Light));
            painter.drawText(swatch.translated(1, 1), Qt::AlignCenter | Qt::TextSingleLine, text());
            painter.setPen(pal.color(QPalette::Dark));
        }
        else
        {
            // A text colour of CLR_DEFAULT draws in black.
            painter.setPen(m_crText == CLR_DEFAULT ? QColor(Qt::black) : ColourRefToQColor(m_crText));
        }
        painter.drawText(swatch, Qt::AlignCenter | Qt::TextSingleLine, text());
    }

    if (hasFocus())
    {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = swatch.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

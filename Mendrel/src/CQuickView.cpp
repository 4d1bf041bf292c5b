#include <Mendrel/CQuickView.h>

#include "CSearchDlg.h"
#include "QuickViewModel.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPolygon>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

using namespace Mendrel;

namespace
{

class CQtLineIcon : public CLineIcon
{
public:
    explicit CQtLineIcon(const QIcon& icon) : m_icon(icon) {}
    QIcon m_icon;
};

QColor ToQColor(COLORREF colour)
{
    return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

COLORREF Inverted(COLORREF colour)
{
    return colour ^ 0x00FFFFFFu;
}

QRect ToQRect(const SRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

const QColor kGridColour(220, 220, 220);

QString FromBytes(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The echo shows what the terminal sends for the key: its own text when that is one printable
// Latin-1 character; Backspace edits the typed line. Keys without such text show nothing.
int EchoCodeFromKeyEvent(const QKeyEvent& event)
{
    if (event.key() == Qt::Key_Backspace)
        return 8;
    const QString text = event.text();
    if (text.size() != 1)
        return 0;
    const char16_t c = text.at(0).unicode();
    if (c < 32 || c == 127 || c > 0xFF)
        return 0;
    return c;
}

} // namespace

// ---------------------------------------------------------------- construction

CQuickView::CQuickView(QWidget* parent)
    : QWidget(parent), m_model(std::make_unique<CQuickViewModel>()), m_listMetrics(QFont()),
      m_crHeading(RGB(200, 200, 220)), m_crThumb(RGB(164, 164, 192)), m_crTrack(RGB(220, 220, 255))
{
    // The back buffer covers every pixel: no erase, no system background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    m_model->SetPaintIntakeBudget(CQuickViewModel::kPaintIntakeBudget);
    m_listFont = MakeFont(QString::fromStdString(m_sFontName), m_nFontSize, QFont::Normal);
    m_headingFont = MakeFont("Arial", 14, QFont::Bold);
    CalculateLineHeight();
}

CQuickView::~CQuickView()
{
    m_scrollTimer.stop();
    delete m_searchDlg.data(); // before the history it searches goes
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

bool CQuickView::Create(QWidget* parent, const QRect& rect, unsigned id)
{
    setParent(parent);
    setGeometry(rect);
    setObjectName(QString::number(id));
    show();
    return true;
}

QFont CQuickView::MakeFont(const QString& family, int cellHeight, QFont::Weight weight) const
{
    // The size names the cell height (ascent + descent), not the em size: take the largest pixel
    // size whose line height is not above it.
    QFont font(family);
    font.setStyleHint(family.contains("Courier", Qt::CaseInsensitive) ? QFont::TypeWriter : QFont::SansSerif);
    font.setWeight(weight);
    const int wanted = std::max(cellHeight, 1);
    for (int pixels = wanted; pixels >= 1; --pixels)
    {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= wanted)
            break;
    }
    return font;
}

void CQuickView::CalculateLineHeight()
{
    m_listMetrics = QFontMetrics(m_listFont);
    const QFontMetricsF metrics(m_listFont);
    for (int c = 0; c < 256; ++c)
        m_advances[static_cast<size_t>(c)] = metrics.horizontalAdvance(QChar(c));
    m_nMaxCharWidth = std::max(m_listMetrics.maxWidth(), 1);
    // Where a text measures as the sum of its characters' advances (one advance for all, no
    // kerning; kept in 1/64 pixel, the unit the text engine adds them up in), widths and glyph
    // positions are added up instead of measured. Checked over every printable character, forwards and
    // backwards, and over prefixes, so that kerning or another rounding would show.
    // Only a fixed-pitch font qualifies: a proportional one may kern pairs that no sample shows.
    QString printable;
    m_bAdditive = QFontInfo(m_listFont).fixedPitch();
    for (int c = 0; c < 256; ++c)
    {
        const double advance64 = m_advances[static_cast<size_t>(c)] * 64;
        // The soft hyphen measures alone, but takes no room within a text.
        const bool shown = ((c >= 32 && c < 127) || c >= 160) && c != 0xAD;
        m_advances64[static_cast<size_t>(c)] = shown ? static_cast<int>(std::lround(advance64)) : -1;
        if (!shown)
            continue;
        printable += QChar(c);
        if (advance64 != std::round(advance64) || advance64 <= 0 || advance64 != m_advances['M'] * 64)
            m_bAdditive = false;
    }
    QString reversed;
    for (auto it = printable.crbegin(); it != printable.crend(); ++it)
        reversed += *it;
    for (const QString& sample : {printable, reversed})
    {
        int64_t sum64 = 0;
        for (qsizetype i = 0; i < sample.size() && m_bAdditive; ++i)
        {
            sum64 += m_advances64[sample.at(i).unicode()];
            if ((i < 64 || i == sample.size() - 1) &&
                (metrics.horizontalAdvance(sample.left(i + 1)) * 64 != static_cast<double>(sum64) ||
                 m_listMetrics.horizontalAdvance(sample.left(i + 1)) != RoundedWidth(sum64)))
                m_bAdditive = false;
        }
    }
    m_shaped.clear();
    // Glyphs straight from the font where every printable character has one of its own there.
    m_rawFont = QRawFont::fromFont(m_listFont);
    m_bGlyphRuns = m_bAdditive && m_rawFont.isValid();
    for (int c = 0; c < 256 && m_bGlyphRuns; ++c)
    {
        m_glyphs[static_cast<size_t>(c)] = 0;
        if (m_advances64[static_cast<size_t>(c)] < 0)
            continue;
        const QList<quint32> indexes = m_rawFont.glyphIndexesForString(QString(QChar(c)));
        if (indexes.size() == 1)
            m_glyphs[static_cast<size_t>(c)] = indexes.front();
    }
    // One line of the list font (the sample "Tgj[]|" spans its full cell) plus 2 pixels; the
    // cell grows upwards where the accented capitals of Latin-1 reach above the ascent.
    const int above = std::max(
        m_listMetrics.ascent(),
        -m_listMetrics.tightBoundingRect(QStringLiteral("\u00C0\u00C5\u00C9\u00CE\u00D5\u00DC\u00DD")).top());
    m_nBaseline = 1 + above;
    m_model->SetLineHeight(above + m_listMetrics.descent() + 2);
    m_model->SetClientSize(width(), height());
}

int CQuickView::GetFieldWidth(std::string_view text) const
{
    return QFontMetrics(m_listFont).horizontalAdvance(FromBytes(text));
}

// ---------------------------------------------------------------- lines

void CQuickView::AddString(const char* text, COLORREF textColour, COLORREF backColour, const QIcon* icon)
{
    AddString(std::string_view(text ? text : ""), textColour, backColour, icon);
}

void CQuickView::AddString(std::string_view text, COLORREF textColour, COLORREF backColour, const QIcon* icon)
{
    std::shared_ptr<const CLineIcon> lineIcon;
    if (icon && !icon->isNull())
        lineIcon = std::make_shared<CQtLineIcon>(*icon);
    if (m_model->AddString(std::string(text), textColour, backColour, std::move(lineIcon)))
        Wake();
}

void CQuickView::Wake()
{
    // Any thread: one queued call however many lines arrive before it runs.
    if (m_bWakePosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this]
        {
            m_bWakePosted = false;
            if (m_model->WillNotPaint())
            {
                m_model->DrainQueue();
                return;
            }
            // Lines move into the history between frames too, each turn for a bounded time (half
            // a paint's, since a paint may follow in the same turn), so a worker far ahead neither
            // waits for paints nor holds the GUI thread.
            m_model->DrainQueueFor(CQuickViewModel::kPaintIntakeBudget / 2);
            if (m_model->QueuedCount() > 0)
                Wake();
            UpdateAtFramePace(rect());
        },
        Qt::QueuedConnection);
}

void CQuickView::AddStringAppend(const char* text, COLORREF textColour, COLORREF backColour)
{
    AddStringAppend(std::string_view(text ? text : ""), textColour, backColour);
}

void CQuickView::AddStringAppend(std::string_view text, COLORREF textColour, COLORREF backColour)
{
    m_model->AddStringAppend(text, textColour, backColour);
    UpdatePending(true);
}

void CQuickView::UpdatePending(bool atFramePace)
{
    // A line that grows in place needs its row only, on screen as in the back buffer.
    const SRect area = m_model->PendingArea();
    if (area.IsEmpty())
        return;
    if (atFramePace)
        UpdateAtFramePace(ToQRect(area));
    else
        update(ToQRect(area));
}

void CQuickView::UpdateAtFramePace(const QRect& area)
{
    if (!m_frameTimer.isActive() && (!m_sinceLastPaint.isValid() || m_sinceLastPaint.elapsed() >= kFrameMs))
    {
        update(area);
        return;
    }
    m_frameArea |= area;
    if (!m_frameTimer.isActive())
        m_frameTimer.start(
            std::clamp<int>(kFrameMs - static_cast<int>(m_sinceLastPaint.elapsed()), 1, kFrameMs),
            Qt::PreciseTimer, this);
}

void CQuickView::SetMaxHistory(int maximum)
{
    m_model->SetMaxHistory(maximum);
    update();
}

void CQuickView::Clear()
{
    m_model->Clear();
    update();
}

void CQuickView::SetContinuousScroll(bool on)
{
    m_model->SetContinuous(on);
    update();
}

void CQuickView::SetApplicationIsMinimized(int minimized)
{
    if (minimized)
        m_model->SetWillNotPaint(true);
    else
        RefreshWillNotPaint();
}

void CQuickView::RequestFullRedraw()
{
    m_model->RequestLevel(eFullRedrawDue);
    update();
}

// ---------------------------------------------------------------- appearance and columns

void CQuickView::SetBkgndColour(COLORREF colour)
{
    m_model->SetBackground(colour);
    RequestFullRedraw();
}

void CQuickView::EnableGridLines(bool on)
{
    m_bGridLines = on;
    RequestFullRedraw();
}

void CQuickView::SetHScaleFactor(int factor)
{
    m_model->SetHScale(factor);
    update();
}

void CQuickView::SetFontName(const char* name)
{
    m_sFontName = name ? name : "";
    m_listFont = MakeFont(QString::fromLatin1(m_sFontName.c_str()), m_nFontSize, QFont::Normal);
    CalculateLineHeight();
    RequestFullRedraw();
}

void CQuickView::SetFontSize(int size)
{
    m_nFontSize = size;
    const std::string name = m_sFontName;
    SetFontName(name.c_str());
}

void CQuickView::SetTab(int position, const char* caption)
{
    m_model->SetTab(position, caption ? caption : "");
}

void CQuickView::SetTabbingString(const char* separators)
{
    m_model->SetTabbingString(separators ? separators : "");
}

int CQuickView::GetAdjustedTabPosition(int index) const
{
    return m_model->GetAdjustedTabPosition(index);
}

void CQuickView::SetVScrollPos(int topIndex)
{
    m_model->SetTopIndex(topIndex);
    RequestFullRedraw();
}

// ---------------------------------------------------------------- visibility

bool CQuickView::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        WatchWindow();
    return QWidget::event(event);
}

void CQuickView::WatchWindow()
{
    QWidget* top = window();
    if (top == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    if (top != this)
        top->installEventFilter(this);
    RefreshWillNotPaint();
}

bool CQuickView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && (event->type() == QEvent::WindowStateChange ||
                                       event->type() == QEvent::Show || event->type() == QEvent::Hide))
        RefreshWillNotPaint();
    return QWidget::eventFilter(watched, event);
}

void CQuickView::RefreshWillNotPaint()
{
    // A hidden or minimised view gets no paints, so its lines must not wait in the queue.
    const bool willNotPaint = !isVisible() || window()->isMinimized();
    m_model->SetWillNotPaint(willNotPaint);
    if (!willNotPaint)
        update();
}

void CQuickView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    WatchWindow();
    RefreshWillNotPaint();
}

void CQuickView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    RefreshWillNotPaint();
}

void CQuickView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_model->SetClientSize(width(), height());
    RequestFullRedraw();
}

void CQuickView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_crHeading = RGB(200, 200, 220);
    m_crThumb = RGB(164, 164, 192);
    m_crTrack = RGB(220, 220, 255);
    RequestFullRedraw();
}

void CQuickView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_crHeading = RGB(200, 200, 200);
    m_crThumb = RGB(164, 164, 164);
    m_crTrack = RGB(220, 220, 220);
    m_bCtrlEnterHeld = false;
    RequestFullRedraw();
}

// ---------------------------------------------------------------- painting

void CQuickView::paintEvent(QPaintEvent* event)
{
    m_sinceLastPaint.start();
    const bool sizeChanged = m_back.size() != size();
    if (sizeChanged)
        m_back = QImage(size(), QImage::Format_RGB32);
    m_model->SetClientSize(width(), height());
    // Every paint moves queued lines into the history, even one that cannot draw; a paint that
    // had no time for all of them asks for the next (below).
    const SPaintPlan plan = m_model->PreparePaint(!sizeChanged);
    if (!m_back.isNull())
    {
        if (plan.full)
            DrawFull(m_back);
        else
        {
            if (plan.newLines > 0)
                DrawNewLines(m_back, plan.newLines);
            QPainter painter(&m_back);
            // The heading changes only with full redraws; this refresh is cheap insurance.
            if (m_nPaintCount < 4 || m_nPaintCount % 30 == 0)
                DrawHeadingBar(painter);
            if (plan.bars)
            {
                DrawVScrollBarInterior(painter);
                DrawHScrollBarInterior(painter);
            }
            if (!plan.rows.empty())
                DrawRows(painter, plan.rows);
        }
        const QRect exposed = event->rect();
        QPainter(this).drawImage(exposed, m_back, exposed);
        // A paint asked for one row that found more to do (lines from another thread) shows
        // the rest at the next frame.
        if ((plan.full || plan.newLines > 0 || plan.bars) && exposed != rect())
            UpdateAtFramePace(rect());
    }
    TrimShaped();
    ++m_nPaintCount;
    ShouldResumeScrolling();
    // A line that came in while this paint ran, or that it had no time for, is moved in before
    // the next frame and shown by it.
    if (m_model->QueuedCount() > 0)
        Wake();
    else if (m_model->PeekLevel() != eNothingDue)
        UpdateAtFramePace(rect());
}

void CQuickView::ShouldResumeScrolling()
{
    if (m_bCtrlEnterHeld && !m_model->IsContinuous())
        m_model->SetContinuous(true);
}

void CQuickView::DrawFull(QImage& image)
{
    QPainter painter(&image);
    painter.fillRect(image.rect(), ToQColor(m_model->Background()));
    DrawHeadingBar(painter);
    DrawHScrollBarAll(painter);
    DrawVScrollBarAll(painter);
    DrawResizer(painter);
    RedrawList(painter);
}

void CQuickView::RedrawList(QPainter& painter)
{
    // The list area already has the background colour: DrawFull filled the whole picture.
    const SRect list = m_model->ListRect();
    const int64_t visible = m_model->VisibleCount();
    const int lineHeight = m_model->LineHeight();
    if (visible == 0 || lineHeight <= 0)
        return;
    const int64_t top = m_model->TopIndex();
    SLineDrawing drawing = BeginLines(painter);
    {
        // Newest at the bottom; one lookup per line, so a page costs the same in any history. The
        // texts are drawn where they lie, under the history's lock.
        const CLineHistory& history = m_model->History();
        std::lock_guard lock(history.Lock());
        const int64_t count = history.GetCount();
        for (int64_t row = 0; row < visible; ++row)
        {
            const QRect rect(list.left, list.bottom - static_cast<int>(row + 1) * lineHeight, list.Width(),
                             lineHeight);
            const int64_t index = top + visible - 1 - row;
            if (index < count)
            {
                const SLineView line = history.ViewAt(index);
                DrawLineOfText(painter, drawing, rect, line, line.selected);
            }
        }
    }
    painter.setClipping(false);
    DrawTabLines(painter, list.bottom - static_cast<int>(visible) * lineHeight, list.bottom);
}

void CQuickView::DrawRows(QPainter& painter, const std::vector<int64_t>& rows)
{
    SLineDrawing drawing = BeginLines(painter);
    const QColor background = ToQColor(m_model->Background());
    for (int64_t index : rows)
    {
        const QRect rect = ToQRect(m_model->RowRect(index));
        {
            const CLineHistory& history = m_model->History();
            std::lock_guard lock(history.Lock());
            if (index >= history.GetCount())
                continue;
            painter.setClipRect(rect.intersected(drawing.list));
            painter.fillRect(rect, background);
            const SLineView line = history.ViewAt(index);
            DrawLineOfText(painter, drawing, rect, line, line.selected);
        }
        painter.setClipping(false);
        DrawTabLines(painter, rect.top(), rect.top() + rect.height());
    }
}

void CQuickView::DrawNewLines(QImage& image, int64_t count)
{
    const SRect list = m_model->ListRect();
    const int lineHeight = m_model->LineHeight();
    const int fit = m_model->LinesThatFit();
    if (lineHeight <= 0 || list.IsEmpty())
        return;
    const QColor background = ToQColor(m_model->Background());
    if (count < fit)
    {
        // Move the old lines up by whole rows, within the list area only.
        const int shift = static_cast<int>(count) * lineHeight;
        const size_t bytes = static_cast<size_t>(list.Width()) * 4;
        for (int y = list.top; y + shift < list.bottom; ++y)
            std::memcpy(image.scanLine(y) + list.left * 4, image.constScanLine(y + shift) + list.left * 4,
                        bytes);
        QPainter(&image).fillRect(QRect(list.left, list.bottom - shift, list.Width(), shift), background);
    }
    else
        QPainter(&image).fillRect(ToQRect(list), background);

    QPainter painter(&image);
    SLineDrawing drawing = BeginLines(painter);
    int64_t drawn = 0;
    {
        // The rows that came in at the bottom of the page: new lines, or those that a paused page
        // reached as old lines left the history.
        const CLineHistory& history = m_model->History();
        std::lock_guard lock(history.Lock());
        const int64_t visible = m_model->VisibleCount();
        const int64_t top = m_model->TopIndex();
        drawn = std::min(count, visible);
        for (int64_t row = 0; row < drawn; ++row)
        {
            const QRect rect(list.left, list.bottom - static_cast<int>(row + 1) * lineHeight, list.Width(),
                             lineHeight);
            const int64_t index = top + visible - 1 - row;
            if (index >= history.GetCount())
                continue;
            const SLineView line = history.ViewAt(index);
            DrawLineOfText(painter, drawing, rect, line, line.selected);
        }
    }
    painter.setClipping(false);
    DrawTabLines(painter, list.bottom - static_cast<int>(drawn) * lineHeight, list.bottom);
}

CQuickView::SLineDrawing CQuickView::BeginLines(QPainter& painter) const
{
    SLineDrawing drawing;
    drawing.tabs = m_model->TabPositions();
    drawing.separators = m_model->TabbingString();
    const SRect list = m_model->ListRect();
    drawing.list = ToQRect(list);
    drawing.hOffset = m_model->HOffset();
    drawing.background = ToQColor(m_model->Background());
    painter.setFont(m_listFont);
    return drawing;
}

bool CQuickView::DrawGlyphs(QPainter& painter, SLineDrawing& drawing, int x, int top, std::string_view text,
                            const QColor& back)
{
    if (!m_bGlyphRuns)
        return false;
    // The glyphs stand one advance after the other, as the shaping of the whole text puts them
    // in this font; shaping each text again would cost more than drawing it.
    drawing.glyphs.resize(static_cast<qsizetype>(text.size()));
    drawing.positions.resize(static_cast<qsizetype>(text.size()));
    int64_t advance64 = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (m_advances64[c] < 0 || m_glyphs[c] == 0)
            return false;
        drawing.glyphs[static_cast<qsizetype>(i)] = m_glyphs[c];
        drawing.positions[static_cast<qsizetype>(i)] = QPointF(static_cast<double>(advance64) / 64, 0);
        advance64 += m_advances64[c];
    }
    if (back != drawing.background)
        painter.fillRect(QRect(x, top, RoundedWidth(advance64), m_nBaseline + m_listMetrics.descent()), back);
    if (text.empty())
        return true;
    QGlyphRun run;
    run.setRawFont(m_rawFont);
    run.setGlyphIndexes(drawing.glyphs);
    run.setPositions(drawing.positions);
    painter.drawGlyphRun(QPointF(x, top + m_nBaseline), run);
    return true;
}

const CQuickView::SShapedText* CQuickView::Shaped(std::string_view text)
{
    // Only printable Latin-1: a control byte or the soft hyphen takes the plain way.
    for (char c : text)
        if (m_advances64[static_cast<unsigned char>(c)] < 0)
            return nullptr;
    auto found = m_shaped.find(text);
    if (found == m_shaped.end())
    {
        // Shaped once, as drawing the text shapes it; kept while its line is on the page.
        SShapedText shaped;
        const QString s = FromBytes(text);
        QTextLayout layout(s, m_listFont);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return nullptr;
        shaped.runs = layout.glyphRuns();
        shaped.ascent = line.ascent();
        shaped.width = m_listMetrics.horizontalAdvance(s);
        found = m_shaped.emplace(std::string(text), std::move(shaped)).first;
    }
    found->second.lastPaint = m_nPaintCount;
    return &found->second;
}

bool CQuickView::DrawShaped(QPainter& painter, SLineDrawing& drawing, int x, int top, std::string_view text,
                            const QColor& back)
{
    const SShapedText* shaped = Shaped(text);
    if (!shaped)
        return false;
    if (back != drawing.background)
        painter.fillRect(QRect(x, top, shaped->width, m_nBaseline + m_listMetrics.descent()), back);
    const QPointF origin(x, top + m_nBaseline - shaped->ascent);
    for (const QGlyphRun& run : shaped->runs)
        painter.drawGlyphRun(origin, run);
    return true;
}

void CQuickView::TrimShaped()
{
    // Texts no longer drawn go once the store holds more than a few pages' worth.
    if (m_shaped.size() <= kShapedKept)
        return;
    std::erase_if(m_shaped, [this](const auto& entry) { return entry.second.lastPaint != m_nPaintCount; });
}

int CQuickView::RoundedWidth(int64_t width64)
{
    return static_cast<int>((width64 + 32) >> 6);
}

int CQuickView::TextWidth(std::string_view bytes, const QString& text) const
{
    if (!m_bAdditive)
        return m_listMetrics.horizontalAdvance(text);
    int64_t width64 = 0;
    for (char c : bytes)
    {
        const int advance64 = m_advances64[static_cast<unsigned char>(c)];
        if (advance64 < 0)
            return m_listMetrics.horizontalAdvance(text);
        width64 += advance64;
    }
    return RoundedWidth(width64);
}

std::string_view CQuickView::VisiblePart(std::string_view text, int width) const
{
    // Short texts are drawn whole; they cost no more than the measuring below.
    if (text.size() <= kAlwaysWhole)
        return text;
    // The glyphs are placed one after the other, so those of a prefix stand where they stand in
    // the whole text; a prefix that reaches a few characters past the edge gives every visible
    // pixel, overhangs included. Where advances add up exactly, they decide; otherwise they give
    // a first guess and the font's measure decides.
    const double wanted = width + 4.0 * m_nMaxCharWidth;
    if (m_bAdditive)
    {
        size_t n = 0;
        int64_t sum64 = 0;
        while (n < text.size() && static_cast<double>(sum64) < wanted * 64)
        {
            const int advance64 = m_advances64[static_cast<unsigned char>(text[n++])];
            if (advance64 < 0)
                break; // a byte that must be measured
            sum64 += advance64;
        }
        if (n == text.size() || static_cast<double>(sum64) >= wanted * 64)
            return text.substr(0, std::min(text.size(), n + 16));
    }
    size_t n = 0;
    double sum = 0;
    while (n < text.size() && sum < wanted)
        sum += m_advances[static_cast<unsigned char>(text[n++])];
    n = std::min(text.size(), n + 16);
    const QFontMetricsF metrics(m_listFont);
    while (n < text.size() && metrics.horizontalAdvance(FromBytes(text.substr(0, n))) < wanted)
        n = std::min(text.size(), n * 2);
    return text.substr(0, n);
}

void CQuickView::DrawLineOfText(QPainter& painter, SLineDrawing& drawing, const QRect& rect,
                                const SLineView& line, bool selected)
{
    const QRect clip = rect.intersected(drawing.list);
    if (clip.isEmpty())
        return;
    painter.setClipRect(clip);
    const QColor text = ToQColor(selected ? Inverted(line.textColour) : line.textColour);
    const QColor back = ToQColor(selected ? Inverted(line.backColour) : line.backColour);
    const int gridStart = rect.left() - drawing.hOffset;
    int x = gridStart;
    if (line.icon)
    {
        static_cast<const CQtLineIcon&>(*line.icon).m_icon.paint(&painter, QRect(x, rect.top(), 16, 16));
        x += CQuickViewModel::kIconIndent;
    }
    const int right = clip.left() + clip.width(); // first column past the visible part
    CQuickViewModel::LayoutFields(line.text, drawing.tabs, drawing.separators, drawing.fields);
    for (const SField& field : drawing.fields)
    {
        const int fx = x + field.x;
        // Only the columns that can be seen are drawn; the pixels are those of the whole text.
        if (fx - 2 * m_nMaxCharWidth >= right)
            break;
        const std::string_view part = VisiblePart(field.text, right - fx);
        painter.setPen(text);
        if (DrawGlyphs(painter, drawing, fx, rect.top(), part, back))
            continue;
        if (DrawShaped(painter, drawing, fx, rect.top(), part, back))
            continue;
        const QString s = FromBytes(part);
        // Only the text's own box takes the back colour, not the whole row; a box in the list's
        // own colour is there already.
        if (back != drawing.background)
            painter.fillRect(QRect(fx, rect.top(), TextWidth(part, s), m_nBaseline + m_listMetrics.descent()),
                             back);
        painter.drawText(fx, rect.top() + m_nBaseline, s);
    }
    // A one-pixel fill gives the pixels of a line drawn with a one-pixel pen from the grid's start
    // to the row's last column, at a fraction of the stroker's cost.
    if (m_bGridLines)
        painter.fillRect(QRect(gridStart, rect.bottom(), rect.left() + rect.width() - gridStart, 1),
                         kGridColour);
}

void CQuickView::DrawTabLines(QPainter& painter, int yFrom, int yTo)
{
    const auto tabs = m_model->Tabs();
    if (tabs.empty() || yTo <= yFrom)
        return;
    painter.save();
    painter.setClipRect(ToQRect(m_model->ListRect()));
    for (size_t i = 0; i < tabs.size(); ++i)
    {
        const int x = m_model->GetAdjustedTabPosition(static_cast<int>(i));
        painter.fillRect(QRect(x, yFrom, 1, yTo - yFrom), kGridColour);
    }
    painter.restore();
}

void CQuickView::DrawHeadingBar(QPainter& painter)
{
    const SRect heading = m_model->HeadingRect();
    if (heading.IsEmpty())
        return;
    painter.save();
    painter.setClipRect(ToQRect(heading));
    painter.fillRect(ToQRect(heading), ToQColor(m_crHeading));
    const SRect box = m_model->PlayPauseRect();
    painter.setPen(QColor(128, 128, 128));
    painter.drawLine(heading.left, heading.top, heading.right - 1, heading.top);
    painter.drawLine(heading.left, 15, heading.right - 1, 15);
    painter.drawLine(box.left, heading.top, box.left, heading.bottom - 1);

    painter.setPen(QColor(64, 64, 64));
    const int L = box.left, T = box.top, R = box.right, B = box.bottom;
    if (m_model->IsContinuous())
    {
        painter.fillRect(QRect(L + 4, T + 4, 3, B - 4 - (T + 4)), QColor(220, 0, 0));
        painter.fillRect(QRect(L + 9, T + 4, 3, B - 4 - (T + 4)), QColor(220, 0, 0));
    }
    else
    {
        painter.setBrush(QColor(0, 220, 0));
        painter.drawPolygon(
            QPolygon({QPoint(R - 3, (T + B) / 2), QPoint(L + 4, T + 4), QPoint(L + 4, B - 4)}));
        painter.setBrush(Qt::NoBrush);
    }

    const auto tabs = m_model->Tabs();
    const QFontMetrics metrics(m_headingFont);
    painter.setFont(m_headingFont);
    for (size_t i = 0; i < tabs.size(); ++i)
    {
        const int x = m_model->GetAdjustedTabPosition(static_cast<int>(i));
        painter.setPen(QColor(128, 128, 128));
        painter.drawLine(x - 1, heading.top, x - 1, heading.bottom - 1);
        painter.setPen(QColor(220, 220, 220));
        painter.drawLine(x, heading.top, x, heading.bottom - 1);
        if (!tabs[i]->m_sCaption.empty())
        {
            const int left = m_model->GetAdjustedTabPosition(static_cast<int>(i) - 1) + 3;
            const int right = std::min(x, heading.right - CQuickViewModel::kBarThickness);
            if (right > left)
            {
                painter.save();
                painter.setClipRect(QRect(left, heading.top, right - left, heading.Height()));
                painter.setPen(QColor(0, 0, 128));
                painter.drawText(left, heading.top + 1 + metrics.ascent(), FromBytes(tabs[i]->m_sCaption));
                painter.restore();
            }
        }
    }
    painter.restore();
}

namespace
{

void DrawArrow(QPainter& painter, const QPolygon& triangle)
{
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(QColor(64, 64, 64));
    painter.drawPolygon(triangle);
    painter.setBrush(Qt::NoBrush);
}

} // namespace

void CQuickView::DrawVScrollBarAll(QPainter& painter)
{
    const SRect bar = m_model->VBarRect();
    if (bar.IsEmpty())
        return;
    DrawVScrollBarInterior(painter);
    painter.save();
    painter.setClipRect(ToQRect(bar));
    const QRect up(bar.left, bar.top, bar.Width(), 14);
    const QRect down(bar.left, bar.bottom - 14, bar.Width(), 14);
    painter.fillRect(up, QColor(164, 164, 164));
    painter.fillRect(down, QColor(164, 164, 164));
    {
        const int L = up.left(), T = up.top(), R = up.left() + up.width(), B = up.top() + up.height();
        DrawArrow(painter,
                  QPolygon({QPoint((L + R) / 2, T + 3), QPoint(L + 3, B - 4), QPoint(R - 3, B - 4)}));
    }
    {
        const int L = down.left(), T = down.top(), R = down.left() + down.width(),
                  B = down.top() + down.height();
        DrawArrow(painter,
                  QPolygon({QPoint((L + R) / 2, B - 3), QPoint(L + 3, T + 4), QPoint(R - 3, T + 4)}));
    }
    painter.restore();
}

void CQuickView::DrawHScrollBarAll(QPainter& painter)
{
    const SRect bar = m_model->HBarRect();
    if (bar.IsEmpty())
        return;
    DrawHScrollBarInterior(painter);
    painter.save();
    painter.setClipRect(ToQRect(bar));
    const QRect left(bar.left, bar.top, 14, bar.Height());
    const QRect right(bar.right - 14, bar.top, 14, bar.Height());
    painter.fillRect(left, QColor(164, 164, 164));
    painter.fillRect(right, QColor(164, 164, 164));
    {
        const int L = left.left(), T = left.top(), R = left.left() + left.width(),
                  B = left.top() + left.height();
        DrawArrow(painter,
                  QPolygon({QPoint(L + 3, (T + B) / 2), QPoint(R - 4, T + 3), QPoint(R - 4, B - 3)}));
    }
    {
        const int L = right.left(), T = right.top(), R = right.left() + right.width(),
                  B = right.top() + right.height();
        DrawArrow(painter,
                  QPolygon({QPoint(R - 3, (T + B) / 2), QPoint(L + 4, T + 3), QPoint(L + 4, B - 3)}));
    }
    painter.restore();
}

void CQuickView::DrawVScrollBarInterior(QPainter& painter)
{
    const SRect bar = m_model->VBarRect();
    if (bar.Height() <= 28)
        return;
    painter.fillRect(QRect(bar.left, bar.top + 14, bar.Width(), bar.Height() - 28), ToQColor(m_crTrack));
    const SRect thumb = m_model->VThumbRect();
    if (!thumb.IsEmpty())
        painter.fillRect(ToQRect(thumb), ToQColor(m_crThumb));
}

void CQuickView::DrawHScrollBarInterior(QPainter& painter)
{
    const SRect bar = m_model->HBarRect();
    if (bar.Width() <= 28)
        return;
    painter.save();
    const QRect track(bar.left + 14, bar.top, bar.Width() - 28, bar.Height());
    painter.setClipRect(track);
    painter.fillRect(track, ToQColor(m_crTrack));
    painter.fillRect(ToQRect(m_model->HThumbRect()), ToQColor(m_crThumb));
    painter.restore();
}

void CQuickView::DrawResizer(QPainter& painter)
{
    const SRect box = m_model->ResizerRect();
    if (box.IsEmpty())
        return;
    painter.save();
    painter.setClipRect(ToQRect(box));
    painter.fillRect(ToQRect(box), ToQColor(m_crHeading));
    const int R = box.right, B = box.bottom;
    painter.setPen(QColor(255, 255, 255));
    for (int i = 0; i < 3; ++i)
        painter.drawLine(R - 15 + 4 * i, B, R, B - 15 + 4 * i);
    painter.drawLine(R - 3, B, R, B - 3);
    painter.setPen(QColor(128, 128, 128));
    for (int i = 0; i < 4; ++i)
    {
        painter.drawLine(R - 14 + 4 * i, B, R, B - 14 + 4 * i);
        painter.drawLine(R - 13 + 4 * i, B, R, B - 13 + 4 * i);
    }
    painter.restore();
}

// ---------------------------------------------------------------- mouse

void CQuickView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // A view that takes no focus (its owner takes the keys) leaves the keyboard where it is.
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    const SPress press = m_model->ClassifyPress(point.x(), point.y());
    switch (press.kind)
    {
    case SPress::eAction:
        if (press.pause)
            m_model->SetContinuous(false);
        m_nScrollAction = press.action;
        m_model->DoScrollAction(press.action);
        m_scrollTimer.start(100, this);
        break;
    case SPress::eVThumb:
        m_bDragV = true;
        m_nDragOffset = m_model->VThumbRect().top - point.y();
        break;
    case SPress::eHThumb:
        m_bDragH = true;
        m_nDragOffset = m_model->HOffset() - point.x();
        break;
    case SPress::ePlayPause:
        m_model->SetContinuous(!m_model->IsContinuous());
        m_model->RequestLevel(eFullRedrawDue);
        break;
    case SPress::eList:
    {
        const int64_t index = m_model->GetLineFromPoint(point.y());
        if (index >= 0)
            m_model->SelectLine(index, event->modifiers() & Qt::ControlModifier);
        break;
    }
    case SPress::eHeading:
        m_bMarkerDrag = m_model->HitTestTabMarker(point.x(), point.y(), m_nMarkerIndex, m_nMarkerOffset);
        break;
    case SPress::eNothing:
        break;
    }
    update();
}

void CQuickView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    m_bDragV = m_bDragH = m_bMarkerDrag = false;
    m_scrollTimer.stop();
    m_nScrollAction = -1;
}

void CQuickView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint point = event->position().toPoint();
    if (m_bDragV)
        m_model->DragVThumb(point.y(), m_nDragOffset);
    else if (m_bDragH)
        m_model->DragHThumb(point.x(), m_nDragOffset);
    else if (m_bMarkerDrag)
        m_model->DragMarker(m_nMarkerIndex, point.x(), m_nMarkerOffset);
    else
    {
        int index = 0, offset = 0;
        if (m_model->HitTestTabMarker(point.x(), point.y(), index, offset))
            setCursor(Qt::SplitHCursor);
        else
            unsetCursor();
        return;
    }
    update();
}

void CQuickView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Not the base: a double click is not a second press.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    int index = 0, offset = 0;
    if (m_model->HitTestTabMarker(point.x(), point.y(), index, offset) &&
        m_model->FitColumn(index, [this](std::string_view text) { return GetFieldWidth(text); }))
        update();
}

void CQuickView::wheelEvent(QWheelEvent* event)
{
    event->accept();
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return; // horizontal or phase-only events
    m_model->SetContinuous(false);
    m_model->DoScrollAction(delta > 0 ? eLineUp : eLineDown);
    update();
}

void CQuickView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_scrollTimer.timerId())
        OnScrollTimer();
    else if (event->timerId() == m_frameTimer.timerId())
    {
        m_frameTimer.stop();
        update(std::exchange(m_frameArea, QRect()));
    }
    else
        QWidget::timerEvent(event);
}

void CQuickView::OnScrollTimer()
{
    if (m_nScrollAction < 0)
        return;
    m_model->DoScrollAction(m_nScrollAction);
    update();
}

// ---------------------------------------------------------------- keys

void CQuickView::keyPressEvent(QKeyEvent* event)
{
    // Accepted always: an ignored key would travel on to the parent as well.
    event->accept();
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (event->modifiers() & Qt::ControlModifier))
    {
        m_bCtrlEnterHeld = true;
        update();
    }
    if (!m_bEditable)
    {
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown)
        {
            m_model->SetContinuous(false);
            m_model->DoScrollAction(key == Qt::Key_PageUp ? ePageUp : ePageDown);
        }
        else if (key == Qt::Key_End)
        {
            m_model->SetContinuous(true);
            m_model->RequestLevel(eFullRedrawDue);
        }
        update();
        return;
    }
    // The parent gets the key itself and converts it once; the echo below uses its own copy.
    if (m_bForwardKeys && parentWidget())
        QCoreApplication::postEvent(parentWidget(), event->clone());
    const int code = EchoCodeFromKeyEvent(*event);
    if (code == 0)
        return;
    if (m_model->TypeKey(code))
        UpdatePending(false);
}

void CQuickView::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Control)
        m_bCtrlEnterHeld = false;
}

// ---------------------------------------------------------------- menu, copy, search

QMenu* CQuickView::BuildContextMenu()
{
    auto* menu = new QMenu(this);
    connect(menu->addAction("Find..."), &QAction::triggered, this, &CQuickView::OnEditfind);
    menu->addSeparator();
    connect(menu->addAction("Copy"), &QAction::triggered, this, &CQuickView::OnEditCopy);
    menu->addSeparator();
    connect(menu->addAction("Select All"), &QAction::triggered, this, &CQuickView::OnEditselectall);
    connect(menu->addAction("Deselect All"), &QAction::triggered, this, &CQuickView::OnEditdeselectall);
    menu->addSeparator();
    connect(menu->addAction("Clear All"), &QAction::triggered, this, &CQuickView::OnEditclearall);
    return menu;
}

void CQuickView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    const QPoint point = event->pos();
    const int64_t index = m_model->GetLineFromPoint(point.y());
    m_model->SetContinuous(false);
    m_model->RequestLevel(eFullRedrawDue);
    if (isVisible())
        repaint();
    if (!m_model->ListRect().Contains(point.x(), point.y()) || index == -1)
        return;
    std::unique_ptr<QMenu> menu(BuildContextMenu());
    menu->exec(event->globalPos());
}

void CQuickView::OnEditCopy()
{
    const auto text = m_model->CopyText();
    if (!text)
        return; // nothing selected: the clipboard keeps what it had
    QGuiApplication::clipboard()->setText(FromBytes(*text));
}

void CQuickView::OnEditselectall()
{
    m_model->SelectAll(true);
    update();
}

void CQuickView::OnEditdeselectall()
{
    m_model->SelectAll(false);
    update();
}

void CQuickView::OnEditclearall()
{
    Clear();
}

void CQuickView::OnEditfind()
{
    m_model->SetContinuous(false);
    RequestFullRedraw();
    if (m_searchDlg)
    {
        m_searchDlg->raise();
        m_searchDlg->activateWindow();
        return;
    }
    m_searchDlg = new CSearchDlg(this);
    m_model->ResetSearch();
    m_searchDlg->show();
}

void CQuickView::FindFromDialog(const QString& text, bool caseSensitive, bool wholeWords, bool regex)
{
    const QByteArray bytes = text.toLatin1();
    const EFindResult result = m_model->FindNext(std::string_view(bytes.constData(), bytes.size()),
                                                 caseSensitive, wholeWords, regex);
    update();
    // The history's lock is free again here: a message box runs an event loop that paints.
    if (result == EFindResult::eNoMore)
        Report("No more matches");
    else if (result == EFindResult::eInvalidPattern)
        Report("Invalid regular expression");
}

void CQuickView::Report(const QString& text)
{
    if (m_messageHook)
    {
        m_messageHook(text);
        return;
    }
    QWidget* parent = m_searchDlg ? static_cast<QWidget*>(m_searchDlg.data()) : this;
    QMessageBox::information(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

// CQuickView: a fast view of coloured text lines, newest at the bottom, with its own heading bar,
// scroll bars and size grip, drawn into a back buffer that only new lines are added to.
//
// Any thread may add whole lines with AddString; everything else runs on the GUI thread.
#pragma once

#include <Platform/Colour.h>

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRawFont>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QIcon;
class QMenu;

namespace Mendrel
{
class CQuickViewModel;
class CListItem;
class CSearchDlg;
struct SField;
struct SLineView;
} // namespace Mendrel

class CQuickViewTestAccess;

class CQuickView : public QWidget
{
    Q_OBJECT

public:
    explicit CQuickView(QWidget* parent = nullptr);
    ~CQuickView() override;

    // Places the view in its parent and shows it; 'id' is kept as the object's name.
    bool Create(QWidget* parent, const QRect& rect, unsigned id);

    // --- lines ---
    // Any thread. The text is kept whole, NUL bytes included; icon may be null.
    void AddString(const char* text, COLORREF textColour, COLORREF backColour, const QIcon* icon = nullptr);
    void AddString(std::string_view text, COLORREF textColour, COLORREF backColour,
                   const QIcon* icon = nullptr);
    // GUI thread: a piece of a text stream; '\r' ends a line, '\n' is dropped, text after the
    // last '\r' stays open for the next call.
    void AddStringAppend(const char* text, COLORREF textColour, COLORREF backColour);
    void AddStringAppend(std::string_view text, COLORREF textColour, COLORREF backColour);
    // 0: no limit; a value below one page becomes one page. Pauses the view.
    void SetMaxHistory(int maximum);
    void Clear();
    void SetContinuousScroll(bool on);
    void SetApplicationIsMinimized(int minimized);

    // --- appearance ---
    void SetBkgndColour(COLORREF colour);
    void EnableGridLines(bool on);
    void SetHScaleFactor(int factor);
    void SetFontName(const char* name);
    const char* GetFontName() const { return m_sFontName.c_str(); }
    void SetFontSize(int size);
    int GetFontSize() const { return m_nFontSize; }
    void EnableStatistics(int on) { m_bStatistics = on != 0; }
    int GetDisplayWidth() const { return -1; }

    // --- columns ---
    void SetTab(int position, const char* caption);
    void SetTabbingString(const char* separators);
    int GetAdjustedTabPosition(int index) const;

    // --- input ---
    void SetEditable(bool editable) { m_bEditable = editable; }
    bool IsEditable() const { return m_bEditable; }
    // Keys pressed in editable mode are posted to the parent widget as the key event itself, so
    // the parent converts them once, its own way.
    void EnableForwardingOfKeyboardStrokesToMumma(bool on) { m_bForwardKeys = on; }
    void ForwardCharMessageToParent(const bool& on) { m_bForwardKeys = on; }
    void SetVScrollPos(int topIndex);

    // --- operator messages (replaceable, e.g. by tests) ---
    using MessageHook = std::function<void(const QString&)>;
    void SetOperatorMessageHook(MessageHook hook) { m_messageHook = std::move(hook); }

public slots:
    // The context menu's commands.
    void OnEditCopy();
    void OnEditselectall();
    void OnEditdeselectall();
    void OnEditclearall();
    void OnEditfind();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

    // One step of the scroll auto-repeat (every 100 ms while a bar's button is held).
    void OnScrollTimer();
    QMenu* BuildContextMenu();
    void CalculateLineHeight();
    int GetFieldWidth(std::string_view text) const;

private:
    friend class CQuickViewTestAccess;
    friend class Mendrel::CSearchDlg;

    void Wake();
    void RequestFullRedraw();
    void RefreshWillNotPaint();
    void WatchWindow();
    void ShouldResumeScrolling();
    void FindFromDialog(const QString& text, bool caseSensitive, bool wholeWords, bool regex);
    void Report(const QString& text);
    QFont MakeFont(const QString& family, int cellHeight, QFont::Weight weight) const;

    // Drawing into the back buffer.
    void DrawFull(QImage& image);
    void DrawNewLines(QImage& image, int64_t count);
    void RedrawList(QPainter& painter);
    void DrawRows(QPainter& painter, const std::vector<int64_t>& rows);
    // Repaints asked for by lines coming in wait for the next display frame, so a flood of lines
    // costs at most one paint a frame; the rest (keys, mouse, settings) paint at once.
    void UpdateAtFramePace(const QRect& area);
    void UpdatePending(bool atFramePace);
    // What every line of one paint shares.
    struct SLineDrawing
    {
        std::vector<int> tabs;
        std::string separators;
        QRect list;
        int hOffset = 0;
        QColor background;
        std::vector<Mendrel::SField> fields; // reused from line to line
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    SLineDrawing BeginLines(QPainter& painter) const;
    void DrawLineOfText(QPainter& painter, SLineDrawing& drawing, const QRect& rect,
                        const Mendrel::SLineView& line, bool selected);
    // The start of a text that covers every visible pixel up to 'width' from where it is drawn.
    std::string_view VisiblePart(std::string_view text, int width) const;
    // Draws a text from the font's glyphs directly; false (nothing drawn) where that would not
    // give the pixels of drawing the text.
    bool DrawGlyphs(QPainter& painter, SLineDrawing& drawing, int x, int top, std::string_view text,
                    const QColor& back);
    // A text in a font whose glyphs cannot simply be added up (a proportional one) is shaped once
    // and kept while it is drawn: its glyph runs (placed from the line's top-left), the baseline's
    // distance from there, and its width.
    struct SShapedText
    {
        QList<QGlyphRun> runs;
        qreal ascent = 0;
        int width = 0;
        int lastPaint = 0;
    };
    struct SStringHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    const SShapedText* Shaped(std::string_view text);
    bool DrawShaped(QPainter& painter, SLineDrawing& drawing, int x, int top, std::string_view text,
                    const QColor& back);
    void TrimShaped();
    static constexpr size_t kShapedKept = 2048;
    std::unordered_map<std::string, SShapedText, SStringHash, std::equal_to<>> m_shaped;
    // The advance of a text in the list font ('text' is 'bytes' as Latin-1).
    int TextWidth(std::string_view bytes, const QString& text) const;
    // A width in 1/64 pixel rounded to whole pixels as the font's measure rounds it.
    static int RoundedWidth(int64_t width64);
    static constexpr size_t kAlwaysWhole = 256;
    void DrawTabLines(QPainter& painter, int yFrom, int yTo);
    void DrawHeadingBar(QPainter& painter);
    void DrawVScrollBarAll(QPainter& painter);
    void DrawHScrollBarAll(QPainter& painter);
    void DrawVScrollBarInterior(QPainter& painter);
    void DrawHScrollBarInterior(QPainter& painter);
    void DrawResizer(QPainter& painter);

    std::unique_ptr<Mendrel::CQuickViewModel> m_model;
    QImage m_back;
    QFont m_listFont;
    QFontMetrics m_listMetrics;
    std::array<double, 256> m_advances{}; // of each byte shown as Latin-1, in the list font
    int m_nMaxCharWidth = 1;
    std::array<int, 256> m_advances64{}; // in 1/64 pixel; -1: measure texts with this byte
    bool m_bAdditive = false;
    QRawFont m_rawFont;
    std::array<quint32, 256> m_glyphs{}; // 0: none of its own
    bool m_bGlyphRuns = false;
    // Pixels from a line's top to its text's baseline: room for accents on capitals ("Ü"), which
    // reach above the font's ascent in many fonts.
    int m_nBaseline = 0;
    QFont m_headingFont;
    std::string m_sFontName = "Courier New";
    int m_nFontSize = 14;
    int m_nPaintCount = 0;
    bool m_bGridLines = true;
    bool m_bEditable = false;
    bool m_bForwardKeys = false;
    bool m_bStatistics = false;
    COLORREF m_crHeading;
    COLORREF m_crThumb;
    COLORREF m_crTrack;

    // Mouse work in progress.
    QBasicTimer m_scrollTimer;
    int m_nScrollAction = -1;
    bool m_bDragV = false;
    bool m_bDragH = false;
    int m_nDragOffset = 0;
    bool m_bMarkerDrag = false;
    int m_nMarkerIndex = -1;
    int m_nMarkerOffset = 0;
    bool m_bCtrlEnterHeld = false;

    QPointer<Mendrel::CSearchDlg> m_searchDlg;
    QPointer<QWidget> m_watchedWindow;
    MessageHook m_messageHook;
    std::atomic<bool> m_bWakePosted{false};

    // Frame pacing: when the last paint began, and the area waiting for the next frame.
    static constexpr int kFrameMs = 16;
    QElapsedTimer m_sinceLastPaint;
    QBasicTimer m_frameTimer;
    QRect m_frameArea;
};

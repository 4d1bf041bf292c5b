// Everything the line view knows that is not pixels: the history and tab list, the line queue,
// the redraw level, the page (top line, visible count, horizontal offset), the partial and typed
// lines, and the geometry of the layout, the thumbs and the tab markers. The widget turns events
// into calls here and draws what this says.
#pragma once

#include "CDList.h"
#include "LineHistory.h"

#include <Brimlow/CThreadSafeQueue.h>
#include <Platform/Thread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mendrel
{

struct SRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const SRect&) const = default;
};

enum EScrollAction
{
    eLineDown = 0,
    eLineUp = 1,
    ePageDown = 2,
    ePageUp = 3,
    ePixelRight = 4,
    ePixelLeft = 5,
    ePageRight = 6,
    ePageLeft = 7,
};

enum ERedrawLevel
{
    eNothingDue = 0,
    eNewLinesDue = 1,
    eFullRedrawDue = 2,
};

// What a left-button press at a point means.
struct SPress
{
    enum EKind
    {
        eNothing,
        eVThumb,
        eHThumb,
        eAction,
        ePlayPause,
        eList,
        eHeading,
    };
    EKind kind = eNothing;
    int action = -1;
    bool pause = false;
    bool operator==(const SPress&) const = default;
};

// One field of a line placed in its column, x relative to the line's start (after any icon).
struct SField
{
    int x;
    std::string_view text;
};

// The work one paint has to do.
struct SPaintPlan
{
    bool full = false;         // the whole picture
    int64_t newLines = 0;      // move the list up by this many rows and draw the page's bottom rows
    bool bars = false;         // the scroll bars' interiors
    std::vector<int64_t> rows; // lines whose text changed in place: redraw their rows only
};

enum class EFindResult
{
    eFound,
    eNoMore,
    eInvalidPattern,
};

// A line that still takes text: the open line of a stream, or the typed line. While it waits in
// the queue its text is held here; once in the history, its id says where it is. Both only under
// the history's lock.
struct SOpenLine
{
    std::string queuedText;
    bool inHistory = false;
    uint64_t id = 0;
};

class CQuickViewModel
{
public:
    using TabPtr = std::shared_ptr<CTabItem>;
    using OpenPtr = std::shared_ptr<SOpenLine>;

    static constexpr int kHeadingHeight = 16;
    static constexpr int kBarThickness = 14;
    static constexpr int kIconIndent = 18;
    static constexpr int kMaxDrawnChars = 1023;
    static constexpr int kMaxFieldChars = 255;
    static constexpr COLORREF kTypedColour = RGB(255, 255, 0);
    // A stream line that reaches this length without its end character is closed there, and the
    // text that follows starts a new line, so that no line grows for ever.
    static constexpr size_t kCutLength = 4096;

    CQuickViewModel() = default;
    ~CQuickViewModel();
    CQuickViewModel(const CQuickViewModel&) = delete;
    CQuickViewModel& operator=(const CQuickViewModel&) = delete;

    // --- layout ---
    void SetClientSize(int width, int height);
    int ClientWidth() const { return m_nWidth; }
    int ClientHeight() const { return m_nHeight; }
    void SetLineHeight(int lineHeight);
    int LineHeight() const { return m_nLineHeight; }
    SRect HeadingRect() const;
    SRect PlayPauseRect() const;
    SRect ListRect() const;
    SRect VBarRect() const;
    SRect HBarRect() const;
    SRect ResizerRect() const;
    int LinesThatFit() const;
    int64_t VisibleCount() const;

    // --- page ---
    int64_t Count() const { return m_history.GetCount(); }
    int64_t TopIndex() const;
    void SetTopIndex(int64_t index);
    void MoveToNewestPage();
    int HOffset() const { return m_nHOffset; }
    void SetHOffset(int offset) { m_nHOffset = offset < 0 ? 0 : offset; }
    int HScale() const { return m_nHScale; }
    void SetHScale(int scale);
    bool IsContinuous() const { return m_bContinuous; }
    void SetContinuous(bool on);
    COLORREF Background() const { return m_crBackground; }
    void SetBackground(COLORREF colour) { m_crBackground = colour; }

    // --- redraw level: only rises until a paint takes it ---
    void RequestLevel(int level);
    int PeekLevel() const { return m_nLevel.load(); }

    // --- intake ---
    // Any thread. True when the GUI thread must be woken to paint the line.
    bool AddString(std::string text, COLORREF textColour, COLORREF backColour,
                   std::shared_ptr<const CLineIcon> icon = nullptr);
    // GUI thread: a piece of a stream whose lines end with '\r'; '\n' is dropped.
    void AddStringAppend(std::string_view text, COLORREF textColour, COLORREF backColour);
    void AddChunk(std::string_view text, COLORREF textColour, COLORREF backColour);
    void SetMaxHistory(int maximum);
    int64_t MaxHistory() const { return m_history.GetMaxCount(); }
    void Clear();
    // Moves every queued line into the history; returns how many. The history's lock makes the
    // caller the queue's only consumer.
    int64_t DrainQueue();
    // The same for at most about `budget` (looked at every 256 lines).
    int64_t DrainQueueFor(std::chrono::microseconds budget);
    int32_t QueuedCount() const { return m_queue.GetSize(); }
    // How long one paint may spend moving queued lines into the history; what is left waits for
    // the next paint, which the view asks for at once. A worker that runs far ahead so never
    // holds the GUI thread for more than about this long. The view sets kPaintIntakeBudget; a
    // model on its own (kNoIntakeLimit) moves everything queued at each paint.
    static constexpr std::chrono::microseconds kPaintIntakeBudget{4000};
    static constexpr std::chrono::microseconds kNoIntakeLimit = std::chrono::microseconds::max();
    void SetPaintIntakeBudget(std::chrono::microseconds budget) { m_paintIntakeBudget = budget; }
    // The widget will not be painted (hidden or minimised): lines then go straight into the
    // history, so the queue stays bounded and the limit applies.
    void SetWillNotPaint(bool willNotPaint);
    bool WillNotPaint() const { return m_bWillNotPaint.load(); }
    // The open line of the stream, or null when none is open (or it has left the history).
    std::shared_ptr<const SOpenLine> PartialLine() const;

    // --- paint ---
    // Takes the level, drains the queue, moves the page and decides what to draw.
    SPaintPlan PreparePaint(bool bufferValid);
    void InvalidateShownPage() { m_shown.valid = false; }
    // What the next paint will change: the whole view, the rows of open lines that grew, or
    // nothing.
    SRect PendingArea() const;
    // Where the line at an index of the present page is drawn.
    SRect RowRect(int64_t index) const;

    // --- geometry ---
    int64_t GetLineFromPoint(int y) const;
    int GetAdjustedTabPosition(int index) const;
    bool HitTestTabMarker(int x, int y, int& index, int& offset) const;
    SRect VThumbRect() const; // empty when hidden
    int HThumbWidth() const;
    SRect HThumbRect() const;
    SPress ClassifyPress(int x, int y) const;
    void DoScrollAction(int action);
    void DragVThumb(int y, int offsetY);
    void DragHThumb(int x, int offsetX);
    void DragMarker(int index, int x, int offset);
    // Fits column 'index' to the widest of its fields over the visible lines.
    bool FitColumn(int index, const std::function<int(std::string_view)>& measure);
    bool OldestHasIcon() const;

    // --- tabs and fields ---
    void SetTab(int position, std::string caption);
    std::vector<TabPtr> Tabs() const;
    void SetTabbingString(std::string separators) { m_sTabbing = std::move(separators); }
    const std::string& TabbingString() const { return m_sTabbing; }
    // The next field up to any separator (cut to 255 characters), the cursor moved past the
    // separator; nothing when the cursor is at the end.
    static std::optional<std::string_view> Bite(std::string_view& cursor, std::string_view separators);
    std::vector<SField> LayoutFields(std::string_view text) const;
    // The same for a paint that has taken the tab positions once.
    static void LayoutFields(std::string_view text, const std::vector<int>& tabs, std::string_view separators,
                             std::vector<SField>& fields);
    std::vector<int> TabPositions() const;

    // --- editable mode ---
    // Edits the typed line with a Latin-1 character (8 deletes the last one); false when the key
    // was dropped.
    bool TypeKey(int code);

    // --- selection and copy ---
    void SelectLine(int64_t index, bool toggle);
    void SelectAll(bool select);
    // Every selected line, oldest first, each followed by "\n"; nothing when none is selected.
    std::optional<std::string> CopyText() const;

    // --- search ---
    void ResetSearch() { m_nSearchNextId = m_history.GetBaseId(); }
    EFindResult FindNext(std::string_view pattern, bool caseSensitive, bool wholeWords, bool regex,
                         int64_t* foundIndex = nullptr);

    CLineHistory& History() { return m_history; }
    const CLineHistory& History() const { return m_history; }

private:
    // A line on its way from any thread to the history.
    struct SNewLine
    {
        std::string text;
        COLORREF textColour;
        COLORREF backColour;
        std::shared_ptr<const CLineIcon> icon;
        OpenPtr open; // the text is the open line's own
    };

    void Enqueue(std::unique_ptr<SNewLine> line);
    void AddToHistory(SNewLine& line);
    // Moves the lines queued now into the history, or as many as fit before `until` (looked at
    // every 256 lines).
    int64_t
    DrainLocked(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
    void ApplyTabDelta(int index, int delta);
    OpenPtr TypedLine();
    // Under the history's lock: -1 while queued, -2 when it has left the history, else its index.
    int64_t OpenIndex(const SOpenLine& line) const;
    bool IsOpen(const OpenPtr& line) const { return line && OpenIndex(*line) != -2; }
    size_t OpenLength(const SOpenLine& line) const;
    void OpenAppend(SOpenLine& line, std::string_view text);
    void MarkGrown(const SOpenLine& line);
    std::vector<int64_t> GrownRows() const;
    OpenPtr StartOpenLine(std::string_view text, COLORREF textColour, COLORREF backColour);

    // Any thread
    CLineHistory m_history;
    CThreadSafeQueue<SNewLine*> m_queue; // owned; only holders of the history's lock pop
    std::chrono::microseconds m_paintIntakeBudget = kNoIntakeLimit;
    // The longest queue seen since it was last empty (only holders of the history's lock).
    static constexpr int64_t kTrimAfterBacklog = 16384;
    int64_t m_nBacklogPeak = 0;
    // Gives freed pages back to the system after a backlog; joined before the model goes.
    Platform::CThread m_trimThread;
    std::atomic<int> m_nLevel{eFullRedrawDue};
    std::atomic<bool> m_bWillNotPaint{true};
    std::atomic<bool> m_bForgetTyped{false};

    // GUI thread
    CDList<CTabItem> m_tabs;
    std::string m_sTabbing = "\t";
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nLineHeight = 0;
    uint64_t m_nTopId = 0; // the page follows line ids, so dropping old lines does not move it
    int m_nHOffset = 0;
    int m_nHScale = 5;
    bool m_bContinuous = true;
    COLORREF m_crBackground = RGB(0, 0, 0);
    OpenPtr m_partial;
    OpenPtr m_typed;
    std::vector<uint64_t> m_grown; // ids of open lines in the history that grew since the last paint
    uint64_t m_nSearchNextId = 0;

    // What the back buffer shows, so that a paint knows whether moving it up is right.
    struct SShown
    {
        bool valid = false;
        uint64_t topId = 0;
        int64_t visible = 0;
        uint64_t nextId = 0;
        bool oldestIcon = false;
        int fit = 0;
        int hOffset = 0;
    } m_shown;
};

} // namespace Mendrel

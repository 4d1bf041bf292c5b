#include "QuickViewModel.h"
#include "CSearchReplace.h"

#include <algorithm>
#include <malloc.h>

namespace Mendrel
{

CQuickViewModel::~CQuickViewModel()
{
    if (m_trimThread.IsStarted())
        m_trimThread.Join();
    // Lines still queued are freed with their shared pointers.
    std::lock_guard lock(m_history.Lock());
    DrainLocked();
}

// ---------------------------------------------------------------- layout

void CQuickViewModel::SetClientSize(int width, int height)
{
    m_nWidth = std::max(width, 0);
    m_nHeight = std::max(height, 0);
    // A taller window keeps the limit above one page.
    const int64_t maximum = m_history.GetMaxCount();
    if (maximum > 0 && maximum < LinesThatFit())
        m_history.SetMaxCount(LinesThatFit());
}

void CQuickViewModel::SetLineHeight(int lineHeight)
{
    m_nLineHeight = std::max(lineHeight, 0);
}

SRect CQuickViewModel::HeadingRect() const
{
    return {0, 0, m_nWidth, kHeadingHeight};
}

SRect CQuickViewModel::PlayPauseRect() const
{
    return {m_nWidth - kBarThickness, 0, m_nWidth, kHeadingHeight};
}

SRect CQuickViewModel::ListRect() const
{
    return {0, kHeadingHeight, std::max(m_nWidth - kBarThickness, 0),
            std::max(m_nHeight - kBarThickness, kHeadingHeight)};
}

SRect CQuickViewModel::VBarRect() const
{
    return {m_nWidth - kBarThickness, kHeadingHeight, m_nWidth,
            std::max(m_nHeight - kBarThickness, kHeadingHeight)};
}

SRect CQuickViewModel::HBarRect() const
{
    return {0, m_nHeight - kBarThickness, std::max(m_nWidth - kBarThickness, 0), m_nHeight};
}

SRect CQuickViewModel::ResizerRect() const
{
    return {m_nWidth - kBarThickness, m_nHeight - kBarThickness, m_nWidth, m_nHeight};
}

int CQuickViewModel::LinesThatFit() const
{
    if (m_nLineHeight <= 0)
        return 0;
    const int height = ListRect().Height();
    return (height + m_nLineHeight - 1) / m_nLineHeight;
}

int64_t CQuickViewModel::VisibleCount() const
{
    return std::min<int64_t>(LinesThatFit(), Count());
}

// ---------------------------------------------------------------- page

int64_t CQuickViewModel::TopIndex() const
{
    const uint64_t base = m_history.GetBaseId();
    const int64_t index = m_nTopId < base ? 0 : static_cast<int64_t>(m_nTopId - base);
    const int64_t last = std::max<int64_t>(Count() - VisibleCount(), 0);
    return std::clamp<int64_t>(index, 0, last);
}

void CQuickViewModel::SetTopIndex(int64_t index)
{
    const int64_t last = std::max<int64_t>(Count() - VisibleCount(), 0);
    m_nTopId = m_history.GetBaseId() + static_cast<uint64_t>(std::clamp<int64_t>(index, 0, last));
}

void CQuickViewModel::MoveToNewestPage()
{
    SetTopIndex(Count() - VisibleCount());
}

void CQuickViewModel::SetHScale(int scale)
{
    m_nHScale = std::max(scale, 1);
    m_nHOffset = 0;
    RequestLevel(eFullRedrawDue);
}

void CQuickViewModel::SetContinuous(bool on)
{
    if (m_bContinuous != on)
        RequestLevel(eFullRedrawDue); // the play/pause sign changes
    m_bContinuous = on;
}

void CQuickViewModel::RequestLevel(int level)
{
    int current = m_nLevel.load();
    while (current < level && !m_nLevel.compare_exchange_weak(current, level))
    {
    }
}

// ---------------------------------------------------------------- intake

bool CQuickViewModel::AddString(std::string text, COLORREF textColour, COLORREF backColour,
                                std::shared_ptr<const CLineIcon> icon)
{
    auto line = std::make_unique<SNewLine>(
        SNewLine{std::move(text), textColour, backColour, std::move(icon), nullptr});
    m_bForgetTyped = true;
    if (m_bWillNotPaint)
    {
        // Lines queued before keep their order: they go in first.
        std::lock_guard lock(m_history.Lock());
        DrainLocked();
        AddToHistory(*line);
        return false;
    }
    m_queue.Push(line.release());
    RequestLevel(eNewLinesDue);
    return true;
}

void CQuickViewModel::AddStringAppend(std::string_view text, COLORREF textColour, COLORREF backColour)
{
    std::string copy;
    copy.reserve(text.size());
    for (char c : text)
        if (c != '\n')
            copy.push_back(c);
    std::string_view rest = copy;
    for (;;)
    {
        const size_t end = rest.find('\r');
        AddChunk(rest.substr(0, end), textColour, backColour);
        if (end == std::string_view::npos)
            return;
        m_partial.reset(); // the line is complete
        rest.remove_prefix(end + 1);
        if (rest.empty())
            return;
    }
}

void CQuickViewModel::AddChunk(std::string_view text, COLORREF textColour, COLORREF backColour)
{
    std::lock_guard lock(m_history.Lock());
    do
    {
        if (!IsOpen(m_partial))
        {
            // A new line below the typed one closes it, as a whole line does: the next key
            // starts a line of its own under what arrived.
            m_typed.reset();
            const std::string_view piece = text.substr(0, kCutLength);
            m_partial = StartOpenLine(piece, textColour, backColour);
            text.remove_prefix(piece.size());
            continue;
        }
        const size_t length = OpenLength(*m_partial);
        if (length >= kCutLength)
        {
            // Full: what follows starts the next line (a line end arriving now adds nothing).
            if (!text.empty())
                m_partial.reset();
            continue;
        }
        // The line keeps its colours; the call's are not used.
        const std::string_view piece = text.substr(0, kCutLength - length);
        OpenAppend(*m_partial, piece);
        text.remove_prefix(piece.size());
        MarkGrown(*m_partial);
    } while (!text.empty());
}

CQuickViewModel::OpenPtr CQuickViewModel::StartOpenLine(std::string_view text, COLORREF textColour,
                                                        COLORREF backColour)
{
    // While paused the page stays where the operator left it.
    if (m_bContinuous)
        MoveToNewestPage();
    auto open = std::make_shared<SOpenLine>();
    open->queuedText.assign(text);
    Enqueue(std::make_unique<SNewLine>(SNewLine{{}, textColour, backColour, nullptr, open}));
    RequestLevel(eNewLinesDue);
    return open;
}

int64_t CQuickViewModel::OpenIndex(const SOpenLine& line) const
{
    if (!line.inHistory)
        return -1;
    const uint64_t base = m_history.GetBaseId();
    if (line.id < base || line.id >= m_history.GetNextId())
        return -2;
    return static_cast<int64_t>(line.id - base);
}

size_t CQuickViewModel::OpenLength(const SOpenLine& line) const
{
    const int64_t index = OpenIndex(line);
    if (index == -1)
        return line.queuedText.size();
    return index < 0 ? 0 : m_history.TextLength(index);
}

void CQuickViewModel::OpenAppend(SOpenLine& line, std::string_view text)
{
    const int64_t index = OpenIndex(line);
    if (index == -1)
        line.queuedText.append(text);
    else if (index >= 0)
        m_history.AppendText(index, text);
}

void CQuickViewModel::MarkGrown(const SOpenLine& line)
{
    // A queued line is drawn whole as a new line; one in the history has only its row redrawn.
    if (OpenIndex(line) >= 0 && (m_grown.empty() || m_grown.back() != line.id))
        m_grown.push_back(line.id);
}

SRect CQuickViewModel::PendingArea() const
{
    if (PeekLevel() != eNothingDue || QueuedCount() > 0 || !m_shown.valid)
        return {0, 0, m_nWidth, m_nHeight};
    SRect area;
    for (int64_t index : GrownRows())
    {
        const SRect row = RowRect(index);
        area = area.IsEmpty() ? row
                              : SRect{std::min(area.left, row.left), std::min(area.top, row.top),
                                      std::max(area.right, row.right), std::max(area.bottom, row.bottom)};
    }
    return area;
}

std::vector<int64_t> CQuickViewModel::GrownRows() const
{
    std::vector<int64_t> rows;
    const uint64_t base = m_history.GetBaseId();
    const int64_t top = TopIndex();
    const int64_t visible = VisibleCount();
    for (uint64_t id : m_grown)
    {
        if (id < base)
            continue;
        const auto index = static_cast<int64_t>(id - base);
        if (index >= top && index < top + visible)
            rows.push_back(index);
    }
    return rows;
}

SRect CQuickViewModel::RowRect(int64_t index) const
{
    const SRect list = ListRect();
    const auto row = static_cast<int>(TopIndex() + VisibleCount() - 1 - index);
    const int bottom = list.bottom - row * m_nLineHeight;
    return {list.left, bottom - m_nLineHeight, list.right, bottom};
}

void CQuickViewModel::Enqueue(std::unique_ptr<SNewLine> line)
{
    if (m_bWillNotPaint)
    {
        std::lock_guard lock(m_history.Lock());
        DrainLocked();
        AddToHistory(*line);
    }
    else
        m_queue.Push(line.release());
}

void CQuickViewModel::AddToHistory(SNewLine& line)
{
    if (!line.open)
    {
        m_history.AddTail(line.text, line.textColour, line.backColour, std::move(line.icon));
        return;
    }
    m_history.AddTail(line.open->queuedText, line.textColour, line.backColour);
    std::string().swap(line.open->queuedText);
    line.open->inHistory = true;
    line.open->id = m_history.GetNextId() - 1;
}

void CQuickViewModel::SetMaxHistory(int maximum)
{
    int64_t limit = std::max(maximum, 0); // a stored length from a file may be anything
    if (limit > 0 && limit < LinesThatFit())
        limit = LinesThatFit();
    m_history.SetMaxCount(limit);
    RequestLevel(eFullRedrawDue);
    SetContinuous(false);
}

void CQuickViewModel::Clear()
{
    m_history.RemoveAll();
    m_typed.reset();
    m_partial.reset();
    m_grown.clear();
    m_nTopId = 0;
    m_nHOffset = 0;
    m_nSearchNextId = 0;
    RequestLevel(eFullRedrawDue);
    InvalidateShownPage();
    m_queue.SignalSpace();
    SetContinuous(true);
}

int64_t CQuickViewModel::DrainQueue()
{
    std::lock_guard lock(m_history.Lock());
    return DrainLocked();
}

int64_t CQuickViewModel::DrainQueueFor(std::chrono::microseconds budget)
{
    std::lock_guard lock(m_history.Lock());
    return DrainLocked(std::chrono::steady_clock::now() + budget);
}

int64_t CQuickViewModel::DrainLocked(std::chrono::steady_clock::time_point until)
{
    // Only holders of the history's lock pop, so the count read here is all there to pop.
    const int32_t queued = m_queue.GetSize();
    const bool bounded = until != std::chrono::steady_clock::time_point::max();
    int32_t i = 0;
    for (; i < queued; ++i)
    {
        if (bounded && i > 0 && i % 256 == 0 && std::chrono::steady_clock::now() >= until)
            break;
        const std::unique_ptr<SNewLine> line(m_queue.Pop());
        AddToHistory(*line);
    }
    // A backlog's lines were made on the threads that queued them; once it has gone, the
    // allocator is asked to give the freed pages back (they would otherwise stay with the
    // process, scattered between the history's records, for as long as it runs). That walk
    // takes milliseconds, so it runs on a thread of its own rather than in a paint.
    m_nBacklogPeak = std::max<int64_t>(m_nBacklogPeak, queued);
    if (m_nBacklogPeak >= kTrimAfterBacklog && m_queue.GetSize() == 0)
    {
        m_nBacklogPeak = 0;
        // One trim at a time: a later backlog while one runs is covered by it.
        if (!m_trimThread.IsRunning())
        {
            if (m_trimThread.IsStarted())
                m_trimThread.Join();
            m_trimThread.Start("MendrelTrim", [] { ::malloc_trim(0); });
        }
    }
    return i;
}

void CQuickViewModel::SetWillNotPaint(bool willNotPaint)
{
    const bool was = m_bWillNotPaint.exchange(willNotPaint);
    if (willNotPaint && !was)
        DrainQueue();
    else if (!willNotPaint && was)
    {
        InvalidateShownPage();
        RequestLevel(eFullRedrawDue);
    }
}

std::shared_ptr<const SOpenLine> CQuickViewModel::PartialLine() const
{
    std::lock_guard lock(m_history.Lock());
    return IsOpen(m_partial) ? m_partial : nullptr;
}

CQuickViewModel::OpenPtr CQuickViewModel::TypedLine()
{
    if (m_bForgetTyped.exchange(false))
        m_typed.reset();
    return IsOpen(m_typed) ? m_typed : nullptr;
}

// ---------------------------------------------------------------- paint

bool CQuickViewModel::OldestHasIcon() const
{
    std::lock_guard lock(m_history.Lock());
    return m_history.GetCount() > 0 && m_history.ViewAt(0).icon != nullptr;
}

SPaintPlan CQuickViewModel::PreparePaint(bool bufferValid)
{
    SPaintPlan plan;
    const int level = m_nLevel.exchange(eNothingDue);
    int64_t added = 0;
    {
        std::lock_guard lock(m_history.Lock());
        added = DrainLocked(m_paintIntakeBudget == kNoIntakeLimit
                                ? std::chrono::steady_clock::time_point::max()
                                : std::chrono::steady_clock::now() + m_paintIntakeBudget);
    }
    if (m_bContinuous)
        MoveToNewestPage();
    else
        SetTopIndex(TopIndex()); // lines dropped under a paused page may push it to the top

    const int64_t visible = VisibleCount();
    const bool oldestIcon = OldestHasIcon();
    const int fit = LinesThatFit();

    // The page's lines keep their rows' pixels when the page only moved on: its bottom end went
    // down and no line above the old top came onto it; rows above a page that does not fill the
    // list stay empty only while its top stays. The picture then moves up by as many rows and
    // only the rows that came in at the bottom are drawn: new lines on the newest page, or a
    // paused page pushed on by old lines leaving a full history.
    const uint64_t bottomId = m_nTopId + static_cast<uint64_t>(visible);
    const uint64_t shownBottomId = m_shown.topId + static_cast<uint64_t>(m_shown.visible);
    const bool movedOn = bottomId > shownBottomId && m_nTopId >= m_shown.topId &&
                         (m_nTopId == m_shown.topId || visible == fit);
    // Lines moved in between paints count as well: the thumb shows the history's length.
    plan.bars = level != eNothingDue || added > 0 || m_history.GetNextId() != m_shown.nextId;
    if (level == eFullRedrawDue || !bufferValid || !m_shown.valid || oldestIcon != m_shown.oldestIcon ||
        fit != m_shown.fit || m_nHOffset != m_shown.hOffset)
        plan.full = true;
    else if (movedOn)
        plan.newLines = static_cast<int64_t>(bottomId - shownBottomId);
    else if (m_nTopId != m_shown.topId || visible != m_shown.visible)
        plan.full = true;
    if (plan.full)
        plan.bars = true;
    else
    {
        // Open lines that grew on the page: their rows, unless drawn as new lines already.
        for (int64_t index : GrownRows())
            if (index < Count() - plan.newLines)
                plan.rows.push_back(index);
    }
    m_grown.clear();

    m_shown = {true, m_nTopId, visible, m_history.GetNextId(), oldestIcon, fit, m_nHOffset};
    return plan;
}

// ---------------------------------------------------------------- geometry

int64_t CQuickViewModel::GetLineFromPoint(int y) const
{
    if (Count() == 0 || m_nLineHeight <= 0)
        return -1;
    // The bottom edge is exclusive: the top pixel row of a line belongs to that line.
    return TopIndex() + VisibleCount() - 1 - (ListRect().bottom - 1 - y) / m_nLineHeight;
}

int CQuickViewModel::GetAdjustedTabPosition(int index) const
{
    int x = 0;
    if (index >= 0)
        if (auto tab = m_tabs.GetAt(index))
            x = tab->m_nPosition;
    if (OldestHasIcon())
        x += kIconIndent;
    x -= m_nHOffset;
    return std::min(x, ListRect().right);
}

bool CQuickViewModel::HitTestTabMarker(int x, int y, int& index, int& offset) const
{
    const SRect heading = HeadingRect();
    if (!SRect{heading.left, heading.top, heading.right - kBarThickness, heading.bottom}.Contains(x, y))
        return false;
    const int64_t count = m_tabs.GetCount();
    for (int i = 0; i < count; ++i)
    {
        const int distance = x - GetAdjustedTabPosition(i);
        if (distance > -3 && distance < 3)
        {
            index = i;
            offset = distance;
            return true;
        }
    }
    return false;
}

SRect CQuickViewModel::VThumbRect() const
{
    const SRect bar = VBarRect();
    const int64_t count = Count();
    const int64_t track = bar.Height() - 29;
    if (LinesThatFit() >= count || track <= 0)
        return {};
    // 64-bit: count x pixels overflows 32 bits for long histories.
    const int64_t height = std::max<int64_t>(VisibleCount() * track / count, 9);
    int64_t top = bar.top + 16 + track * TopIndex() / count;
    top = std::min<int64_t>(top, bar.bottom - height - 16);
    return {bar.left + 2, static_cast<int>(top), bar.right - 1, static_cast<int>(top + height)};
}

int CQuickViewModel::HThumbWidth() const
{
    return std::max((HBarRect().Width() - 29) / m_nHScale, 9);
}

SRect CQuickViewModel::HThumbRect() const
{
    const SRect bar = HBarRect();
    const int width = HThumbWidth();
    const int left = std::min(bar.left + 14 + m_nHOffset, bar.right - width - 16);
    return {left + 1, bar.top + 1, left + width + 1, bar.bottom - 1};
}

SPress CQuickViewModel::ClassifyPress(int x, int y) const
{
    SPress press;
    const SRect vbar = VBarRect();
    const SRect hbar = HBarRect();
    if (vbar.Contains(x, y))
    {
        const SRect thumb = VThumbRect();
        if (!thumb.IsEmpty() && thumb.Contains(x, y))
            return {SPress::eVThumb, -1, false};
        if (y < vbar.top + 14)
            return {SPress::eAction, eLineUp, true};
        if (y >= vbar.bottom - 14)
            return {SPress::eAction, eLineDown, true};
        if (thumb.IsEmpty() || y >= thumb.bottom)
            return {SPress::eAction, ePageDown, true};
        if (y < thumb.top)
            return {SPress::eAction, ePageUp, true};
        return press; // level with the thumb
    }
    if (hbar.Contains(x, y))
    {
        const SRect thumb = HThumbRect();
        if (thumb.Contains(x, y))
            return {SPress::eHThumb, -1, false};
        if (x < hbar.left + 14)
            return {SPress::eAction, ePixelLeft, false};
        if (x >= hbar.right - 14)
            return {SPress::eAction, ePixelRight, false};
        if (x < thumb.left)
            return {SPress::eAction, ePageLeft, false};
        if (x >= thumb.right)
            return {SPress::eAction, ePageRight, false};
        return press;
    }
    if (PlayPauseRect().Contains(x, y))
        return {SPress::ePlayPause, -1, false};
    if (ListRect().Contains(x, y))
        return {SPress::eList, -1, false};
    if (HeadingRect().Contains(x, y))
        return {SPress::eHeading, -1, false};
    return press;
}

void CQuickViewModel::DoScrollAction(int action)
{
    const int64_t count = Count();
    const int64_t visible = VisibleCount();
    const int64_t top = TopIndex();
    const int64_t lastTop = std::max<int64_t>(count - visible, 0);
    const int hLimit = std::max((HBarRect().right - 14) - HThumbWidth(), 0);
    switch (action)
    {
    case eLineDown:
        SetTopIndex(std::min(top + 1, lastTop));
        break;
    case eLineUp:
        SetTopIndex(std::max<int64_t>(top - 1, 0));
        break;
    case ePageDown:
        SetTopIndex(std::min(top + visible, lastTop));
        break;
    case ePageUp:
        SetTopIndex(std::max<int64_t>(top - visible, 0));
        break;
    case ePixelRight:
        m_nHOffset = std::min(m_nHOffset + 1, hLimit);
        break;
    case ePixelLeft:
        m_nHOffset = std::max(m_nHOffset - 1, 0);
        break;
    case ePageRight:
        m_nHOffset = std::min(m_nHOffset + HThumbWidth(), hLimit);
        break;
    case ePageLeft:
        m_nHOffset = std::max(m_nHOffset - HThumbWidth(), 0);
        break;
    default:
        return;
    }
    RequestLevel(eFullRedrawDue);
}

void CQuickViewModel::DragVThumb(int y, int offsetY)
{
    const SRect bar = VBarRect();
    const int64_t track = bar.Height() - 29;
    if (track <= 0)
        return; // no room to drag in
    SetContinuous(false);
    SetTopIndex(Count() * (static_cast<int64_t>(y) + offsetY - bar.top - 14) / track);
    RequestLevel(eFullRedrawDue);
}

void CQuickViewModel::DragHThumb(int x, int offsetX)
{
    const int hLimit = std::max((HBarRect().right - 14) - HThumbWidth(), 0);
    m_nHOffset = std::clamp(x + offsetX, 0, hLimit);
    RequestLevel(eFullRedrawDue);
}

void CQuickViewModel::ApplyTabDelta(int index, int delta)
{
    const int64_t count = m_tabs.GetCount();
    for (int64_t i = index; i < count; ++i)
        if (auto tab = m_tabs.GetAt(i))
            tab->m_nPosition += delta;
}

void CQuickViewModel::DragMarker(int index, int x, int offset)
{
    auto tab = m_tabs.GetAt(index);
    if (!tab)
        return;
    int wanted = x - offset - (OldestHasIcon() ? kIconIndent : 0) + m_nHOffset;
    const auto previous = m_tabs.GetAt(index - 1);
    wanted = std::max(wanted, (previous ? previous->m_nPosition : 0) + 3);
    ApplyTabDelta(index, wanted - tab->m_nPosition);
    RequestLevel(eFullRedrawDue);
}

bool CQuickViewModel::FitColumn(int index, const std::function<int(std::string_view)>& measure)
{
    auto tab = m_tabs.GetAt(index);
    if (!tab)
        return false;
    int widest = 0;
    const int64_t top = TopIndex();
    const int64_t visible = VisibleCount();
    std::lock_guard lock(m_history.Lock());
    for (int64_t i = top; i < std::min(top + visible, m_history.GetCount()); ++i)
    {
        std::string_view cursor = m_history.ViewAt(i).text.substr(0, kMaxDrawnChars);
        // A line with fewer fields counts its last one: biting past the end leaves the field held.
        std::optional<std::string_view> field;
        for (int f = 0; f <= index; ++f)
        {
            const auto next = Bite(cursor, m_sTabbing);
            if (!next)
                break;
            field = next;
        }
        if (field)
            widest = std::max(widest, measure(*field));
    }
    if (widest <= 3)
        return false;
    const auto previous = m_tabs.GetAt(index - 1);
    ApplyTabDelta(index, (previous ? previous->m_nPosition : 0) + widest + 4 - tab->m_nPosition);
    RequestLevel(eFullRedrawDue);
    return true;
}

// ---------------------------------------------------------------- tabs and fields

void CQuickViewModel::SetTab(int position, std::string caption)
{
    m_tabs.InsertSorted(std::make_shared<CTabItem>(position, std::move(caption)));
}

std::vector<CQuickViewModel::TabPtr> CQuickViewModel::Tabs() const
{
    std::vector<TabPtr> tabs;
    const int64_t count = m_tabs.GetCount();
    for (int64_t i = 0; i < count; ++i)
        if (auto tab = m_tabs.GetAt(i))
            tabs.push_back(tab);
    return tabs;
}

std::optional<std::string_view> CQuickViewModel::Bite(std::string_view& cursor, std::string_view separators)
{
    if (cursor.empty())
        return std::nullopt;
    const size_t end = cursor.find_first_of(separators);
    std::string_view field = cursor.substr(0, end);
    cursor.remove_prefix(end == std::string_view::npos ? cursor.size() : end + 1);
    return field.substr(0, kMaxFieldChars);
}

std::vector<int> CQuickViewModel::TabPositions() const
{
    std::vector<int> positions;
    for (const TabPtr& tab : Tabs())
        positions.push_back(tab->m_nPosition);
    return positions;
}

std::vector<SField> CQuickViewModel::LayoutFields(std::string_view text) const
{
    std::vector<SField> fields;
    LayoutFields(text, TabPositions(), m_sTabbing, fields);
    return fields;
}

void CQuickViewModel::LayoutFields(std::string_view text, const std::vector<int>& tabs,
                                   std::string_view separators, std::vector<SField>& fields)
{
    fields.clear();
    if (tabs.empty())
    {
        fields.push_back({0, text});
        return;
    }
    std::string_view cursor = text.substr(0, kMaxDrawnChars);
    size_t column = 0;
    if (!cursor.empty() && cursor.front() == '\t')
    {
        cursor.remove_prefix(1);
        column = 1;
    }
    // Column j lies between stop j-1 and stop j; nothing is shown beyond the last stop, and a
    // line with fewer fields than columns simply ends.
    for (; column <= tabs.size(); ++column)
    {
        const auto field = Bite(cursor, separators);
        if (!field)
            break;
        fields.push_back({column == 0 ? 2 : tabs[column - 1] + 2, *field});
    }
}

// ---------------------------------------------------------------- editable mode

bool CQuickViewModel::TypeKey(int code)
{
    std::lock_guard lock(m_history.Lock());
    if (auto typed = TypedLine())
    {
        const int64_t index = OpenIndex(*typed);
        if (code == 8)
        {
            if (OpenLength(*typed) == 0)
                return false;
            if (index == -1)
                typed->queuedText.pop_back();
            else
                m_history.RemoveLastChar(index);
        }
        else if (code < 32)
            return false;
        else
            OpenAppend(*typed, std::string(1, static_cast<char>(code)));
        MarkGrown(*typed);
        return true;
    }
    if (code < 32)
        return false;
    m_typed = StartOpenLine(std::string(1, static_cast<char>(code)), kTypedColour, m_crBackground);
    return true;
}

// ---------------------------------------------------------------- selection and copy

void CQuickViewModel::SelectLine(int64_t index, bool toggle)
{
    {
        std::lock_guard lock(m_history.Lock());
        if (index < 0 || index >= m_history.GetCount())
            return;
        if (toggle)
            m_history.SetSelected(index, !m_history.IsSelected(index));
        else
        {
            m_history.SetAllSelected(false);
            m_history.SetSelected(index, true);
        }
    }
    SetContinuous(false);
    RequestLevel(eFullRedrawDue);
}

void CQuickViewModel::SelectAll(bool select)
{
    // Every line that has come in counts, also those the next frame's paint would move in.
    std::lock_guard lock(m_history.Lock());
    DrainLocked();
    m_history.SetAllSelected(select);
    RequestLevel(eFullRedrawDue);
}

std::optional<std::string> CQuickViewModel::CopyText() const
{
    std::string text;
    bool any = false;
    std::lock_guard lock(m_history.Lock());
    const int64_t count = m_history.GetCount();
    for (int64_t i = 0; i < count; ++i)
    {
        const SLineView line = m_history.ViewAt(i);
        if (line.selected)
        {
            any = true;
            text += line.text;
            text += '\n';
        }
    }
    if (!any)
        return std::nullopt;
    return text;
}

// ---------------------------------------------------------------- search

EFindResult CQuickViewModel::FindNext(std::string_view pattern, bool caseSensitive, bool wholeWords,
                                      bool regex, int64_t* foundIndex)
{
    int64_t found = -1;
    try
    {
        const CSearchPattern prepared(pattern, caseSensitive, wholeWords, regex);
        // One lock for the whole walk: no line is dropped or moved under it, and the texts are
        // read where they lie.
        std::lock_guard lock(m_history.Lock());
        const int64_t count = m_history.GetCount();
        const uint64_t base = m_history.GetBaseId();
        m_history.SetAllSelected(false);
        // The next start is kept as a line id, so lines dropped since the last press do not
        // make the search skip any.
        const int64_t start = m_nSearchNextId < base ? 0 : static_cast<int64_t>(m_nSearchNextId - base);
        for (int64_t i = start; i < count; ++i)
        {
            if (prepared.Matches(m_history.ViewAt(i).text))
            {
                m_history.SetSelected(i, true);
                found = i;
                m_nSearchNextId = base + static_cast<uint64_t>(i) + 1;
                break;
            }
        }
        if (found < 0)
            m_nSearchNextId = base;
    }
    catch (const CInvalidPattern&)
    {
        RequestLevel(eFullRedrawDue);
        return EFindResult::eInvalidPattern;
    }
    RequestLevel(eFullRedrawDue);
    if (found < 0)
        return EFindResult::eNoMore;
    // A running view would jump back to the newest page at the next paint and hide the match.
    SetContinuous(false);
    SetTopIndex(std::max<int64_t>(found - 1, 0));
    if (foundIndex)
        *foundIndex = found;
    return EFindResult::eFound;
}

} // namespace Mendrel

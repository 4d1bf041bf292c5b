// The list template of the line view (its tab list): items addressed by a running id, appended at
// the tail and dropped at the head, each lookup O(1) under one re-entrant lock. Also the line item,
// the form in which the history hands out a copy of one line (the history itself is compact: see
// LineHistory.h).
#pragma once

#include <Platform/Colour.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Mendrel
{

// A picture drawn at the start of a line. The widget derives its own; the model only needs to
// know whether a line has one.
class CLineIcon
{
public:
    virtual ~CLineIcon() = default;
};

// One line of the view, as a value. The text is a byte string: NUL bytes and long pieces are kept
// whole.
class CListItem
{
public:
    CListItem(std::string text, COLORREF textColour, COLORREF backColour,
              std::shared_ptr<const CLineIcon> icon = nullptr)
        : m_sText(std::move(text)), m_crText(textColour), m_crBack(backColour), m_pIcon(std::move(icon))
    {
    }

    void Select() { m_bSelected = true; }
    void Deselect() { m_bSelected = false; }
    bool IsSelected() const { return m_bSelected; }

    // True when the line holds at least one match.
    bool Find(std::string_view pattern, bool caseSensitive, bool wholeWords, bool regex) const;

    const std::string& Text() const { return m_sText; }
    std::string& Text() { return m_sText; }
    COLORREF TextColour() const { return m_crText; }
    COLORREF BackColour() const { return m_crBack; }
    const std::shared_ptr<const CLineIcon>& Icon() const { return m_pIcon; }

private:
    std::string m_sText;
    COLORREF m_crText;
    COLORREF m_crBack;
    bool m_bSelected = false;
    std::shared_ptr<const CLineIcon> m_pIcon;
};

// One tab stop: the right edge of a column, in pixels, and the column's caption.
class CTabItem
{
public:
    CTabItem(int position, std::string caption) : m_nPosition(position), m_sCaption(std::move(caption)) {}
    virtual ~CTabItem() = default;

    int m_nPosition;
    std::string m_sCaption;
};

// Ids are 64-bit, so a terminal left running for years never wraps them. The item at index i has
// id base + i. Items are shared, so an item dropped by one thread stays valid for another thread
// that looked it up a moment before.
template <typename T>
class CDList
{
public:
    using Ptr = std::shared_ptr<T>;

    // Appends, then drops at the head while over the maximum; returns how many were dropped.
    int64_t AddTail(Ptr item)
    {
        std::lock_guard lock(m_lock);
        m_items.push_back(std::move(item));
        return DropExcess();
    }

    // Null for an index outside the list.
    Ptr GetAt(int64_t index) const
    {
        std::lock_guard lock(m_lock);
        if (index < 0 || index >= static_cast<int64_t>(m_items.size()))
            return nullptr;
        return m_items[static_cast<size_t>(index)];
    }

    void RemoveHead()
    {
        std::lock_guard lock(m_lock);
        if (m_items.empty())
            return;
        m_items.pop_front();
        ++m_nBaseId;
    }

    // 0 or less: no limit. Returns how many lines were dropped at once.
    int64_t SetMaxCount(int64_t maximum)
    {
        std::lock_guard lock(m_lock);
        m_nMaxCount = maximum < 0 ? 0 : maximum;
        return DropExcess();
    }

    int64_t GetMaxCount() const
    {
        std::lock_guard lock(m_lock);
        return m_nMaxCount;
    }

    void RemoveAll()
    {
        std::lock_guard lock(m_lock);
        m_items.clear();
        m_nBaseId = 0;
    }

    // Tab list only: before the first item whose position is equal or greater, so a stop at an
    // existing position goes before it. Ids stay equal to indexes.
    void InsertSorted(Ptr item)
    {
        std::lock_guard lock(m_lock);
        auto it = m_items.begin();
        while (it != m_items.end() && (*it)->m_nPosition < item->m_nPosition)
            ++it;
        m_items.insert(it, std::move(item));
    }

    int64_t GetCount() const
    {
        std::lock_guard lock(m_lock);
        return static_cast<int64_t>(m_items.size());
    }
    uint64_t GetBaseId() const
    {
        std::lock_guard lock(m_lock);
        return m_nBaseId;
    }
    uint64_t GetNextId() const
    {
        std::lock_guard lock(m_lock);
        return m_nBaseId + m_items.size();
    }

    // For walks that must see one unchanging list (the search).
    std::recursive_mutex& Lock() const { return m_lock; }

private:
    int64_t DropExcess()
    {
        int64_t dropped = 0;
        while (m_nMaxCount > 0 && static_cast<int64_t>(m_items.size()) > m_nMaxCount)
        {
            m_items.pop_front();
            ++m_nBaseId;
            ++dropped;
        }
        return dropped;
    }

    mutable std::recursive_mutex m_lock;
    std::deque<Ptr> m_items;
    uint64_t m_nBaseId = 0;
    int64_t m_nMaxCount = 0;
};

} // namespace Mendrel

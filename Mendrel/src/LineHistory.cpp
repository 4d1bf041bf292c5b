/*
 * Stores the history's lines as fixed records in a deque and packs their texts into 1 MiB blocks,
 * each counted by the records pointing into it. Place finds room in the current shared block, or
 * in a block of its own for a long text. Release lowers a block's count and frees the block once
 * it reaches zero. Blocks are popped only at the front, so global block numbers stay valid through
 * m_nFirstBlock. Line ids keep counting past dropped lines: m_nBaseId is the id of index 0, and
 * icons are found by id in an ascending deque. Public calls take the recursive lock; the private
 * helpers expect it to be held.
 */
#include "LineHistory.h"

#include <algorithm>
#include <cstring>

namespace Mendrel
{

int64_t CLineHistory::AddTail(std::string_view text, COLORREF textColour, COLORREF backColour, IconPtr icon)
{
    std::lock_guard lock(m_lock);
    // Place sets the block and offset. The length is set only after the copy, and the flags start
    // empty.
    SRecord record{0, 0, 0, textColour, backColour, 0};
    // A text beyond 4 GiB would not fit a record; no port delivers such a line.
    const auto length = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
    char* place = Place(record, length);
    if (length > 0)
        std::memcpy(place, text.data(), length);
    record.length = length;
    if (icon)
    {
        record.flags |= kIcon;
        // The new line's id is the base plus the current count, taken before push_back. Ids only
        // grow, so m_icons stays ascending.
        m_icons.emplace_back(m_nBaseId + m_records.size(), std::move(icon));
    }
    m_records.push_back(record);
    // Dropping after the append means a limit of N keeps N lines, the newest included.
    return DropExcess();
}

char* CLineHistory::Place(SRecord& record, uint32_t length)
{
    // Example: with 1 MiB blocks the limit is 64 KiB. A 70000-byte text gets an exact-size block
    // holding one line, and that block never becomes current.
    if (length >= kOwnBlockFrom)
    {
        SBlock block;
        block.data.reset(new char[length]);
        block.capacity = length;
        block.used = length;
        block.lines = 1;
        m_blocks.push_back(std::move(block));
        record.block = m_nFirstBlock + static_cast<uint32_t>(m_blocks.size() - 1);
        record.offset = 0;
        return m_blocks.back().data.get();
    }
    // The current block is replaced when the text does not fit its tail, and that tail stays
    // unused.
    if (!m_bHaveCurrent || Block(m_nCurrentBlock).capacity - Block(m_nCurrentBlock).used < length)
    {
        if (m_bHaveCurrent && Block(m_nCurrentBlock).lines == 0)
            Block(m_nCurrentBlock).data.reset(); // nothing refers to it any more
        SBlock block;
        block.data.reset(new char[kBlockSize]);
        block.capacity = kBlockSize;
        m_blocks.push_back(std::move(block));
        m_nCurrentBlock = m_nFirstBlock + static_cast<uint32_t>(m_blocks.size() - 1);
        m_bHaveCurrent = true;
        // Freed blocks waiting at the front are popped now. The new block has data, so this loop
        // stops before the deque empties.
        while (!m_blocks.front().data)
        {
            m_blocks.pop_front();
            ++m_nFirstBlock;
        }
    }
    SBlock& current = Block(m_nCurrentBlock);
    record.block = m_nCurrentBlock;
    record.offset = current.used;
    current.used += length;
    ++current.lines;
    return current.data.get() + record.offset;
}

void CLineHistory::Release(const SRecord& record)
{
    SBlock& block = Block(record.block);
    if (--block.lines > 0)
        return;
    // The current block is kept even when no line uses it, so writing resumes at offset 0 without
    // a new allocation.
    if (m_bHaveCurrent && record.block == m_nCurrentBlock)
    {
        block.used = 0; // empty again: filled from the start
        return;
    }
    block.data.reset();
    // Only front blocks are popped. A freed block in the middle stays as an empty slot until every
    // block before it is gone, which keeps Block()'s index arithmetic valid.
    while (!m_blocks.empty() && !m_blocks.front().data)
    {
        m_blocks.pop_front();
        ++m_nFirstBlock;
    }
}

const char* CLineHistory::TextOf(const SRecord& record) const
{
    return Block(record.block).data.get() + record.offset;
}

int64_t CLineHistory::SetMaxCount(int64_t maximum)
{
    std::lock_guard lock(m_lock);
    // A negative maximum becomes 0, which means no limit.
    m_nMaxCount = maximum < 0 ? 0 : maximum;
    return DropExcess();
}

int64_t CLineHistory::GetMaxCount() const
{
    std::lock_guard lock(m_lock);
    return m_nMaxCount;
}

void CLineHistory::RemoveAll()
{
    std::lock_guard lock(m_lock);
    m_records.clear();
    m_blocks.clear();
    m_icons.clear();
    m_nFirstBlock = 0;
    m_nCurrentBlock = 0;
    m_bHaveCurrent = false;
    // Ids start again from 0.
    m_nBaseId = 0;
}

int64_t CLineHistory::GetCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int64_t>(m_records.size());
}

uint64_t CLineHistory::GetBaseId() const
{
    std::lock_guard lock(m_lock);
    return m_nBaseId;
}

uint64_t CLineHistory::GetNextId() const
{
    std::lock_guard lock(m_lock);
    return m_nBaseId + m_records.size();
}

std::optional<CListItem> CLineHistory::GetAt(int64_t index) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int64_t>(m_records.size()))
        return std::nullopt;
    const SLineView line = ViewAt(index);
    IconPtr icon;
    if (line.icon)
    {
        const uint64_t id = m_nBaseId + static_cast<uint64_t>(index);
        const auto it =
            std::lower_bound(m_icons.begin(), m_icons.end(), id,
                             [](const auto& entry, uint64_t wanted) { return entry.first < wanted; });
        icon = it->second;
    }
    CListItem item(std::string(line.text), line.textColour, line.backColour, std::move(icon));
    if (line.selected)
        item.Select();
    return item;
}

SLineView CLineHistory::ViewAt(int64_t index) const
{
    const SRecord& record = m_records[static_cast<size_t>(index)];
    // The view points into a block. It holds only while the lock is held and the line is neither
    // moved by AppendText nor dropped.
    SLineView line{std::string_view(TextOf(record), record.length), record.textColour, record.backColour,
                   (record.flags & kSelected) != 0, nullptr};
    if (record.flags & kIcon)
    {
        const uint64_t id = m_nBaseId + static_cast<uint64_t>(index);
        const auto it =
            std::lower_bound(m_icons.begin(), m_icons.end(), id,
                             [](const auto& entry, uint64_t wanted) { return entry.first < wanted; });
        if (it != m_icons.end() && it->first == id)
            line.icon = it->second.get();
    }
    return line;
}

void CLineHistory::AppendText(int64_t index, std::string_view text)
{
    std::lock_guard lock(m_lock);
    if (text.empty() || index < 0 || index >= static_cast<int64_t>(m_records.size()))
        return;
    SRecord& record = m_records[static_cast<size_t>(index)];
    // Clamped so that the total length still fits in 32 bits.
    const auto added = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX - record.length));
    const uint32_t length = record.length + added;
    // A line grows in place only when its text is the last one written to the current block and
    // the addition fits. Example: offset 100, length 20 and used 120 grow in place; if another
    // line has since raised used to 150, this line moves.
    if (m_bHaveCurrent && record.block == m_nCurrentBlock && length < kOwnBlockFrom)
    {
        SBlock& current = Block(m_nCurrentBlock);
        if (record.offset + record.length == current.used && current.capacity - current.used >= added)
        {
            // The newest text in the block: it grows where it is.
            std::memcpy(current.data.get() + current.used, text.data(), added);
            current.used += added;
            record.length = length;
            return;
        }
    }
    // Other lines came after it: it moves to the end, whole.
    SRecord moved = record;
    // Place comes before Release. The old text is still readable for the copy, and its block's
    // count cannot reach zero in between, even when both are the same block.
    char* place = Place(moved, length);
    std::memcpy(place, TextOf(record), record.length);
    std::memcpy(place + record.length, text.data(), added);
    Release(record);
    record.block = moved.block;
    record.offset = moved.offset;
    record.length = length;
}

void CLineHistory::RemoveLastChar(int64_t index)
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int64_t>(m_records.size()))
        return;
    SRecord& record = m_records[static_cast<size_t>(index)];
    if (record.length == 0)
        return;
    // Only the length shrinks. 'used' steps back only when this text ends the current block, so
    // the next append reuses the byte.
    --record.length;
    if (m_bHaveCurrent && record.block == m_nCurrentBlock &&
        record.offset + record.length + 1 == Block(m_nCurrentBlock).used)
        --Block(m_nCurrentBlock).used;
}

size_t CLineHistory::TextLength(int64_t index) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int64_t>(m_records.size()))
        return 0;
    return m_records[static_cast<size_t>(index)].length;
}

bool CLineHistory::IsSelected(int64_t index) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int64_t>(m_records.size()))
        return false;
    return (m_records[static_cast<size_t>(index)].flags & kSelected) != 0;
}

void CLineHistory::SetSelected(int64_t index, bool selected)
{
    std::lock_guard lock(m_lock);
    if (index < 0 || index >= static_cast<int64_t>(m_records.size()))
        return;
    uint8_t& flags = m_records[static_cast<size_t>(index)].flags;
    flags = selected ? (flags | kSelected) : (flags & ~kSelected);
}

void CLineHistory::SetAllSelected(bool selected)
{
    std::lock_guard lock(m_lock);
    for (SRecord& record : m_records)
        record.flags = selected ? (record.flags | kSelected) : (record.flags & ~kSelected);
}

size_t CLineHistory::BlockBytes() const
{
    std::lock_guard lock(m_lock);
    size_t bytes = 0;
    for (const SBlock& block : m_blocks)
        if (block.data)
            bytes += block.capacity;
    return bytes;
}

int64_t CLineHistory::DropExcess()
{
    int64_t dropped = 0;
    // A maximum of 0 means no limit. Each dropped head raises the base id by one.
    while (m_nMaxCount > 0 && static_cast<int64_t>(m_records.size()) > m_nMaxCount)
    {
        DropHead();
        ++dropped;
    }
    return dropped;
}

void CLineHistory::DropHead()
{
    Release(m_records.front());
    m_records.pop_front();
    ++m_nBaseId;
    // Icons of lines below the new base leave with their lines.
    while (!m_icons.empty() && m_icons.front().first < m_nBaseId)
        m_icons.pop_front();
}

} // namespace Mendrel

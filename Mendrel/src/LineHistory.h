// The line view's history, kept compact: the texts of the lines sit one after another in large
// blocks, and each line is a small fixed record (where its text is, its colours, its flags) in a
// deque addressed by a running 64-bit id. A block is freed when no line refers to it any more.
// Icons are rare and kept aside, by line id.
#pragma once

#include "CDList.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace Mendrel
{

// One line as the drawing and the search see it; valid while the history's lock is held.
struct SLineView
{
    std::string_view text;
    COLORREF textColour = 0;
    COLORREF backColour = 0;
    bool selected = false;
    const CLineIcon* icon = nullptr;
};

class CLineHistory
{
public:
    using IconPtr = std::shared_ptr<const CLineIcon>;

    // Text goes into shared blocks of this size; a longer text gets a block of its own.
    static constexpr uint32_t kBlockSize = 1u << 20;
    static constexpr uint32_t kOwnBlockFrom = kBlockSize / 16;

    CLineHistory() = default;
    CLineHistory(const CLineHistory&) = delete;
    CLineHistory& operator=(const CLineHistory&) = delete;

    // Every call below takes the lock itself (it is re-entrant), so callers that walk many lines
    // take it once around the walk.
    std::recursive_mutex& Lock() const { return m_lock; }

    // Appends, then drops at the head while over the maximum; returns how many were dropped.
    int64_t AddTail(std::string_view text, COLORREF textColour, COLORREF backColour, IconPtr icon = nullptr);
    int64_t AddTail(const CListItem& item)
    {
        return AddTail(item.Text(), item.TextColour(), item.BackColour(), item.Icon());
    }
    // 0 or less: no limit. Returns how many lines were dropped at once.
    int64_t SetMaxCount(int64_t maximum);
    int64_t GetMaxCount() const;
    void RemoveAll();

    int64_t GetCount() const;
    uint64_t GetBaseId() const;
    uint64_t GetNextId() const;

    // A copy of the line at an index; nothing outside the list.
    std::optional<CListItem> GetAt(int64_t index) const;
    // The line at an index without copying; the caller holds the lock and the index is valid.
    SLineView ViewAt(int64_t index) const;

    // The text of the line at an index grows, or loses its last byte (the open lines).
    void AppendText(int64_t index, std::string_view text);
    void RemoveLastChar(int64_t index);
    size_t TextLength(int64_t index) const;

    bool IsSelected(int64_t index) const;
    void SetSelected(int64_t index, bool selected);
    void SetAllSelected(bool selected);

    // Bytes held for the texts (blocks still referred to), for tests of the block keeping.
    size_t BlockBytes() const;

private:
    struct SRecord
    {
        uint32_t block;  // global number of the block that holds the text
        uint32_t offset; // in that block
        uint32_t length;
        COLORREF textColour;
        COLORREF backColour;
        uint8_t flags;
    };
    static constexpr uint8_t kSelected = 1;
    static constexpr uint8_t kIcon = 2;

    struct SBlock
    {
        std::unique_ptr<char[]> data;
        uint32_t capacity = 0;
        uint32_t used = 0;
        int64_t lines = 0; // records whose text is here
    };

    // Room for 'length' bytes; the record's block and offset are set, the block's count raised.
    char* Place(SRecord& record, uint32_t length);
    void Release(const SRecord& record);
    SBlock& Block(uint32_t number) { return m_blocks[number - m_nFirstBlock]; }
    const SBlock& Block(uint32_t number) const { return m_blocks[number - m_nFirstBlock]; }
    const char* TextOf(const SRecord& record) const;
    int64_t DropExcess();
    void DropHead();

    mutable std::recursive_mutex m_lock;
    std::deque<SRecord> m_records;
    std::deque<SBlock> m_blocks;
    uint32_t m_nFirstBlock = 0;   // number of m_blocks.front()
    uint32_t m_nCurrentBlock = 0; // the shared block being filled
    bool m_bHaveCurrent = false;
    std::deque<std::pair<uint64_t, IconPtr>> m_icons; // by id, ascending
    uint64_t m_nBaseId = 0;
    int64_t m_nMaxCount = 0;
};

} // namespace Mendrel

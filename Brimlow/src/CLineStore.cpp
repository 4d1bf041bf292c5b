#include "CLineStore.h"

#include <algorithm>
#include <cstring>
#include <limits>

CLineStore::CLineStore(size_t maxBytes) : m_nMaxBytes(maxBytes) {}

uint32_t CLineStore::FrontLength() const
{
    const CBlock& block = m_blocks.front();
    uint32_t length = 0;
    std::memcpy(&length, block.data.get() + block.head, sizeof length);
    return length;
}

void CLineStore::DropFront()
{
    CBlock& block = m_blocks.front();
    const size_t cost = Cost(FrontLength());
    block.head += cost;
    m_nBytes -= cost;
    --m_nLines;
    if (block.head < block.tail)
        return;
    // An emptied block goes, except the last one, which is kept for the next lines so that a
    // trickle of lines does not allocate a block at each wake.
    if (m_blocks.size() > 1)
        m_blocks.pop_front();
    else
        block.head = block.tail = 0;
}

size_t CLineStore::Push(std::string_view line)
{
    const size_t cost = Cost(line.size());
    if (line.size() > std::numeric_limits<uint32_t>::max() || cost > m_nMaxBytes)
        return 1;
    std::lock_guard lock(m_lock);
    size_t dropped = 0;
    while (m_nLines > 0 && m_nBytes + cost > m_nMaxBytes)
    {
        DropFront();
        ++dropped;
    }
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().tail < cost)
    {
        // The block kept by an emptied store is too small for this line: it is replaced, never
        // left empty in front, where the next pop would read it.
        if (m_nLines == 0)
            m_blocks.clear();
        CBlock block;
        block.capacity = std::max(BLOCK_BYTES, cost);
        block.data = std::make_unique_for_overwrite<char[]>(block.capacity);
        m_blocks.push_back(std::move(block));
    }
    CBlock& block = m_blocks.back();
    const auto length = static_cast<uint32_t>(line.size());
    std::memcpy(block.data.get() + block.tail, &length, sizeof length);
    if (!line.empty())
        std::memcpy(block.data.get() + block.tail + sizeof length, line.data(), line.size());
    block.tail += cost;
    m_nBytes += cost;
    ++m_nLines;
    m_items.notify_one();
    return dropped;
}

bool CLineStore::PopSome(std::string& bytes, std::vector<uint32_t>& lengths, size_t maxLines)
{
    bytes.clear();
    lengths.clear();
    std::unique_lock lock(m_lock);
    m_items.wait(lock, [this] { return m_bPopCancelled || m_nLines > 0; });
    if (m_bPopCancelled)
    {
        m_bPopCancelled = false;
        return false;
    }
    const size_t take = std::min(std::max<size_t>(maxLines, 1), m_nLines);
    for (size_t i = 0; i < take; ++i)
    {
        const CBlock& block = m_blocks.front();
        const uint32_t length = FrontLength();
        bytes.append(block.data.get() + block.head + sizeof length, length);
        lengths.push_back(length);
        DropFront();
    }
    return true;
}

void CLineStore::CancelPop()
{
    std::lock_guard lock(m_lock);
    m_bPopCancelled = true;
    m_items.notify_all();
}

size_t CLineStore::GetSize() const
{
    std::lock_guard lock(m_lock);
    return m_nLines;
}

size_t CLineStore::GetBytes() const
{
    std::lock_guard lock(m_lock);
    return m_nBytes;
}

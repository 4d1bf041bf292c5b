// A first-in first-out queue of telegrams kept in one vector. A telegram is several hundred bytes,
// so a deque would allocate a block for every one; here a telegram costs no allocation of its own,
// and a reader that takes everything swaps the whole vector out and hands back its own, emptied,
// so the two vectors' room is used again from batch to batch.
#pragma once

#include <Vantrel/CTelegram.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

class CTelegramQueue
{
public:
    using const_iterator = std::vector<CTelegram>::const_iterator;

    bool empty() const { return m_nHead == m_aItems.size(); }
    size_t size() const { return m_aItems.size() - m_nHead; }
    const_iterator begin() const { return m_aItems.begin() + static_cast<std::ptrdiff_t>(m_nHead); }
    const_iterator end() const { return m_aItems.end(); }

    void push_back(CTelegram&& telegram) { m_aItems.push_back(std::move(telegram)); }
    void push_back(const CTelegram& telegram) { m_aItems.push_back(telegram); }
    CTelegram& front() { return m_aItems[m_nHead]; }
    CTelegram& back() { return m_aItems.back(); }

    // The place is left as the reader left it (taken with a move, as every reader does) and goes
    // with the next clear or compaction.
    void pop_front()
    {
        ++m_nHead;
        if (m_nHead == m_aItems.size())
            clear();
        else if (m_nHead >= kCompactAfter && m_nHead * 2 >= m_aItems.size())
        {
            // A reader that takes one at a time from a queue that never runs empty: drop the
            // taken places now and then, so the vector does not grow without end.
            m_aItems.erase(m_aItems.begin(), m_aItems.begin() + static_cast<std::ptrdiff_t>(m_nHead));
            m_nHead = 0;
        }
    }

    void clear()
    {
        m_aItems.clear();
        m_nHead = 0;
    }

    // Appends every queued telegram to 'out', in order, and empties the queue.
    void TakeAll(std::vector<CTelegram>& out)
    {
        if (out.empty() && m_nHead == 0)
        {
            out.swap(m_aItems);
            m_aItems.clear();
            return;
        }
        out.reserve(out.size() + size());
        std::move(begin_mutable(), m_aItems.end(), std::back_inserter(out));
        clear();
    }

private:
    static constexpr size_t kCompactAfter = 1024;

    std::vector<CTelegram>::iterator begin_mutable()
    {
        return m_aItems.begin() + static_cast<std::ptrdiff_t>(m_nHead);
    }

    std::vector<CTelegram> m_aItems;
    size_t m_nHead = 0;
};

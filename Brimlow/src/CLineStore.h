// The error-log lines waiting to be sent, packed: each line's bytes lie behind a 4-byte length in
// blocks of 1 MiB, one after another, so a waiting line costs its own length plus 4 bytes (a
// heap string per line cost about 65 bytes more, more than a short line's own size) and the store
// is bounded in bytes. Many producers push without ever waiting; one consumer takes the oldest lines
// in batches under one lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CLineStore
{
public:
    // Lines lie in blocks of this size; a longer line gets a block of its own.
    static constexpr size_t BLOCK_BYTES = 1 << 20;

    // What a line of `length` bytes takes of the store's limit.
    static constexpr size_t Cost(size_t length) { return length + sizeof(uint32_t); }

    // Holds at most maxBytes (counted with Cost).
    explicit CLineStore(size_t maxBytes);
    CLineStore(const CLineStore&) = delete;
    CLineStore& operator=(const CLineStore&) = delete;

    // Appends a copy of the line without waiting. When it would take the store over its limit,
    // the oldest lines go first, as many as it needs; a line over the limit on its own is not
    // kept. Returns how many lines were lost (the oldest ones, or this one).
    size_t Push(std::string_view line);

    // Waits while the store is empty, then moves up to maxLines of the oldest lines (at least
    // one) out: their bytes one after another into `bytes` and their lengths into `lengths`
    // (both emptied first). False, with nothing moved, when the wait was cancelled (the cancel is
    // then used up).
    bool PopSome(std::string& bytes, std::vector<uint32_t>& lengths, size_t maxLines);
    // Wakes a PopSome that waits, or makes the next one return false at once.
    void CancelPop();

    size_t GetSize() const;
    // The lines' bytes counted with Cost.
    size_t GetBytes() const;

private:
    struct CBlock
    {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
        size_t head = 0; // the oldest line's length
        size_t tail = 0; // where the next line goes
    };

    // Under m_lock: the oldest line's length, bytes and the whole block's release.
    uint32_t FrontLength() const;
    void DropFront();

    const size_t m_nMaxBytes;
    mutable std::mutex m_lock;
    std::condition_variable m_items;
    std::deque<CBlock> m_blocks;
    size_t m_nLines = 0;
    size_t m_nBytes = 0;
    bool m_bPopCancelled = false;
};

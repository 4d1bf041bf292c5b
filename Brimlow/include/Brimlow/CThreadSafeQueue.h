// First-in first-out hand-over of pointers between threads: many producers, one consumer.
// Items are moved in and out, so an owning pointer (std::unique_ptr) hands its item over.
// Header-only, so that the line view can use it without linking the error log.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

template <typename T>
class CThreadSafeQueue
{
public:
    // A maximum of 0 or less means no bound.
    explicit CThreadSafeQueue(int32_t maxCount = -1) : m_nMaxCount(maxCount) {}
    // Owners stop their producer and consumer threads first. Whatever is still queued goes
    // with the queue: an owning item is deleted, a raw pointer is left to its owner.
    virtual ~CThreadSafeQueue() = default;
    CThreadSafeQueue(const CThreadSafeQueue&) = delete;
    CThreadSafeQueue& operator=(const CThreadSafeQueue&) = delete;

    // Appends the item, waiting first while the queue is full.
    void Push(T item)
    {
        std::unique_lock lock(m_lock);
        m_space.wait(lock, [this] { return m_bSpaceSignalled || m_nMaxCount <= 0 || Count() < m_nMaxCount; });
        m_bSpaceSignalled = false;
        m_queue.push(std::move(item));
        m_items.notify_one();
    }

    // Appends the item without ever waiting. When the queue already holds limit items (limit > 0),
    // the oldest is taken off and returned so that its owner can dispose of it; otherwise the
    // result is a null item. For producers that must not wait and prefer losing old items.
    T PushDropOldest(T item, int32_t limit)
    {
        std::lock_guard lock(m_lock);
        T dropped{};
        if (limit > 0 && Count() >= limit)
        {
            dropped = std::move(m_queue.front());
            m_queue.pop();
        }
        m_queue.push(std::move(item));
        m_items.notify_one();
        return dropped;
    }

    // Removes and returns the oldest item, waiting first while the queue is empty; returns a
    // null item when the pop was cancelled (the cancel is then used up).
    T Pop()
    {
        std::unique_lock lock(m_lock);
        m_items.wait(lock, [this] { return m_bPopCancelled || !m_queue.empty(); });
        if (m_bPopCancelled)
        {
            m_bPopCancelled = false;
            return T{};
        }
        T item = std::move(m_queue.front());
        m_queue.pop();
        if (m_nMaxCount > 0)
            m_space.notify_one();
        return item;
    }

    // As Pop, but moves up to max of the oldest items (at least one) onto the end of out in their
    // order, so that a consumer takes the lock once per batch; false, with nothing moved, when the
    // pop was cancelled (the cancel is then used up).
    bool PopSome(std::vector<T>& out, size_t max)
    {
        std::unique_lock lock(m_lock);
        m_items.wait(lock, [this] { return m_bPopCancelled || !m_queue.empty(); });
        if (m_bPopCancelled)
        {
            m_bPopCancelled = false;
            return false;
        }
        const size_t take = std::min(std::max<size_t>(max, 1), m_queue.size());
        for (size_t i = 0; i < take; ++i)
        {
            out.push_back(std::move(m_queue.front()));
            m_queue.pop();
        }
        if (m_nMaxCount > 0)
            m_space.notify_all();
        return true;
    }

    int32_t GetSize() const
    {
        std::lock_guard lock(m_lock);
        return Count();
    }

    void CancelPop()
    {
        std::lock_guard lock(m_lock);
        m_bPopCancelled = true;
        m_items.notify_all();
    }

    // Lets one producer that waits for room go on even though the queue is full.
    void SignalSpace()
    {
        std::lock_guard lock(m_lock);
        if (m_nMaxCount > 0 && Count() >= m_nMaxCount)
            m_bSpaceSignalled = true;
        m_space.notify_one();
    }

private:
    int32_t Count() const { return static_cast<int32_t>(m_queue.size()); }

    int32_t m_nMaxCount;
    bool m_bPopCancelled = false;
    bool m_bSpaceSignalled = false;
    mutable std::mutex m_lock;
    std::condition_variable m_items;
    std::condition_variable m_space;
    std::queue<T, std::deque<T>> m_queue;
};

// The buffer pool: 5000 fixed buffers handed between the port devices and the serial brokers
// through 20 numbered queues. Queue 0 is the free list; queues 1 to 19 are handed out, two per
// broker (read and write). Nothing is allocated while the system runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// What a buffer holds. There is no 6.
enum TGM_QUAL : uint32_t
{
    TGM_NONE = 0,
    TGM_FRESH = 1,
    TGM_TRANSMIT = 2,
    TGM_COMPLETE = 3,
    TGM_FULL = 4,
    TGM_TIMEOUT = 5,
    TGM_END = 7,
    TGM_NOTHING = 8,
};

struct Buffer
{
    static constexpr unsigned kDataSize = 258; // 256 bytes at most, plus room for a NUL
    static constexpr unsigned kMaxPayload = 256;

    TGM_QUAL status = TGM_FRESH;
    uint32_t port = 0;
    uint32_t next = 0; // number of the next buffer in the same queue, 0 at the end
    double time = 0.0; // PC milliseconds of the data
    double time2 = 0.0;
    uint32_t length = 0;
    // The bytes go on with a line whose start went in an earlier buffer (cut at the size limit
    // or by a time-out), so bytes that are dropped before a line's first byte are kept here.
    bool continued = false;
    char data[kDataSize] = {};

    Buffer() = default;
    void Clear();
    // Stores time, port and status as given; a text longer than the data holds is cut.
    void Configure(double t, unsigned p, TGM_QUAL s, const std::string& text);
    // Accepts 0 and 2 to 8; anything else (1 among them) stores 0.
    void SetStatus(TGM_QUAL s);
};

// A queue's lock. Every buffer a port receives passes two queues, so a free lock is taken
// straight away; only a wait for a held one is timed (at most timeoutMs).
class CQueueLock
{
public:
    bool Lock(uint32_t timeoutMs);
    void Unlock() { m_mutex.unlock(); }

private:
    std::timed_mutex m_mutex;
};

// Holds a queue's lock for a scope; check Locked() before touching the queue.
class CQueueGuard
{
public:
    CQueueGuard(CQueueLock& lock, uint32_t timeoutMs) : m_lock(lock), m_bLocked(lock.Lock(timeoutMs)) {}
    ~CQueueGuard()
    {
        if (m_bLocked)
            m_lock.Unlock();
    }
    CQueueGuard(const CQueueGuard&) = delete;
    CQueueGuard& operator=(const CQueueGuard&) = delete;
    bool Locked() const { return m_bLocked; }

private:
    CQueueLock& m_lock;
    bool m_bLocked;
};

struct GQueue
{
    uint32_t head = 0;
    uint32_t tail = 0;
    CQueueLock mutex;
    bool inUse = false; // guarded by queue 0's mutex
};

// Buffers linked by `next` that one thread holds: taken from a queue, or gathered to be put on
// one, in a single locked step.
struct CBufferChain
{
    uint32_t head = 0;
    uint32_t tail = 0;
    unsigned count = 0;
    bool Empty() const { return head == 0; }
};

class QMgr
{
public:
    static constexpr unsigned kQueues = 20;
    static constexpr unsigned kBuffers = 5000;
    // Every queue operation waits at most this long for the queue's mutex.
    static constexpr uint32_t kLockTimeoutMs = 60000;

    QMgr();
    ~QMgr();
    QMgr(const QMgr&) = delete;
    QMgr& operator=(const QMgr&) = delete;

    // The head of queue q, unlinked; null for q above 19, an empty queue or a lock time-out.
    Buffer* GetBuf(unsigned q);
    // Appends b to queue q: 1, or 0 for a null or foreign buffer, q above 19, a buffer that is
    // already in a queue, or a lock time-out.
    int PutBuf(unsigned q, Buffer* b);
    // Up to `most` buffers from the head of queue q, in order, under one lock; empty for q above
    // 19, an empty queue or a lock time-out. Walk it with At() and `next`.
    CBufferChain GetChain(unsigned q, unsigned most);
    // Links b, taken from this pool and in no queue, at the end of the chain; false otherwise.
    bool Append(CBufferChain& chain, Buffer* b);
    // Appends the whole chain to queue q under one lock and empties it: the count put, or 0 for q
    // above 19 or a lock time-out (the chain is then kept).
    unsigned PutChain(unsigned q, CBufferChain& chain);
    // 1 when queue q holds two or more buffers. Takes no lock.
    int PeekBuf(unsigned q) const;
    unsigned Empties() const { return m_nFree.load(); }
    // The lowest free queue of 1 to 19, marked in use; 0 when all are in use.
    unsigned QGet();
    // 1 when queue q was in use (it is free now), else 0. Its buffers stay where they are.
    int QRelease(unsigned q);
    // The head buffer of q by value (the buffer goes back to the free list); status 8 when empty.
    Buffer GetCopy(unsigned q);
    bool PutCopy(unsigned q, Buffer& b);
    // Moves every buffer of queue q to the free list; the count moved.
    unsigned Drain(unsigned q);

    // Milliseconds from the performance counter, offset to agree with GetTickCount.
    static double GetPrecisionTickCount();
    static uint32_t GetTickCount();

    // 1 to 5000 for one of this pool's buffers, else 0.
    unsigned Number(const Buffer* b) const;
    Buffer* At(unsigned number) { return &m_aBuffers[number - 1]; }
    // Test aid: the numbers of queue q, head first (at most kBuffers + 1 links are followed).
    template <typename F>
    bool ForEachInQueue(unsigned q, F&& f)
    {
        CQueueGuard lock(m_aQueues[q].mutex, kLockTimeoutMs);
        if (!lock.Locked())
            return false;
        unsigned n = m_aQueues[q].head;
        for (unsigned steps = 0; n != 0; ++steps)
        {
            if (steps > kBuffers)
                return false; // a cycle
            f(n);
            n = m_aBuffers[n - 1].next;
        }
        return true;
    }

    static std::atomic<QMgr*> m_pTheQMgr;

private:
    static constexpr int16_t kHeld = -1;
    static constexpr int16_t kChained = -2; // held, and linked into a chain by Append

    GQueue m_aQueues[kQueues];
    Buffer m_aBuffers[kBuffers];
    // Where each buffer is (its queue, or held by a thread): a second put is refused.
    std::atomic<int16_t> m_aWhere[kBuffers];
    std::atomic<unsigned> m_nFree{0};
    int64_t m_nTickOffset = 0;
    bool m_bCounter = false;
};

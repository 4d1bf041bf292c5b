/*
 * Manages a fixed pool of buffers linked into queues by 1-based index, where 0 means none; queue 0
 * is the free list and the other queues are lent out by QGet and returned by QRelease. Each queue
 * has its own mutex taken with a timeout, and a buffer's place (a queue number, kHeld or kChained)
 * is recorded in m_aWhere, so that a buffer is linked into only one list at a time. Buffers leave
 * by GetBuf or GetChain and must come back by PutBuf, Append and PutChain. The last constructed
 * pool also serves as the time source for the static tick functions.
 */
#include <Comms/QMgr.h>

#include <Platform/Clock.h>
#include <Platform/Trace.h>

#include <algorithm>
#include <chrono>
#include <cstring>

std::atomic<QMgr*> QMgr::m_pTheQMgr{nullptr};

bool CQueueLock::Lock(uint32_t timeoutMs)
{
    // Free mutex: no clock is read at all.
    if (m_mutex.try_lock())
        return true;
    // The wait runs in short slices of the wall clock (the sanitizer follows that form of timed
    // lock), counted against the monotonic clock, so that a change of the wall clock neither
    // ends the wait early nor stretches it by more than a slice.
    constexpr auto kSlice = std::chrono::milliseconds(100);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Past the deadline one last untimed attempt is made, so a timeout of 0 still tries the
        // lock.
        if (left <= std::chrono::steady_clock::duration::zero())
            return m_mutex.try_lock();
        const auto slice = std::min<std::chrono::steady_clock::duration>(left, kSlice);
        if (m_mutex.try_lock_until(std::chrono::system_clock::now() +
                                   std::chrono::duration_cast<std::chrono::system_clock::duration>(slice)))
            return true;
    }
}

void Buffer::Clear()
{
    std::memset(data, 0, sizeof data);
    port = 0;
    time = 0.0;
    length = 0;
    continued = false;
    status = TGM_FRESH;
}

void Buffer::Configure(double t, unsigned p, TGM_QUAL s, const std::string& text)
{
    time = t;
    port = p;
    status = s;
    // Text of kDataSize bytes or more keeps its first kDataSize - 1 bytes, leaving room for the
    // terminator.
    const size_t n = std::min<size_t>(text.size(), kDataSize - 1);
    std::memcpy(data, text.data(), n);
    data[n] = 0;
    length = static_cast<uint32_t>(n);
}

void Buffer::SetStatus(TGM_QUAL s)
{
    // Any quality outside TGM_NONE and the TGM_TRANSMIT to TGM_NOTHING range is stored as
    // TGM_NONE.
    status = (s == TGM_NONE || (s >= TGM_TRANSMIT && s <= TGM_NOTHING)) ? s : TGM_NONE;
}

QMgr::QMgr()
{
    for (unsigned n = 1; n <= kBuffers; ++n)
    {
        m_aBuffers[n - 1].Clear();
        m_aBuffers[n - 1].next = n - 1; // the free list hands out the last buffer first
        m_aWhere[n - 1].store(0);
    }
    // With kBuffers of 3 the free list runs 3, 2, 1, and buffer 1's next of 0 ends it.
    m_aQueues[0].head = kBuffers;
    m_aQueues[0].tail = 1;
    m_nFree = kBuffers;
    int64_t count = 0;
    int64_t frequency = 0;
    m_bCounter = Platform::QueryPerformanceCounter(count) && Platform::QueryPerformanceFrequency(frequency) &&
                 frequency > 0;
    // The offset is the counter in milliseconds less GetTickCount64, so GetPrecisionTickCount
    // reads on the same scale as the tick count.
    if (m_bCounter)
        m_nTickOffset =
            static_cast<int64_t>(static_cast<double>(count) * 1000.0 / static_cast<double>(frequency)) -
            static_cast<int64_t>(Platform::GetTickCount64());
    m_pTheQMgr = this;
}

QMgr::~QMgr()
{
    QMgr* self = this;
    // The registration is cleared only if it still names this pool, so a newer pool stays
    // registered.
    m_pTheQMgr.compare_exchange_strong(self, nullptr);
}

// Gives the 1-based index of a buffer inside this pool, or 0 for null, for an address outside the
// array, or for one not at the start of a buffer; the second buffer gives 2.
unsigned QMgr::Number(const Buffer* b) const
{
    if (b == nullptr)
        return 0;
    const auto address = reinterpret_cast<uintptr_t>(b);
    const auto first = reinterpret_cast<uintptr_t>(&m_aBuffers[0]);
    if (address < first || address >= first + sizeof m_aBuffers || (address - first) % sizeof(Buffer) != 0)
        return 0;
    return static_cast<unsigned>((address - first) / sizeof(Buffer)) + 1;
}

Buffer* QMgr::GetBuf(unsigned q)
{
    if (q >= kQueues)
        return nullptr;
    GQueue& queue = m_aQueues[q];
    CQueueGuard lock(queue.mutex, kLockTimeoutMs);
    if (!lock.Locked())
    {
        Platform::OutputDebugString("QMgr: queue lock timed out in GetBuf\n");
        return nullptr;
    }
    if (queue.head == 0)
        return nullptr;
    const unsigned n = queue.head;
    Buffer* b = &m_aBuffers[n - 1];
    queue.head = b->next;
    if (queue.head == 0)
        queue.tail = 0;
    b->next = 0;
    // The taken buffer is marked held, which is the only state PutBuf and Append accept.
    m_aWhere[n - 1].store(kHeld);
    if (q == 0)
        m_nFree = queue.head == 0 ? 0 : m_nFree.load() - 1;
    return b;
}

int QMgr::PutBuf(unsigned q, Buffer* b)
{
    const unsigned n = Number(b);
    if (n == 0 || q >= kQueues)
        return 0;
    GQueue& queue = m_aQueues[q];
    CQueueGuard lock(queue.mutex, kLockTimeoutMs);
    if (!lock.Locked())
    {
        Platform::OutputDebugString("QMgr: queue lock timed out in PutBuf\n");
        return 0;
    }
    int16_t held = kHeld;
    // Only a held buffer is accepted; one already in a queue or gathered into a chain is refused.
    if (!m_aWhere[n - 1].compare_exchange_strong(held, static_cast<int16_t>(q)))
    {
        // Already in a queue: a second link would corrupt two lists.
        Platform::OutputDebugString("QMgr: buffer put twice refused\n");
        return 0;
    }
    // Buffers join at the tail, so each queue hands them out first in, first out.
    b->next = 0;
    if (queue.tail == 0)
        queue.head = n;
    else
        m_aBuffers[queue.tail - 1].next = n;
    queue.tail = n;
    if (q == 0)
        ++m_nFree;
    return 1;
}

CBufferChain QMgr::GetChain(unsigned q, unsigned most)
{
    CBufferChain chain;
    if (q >= kQueues || most == 0)
        return chain;
    GQueue& queue = m_aQueues[q];
    CQueueGuard lock(queue.mutex, kLockTimeoutMs);
    if (!lock.Locked())
    {
        Platform::OutputDebugString("QMgr: queue lock timed out in GetChain\n");
        return chain;
    }
    if (queue.head == 0)
        return chain;
    // Takes up to most buffers from the head in queue order: from 5, 7, 9 with most 2 the chain
    // holds 5 and 7 and the queue starts at 9.
    chain.head = queue.head;
    unsigned n = queue.head;
    for (;;)
    {
        m_aWhere[n - 1].store(kHeld);
        ++chain.count;
        const unsigned next = m_aBuffers[n - 1].next;
        if (next == 0 || chain.count == most)
            break;
        n = next;
    }
    chain.tail = n;
    queue.head = m_aBuffers[n - 1].next;
    // The chain's last link is cut so the chain ends cleanly at its tail.
    m_aBuffers[n - 1].next = 0;
    if (queue.head == 0)
        queue.tail = 0;
    if (q == 0)
        m_nFree = m_nFree.load() - std::min(m_nFree.load(), chain.count);
    return chain;
}

// The chain belongs to the caller, so no queue lock is taken here.
bool QMgr::Append(CBufferChain& chain, Buffer* b)
{
    const unsigned n = Number(b);
    int16_t held = kHeld;
    // Marked as gathered: a second link (or a put of its own) would corrupt the lists.
    if (n == 0 || !m_aWhere[n - 1].compare_exchange_strong(held, kChained))
        return false;
    b->next = 0;
    if (chain.tail == 0)
        chain.head = n;
    else
        m_aBuffers[chain.tail - 1].next = n;
    chain.tail = n;
    ++chain.count;
    return true;
}

unsigned QMgr::PutChain(unsigned q, CBufferChain& chain)
{
    if (chain.Empty())
        return 0;
    if (q >= kQueues)
        return 0;
    GQueue& queue = m_aQueues[q];
    CQueueGuard lock(queue.mutex, kLockTimeoutMs);
    if (!lock.Locked())
    {
        Platform::OutputDebugString("QMgr: queue lock timed out in PutChain\n");
        return 0;
    }
    // Each buffer is recorded as in the queue before the splice, walking links that end at the
    // chain's cut tail.
    for (unsigned n = chain.head; n != 0; n = m_aBuffers[n - 1].next)
        m_aWhere[n - 1].store(static_cast<int16_t>(q));
    if (queue.tail == 0)
        queue.head = chain.head;
    else
        m_aBuffers[queue.tail - 1].next = chain.head;
    queue.tail = chain.tail;
    if (q == 0)
        m_nFree += chain.count;
    const unsigned put = chain.count;
    // The chain is reset so the caller cannot put the same buffers in again.
    chain = CBufferChain();
    return put;
}

int QMgr::PeekBuf(unsigned q) const
{
    if (q >= kQueues)
        return 0;
    // Deliberately unlocked, as documented; only a hint.
    return m_aQueues[q].head != m_aQueues[q].tail ? 1 : 0;
}

unsigned QMgr::QGet()
{
    // Queue 0's mutex guards the in-use flags of all queues; queue 0 itself is never lent out, and
    // 0 also means none free or a lock timeout.
    CQueueGuard lock(m_aQueues[0].mutex, kLockTimeoutMs);
    if (!lock.Locked())
        return 0;
    for (unsigned q = 1; q < kQueues; ++q)
        if (!m_aQueues[q].inUse)
        {
            m_aQueues[q].inUse = true;
            return q;
        }
    return 0;
}

int QMgr::QRelease(unsigned q)
{
    if (q >= kQueues)
        return 0;
    CQueueGuard lock(m_aQueues[0].mutex, kLockTimeoutMs);
    if (!lock.Locked() || !m_aQueues[q].inUse)
        return 0;
    m_aQueues[q].inUse = false;
    return 1;
}

Buffer QMgr::GetCopy(unsigned q)
{
    Buffer* b = GetBuf(q);
    if (b == nullptr)
    {
        Buffer empty;
        empty.Clear();
        empty.status = TGM_NOTHING;
        return empty;
    }
    // The caller gets a copy by value and the buffer goes straight back to the free list; an empty
    // queue gives a cleared buffer with status TGM_NOTHING.
    Buffer copy = *b;
    PutBuf(0, b);
    return copy;
}

bool QMgr::PutCopy(unsigned q, Buffer& b)
{
    Buffer* free = GetBuf(0);
    if (free == nullptr)
        return false;
    *free = b;
    // The copy carried the caller's link, which would otherwise point into some list.
    free->next = 0;
    if (PutBuf(q, free) == 0)
    {
        PutBuf(0, free);
        return false;
    }
    return true;
}

unsigned QMgr::Drain(unsigned q)
{
    // Queue 0 is refused: taking from the free list and putting back would never end.
    if (q == 0 || q >= kQueues)
        return 0;
    unsigned moved = 0;
    while (Buffer* b = GetBuf(q))
    {
        PutBuf(0, b);
        ++moved;
    }
    return moved;
}

double QMgr::GetPrecisionTickCount()
{
    QMgr* pool = m_pTheQMgr.load();
    int64_t count = 0;
    int64_t frequency = 0;
    // Without a registered pool or a working counter the plain tick count in milliseconds is used.
    if (pool == nullptr || !pool->m_bCounter || !Platform::QueryPerformanceCounter(count) ||
        !Platform::QueryPerformanceFrequency(frequency) || frequency <= 0)
        return static_cast<double>(Platform::GetTickCount64());
    return static_cast<double>(count) * 1000.0 / static_cast<double>(frequency) -
           static_cast<double>(pool->m_nTickOffset);
}

uint32_t QMgr::GetTickCount()
{
    // Truncated to 32 bits, so the value wraps around.
    return static_cast<uint32_t>(static_cast<uint64_t>(GetPrecisionTickCount()));
}

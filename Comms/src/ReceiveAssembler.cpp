#include <Comms/ReceiveAssembler.h>

#include <algorithm>
#include <cstring>

namespace
{
const char m_cHex[] = "0123456789ABCDEF";
}

uint32_t CReceiveAssembler::Backdate(uint32_t bytes, int baud)
{
    if (baud <= 0)
        return 0;
    return bytes * 10000u / static_cast<uint32_t>(baud);
}

double CReceiveAssembler::StartTime(const Buffer* source, uint32_t position) const
{
    if (source == nullptr)
        return 0.0;
    return source->time - Backdate(source->length - position, m_config.baud);
}

bool CReceiveAssembler::Read(double time, const uint8_t* bytes, size_t length, TGM_QUAL quality)
{
    Buffer* s = m_pPool->GetBuf(0);
    if (s == nullptr)
        return false;
    length = std::min<size_t>(length, Buffer::kMaxPayload);
    s->time = time;
    s->port = m_nPort;
    s->SetStatus(quality);
    std::memcpy(s->data, bytes, length);
    s->data[length] = 0;
    s->length = static_cast<uint32_t>(length);
    ShufflePutAndPost(s);
    return true;
}

bool CReceiveAssembler::Frame(double time, const char* frame, size_t length)
{
    const bool posted = PostFrame(time, frame, length);
    WakeReader();
    return posted;
}

bool CReceiveAssembler::PostFrame(double time, const char* frame, size_t length)
{
    // A partial line left over from end-character framing goes on by itself first, so that the
    // frame starts a buffer of its own instead of being glued to it.
    if (m_pCurrent != nullptr && m_pCurrent->length > 0)
    {
        m_pCurrent->data[m_pCurrent->length] = 0;
        m_pCurrent->status = TGM_TIMEOUT;
        Post();
    }
    // A frame longer than a buffer goes on in several buffers rather than being cut.
    size_t done = 0;
    do
    {
        const size_t n = std::min<size_t>(length - done, Buffer::kMaxPayload);
        Buffer* b = m_pPool->GetBuf(0);
        if (b == nullptr)
            return false;
        b->Clear();
        b->port = m_nPort;
        b->time = time + Backdate(static_cast<uint32_t>(done), m_config.baud);
        std::memcpy(b->data, frame + done, n);
        b->data[n] = 0;
        b->length = static_cast<uint32_t>(n);
        done += n;
        b->status = done < length ? TGM_FULL : TGM_COMPLETE;
        PostBuffer(b);
    } while (done < length);
    return true;
}

void CReceiveAssembler::Filter(double time, CTelegramFilter& filter, const uint8_t* bytes, size_t length)
{
    const uint64_t posted = m_nPosted;
    for (size_t i = 0; i < length; ++i)
    {
        char* frame = nullptr;
        const int n = filter.Filter(reinterpret_cast<const char*>(bytes + i), &frame);
        if (frame == nullptr || n <= 0)
            continue;
        // The frame's first byte: its length back from the byte after the one that completed
        // it (possibly in an earlier read), so frames of one read rise with their position.
        const uint32_t back = static_cast<uint32_t>(length - i - 1) + static_cast<uint32_t>(n);
        PostFrame(time - Backdate(back, m_config.baud), frame, static_cast<size_t>(n));
    }
    if (m_nPosted != posted)
        WakeReader();
}

void CReceiveAssembler::Freshen(const Buffer* source, uint32_t position, TGM_QUAL quality)
{
    if (m_pCurrent != nullptr)
    {
        m_pCurrent->data[m_pCurrent->length] = 0;
        m_pCurrent->status = quality;
        if (m_config.endChar == 0x03 && source != nullptr)
            m_pCurrent->time = StartTime(source, position); // the arrival of the ETX
        Post();
    }
    m_pCurrent = m_pPool->GetBuf(0);
    if (m_pCurrent != nullptr)
    {
        m_pCurrent->Clear();
        m_pCurrent->port = m_nPort;
        m_pCurrent->time = StartTime(source, position);
    }
}

void CReceiveAssembler::ShufflePutAndPost(Buffer* s)
{
    if (m_pCurrent == nullptr)
        Freshen(s, 0, TGM_FRESH);
    else if (m_pCurrent->length == 0)
        m_pCurrent->time = StartTime(s, 0);

    uint32_t position = 0;
    bool ended = false;
    while (position < s->length && m_pCurrent != nullptr)
    {
        const auto b = static_cast<unsigned char>(s->data[position++]);
        Buffer& c = *m_pCurrent;
        if (m_config.hexDump)
        {
            c.data[c.length++] = m_cHex[b >> 4];
            c.data[c.length++] = m_cHex[b & 0x0F];
            if (c.length >= kHexLimit)
            {
                Freshen(s, position, TGM_FULL);
                ended = true;
            }
            continue;
        }
        if (!(m_config.textLine && (b == '\r' || b == '\n')))
            c.data[c.length++] = static_cast<char>(b);
        if (b == m_config.endChar && !m_config.filterSet && m_config.endFraming)
        {
            if (m_config.holdOffEnabled)
            {
                if (!m_bPending)
                {
                    m_bPending = true;
                    m_dPendingTime = s->time;
                }
            }
            else
            {
                Freshen(s, position, TGM_COMPLETE);
                ended = true;
                continue;
            }
        }
        if (c.length >= Buffer::kMaxPayload)
        {
            Freshen(s, position, TGM_FULL);
            ended = true;
        }
    }
    if (!ended && m_pCurrent != nullptr)
        Freshen(s, position, s->status);

    if (position >= s->length)
        m_pPool->PutBuf(0, s);
    else
    {
        // The pool ran dry: the source itself wakes the reader, empty; the rest is lost.
        s->length = 0;
        s->data[0] = 0;
        s->status = TGM_END;
        HandOnPosted();
        if (m_pPool->PutBuf(m_reader.queue, s) == 0)
            m_pPool->PutBuf(0, s);
    }
    WakeReader();
}

void CReceiveAssembler::Post()
{
    PostBuffer(m_pCurrent);
    m_pCurrent = nullptr;
    m_bStarted = false;
}

void CReceiveAssembler::PostBuffer(Buffer* b)
{
    b->time = std::max(b->time, m_dLastStamp);
    m_dLastStamp = b->time;
    // Gathered, and handed on with the rest of the wake's telegrams under one lock.
    if (!m_pPool->Append(m_posted, b))
        m_pPool->PutBuf(0, b);
    ++m_nPosted;
}

void CReceiveAssembler::HandOnPosted()
{
    if (m_posted.Empty())
        return;
    if (m_pPool->PutChain(m_reader.queue, m_posted) == 0)
        m_pPool->PutChain(0, m_posted);
}

void CReceiveAssembler::WakeReader()
{
    HandOnPosted();
    if (m_reader.kind == 1 && m_reader.event)
        m_reader.event->Set();
}

namespace
{
// The position of the first c among the first n bytes, or n.
size_t FindByte(const uint8_t* bytes, uint8_t c, size_t n)
{
    const void* found = std::memchr(bytes, c, n);
    return found != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes) : n;
}
} // namespace

size_t CReceiveAssembler::PlainRun(const uint8_t* bytes, size_t limit) const
{
    size_t end = limit;
    if (m_config.endFraming && !m_config.filterSet)
        end = FindByte(bytes, m_config.endChar, end);
    if (m_config.textLine)
    {
        end = FindByte(bytes, '\r', end);
        end = FindByte(bytes, '\n', end);
    }
    return end;
}

size_t CReceiveAssembler::Feed(double time, const uint8_t* bytes, size_t length)
{
    // The arrival of byte i: the read's time less the bytes from it to the end of the read.
    const auto arrival = [&](size_t i)
    { return time - Backdate(static_cast<uint32_t>(length - i), m_config.baud); };
    const uint64_t posted = m_nPosted;
    if (m_pCurrent != nullptr && m_pCurrent->length == 0)
        m_bStarted = false; // only dropped line ends so far: the line starts with these bytes
    size_t i = 0;
    const auto cut = [&](TGM_QUAL quality, bool continues)
    {
        Buffer& c = *m_pCurrent;
        c.data[c.length] = 0;
        c.status = quality;
        if (m_config.endChar == 0x03)
            c.time = arrival(i); // the arrival of the ETX
        m_bContinues = continues;
        Post();
    };
    while (i < length)
    {
        if (m_pCurrent == nullptr)
        {
            m_pCurrent = m_pPool->GetBuf(0);
            if (m_pCurrent == nullptr)
                break; // the pool ran dry: the rest waits
            m_pCurrent->Clear();
            m_pCurrent->port = m_nPort;
            m_pCurrent->continued = m_bContinues;
        }
        Buffer& c = *m_pCurrent;
        if (!m_bStarted)
        {
            c.time = arrival(i);
            m_bStarted = true;
        }
        if (!m_config.hexDump && c.length < Buffer::kMaxPayload)
        {
            // The bytes up to the next one that ends the line or is left out go in as one copy.
            const size_t run =
                PlainRun(bytes + i, std::min<size_t>(Buffer::kMaxPayload - c.length, length - i));
            std::memcpy(c.data + c.length, bytes + i, run);
            c.length += static_cast<uint32_t>(run);
            i += run;
            if (c.length >= Buffer::kMaxPayload)
            {
                cut(TGM_FULL, true);
                continue;
            }
            if (i == length)
                break;
        }
        const uint8_t b = bytes[i++];
        if (m_config.hexDump)
        {
            c.data[c.length++] = m_cHex[b >> 4];
            c.data[c.length++] = m_cHex[b & 0x0F];
            if (c.length >= kHexLimit)
                cut(TGM_FULL, true);
            continue;
        }
        if (!(m_config.textLine && (b == '\r' || b == '\n')))
            c.data[c.length++] = static_cast<char>(b);
        else if (c.length == 0)
            m_bStarted = false; // a line starts at its first byte that is kept
        if (b == m_config.endChar && !m_config.filterSet && m_config.endFraming)
            cut(TGM_COMPLETE, false);
        else if (c.length >= Buffer::kMaxPayload)
            cut(TGM_FULL, true);
    }
    if (m_nPosted != posted)
        WakeReader();
    return i;
}

bool CReceiveAssembler::Flush(double time, TGM_QUAL quality)
{
    if (m_pCurrent == nullptr)
    {
        m_pCurrent = m_pPool->GetBuf(0);
        if (m_pCurrent == nullptr)
            return false;
        m_pCurrent->Clear();
        m_pCurrent->port = m_nPort;
        m_pCurrent->continued = m_bContinues;
    }
    if (m_pCurrent->length == 0)
        m_pCurrent->time = time; // an empty telegram carries the moment of its time-out
    m_pCurrent->data[m_pCurrent->length] = 0;
    m_pCurrent->status = quality;
    // Under end-character framing a time-out cuts a line; without it, it ends one.
    m_bContinues = m_config.endFraming && !m_config.filterSet && !m_config.hexDump;
    Post();
    WakeReader();
    return true;
}

void CReceiveAssembler::Release()
{
    HandOnPosted();
    if (m_pCurrent != nullptr)
        m_pPool->PutBuf(0, m_pCurrent);
    m_pCurrent = nullptr;
    m_bPending = false;
    m_bStarted = false;
    m_bContinues = false;
}

/*
 * Byte-at-a-time telegram filters that run each received byte through a per-protocol state
 * machine, together with the small ring buffer most of them stage bytes in. Each Filter call first
 * clears the frame pointer and stores the byte. It returns a nonzero length only when a frame is
 * done. The pointer then refers to storage inside the filter or its ring, which later calls reuse.
 * MakeTelegramFilter builds a filter for a filter type through the format table.
 */
#include <Comms/TelegramFilter.h>

#include <Comms/ReceiveFormats.h>

#include <cstring>

// The size is also the index mask, so wrapping holds only for sizes of the form 2^n-1, as with 7,
// 15, 31 and 1023 here. The ring gets size+1 slots and the output buffer gets size bytes.
CCircularBuffer::CCircularBuffer(const int& size)
    : m_nMask(size), m_pRing(new char[static_cast<size_t>(size) + 1]()),
      m_pOut(new char[static_cast<size_t>(size)]())
{
}

// When the ring is full (Count equals the mask), the read index moves first, so the oldest byte is
// dropped and the newest bytes are kept.
void CCircularBuffer::Put(const char* byte)
{
    if (Count() == m_nMask)
        m_nRead = (m_nRead + 1) & m_nMask;
    m_pRing[m_nWrite] = *byte;
    m_nWrite = (m_nWrite + 1) & m_nMask;
}

// Mode 0 drains every held byte in arrival order and empties the ring. Mode 1 copies up to the 4
// newest bytes, newest first, without consuming them, and always leaves at least one held byte
// uncopied. Any other mode copies nothing. Copied() reports the count.
char* CCircularBuffer::Get(int mode)
{
    m_nCopied = 0;
    if (mode == 0)
    {
        while (m_nRead != m_nWrite)
        {
            m_pOut[m_nCopied++] = m_pRing[m_nRead];
            m_nRead = (m_nRead + 1) & m_nMask;
        }
    }
    else if (mode == 1)
    {
        int held = Count();
        int position = m_nWrite;
        while (m_nCopied < 4 && held > 1)
        {
            position = (position - 1) & m_nMask;
            m_pOut[m_nCopied++] = m_pRing[position];
            --held;
        }
    }
    return m_pOut.get();
}

// Size 0 builds no ring; the filters that pass 0 keep their own storage or none.
CTelegramFilter::CTelegramFilter(int ringSize)
{
    if (ringSize > 0)
        m_pRing = std::make_unique<CCircularBuffer>(ringSize);
}

CTelegramFilter::~CTelegramFilter() = default;

// ---- EM1000 / EM3000 ----

CTelegramFilter_EM1000::CTelegramFilter_EM1000() : CTelegramFilter_EM1000(31, false) {}

CTelegramFilter_EM1000::CTelegramFilter_EM1000(int ringSize, bool anyStart)
    : CTelegramFilter(ringSize), m_bAnyStart(anyStart)
{
    // Past 9: nothing completes before the first start. No byte has come yet, so a 0x90 as the
    // very first byte follows no 0x00 (the frame would carry a 0x00 that never arrived).
    m_nCount = kFrame;
    m_cPrevious = 0xFF;
}

// m_aRecent always holds the last kFrame bytes. A start is a 0x90 right after a 0x00, or any 0x90
// when m_bAnyStart is set. A start sets the count to 1, and the count then rises once per byte, so
// the frame completes on the eighth byte after the 0x90: for 00 90 01 02 03 04 05 06 07 31, it
// completes at the 31.
int CTelegramFilter_EM1000::Filter(const char* byte, char** frame)
{
    *frame = nullptr;
    const auto b = static_cast<unsigned char>(*byte);
    m_pRing->Put(byte);
    std::memmove(m_aRecent, m_aRecent + 1, kFrame - 1);
    m_aRecent[kFrame - 1] = *byte;
    if (m_nRecent < kFrame)
        ++m_nRecent;
    // A new start inside a frame resets the count, so the frame always ends eight bytes after the
    // latest start.
    if (b == 0x90 && (m_bAnyStart || m_cPrevious == 0x00))
        m_nCount = 1;
    m_cPrevious = b;
    if (m_nCount == 9)
    {
        m_nCount = kFrame;
        // The frame is copied from m_aRecent; the ring is emptied so that it starts afresh with
        // each frame.
        m_pRing->Get(0);
        std::memcpy(m_aFrame, m_aRecent, kFrame);
        *frame = m_aFrame;
        return kFrame;
    }
    if (m_nCount < 9)
        ++m_nCount;
    return 0;
}

// EM3000 uses a smaller ring and treats any 0x90 as a start.
CTelegramFilter_EM3000::CTelegramFilter_EM3000() : CTelegramFilter_EM1000(15, true) {}

// ---- NMEA ----

CTelegramFilter_NMEA::CTelegramFilter_NMEA() : CTelegramFilter(1023) {}

// A sentence runs from '$' to the second byte after its '*'. Bytes outside a sentence are dropped.
// The returned pointer is the ring's output buffer, which the next Get overwrites.
int CTelegramFilter_NMEA::Filter(const char* byte, char** frame)
{
    *frame = nullptr;
    if (*byte == '$')
    {
        // A '$' always starts a sentence. One still open is cut short (a receiver that
        // restarted, or a '$' inside binary data): its bytes go on as they are, and the sentence
        // that starts here is not swallowed by it.
        int length = 0;
        if (m_bOpen)
        {
            *frame = m_pRing->Get(0);
            length = m_pRing->Copied();
        }
        else
            m_pRing->Get(0);
        m_bOpen = true;
        m_bStarSeen = false;
        m_nAfterStar = 0;
        m_pRing->Put(byte);
        return length;
    }
    if (!m_bOpen)
        return 0;
    // The ring keeps only 1023 bytes, so a sentence that stays open past that loses its oldest
    // bytes.
    m_pRing->Put(byte);
    if (m_bStarSeen)
    {
        // Two checksum characters follow the '*'. For example, $A*00 completes on its second 0 and
        // returns 7 bytes once the LF CR is added.
        if (++m_nAfterStar == 2)
        {
            // LF then CR: the order the terminal has always shown and logged.
            const char lf = '\n';
            const char cr = '\r';
            m_pRing->Put(&lf);
            m_pRing->Put(&cr);
            m_bOpen = false;
            *frame = m_pRing->Get(0);
            return m_pRing->Copied();
        }
    }
    else if (*byte == '*')
        m_bStarSeen = true;
    return 0;
}

// ---- SKR80 ----

CTelegramFilter_SKR80::CTelegramFilter_SKR80() : CTelegramFilter(7) {}

int CTelegramFilter_SKR80::Filter(const char* byte, char** frame)
{
    *frame = nullptr;
    m_pRing->Put(byte);
    // Any byte with both 0x30 bits set ends a frame. The frame is up to the four newest held
    // bytes, newest first, and the call returns 4 whatever Copied holds.
    if ((static_cast<unsigned char>(*byte) & 0x30) == 0x30)
    {
        *frame = m_pRing->Get(1);
        return 4;
    }
    return 0;
}

// ---- XIO, RDIPD0 ----

CTelegramFilter_XIO::CTelegramFilter_XIO() : CTelegramFilter(0) {}

// Recognises no frame: every byte is dropped.
int CTelegramFilter_XIO::Filter(const char*, char** frame)
{
    *frame = nullptr;
    return 0;
}

CTelegramFilter_RDIPD0::CTelegramFilter_RDIPD0() : CTelegramFilter(0) {}

int CTelegramFilter_RDIPD0::Filter(const char*, char** frame)
{
    *frame = nullptr;
    return 0;
}

// ---- RDIPD5 ----

CTelegramFilter_RDIPD5::CTelegramFilter_RDIPD5() : CTelegramFilter(0) {}

// Outside a frame only a '}' opens one, and that '}' is stored. Inside a frame every byte, a later
// '}' included, is stored until kFrame bytes complete it.
int CTelegramFilter_RDIPD5::Filter(const char* byte, char** frame)
{
    *frame = nullptr;
    if (!m_bOpen)
    {
        if (*byte != '}')
            return 0;
        m_bOpen = true;
        m_nStored = 0;
    }
    m_aStore[m_nStored++] = *byte;
    if (m_nStored == kFrame)
    {
        m_bOpen = false;
        *frame = m_aStore;
        return kFrame;
    }
    return 0;
}

std::unique_ptr<CTelegramFilter> MakeTelegramFilter(int type)
{
    const Comms::CReceiveFormat* format = Comms::FindFilterType(type);
    // Returns null for type 0, for unknown types and for rows with no factory, such as Raw.
    return format != nullptr && format->makeFilter != nullptr ? format->makeFilter() : nullptr;
}

// The receive side of a serial device without any I/O: cuts the received bytes at end
// characters, at 256 bytes (254 hex characters), at the reader's time-outs or by a framing
// filter, back-dates their time stamps to the arrival of their data and queues them for the
// reader. The stamps of one port never decrease. Driven by (time, bytes) and time-outs, only
// ever on the device's reader thread.
#pragma once

#include <Comms/QMgr.h>
#include <Comms/TelegramFilter.h>

#include <Platform/Event.h>

#include <cstddef>
#include <cstdint>
#include <limits>

// How a device tells its reader or writer: the queue, the kind (0 nobody, 1 an event) and the
// event.
struct ReplyMechanism
{
    unsigned queue = 0;
    int kind = 0;
    Platform::HEvent event;
};

struct CAssemblerConfig
{
    unsigned char endChar = '\r';
    bool endFraming = true;
    bool textLine = true;
    bool hexDump = false;
    bool filterSet = false;
    bool holdOffEnabled = false;
    int baud = 9600;
};

class CReceiveAssembler
{
public:
    static constexpr unsigned kHexLimit = 254;

    CReceiveAssembler(QMgr* pool, unsigned port) : m_pPool(pool), m_nPort(port) {}
    ~CReceiveAssembler() { Release(); }
    CReceiveAssembler(const CReceiveAssembler&) = delete;
    CReceiveAssembler& operator=(const CReceiveAssembler&) = delete;

    void SetConfig(const CAssemblerConfig& config) { m_config = config; }
    void SetReader(const ReplyMechanism& reader) { m_reader = reader; }
    void SetPort(unsigned port) { m_nPort = port; }

    // Everything one wake of the reader read, at 'time'. A telegram is cut only by its end
    // character or the size limit; a line without its end waits here for more bytes or a
    // Flush. Each telegram is stamped 'time' less the bytes that came from its first byte to the
    // end of the read, so how the driver cut the bytes into reads changes neither the telegrams
    // nor their stamps. Returns how many bytes were taken: fewer when the pool ran dry (the rest
    // is to be fed again).
    size_t Feed(double time, const uint8_t* bytes, size_t length);
    // A time-out: the line waiting (even an empty one) goes on with 'quality'.
    bool Flush(double time, TGM_QUAL quality);
    // True when a line waits for its end.
    bool HasPartial() const { return m_pCurrent != nullptr && m_pCurrent->length > 0; }
    // Telegrams handed on so far.
    uint64_t Posted() const { return m_nPosted; }

    // One read of up to 256 bytes with its quality, stamped 'time' (the moment of the read);
    // the line that waits at its end goes on with that quality. False when the pool had no free
    // buffer: nothing was taken. (The hold-off reads this way.)
    bool Read(double time, const uint8_t* bytes, size_t length, TGM_QUAL quality);
    // One frame from a framing filter, stamped 'time' (the arrival of its first byte), handed
    // on as one buffer (several for a frame longer than 256 bytes, each stamped with the arrival
    // of its first byte). False when the pool ran dry.
    bool Frame(double time, const char* frame, size_t length);
    // Everything one wake of the reader read, at 'time', through a framing filter: each frame
    // it completes goes on by itself, stamped with the arrival of its first byte (counted back
    // from the byte that completed it by the frame's length).
    void Filter(double time, CTelegramFilter& filter, const uint8_t* bytes, size_t length);

    // The splitter, for a source buffer taken from the pool and filled.
    void ShufflePutAndPost(Buffer* source);

    // An end character held back by the hold-off: pending since when.
    bool HoldOffPending() const { return m_bPending; }
    double HoldOffSince() const { return m_dPendingTime; }
    void ClearHoldOff() { m_bPending = false; }

    // Gives the buffer being filled back to the pool. The stamp floor stays: a port's stamps
    // never go back, not even across a reopen.
    void Release();

    // The stamp of the last telegram handed on; no later one is stamped before it. Back-dating
    // assumes bytes came at the line's rate, and a read that took a burst faster than that (a
    // USB adapter's packet, a late wake) would otherwise stamp its first telegrams before the
    // last ones of the read before.
    double LastStamp() const { return m_dLastStamp; }
    void SetLastStamp(double stamp) { m_dLastStamp = stamp; }

    // Ten bit times per byte at the baud rate, in whole milliseconds (0 when the baud is not set).
    static uint32_t Backdate(uint32_t bytes, int baud);

private:
    // How many of the first `limit` bytes go into a line as they are: none of them ends the line
    // or is left out of it.
    size_t PlainRun(const uint8_t* bytes, size_t limit) const;
    void Freshen(const Buffer* source, uint32_t position, TGM_QUAL quality);
    // Gathers the buffer being filled for the reader; HandOnPosted queues what was gathered.
    void Post();
    // Frame without waking the reader.
    bool PostFrame(double time, const char* frame, size_t length);
    // Gathers a buffer for the reader, its stamp raised to the last one handed on if it was earlier.
    void PostBuffer(Buffer* b);
    // Queues the gathered buffers for the reader in one step (back to the pool when nobody reads).
    void HandOnPosted();
    // Queues the gathered buffers and wakes the reader.
    void WakeReader();
    double StartTime(const Buffer* source, uint32_t position) const;

    QMgr* m_pPool;
    unsigned m_nPort;
    CAssemblerConfig m_config;
    ReplyMechanism m_reader;
    Buffer* m_pCurrent = nullptr;
    CBufferChain m_posted; // telegrams cut since the reader was last handed any
    bool m_bPending = false;
    double m_dPendingTime = 0.0;
    bool m_bStarted = false;   // a byte went into the line being filled (Feed)
    bool m_bContinues = false; // the next buffer continues a line
    uint64_t m_nPosted = 0;
    double m_dLastStamp = std::numeric_limits<double>::lowest();
};

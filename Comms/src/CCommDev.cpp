/*
 * Runs one serial device: opens its line through the opener, reads it on a time-critical reader
 * thread, cuts what comes in into telegrams through a CReceiveAssembler and carries writes from
 * the writer's queue onto the line. Initialise opens the device (Create, then Launch), Kill stops
 * the reader and closes it, and Reset does both with the same description. Other threads change
 * settings under m_settingsLock, and the reader takes a snapshot of them at the start of each
 * round. m_lineLock guards the line and the last error, and m_oWriteMutex guards the buffer being
 * written. Where both locks are held, m_lineLock is always taken before m_settingsLock.
 */
#include <Comms/CCommDev.h>

#include <Comms/ReceiveFormats.h>

#include <Platform/ComMap.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>
#include <Sorbane/CSorbane.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <limits>

// The default opener. The name must parse as a COM port name; a negative number refuses it, and
// the message is written only when the caller passed a string to receive it.
std::unique_ptr<Platform::ISerialLine> OpenComLine(const std::string& name, std::string* error)
{
    const int number = Platform::ParseComName(name);
    if (number < 0)
    {
        if (error)
            *error = name + " is not a COM port name";
        return nullptr;
    }
    return Platform::OpenComPort(number, error);
}

namespace
{

// Reads one blank-separated word of at most 'limit' characters; a longer word is read to its
// end and refused.
bool ReadWord(FILE* file, std::string& word, size_t limit)
{
    // Leading blanks are skipped. Characters past 'limit' are still read, so the next call starts
    // after the whole word. A 30-character word with limit 27 returns false, and so does an end of
    // file before any word.
    word.clear();
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && std::isspace(c))
    {
    }
    bool tooLong = false;
    while (c != EOF && !std::isspace(c))
    {
        if (word.size() < limit)
            word += static_cast<char>(c);
        else
            tooLong = true;
        c = std::fgetc(file);
    }
    return !word.empty() && !tooLong;
}

} // namespace

// The stop event is set only by Kill. The wake event is set by AdviseRead, CueWrite, SetComm,
// SetFilterType and the modem-line callback, so the reader takes its news without waiting for a
// time-out.
CCommDev::CCommDev(SerialLineOpener opener)
    : m_opener(std::move(opener)), m_clock([] { return CSorbane::GetPCMilliSecs(); }),
      m_hCTS(Platform::CreateEvent(true, false)), m_hBREAK(Platform::CreateEvent(true, false)),
      m_hStop(Platform::CreateEvent(true, false)), m_hWake(Platform::CreateEvent(false, false))
{
}

CCommDev::~CCommDev()
{
    // Joins the reader and closes the line before any member it uses goes away.
    Kill();
}

int CCommDev::Initialise(CDCB* d)
{
    // A null description only reports the status.
    if (d == nullptr)
        return GetStatus();
    {
        std::lock_guard lock(m_settingsLock);
        m_oDCB = *d;
        // Forces a terminator into the last byte, so m_sReaderName and the opener never read past
        // the array.
        m_oDCB.name[sizeof m_oDCB.name - 1] = 0;
        m_sReaderName = m_oDCB.name;
        // A new configuration forgets the reader and the writer. They must be advised again, and
        // the time-outs and line modes go back to their defaults.
        m_oRead = ReplyMechanism{};
        m_oWrite = ReplyMechanism{};
        m_nCharTimeout = kNoCharTimeout;
        m_bTextLine = true;
        m_bHexDump = false;
        m_nTgmTimeout = 0;
    }
    m_nLockFailures = 0;
    // An open device only takes the new description. The line is reopened only when the device is
    // closed, which includes after HandleLostLine.
    if (!m_bOpen.load())
    {
        // A reader that ended because its line went away is cleaned up first.
        Kill();
        if (!Create() || !Launch())
            Kill(); // closes the line too, so the port is not left locked
    }
    {
        std::lock_guard lock(m_settingsLock);
        // Runs whether or not the open succeeded: Flag15 on, hold-off off.
        m_bFlag15 = true;
        m_bHoldOffEnabled = false;
    }
    return GetStatus();
}

bool CCommDev::Create()
{
    std::string name;
    {
        std::lock_guard lock(m_settingsLock);
        name = m_oDCB.name;
        m_oLine = CLineState{};
        // A baud that does not fit in an int leaves the default of CLineState.
        if (m_oDCB.baud > 0 && m_oDCB.baud <= static_cast<unsigned>(INT_MAX))
            m_oLine.baud = static_cast<int>(m_oDCB.baud);
    }
    if (m_oDCB.pool == nullptr)
    {
        std::lock_guard lock(m_lineLock);
        m_sLastError = "no buffer pool";
        return false;
    }
    std::string error;
    // The opener runs with no lock held. Its line is installed under m_lineLock afterwards.
    auto line = m_opener ? m_opener(name, &error) : nullptr;
    std::lock_guard lock(m_lineLock);
    if (!line)
    {
        m_sLastError = error.empty() ? name + " cannot be opened" : error;
        Platform::OutputDebugString("CCommDev: " + m_sLastError + "\n");
        return false;
    }
    m_pLine = std::move(line);
    m_bLineLost = false;
    // The line runs at the rate the device back-dates with; a rate it refuses leaves it at the
    // rate it opened with.
    {
        std::lock_guard settings(m_settingsLock);
        // The line is configured as 8 data bits, no parity and 1 stop bit. When it refuses the
        // rate, m_oLine.baud takes the rate the line actually runs at, so the assembler's
        // back-dating matches it.
        if (!m_pLine->Configure({m_oLine.baud, 8, Platform::EParity::None, 1}))
            m_oLine.baud = m_pLine->Settings().baud;
    }
    // The stamps of the port go on from where they were before a reopen.
    const double lastStamp = m_pAssembler ? m_pAssembler->LastStamp() : std::numeric_limits<double>::lowest();
    m_pAssembler = std::make_unique<CReceiveAssembler>(m_oDCB.pool, static_cast<unsigned>(m_oDCB.port));
    m_pAssembler->SetLastStamp(lastStamp);
    return true;
}

bool CCommDev::Launch()
{
    {
        std::lock_guard lock(m_settingsLock);
        m_bEndFraming = true;
        m_bTxEmptyEvents = true;
    }
    // The staging area is sized once per launch and starts empty. Bytes staged before a Kill were
    // already dropped by DrainQueues.
    m_aStaging.assign(kStagingSize, 0);
    m_nStaged = 0;
    // The stop event is cleared before the thread starts, otherwise the first wait would end the
    // reader at once.
    m_hStop->Reset();
    m_bOpen = true;
    if (!m_oReader.Start(
            "CommDevReader", [this] { ReaderThread(); }, Platform::THREAD_PRIORITY_TIME_CRITICAL))
    {
        m_bOpen = false;
        return false;
    }
    // Only reported: the reader keeps running at the priority it got.
    if (m_oReader.ActualPriority() != Platform::THREAD_PRIORITY_TIME_CRITICAL)
        Platform::OutputDebugString(
            "CCommDev: real-time priority refused, the reader runs at normal priority\n");
    return true;
}

bool CCommDev::ReaderHasTimeCriticalPriority() const
{
    return m_oReader.ActualPriority() == Platform::THREAD_PRIORITY_TIME_CRITICAL;
}

int CCommDev::Kill()
{
    // Stopping means setting the stop event and waiting for the reader without a time limit.
    // Queues are drained only after the reader has ended, so nothing refills them.
    if (m_oReader.IsStarted())
    {
        m_hStop->Set();
        m_oReader.Join(Platform::INFINITE_WAIT);
        m_hStop->Reset();
    }
    // Returns 1 only when the device was open, whether it closed by this call or not.
    const bool wasOpen = m_bOpen.exchange(false);
    DrainQueues();
    {
        std::lock_guard lock(m_lineLock);
        m_pLine.reset();
    }
    {
        std::lock_guard lock(m_settingsLock);
        m_pFilter.reset();
    }
    return wasOpen ? 1 : 0;
}

// The mechanisms and pool are copied under the lock and used outside it. A queue is drained only
// when both its number and its kind are nonzero.
void CCommDev::DrainQueues()
{
    ReplyMechanism read;
    ReplyMechanism write;
    QMgr* pool = nullptr;
    {
        std::lock_guard lock(m_settingsLock);
        read = m_oRead;
        write = m_oWrite;
        pool = m_oDCB.pool;
    }
    if (pool == nullptr)
        return;
    if (read.queue != 0 && read.kind != 0)
        pool->Drain(read.queue);
    if (write.queue != 0 && write.kind != 0)
        pool->Drain(write.queue);
    {
        // The buffer being written goes back to pool queue 0 only if the write mutex is got in
        // time; otherwise it stays where it is.
        Platform::CTimedLock lock(m_oWriteMutex, kWriteLockTimeoutMs);
        if (lock.Locked() && m_pWriteBuffer != nullptr)
        {
            pool->PutBuf(0, m_pWriteBuffer);
            m_pWriteBuffer = nullptr;
            m_bWriting = false;
        }
    }
    if (m_pAssembler)
        m_pAssembler->Release();
    // Staged bytes that were not handed on are discarded.
    m_nStaged = 0;
}

void CCommDev::AdviseWrite(ReplyMechanism* m)
{
    // A null mechanism is ignored. The writer is read afresh by CueNext, so no wake is needed.
    if (m == nullptr)
        return;
    std::lock_guard lock(m_settingsLock);
    m_oWrite = *m;
}

void CCommDev::AdviseRead(ReplyMechanism* m)
{
    if (m == nullptr)
        return;
    {
        std::lock_guard lock(m_settingsLock);
        m_oRead = *m;
    }
    // Wakes the reader so its next round's TakeRoundSettings hands the new reader to the
    // assembler.
    m_hWake->Set();
}

std::string CCommDev::WhoIsReader(ReplyMechanism* out)
{
    std::lock_guard lock(m_settingsLock);
    if (out != nullptr)
        *out = m_oRead;
    return m_sReaderName;
}

int CCommDev::Reset()
{
    if (!m_bOpen.load())
        return 0;
    // The description is copied before Kill because Initialise overwrites m_oDCB from its
    // argument. Kill clears m_bOpen, so Initialise opens the line again.
    CDCB copy;
    {
        std::lock_guard lock(m_settingsLock);
        copy = m_oDCB;
    }
    Kill();
    Initialise(&copy);
    return 1;
}

int CCommDev::SuspendInput(int suspend)
{
    if (!m_bOpen.load())
        return 0;
    std::lock_guard lock(m_settingsLock);
    m_bSuspend = suspend != 0;
    return 1;
}

int CCommDev::WriteBusy()
{
    Platform::CTimedLock lock(m_oWriteMutex, kWriteLockTimeoutMs);
    // A mutex that cannot be got in time also reads as not busy.
    return lock.Locked() && m_pWriteBuffer != nullptr ? 1 : 0;
}

// ---- Writing ----

QMgr* CCommDev::Pool()
{
    // A configuration of the open device rewrites the description while the reader runs.
    std::lock_guard lock(m_settingsLock);
    return m_oDCB.pool;
}

// Called with m_oWriteMutex held: from WriteStep, CueNext and ServiceWrite. The buffer goes back
// to pool queue 0, and the write state is reset so CueNext takes the next buffer.
void CCommDev::GiveBackWrite(bool failed)
{
    if (m_pWriteBuffer == nullptr)
        return;
    QMgr* pool = Pool();
    if (pool != nullptr)
        pool->PutBuf(0, m_pWriteBuffer);
    m_pWriteBuffer = nullptr;
    m_bWriting = false;
    m_nWritten = 0;
    if (failed)
        ++m_nWriteFailures;
}

void CCommDev::WriteStep()
{
    std::lock_guard lock(m_lineLock);
    // The caller guarantees a buffer in flight. A short write only advances m_nWritten: with a
    // length of 100 and 60 written, the next step writes the other 40.
    const uint32_t left = m_pWriteBuffer->length - m_nWritten;
    if (left == 0)
        return;
    const long n =
        m_pLine ? m_pLine->Write(reinterpret_cast<const uint8_t*>(m_pWriteBuffer->data) + m_nWritten, left)
                : -1;
    // A failed write, or no line at all, gives the buffer back as failed and counts it. Note that
    // this runs with m_lineLock held, and GiveBackWrite then takes m_settingsLock through Pool.
    if (n < 0)
    {
        m_sLastError = m_pLine ? m_pLine->LastError() : "the port is not open";
        GiveBackWrite(true);
        return;
    }
    m_nWritten += static_cast<uint32_t>(n);
}

bool CCommDev::CueWrite()
{
    Platform::CTimedLock lock(m_oWriteMutex, kWriteLockTimeoutMs);
    if (!lock.Locked())
    {
        // The write is not started. The caller learns it from the false result and the
        // lock-failure count.
        ++m_nLockFailures;
        return false;
    }
    CueNext();
    m_hWake->Set(); // the reader carries the write on
    return true;
}

// Takes buffers from the writer's queue while none is in flight. A buffer that is fully written
// and whose transmitter is already empty goes back at once, and the next one is taken. A buffer
// that is still going is left for ServiceWrite on the reader thread.
void CCommDev::CueNext()
{
    QMgr* pool = Pool();
    while (m_pWriteBuffer == nullptr && pool != nullptr)
    {
        ReplyMechanism writer;
        {
            std::lock_guard settings(m_settingsLock);
            writer = m_oWrite;
        }
        Buffer* b = writer.queue != 0 ? pool->GetBuf(writer.queue) : nullptr;
        if (b == nullptr)
        {
            // An empty queue tells a writer of kind 1 through its event that it may queue more.
            if (writer.kind == 1 && writer.event)
                writer.event->Set();
            break;
        }
        m_pWriteBuffer = b;
        m_bWriting = true;
        m_nWritten = 0;
        WriteStep();
        if (m_pWriteBuffer == nullptr)
            continue; // failed and given back: the next one
        bool empty = false;
        if (m_nWritten >= m_pWriteBuffer->length)
        {
            std::lock_guard line(m_lineLock);
            empty = m_pLine && m_pLine->OutputEmpty();
        }
        if (!empty)
            break;
        GiveBackWrite(false);
    }
}

// Called by the reader each round with m_oWriteMutex held. A buffer is given back only when all of
// it is written and OutputEmpty reports true. NextWait keeps a 1 ms tick while m_bWriting is set,
// so this polls the transmitter.
void CCommDev::ServiceWrite()
{
    if (m_pWriteBuffer == nullptr)
        return;
    WriteStep();
    if (m_pWriteBuffer == nullptr)
        return;
    bool empty = false;
    if (m_nWritten >= m_pWriteBuffer->length)
    {
        std::lock_guard line(m_lineLock);
        empty = m_pLine && m_pLine->OutputEmpty();
    }
    if (empty)
    {
        GiveBackWrite(false);
        CueNext();
    }
}

// ---- The reader ----

// Each round: take the round's settings, read what the line has, report modem events, hand the
// bytes to the splitter, decide whether a time-out cuts what waits, and stop when the line went.
// Between rounds the reader sleeps on the line, the stop event and the wake event together; it
// keeps a timer only while something is due (a time-out, a write in flight, a polled line).
void CCommDev::ReaderThread()
{
    CReaderState state;
    // Both time-outs count from the thread's start until something grows or is handed on.
    state.now = state.lastPost = state.lastGrowth = Now();
    CReaderRound round = TakeRoundSettings();
    // WaitForWork returns false only when the stop event is signalled. A time-out, a wake or
    // readable data each run one round.
    while (WaitForWork(NextWait(round, state)))
    {
        ++m_nRounds;
        // Settings are taken again after each wake, so a change made while the reader slept
        // applies to this round's bytes.
        round = TakeRoundSettings();
        WatchModemLines(round, state);
        state.now = Now();

        Platform::CLineEvents events;
        const bool lost = !ReadLine(round, state, events);
        ReportModemEvents(events, round.ctsEvents);
        {
            Platform::CTimedLock lock(m_oWriteMutex, kWriteLockTimeoutMs);
            // A write mutex that cannot be got in time is counted, and the write goes on in the
            // next round.
            if (lock.Locked())
                ServiceWrite();
            else
                ++m_nLockFailures;
        }
        // Outside staged mode the bytes go to the assembler now. In staged mode they stay in the
        // staging area until HandOnStaged decides.
        if (!round.Staged())
            HandOnBytes(state);
        const TGM_QUAL quality = DecideQuality(round, state, lost);
        HandOn(round, state, quality, lost);
        ++m_nRoundsDone;
        // What was read before the loss has already been handed on, with a time-out quality. After
        // that the device counts as closed and the thread ends.
        if (lost)
        {
            HandleLostLine();
            break;
        }
    }
    // Modem-line watching is undone only if this thread had started it.
    if (state.ctsWatched)
    {
        std::lock_guard lock(m_lineLock);
        if (m_pLine)
            m_pLine->StopWatchingModemLines();
    }
}

CCommDev::CReaderRound CCommDev::TakeRoundSettings()
{
    CReaderRound round;
    {
        // One snapshot under the lock, so a round never mixes old and new settings.
        std::lock_guard lock(m_settingsLock);
        round.pool = m_oDCB.pool;
        round.config.endChar = m_oLine.endChar;
        round.config.endFraming = m_bEndFraming;
        round.config.textLine = m_bTextLine;
        round.config.hexDump = m_bHexDump;
        round.config.filterSet = m_pFilter != nullptr;
        round.config.holdOffEnabled = m_bHoldOffEnabled;
        round.config.baud = m_oLine.baud;
        round.reader = m_oRead;
        round.charTimeout = m_nCharTimeout;
        round.tgmTimeout = m_nTgmTimeout;
        round.ctsEvents = m_bCtsEvents;
        round.holdOff = m_dHoldOff;
        // The filter is swapped here, on this thread, never while it is in use.
        round.filter = m_pFilter;
    }
    // The assembler is only touched on this thread, so its settings are given to it here rather
    // than by the setters.
    m_pAssembler->SetConfig(round.config);
    m_pAssembler->SetReader(round.reader);
    // With hold-off off, a pending end character must not delay the next complete read.
    if (!round.config.holdOffEnabled)
        m_pAssembler->ClearHoldOff();
    return round;
}

uint32_t CCommDev::NextWait(const CReaderRound& round, const CReaderState& state)
{
    constexpr uint32_t kTick = 1;
    {
        std::lock_guard lock(m_lineLock);
        // A line with no descriptor to wait on cannot wake the reader, so it is polled.
        if (!m_pLine || m_pLine->ReadyFd() < 0)
            return kTick; // a line that cannot be waited on is looked at every millisecond
        if (round.ctsEvents && !(state.modemWatched && m_pLine->WatchingModemLines()))
            return kTick; // CTS is watched by looking (a pseudo-terminal)
    }
    if (m_nStaged > 0)
        return kTick; // bytes wait for a buffer, a hold-off or a filter
    if (m_bWriting.load())
        return kTick; // a write goes on, or waits for the transmitter to empty
    // The telegram time-out takes precedence over the character time-out, and kNoCharTimeout never
    // sets a timer. Example: tgmTimeout 500, lastPost 1000 and Now 1200.4 give 299.6 left, which
    // becomes 299 + 1 = 300 ms.
    double due = 0.0;
    if (round.tgmTimeout > 0)
        due = state.lastPost + round.tgmTimeout;
    else if (state.waiting && round.charTimeout > 0 && round.charTimeout != kNoCharTimeout)
        due = state.lastGrowth + round.charTimeout;
    else
        return Platform::INFINITE_WAIT;
    // A time-out is exceeded, not reached: wake one millisecond after it.
    const double left = due - Now();
    if (left < 0.0)
        return kTick;
    // Capped at a day before the conversion to uint32_t.
    return static_cast<uint32_t>(std::min(left, 86400000.0)) + 1;
}

bool CCommDev::WaitForWork(uint32_t timeoutMs)
{
    int fd = -1;
    {
        std::lock_guard lock(m_lineLock);
        if (m_pLine)
            fd = m_pLine->ReadyFd();
    }
    Platform::CFdWaitable line(fd);
    Platform::CWaitable* objects[] = {m_hStop.get(), m_hWake.get(), &line};
    // With no descriptor only the stop and wake events are waited on. The stop event is first, so
    // its index is WAIT_OBJECT_0.
    const size_t count = fd >= 0 ? 3 : 2;
    return Platform::WaitForMultipleObjects(std::span(objects, count), timeoutMs) != Platform::WAIT_OBJECT_0;
}

void CCommDev::WatchModemLines(const CReaderRound& round, CReaderState& state)
{
    // Acts only on a change. With no line, ctsWatched keeps its old value, so the change is tried
    // again next round.
    if (round.ctsEvents == state.ctsWatched)
        return;
    std::lock_guard lock(m_lineLock);
    if (!m_pLine)
        return;
    state.ctsWatched = round.ctsEvents;
    if (!round.ctsEvents)
    {
        m_pLine->StopWatchingModemLines();
        state.modemWatched = false;
        return;
    }
    // modemWatched stays false when the line cannot call back, and NextWait then polls every
    // millisecond.
    state.modemWatched = m_pLine->WatchModemLines([wake = m_hWake] { wake->Set(); });
}

bool CCommDev::ReadLine(const CReaderRound& round, CReaderState& state, Platform::CLineEvents& events)
{
    std::lock_guard lock(m_lineLock);
    if (!m_pLine)
        return false;
    // With CTS events on, the modem lines are also looked at on every read, which covers lines
    // that cannot call back.
    if (round.ctsEvents)
        m_pLine->PollModemLines(events);
    const size_t before = m_nStaged;
    bool lost = false;
    // Reads until the staging area is full, the line has nothing, or a read returns fewer bytes
    // than asked (the line is drained). A read that exactly fills the room asked for reads again,
    // as long as room is left.
    while (m_nStaged < kStagingSize)
    {
        const long n = m_pLine->Read(&m_aStaging[m_nStaged], kStagingSize - m_nStaged, events);
        if (n < 0)
        {
            lost = true;
            m_sLastError = m_pLine->LastError();
            break;
        }
        if (n == 0)
            break;
        const bool drained = static_cast<size_t>(n) < kStagingSize - m_nStaged;
        m_nStaged += static_cast<size_t>(n);
        if (drained)
            break;
    }
    // Growth in this round restarts the character time-out and keeps it from firing in
    // DecideQuality.
    state.grew = m_nStaged > before;
    if (state.grew)
        state.lastGrowth = state.now;
    return !lost;
}

void CCommDev::ReportModemEvents(const Platform::CLineEvents& events, bool ctsEvents)
{
    if (events.lineErrors > 0)
        m_nLineErrors += events.lineErrors;
    // CTS edges are debounced. One within kCtsDebounceMs of the last signalled edge sets nothing
    // and keeps the old stamp.
    if (events.ctsEdges > 0 && ctsEvents)
    {
        const double t = Now();
        if (t - m_dCtsStamp.load() > kCtsDebounceMs)
        {
            m_dCtsStamp = t;
            m_hCTS->Set();
        }
    }
    if (events.breaks > 0)
    {
        // Every break signals, stamped when seen.
        m_dBreakStamp = Now();
        m_hBREAK->Set();
    }
}

void CCommDev::HandOnBytes(CReaderState& state)
{
    const uint64_t posted = m_pAssembler->Posted();
    // Bytes the assembler could not take, because the pool ran dry, move to the front of the
    // staging area and are fed again next round.
    const size_t taken = m_pAssembler->Feed(state.now, m_aStaging.data(), m_nStaged);
    std::memmove(m_aStaging.data(), m_aStaging.data() + taken, m_nStaged - taken);
    m_nStaged -= taken;
    // Only a round that handed a telegram on restarts the telegram time-out.
    if (m_pAssembler->Posted() != posted)
        state.lastPost = state.now;
}

TGM_QUAL CCommDev::DecideQuality(const CReaderRound& round, const CReaderState& state, bool lost)
{
    // Outside staged mode a line waiting in the assembler counts as waiting, as well as staged
    // bytes.
    const bool waiting = round.Staged() ? m_nStaged > 0 : m_pAssembler->HasPartial() || m_nStaged > 0;
    TGM_QUAL quality = TGM_FRESH;
    if (round.Staged())
    {
        // An end character makes the reader read now, unless one already read is still within
        // its hold-off; the end character then waits (in the staging area) until that runs out.
        const bool endSeen = round.config.endFraming && !round.config.filterSet && m_nStaged > 0 &&
                             std::memchr(m_aStaging.data(), round.config.endChar, m_nStaged) != nullptr;
        if (endSeen)
        {
            if (!m_pAssembler->HoldOffPending())
                quality = TGM_COMPLETE;
            else if (Now() - m_pAssembler->HoldOffSince() > round.holdOff)
            {
                quality = TGM_COMPLETE;
                m_pAssembler->ClearHoldOff();
            }
        }
        // A staging area holding a full payload goes on as FULL, whatever the end character or
        // time-outs say.
        if (m_nStaged >= Buffer::kMaxPayload)
            return TGM_FULL;
    }
    // With a telegram time-out set, the character time-out is not looked at. Example: charTimeout
    // 80, lastGrowth 1000, now 1081 and no growth this round give TGM_TIMEOUT.
    if (round.tgmTimeout > 0)
    {
        if (state.now - state.lastPost > round.tgmTimeout)
            quality = TGM_TIMEOUT;
    }
    else if (waiting && round.charTimeout > 0 && !state.grew &&
             state.now - state.lastGrowth > static_cast<double>(round.charTimeout))
        quality = TGM_TIMEOUT;
    if (lost && waiting)
        quality = TGM_TIMEOUT; // what came before the line went is still handed on
    return quality;
}

void CCommDev::HandOn(const CReaderRound& round, CReaderState& state, TGM_QUAL quality, bool lost)
{
    // Outside staged mode, only a time-out hands on the waiting line. lastPost moves only if Flush
    // reports that something went on.
    if (round.Staged())
        HandOnStaged(round, state, quality, lost);
    else if (quality == TGM_TIMEOUT && m_pAssembler->Flush(state.now, TGM_TIMEOUT))
        state.lastPost = state.now;
    // Read by NextWait to decide whether a character time-out needs a timer.
    state.waiting = m_pAssembler->HasPartial() || m_nStaged > 0;
}

void CCommDev::HandOnStaged(const CReaderRound& round, CReaderState& state, TGM_QUAL quality, bool lost)
{
    if (round.filter)
    {
        // Filtering waits for bytes and for a free pool buffer. Then all staged bytes go through
        // the filter at once and the staging area is emptied.
        if (m_nStaged == 0 || round.pool->Empties() == 0)
            return;
        m_pAssembler->Filter(state.now, *round.filter, m_aStaging.data(), m_nStaged);
        m_nStaged = 0;
        state.lastPost = state.now;
        return;
    }
    // A FRESH round hands nothing on: the bytes wait for an end character, a full payload or a
    // time-out.
    if (quality == TGM_FRESH)
        return;
    // part == 0 makes one Read even with nothing staged, so a time-out still hands on the line
    // waiting in the assembler.
    for (int part = 0; m_nStaged > 0 || part == 0; ++part)
    {
        // Each part is stamped now, less the time the bytes behind it took at the line's rate. For
        // example, 10 bytes left behind at 9600 baud are 100 bit times, about 10 ms.
        const size_t take = std::min<size_t>(m_nStaged, Buffer::kMaxPayload);
        // A part is stamped when its last byte came, before the bytes staged behind it.
        const double time = state.now - CReceiveAssembler::Backdate(static_cast<uint32_t>(m_nStaged - take),
                                                                    round.config.baud);
        if (!m_pAssembler->Read(time, m_aStaging.data(), take, quality))
            break; // no free buffer: the bytes wait
        std::memmove(m_aStaging.data(), m_aStaging.data() + take, m_nStaged - take);
        m_nStaged -= take;
        // At most two buffers are handed on per round. The rest waits for the next round, which
        // NextWait runs within a millisecond.
        if (!lost && m_nStaged > 0 && part == 1)
            break; // two buffers a round; the rest goes on in the next
    }
    state.lastPost = state.now;
}

void CCommDev::HandleLostLine()
{
    // A vanished adapter or a closed far end: the device counts as closed from now on;
    // transmits fail, and a new configuration opens the port again.
    std::string name;
    {
        std::lock_guard lock(m_settingsLock);
        name = m_sReaderName;
    }
    Platform::OutputDebugString("CCommDev: " + name + ": line lost\n");
    // m_bOpen false lets the next Initialise open the port again. The line itself stays until Kill
    // runs there.
    m_bLineLost = true;
    m_bOpen = false;
}

// ---- Settings ----

bool CCommDev::ApplyLine(const CLineState& next)
{
    Platform::CSerialSettings s;
    s.baud = next.baud;
    s.dataBits = next.dataBits;
    s.parity = next.parity;
    s.stopBits = next.stopBits;
    // The settings are checked before the line is touched, so a refused set leaves both the line
    // and m_oLine as they were.
    if (!Platform::IsValidSerialSettings(s))
    {
        std::lock_guard lock(m_lineLock);
        m_sLastError = Platform::StrFormat("line settings refused: baud %d, %d data bits, %d stop bits",
                                           s.baud, s.dataBits, s.stopBits);
        return false;
    }
    {
        std::lock_guard lock(m_lineLock);
        // With no line open, only the stored settings change, and Create uses the baud from m_oDCB
        // at the next open.
        if (m_pLine && !m_pLine->Configure(s))
        {
            m_sLastError = m_pLine->LastError();
            return false;
        }
    }
    std::lock_guard lock(m_settingsLock);
    m_oLine = next;
    // The baud is written back to the description, so Reset reopens at the same rate.
    m_oDCB.baud = static_cast<unsigned>(next.baud);
    return true;
}

int CCommDev::SetComm(eCommProp property, unsigned value)
{
    // The reader takes the new settings (and the time-outs they start) at once.
    struct CWakeAfter
    {
        const Platform::HEvent& wake;
        ~CWakeAfter() { wake->Set(); }
    } wakeAfter{m_hWake};
    switch (property)
    {
    case eCommParity:
    case eCommDataBits:
    case eCommStopBits:
    case eCommBaud:
    case eCommDtr:
    case eCommRts:
        return SetLineProperty(property, value) ? 1 : 0;
    case eCommEndChar:
        return SetEndCharacter(value) ? 1 : 0;
    case eCommBreak:
        // Only 'T' turns break on; any other value turns it off.
        return SetBreakState(value == 'T') ? 1 : 0;
    default:
        SetReaderSetting(property, value);
        return 1;
    }
}

CCommDev::CLineState CCommDev::LineState()
{
    std::lock_guard lock(m_settingsLock);
    return m_oLine;
}

bool CCommDev::SetLineProperty(eCommProp property, unsigned value)
{
    CLineState next = LineState();
    switch (property)
    {
    case eCommParity:
        // 'O' is odd and 'E' is even; any other value is none.
        next.parity = value == 'O'   ? Platform::EParity::Odd
                      : value == 'E' ? Platform::EParity::Even
                                     : Platform::EParity::None;
        break;
    case eCommDataBits:
        next.dataBits = value > 255 ? 0 : static_cast<int>(value);
        break;
    case eCommStopBits:
        // Stop bits other than 1 or 2 leave the current setting.
        if (value == 1 || value == 2)
            next.stopBits = static_cast<int>(value);
        break;
    case eCommBaud:
        // A value that does not fit in an int becomes 0 and is left to the validity check in
        // ApplyLine.
        next.baud = value > static_cast<unsigned>(INT_MAX) ? 0 : static_cast<int>(value);
        break;
    default:
        // DTR and RTS are not kept here: the current line state is simply applied again.
        break; // DTR and RTS: the line state as it is, applied again
    }
    return ApplyLine(next);
}

bool CCommDev::SetEndCharacter(unsigned value)
{
    CLineState next;
    {
        std::lock_guard lock(m_settingsLock);
        m_bTxEmptyEvents = true;
        // Any value above a byte turns end-character framing off without touching the line, and
        // always succeeds.
        if (value > 255)
        {
            // Not a byte: end-character framing off, the line untouched.
            m_bEndFraming = false;
            return true;
        }
        m_oLine.endChar = static_cast<unsigned char>(value);
        // An end character clears the character time-out, just as eCommCharMsecs turns end framing
        // off, so only one of the two cuts lines.
        m_nCharTimeout = 0;
        m_bEndFraming = true;
        next = m_oLine;
    }
    return ApplyLine(next);
}

bool CCommDev::SetBreakState(bool on)
{
    std::lock_guard lock(m_lineLock);
    if (!m_pLine)
        return false;
    if (m_pLine->SetBreak(on))
        return true;
    m_sLastError = m_pLine->LastError();
    return false;
}

void CCommDev::SetReaderSetting(eCommProp property, unsigned value)
{
    // Polls the modem lines once and throws the result away, so edges from before watching began
    // are used up.
    if (property == eCommCtsEvents && value != 0)
    {
        // Edges from before CTS was watched do not count (the lines are not looked at
        // while nobody watches).
        std::lock_guard line(m_lineLock);
        Platform::CLineEvents before;
        if (m_pLine)
            m_pLine->PollModemLines(before);
    }
    std::lock_guard lock(m_settingsLock);
    switch (property)
    {
    case eCommTextLine:
        m_bTextLine = value == 'T';
        break;
    case eCommHexDump:
        m_bHexDump = value == 'T';
        break;
    case eCommCharMsecs:
        m_bEndFraming = false;
        // Setting a character time-out turns end framing off, so the time-out alone ends
        // telegrams.
        m_nCharTimeout = value;
        break;
    case eCommTgmMsecs:
        m_nTgmTimeout = value;
        break;
    case eCommFlag15:
        m_bFlag15 = value == 'T';
        break;
    case eCommHoldOff:
        // Any value enables the hold-off, 0 included.
        m_bHoldOffEnabled = true;
        m_dHoldOff = static_cast<double>(value);
        break;
    case eCommCtsEvents:
        m_bCtsEvents = value != 0;
        break;
    default:
        break; // the set-up file's SYNC_CHAR and IMAR_DATA, and unknown codes: nothing to keep
    }
}

int CCommDev::SetLineSettings(const Platform::CSerialSettings& settings)
{
    // Starts from the current state, so the end character survives.
    CLineState next = LineState();
    next.baud = settings.baud;
    next.dataBits = settings.dataBits;
    next.parity = settings.parity;
    next.stopBits = settings.stopBits;
    return ApplyLine(next) ? 1 : 0;
}

void CCommDev::SetFilterType(int type)
{
    const Comms::CReceiveFormat* format = Comms::FindFilterType(type);
    // A number with no record in the format table changes nothing and sets no wake.
    if (format == nullptr)
        return;
    std::unique_ptr<CTelegramFilter> made = format->makeFilter ? format->makeFilter() : nullptr;
    CLineState next;
    {
        std::lock_guard lock(m_settingsLock);
        // A filter frames by itself, so the end character is set to 0 while it is installed.
        if (made)
        {
            m_pFilter = std::move(made);
            m_oLine.endChar = 0;
        }
        else if (type == Comms::kFramingOffFilterType)
            m_bEndFraming = false;
        else
            return;
        next = m_oLine;
    }
    // The line's result is not checked here, and the reader is woken either way.
    ApplyLine(next);
    m_hWake->Set();
}

int CCommDev::SetCTS(const bool& on)
{
    std::lock_guard lock(m_lineLock);
    if (!m_pLine)
        return 0;
    // Sets the line's RTS output to 'on'; a refusal keeps the line's error.
    if (!m_pLine->SetRts(on))
    {
        m_sLastError = m_pLine->LastError();
        return 0;
    }
    return 1;
}

int CCommDev::SetBaud(const int& baud)
{
    // A baud that is not positive is refused without changing anything or waking the reader.
    if (baud <= 0)
        return 0;
    return SetComm(eCommBaud, static_cast<unsigned>(baud));
}

Platform::CSerialSettings CCommDev::GetLineSettings()
{
    std::lock_guard lock(m_lineLock);
    // A closed device reports all-zero settings.
    if (!m_pLine)
        return Platform::CSerialSettings{0, 0, Platform::EParity::None, 0};
    return m_pLine->Settings();
}

std::string CCommDev::GetLastError()
{
    std::lock_guard lock(m_lineLock);
    return m_sLastError;
}

int CCommDev::Preset(const std::string&, const std::string&, const std::string&, const std::string&)
{
    // Always 0.
    return 0;
}

eCommProp CCommDev::KeywordCode(const std::string& keyword)
{
    static const char* const kKeywords[] = {"PARITY",    "DATABITS",   "STOPBITS",  "ENDCHAR", "TEXTLINE",
                                            "SYNC_CHAR", "IMAR_DATA",  "HEXDUMP",   "BREAK",   "DTR",
                                            "RTS",       "CHAR_MSECS", "TGM_MSECS", "BAUD"};
    // A keyword's code is its index plus 1, so the table must stay in eCommProp order; "ENDCHAR"
    // gives code 4. Matching is exact and case-sensitive.
    for (size_t i = 0; i < std::size(kKeywords); ++i)
        if (keyword == kKeywords[i])
            return static_cast<eCommProp>(i + 1);
    return eCommNone;
}

unsigned CCommDev::ValueNumber(eCommProp code, const std::string& value)
{
    // Data bits are 7 only for a leading '7', otherwise 8. Stop bits are 2 only for a leading '2',
    // otherwise 1.
    if (code == eCommDataBits)
        return !value.empty() && value[0] == '7' ? 7 : 8;
    if (code == eCommStopBits)
        return !value.empty() && value[0] == '2' ? 2 : 1;
    if (code == eCommSyncChar || code == eCommImarData || value.empty())
        return 0;
    // A backslash introduces a decimal number, so "\13" gives 13.
    if (value[0] == '\\')
    {
        // The decimal digits behind the backslash; anything else (or too large) gives 0.
        const auto n = Platform::ParseInt(std::string_view(value).substr(1));
        return n && *n >= 0 && *n <= static_cast<int64_t>(UINT_MAX) ? static_cast<unsigned>(*n) : 0;
    }
    // Otherwise the first character's byte, so "T" for TEXTLINE or "E" for PARITY reaches SetComm
    // as that letter.
    return static_cast<unsigned char>(value[0]);
}

int CCommDev::Preset(FILE* file)
{
    if (file == nullptr)
        return 0;
    std::string keyword;
    std::string value;
    // One keyword and one value per call, each at most 27 characters; both are read even when the
    // keyword is refused.
    const bool okKeyword = ReadWord(file, keyword, 27);
    const bool okValue = ReadWord(file, value, 27);
    if (!okKeyword || !okValue)
        return 0;
    const eCommProp code = KeywordCode(keyword);
    if (code == eCommNone)
        return 0;
    // Returns SetComm's result, so an unknown but accepted setting still gives 1.
    return SetComm(code, ValueNumber(code, value));
}

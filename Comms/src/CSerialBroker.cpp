/*
 * Runs one serial port for the telegram layer. A device configuration string sets name, type and
 * line parameters, opens the port through the instrumentation registry and applies the line
 * settings. InitialiseDevice then sets how received lines end, takes a write and a read queue from
 * the buffer pool, starts the data and CTS threads once, and advises the device of both queues.
 * The data thread drains the read queue in chains and turns buffers into telegrams, either through
 * the byte-stuffing parser or as plain ASCII lines; BREAK and CTS events become trigger telegrams.
 * Transmit splits a telegram into pool buffers on the write queue and cues the device.
 * m_oConfigLock guards the parameters and queue fields, while the parser, client list and notice
 * each have their own lock.
 */
#include <Comms/CSerialBroker.h>

#include <Comms/ReceiveFormats.h>

#include <Platform/Clock.h>
#include <Platform/ComMap.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/VantrelSyntax.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace
{

void Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ASCII-only upper-casing, so keyword matching in the data configuration ignores case only for a
// to z.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Plain substring test: a keyword matches anywhere in the text, including inside a longer word.
bool Has(const std::string& text, const char* key)
{
    return text.find(key) != std::string::npos;
}

} // namespace

CSerialBroker::CSerialBroker(QMgr* pool, Instrumentation* registry)
    : m_pQMgr(pool), m_pInstrumentation(registry), m_hDataStop(Platform::CreateEvent(true, false)),
      m_hCtsStop(Platform::CreateEvent(true, false))
{
}

// Threads are stopped first so that neither touches the device or the queues released below. Port
// and queues are given back only if they were ever taken: port 0 or above, queue nonzero.
CSerialBroker::~CSerialBroker()
{
    StopListenForDataThread();
    StopListenForCtsThread();
    const int port = m_nPort.load();
    if (m_pInstrumentation != nullptr && port >= 0)
    {
        m_pInstrumentation->SetHeld(port, false);
        m_pInstrumentation->FreeComm(static_cast<unsigned>(port));
    }
    if (m_pQMgr != nullptr)
    {
        for (unsigned q : {m_oRead.queue, m_oWrite.queue})
            if (q != 0)
            {
                // Draining before release returns any buffers still queued to the pool.
                m_pQMgr->Drain(q);
                m_pQMgr->QRelease(q);
            }
    }
}

// ---- Device configuration ----

CSerialBroker::EErrorCode CSerialBroker::eSetDeviceConfiguration(const std::string& config)
{
    // A unique_lock is used because InitialiseDevice takes m_oConfigLock itself, so the lock must
    // be dropped before that call.
    std::unique_lock lock(m_oConfigLock);
    // Parsing works on a copy of the current parameters, so properties missing from config keep
    // their values, and a refused config leaves m_oParams untouched.
    const std::optional<CPortParameters> parsed = ParseDeviceConfiguration(config, m_oParams);
    if (!parsed)
    {
        Platform::OutputDebugString("CSerialBroker: device configuration refused: " + config + "\n");
        return eDevInitFailed;
    }
    m_oParams = *parsed;
    const int port = Platform::ParseComName(m_oParams.name);
    if (!OpenDevice(port))
        return eDevInitFailed;
    // Refused line settings do not stop the flags and initialisation. The call still ends in
    // eDevInitFailed with the device's last error traced, and InitialiseDevice's result is then
    // dropped.
    const bool taken = ApplyLineSettings(port);
    ApplyDeviceFlags(static_cast<unsigned>(port));
    const std::string name = m_oParams.name;
    lock.unlock();

    const EErrorCode result = InitialiseDevice();
    if (!taken)
    {
        CCommDev* device = m_pInstrumentation->Device(port);
        Platform::OutputDebugString("CSerialBroker: " + name + ": " + (device ? device->GetLastError() : "") +
                                    "\n");
        return eDevInitFailed;
    }
    return result;
}

// For "NAME(COM3),TYPE(SERIAL,232),CONFIG(9600,8,N,1,0)" the result is name "COM3", type1
// "SERIAL", type2 "232", baud 9600, 8 data bits, parity 'N', 1 stop bit and cts "0". The loop ends
// at the first token without a name.
std::optional<CSerialBroker::CPortParameters>
CSerialBroker::ParseDeviceConfiguration(const std::string& config, CPortParameters held)
{
    std::string_view text = config;
    for (;;)
    {
        const CPropertyToken property = VantrelSyntax::ChompProperty(text);
        if (!property.bHasName)
            break;
        text = property.rest;
        std::string_view params = property.bHasParams ? property.params : std::string_view();
        // At most five values per property are read. Further ones are ignored, and missing ones
        // stay empty.
        std::string values[5];
        for (int i = 0; i < 5 && !params.empty(); ++i)
        {
            const CParameterToken p = VantrelSyntax::ChompParameter(params);
            values[i] = p.bHasValue ? std::string(p.value) : std::string();
            params = p.rest;
        }
        if (Platform::EqualsNoCase(property.name, "name"))
            held.name = property.bHasParams ? std::string(property.params) : std::string();
        else if (Platform::EqualsNoCase(property.name, "type"))
        {
            held.type1 = values[0];
            held.type2 = values[1];
        }
        else if (Platform::EqualsNoCase(property.name, "config"))
        {
            // Outside input (documents store it): out-of-range numbers are refused, never used.
            const auto b = Platform::ParseInt(values[0]);
            const auto d = Platform::ParseInt(values[1]);
            const auto s = Platform::ParseInt(values[3]);
            // Only the first letter of parity counts, upper-cased, so "even" gives 'E'.
            const char p = values[2].empty()
                               ? 0
                               : static_cast<char>(std::toupper(static_cast<unsigned char>(values[2][0])));
            // Accepted ranges are baud 1 to 100000000, data bits 5 to 8, stop bits 1 or 2, and
            // parity N, O or E. One bad value refuses the whole string.
            if (!b || *b <= 0 || *b > 100000000 || !d || *d < 5 || *d > 8 || !s || (*s != 1 && *s != 2) ||
                (p != 'N' && p != 'O' && p != 'E'))
                return std::nullopt;
            held.baud = static_cast<int>(*b);
            held.dataBits = static_cast<int>(*d);
            held.parity = p;
            held.stopBits = static_cast<int>(*s);
            // The fifth CONFIG value is kept as text; ApplyDeviceFlags decides from it whether CTS
            // events are on.
            held.cts = values[4];
        }
    }
    return held;
}

// m_nPort takes the new number before Initialise runs, so it still points at that port even when
// Initialise returns 0. A different earlier port is released from holding first.
bool CSerialBroker::OpenDevice(int port)
{
    if (port < 0 || m_pInstrumentation == nullptr)
        return false;
    const int previous = m_nPort.exchange(port);
    if (previous >= 0 && previous != port)
        m_pInstrumentation->SetHeld(previous, false);

    CDCB dcb;
    std::strncpy(dcb.name, m_oParams.name.c_str(), sizeof dcb.name - 1);
    dcb.port = port;
    dcb.baud = static_cast<unsigned>(m_oParams.baud);
    dcb.pool = m_pQMgr;
    if (m_pInstrumentation->Initialise(&dcb) == 0)
        return false;
    m_pInstrumentation->SetHeld(port, true);
    return true;
}

// Returns true when the registry accepts the settings (nonzero). On refusal, the device's current
// line is read back into m_oParams so reported settings match the line. A read-back baud of 0
// leaves the parsed values in place.
bool CSerialBroker::ApplyLineSettings(int port)
{
    // Baud, data bits, stop bits and parity, applied together.
    const Platform::EParity parity = m_oParams.parity == 'O'   ? Platform::EParity::Odd
                                     : m_oParams.parity == 'E' ? Platform::EParity::Even
                                                               : Platform::EParity::None;
    if (m_pInstrumentation->SetLineSettings(
            port, {m_oParams.baud, m_oParams.dataBits, parity, m_oParams.stopBits}) != 0)
        return true;
    // The line keeps what it had, and so do the settings this broker reports.
    if (CCommDev* device = m_pInstrumentation->Device(port))
    {
        const Platform::CSerialSettings line = device->GetLineSettings();
        if (line.baud > 0)
        {
            m_oParams.baud = line.baud;
            m_oParams.dataBits = line.dataBits;
            m_oParams.parity = line.parity == Platform::EParity::Odd    ? 'O'
                               : line.parity == Platform::EParity::Even ? 'E'
                                                                        : 'N';
            m_oParams.stopBits = line.stopBits;
        }
    }
    return false;
}

void CSerialBroker::ApplyDeviceFlags(unsigned port)
{
    m_pInstrumentation->SetComm(port, eCommTextLine, 'F');
    m_pInstrumentation->SetComm(port, eCommHexDump, 'F');
    // CTS events are on unless the value is empty or "0", so CONFIG(9600,8,N,1,1) turns them on.
    const bool ctsEvents = !m_oParams.cts.empty() && m_oParams.cts != "0";
    m_pInstrumentation->SetComm(port, eCommCtsEvents, ctsEvents ? 1u : 0u);
}

CSerialBroker::EErrorCode CSerialBroker::eGetDeviceConfiguration(std::string& config)
{
    std::lock_guard lock(m_oConfigLock);
    config = Platform::StrFormat("CONFIG(%d,%d,%d,%d)", m_oParams.baud, m_oParams.dataBits, m_oParams.parity,
                                 m_oParams.stopBits);
    return 0;
}

// ---- Data configuration ----

CSerialBroker::EErrorCode CSerialBroker::eSetDataConfiguration(const std::string& config)
{
    // The upper-cased text serves both keyword matching and the base class call.
    const std::string upper = Upper(config);
    EErrorCode own = 0;
    {
        std::lock_guard lock(m_oConfigLock);
        CCommDev* device = m_pInstrumentation ? m_pInstrumentation->Device(m_nPort.load()) : nullptr;
        // The framing keyword found first, then every option that occurs; what they set adds up.
        unsigned flags = Comms::eRxNone;
        if (const Comms::CReceiveFormat* framing = Comms::FindFraming(upper))
        {
            if ((framing->flags & Comms::eRxNotSupported) != 0)
                own = CTelegram::eRxTypeNotConfigured; // said so, and the port keeps receiving
            else
                flags |= TakeFormat(*framing, device);
        }
        for (const Comms::CReceiveFormat& option : Comms::ReceiveFormats())
            if (option.rule == Comms::EKeywordRule::eOption && Has(upper, option.keyword))
                flags |= TakeFormat(option, device);
        // These four modes are rebuilt from scratch on every call, so a keyword missing from a
        // later configuration turns its mode off. m_bFilterChosen is not reset.
        m_bCharTimeout = (flags & Comms::eRxCharTimeout) != 0;
        m_bRaw = (flags & Comms::eRxRaw) != 0;
        m_bCrFlag = (flags & Comms::eRxCrEnd) != 0;
        m_bStuffed = (flags & Comms::eRxStuffed) != 0;
        if (m_bStuffed)
        {
            std::lock_guard parser(m_oParserLock);
            // A new stuffed configuration discards any DLE seen half-way through the previous
            // data.
            m_oParser.ClearDleSeen();
        }
    }
    // The result is ignored here. On a port that is not yet open, the settings wait for the open.
    InitialiseDevice();
    const EErrorCode base = CVantrel::eSetDataConfiguration(upper);
    // An error from the base class takes precedence over the unsupported-framing code.
    return base != 0 ? base : own;
}

unsigned CSerialBroker::TakeFormat(const Comms::CReceiveFormat& format, CCommDev* device)
{
    // A filterType of 0 means no filter. With no open device, the flags are still taken but no
    // filter is set.
    if (format.filterType != 0 && device != nullptr)
        device->SetFilterType(format.filterType);
    // Once a filter was chosen the port never counts as unfiltered again.
    if (format.makeFilter != nullptr)
        m_bFilterChosen = true;
    return format.flags;
}

CSerialBroker::EErrorCode CSerialBroker::eGetDataConfiguration(std::string&)
{
    return 0;
}

CSerialBroker::EErrorCode CSerialBroker::InitialiseDevice()
{
    std::lock_guard lock(m_oConfigLock);
    const int port = m_nPort.load();
    CCommDev* device = m_pInstrumentation ? m_pInstrumentation->Device(port) : nullptr;
    if (device == nullptr || device->GetStatus() == 0)
        return eDevInitFailed; // the flags take effect when the port opens
    const unsigned p = static_cast<unsigned>(port);
    // Precedence: raw sets a 1 ms character gap, character timeout sets 80 ms, and otherwise an
    // end character is set — 3 when stuffed, 13 for CR, 0 once a filter was chosen, else 10. A CR
    // configuration that is not stuffed therefore ends lines at 13.
    if (m_bRaw)
        m_pInstrumentation->SetComm(p, eCommCharMsecs, 1);
    else if (m_bCharTimeout)
        m_pInstrumentation->SetComm(p, eCommCharMsecs, 80);
    else
        m_pInstrumentation->SetComm(p, eCommEndChar,
                                    m_bStuffed        ? 3u
                                    : m_bCrFlag       ? 13u
                                    : m_bFilterChosen ? 0u
                                                      : 10u);
    // The queues are taken once for the broker's life, so no stale buffer can reach another port.
    if (m_oWrite.queue == 0 || m_oRead.queue == 0)
    {
        const unsigned w = m_pQMgr->QGet();
        // The read queue is asked for only once a write queue was obtained. If the second request
        // fails, the first queue is returned, so the two fields are only ever set together.
        const unsigned r = w != 0 ? m_pQMgr->QGet() : 0;
        if (r == 0)
        {
            if (w != 0)
                m_pQMgr->QRelease(w);
            Platform::OutputDebugString("CSerialBroker: no free queue in the buffer pool\n");
            return eDevInitFailed;
        }
        m_oWrite.queue = w;
        m_oRead.queue = r;
    }
    // Threads start only on the first successful initialisation. Later calls only re-advise the
    // queues and cue the write.
    if (!m_bThreadsStarted && !SetReplyMechanism())
        return eDevInitFailed;
    m_pInstrumentation->AdviseRead(p, &m_oRead);
    m_pInstrumentation->AdviseWrite(p, &m_oWrite);
    // A configuration of the open device took the write queue away for a moment; chunks queued
    // meanwhile go out now instead of waiting for the next transmit.
    m_pInstrumentation->CueWrite(p);
    return 0;
}

// Both stop events are reset so that threads started after an earlier stop do not exit at once. If
// the CTS thread fails, the data thread is stopped again and m_bThreadsStarted stays false, so the
// next InitialiseDevice retries.
bool CSerialBroker::SetReplyMechanism()
{
    m_oWrite.kind = 1;
    m_oWrite.event = Platform::CreateEvent(true, false);
    m_oRead.kind = 1;
    m_oRead.event = Platform::CreateEvent(false, false);
    m_hDataStop->Reset();
    m_hCtsStop->Reset();
    // Linux keeps 15 characters of a thread name: short names for the system, the full ones
    // in the trace.
    if (!m_oDataThread.Start("SerBrkData", [this] { ListenForData(); }))
        return false;
    if (!m_oCtsThread.Start("SerBrkCTS", [this] { ListenForCts(); }))
    {
        StopListenForDataThread();
        return false;
    }
    Platform::OutputDebugString(std::string("CSerialBroker: started ") + kDataThreadName + " and " +
                                kCtsThreadName + "\n");
    m_bThreadsStarted = true;
    return true;
}

// Each call registers one more event, and AdviseClients sets every event registered.
Platform::HEvent CSerialBroker::GetRecieveNotification()
{
    Platform::HEvent event = Platform::CreateEvent(true, false);
    std::lock_guard lock(m_oClientLock);
    m_lstClientEvents.push_back(event);
    return event;
}

void CSerialBroker::AdviseClients()
{
    std::lock_guard lock(m_oClientLock);
    for (const Platform::HEvent& event : m_lstClientEvents)
        event->Set();
}

void CSerialBroker::SetCommsPriority(const int& level)
{
    Platform::EThreadPriority priority;
    // Levels of 4951 and up give normal, 4901 to 4949 above normal, and 4851 to 4899 highest.
    // 4950, 4900 and anything up to 4850 change nothing; for example, 4925 gives above normal.
    // Only the data thread's priority is set.
    if (level >= 4951)
        priority = Platform::THREAD_PRIORITY_NORMAL;
    else if (level >= 4901 && level <= 4949)
        priority = Platform::THREAD_PRIORITY_ABOVE_NORMAL;
    else if (level >= 4851 && level <= 4899)
        priority = Platform::THREAD_PRIORITY_HIGHEST;
    else
        return;
    m_eCommsPriority = priority;
    // A priority the user may not have falls back to normal; the thread runs on regardless.
    m_oDataThread.SetPriority(priority);
}

// Everything goes back to defaults except the CTS value; the open device is not touched.
void CSerialBroker::ResetParameters()
{
    std::lock_guard lock(m_oConfigLock);
    CPortParameters reset;
    reset.cts = m_oParams.cts;
    m_oParams = reset;
}

// Does nothing; SetReplyMechanism starts the data thread.
void CSerialBroker::StartListenForDataThread() {}

void CSerialBroker::StopListenForDataThread()
{
    // Setting the stop event is what ends the data thread's wait; the join then waits for it
    // without limit.
    m_hDataStop->Set();
    m_oDataThread.Join(Platform::INFINITE_WAIT);
}

void CSerialBroker::StopListenForCtsThread()
{
    m_hCtsStop->Set();
    m_oCtsThread.Join(Platform::INFINITE_WAIT);
}

// ---- Threads ----

int CSerialBroker::ListenForData()
{
    // The device is looked up once when the thread starts; without one the thread ends at once.
    CCommDev* device = m_pInstrumentation->Device(m_nPort.load());
    if (device == nullptr)
        return 0;
    // The stop event comes first: a wait reports the lowest signalled event, and under a steady
    // flood the read event is always set again by the time the thread waits.
    const Platform::HEvent events[] = {m_hDataStop, m_oRead.event, device->GetBREAKEvent()};
    for (;;)
    {
        const uint32_t r = Platform::WaitForMultipleObjects(events, Platform::INFINITE_WAIT);
        // Index 0 is stop, 1 is the read event and 2 is BREAK. Stop and wait failure both end the
        // thread.
        if (r == Platform::WAIT_OBJECT_0 || r == Platform::WAIT_FAILED)
            return 0;
        if (r == Platform::WAIT_OBJECT_0 + 2)
        {
            CTelegram t(eTrigger, "BREAK");
            t.m_oTimeTag.SetApplicationTimeStamp(device->GetBREAKTimeStamp(), 10.0);
            TelegramReceived(t);
            // The BREAK event is reset only after the trigger telegram has been delivered.
            device->GetBREAKEvent()->Reset();
            continue;
        }
        // The port's name stamps every telegram of this wake; it is read once, not per buffer.
        const std::string source = sGetName();
        const CReceiveBatch batch(*this);
        // Buffers are taken and given back in runs, one lock each way per run.
        for (;;)
        {
            // Up to kBuffersPerTake buffers come per take, and the whole run goes back to queue 0,
            // the queue transmit takes its buffers from.
            CBufferChain chain = m_pQMgr->GetChain(m_oRead.queue, kBuffersPerTake);
            if (chain.Empty())
                break;
            for (uint32_t n = chain.head; n != 0;)
            {
                Buffer* b = m_pQMgr->At(n);
                // The link is read before the buffer is handled.
                n = b->next;
                HandleBuffer(b, source);
            }
            m_pQMgr->PutChain(0, chain);
            if (m_hDataStop->IsSet())
                break; // a queue that a flood keeps full never runs empty
        }
    }
}

// Raw logging sees every buffer first. In stuffed mode the parser may give zero or more telegrams
// per buffer; otherwise a buffer becomes exactly one ASCII telegram.
void CSerialBroker::HandleBuffer(Buffer* b, const std::string& source)
{
    if (m_bLogging.load())
    {
        CTelegram log(eNoType, b->data, static_cast<int>(b->length));
        log.m_eMode = eModeRawRx;
        log.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 10.0);
        LogTelegram(log);
    }
    if (m_bStuffed.load())
    {
        std::lock_guard lock(m_oParserLock);
        m_oParser.Parse(b->data, b->length, b->time, source, [this](CTelegram& t) { TelegramReceived(t); });
        TellCutFrames(source);
        return;
    }
    if (b->length == 0)
        return;
    size_t start = 0;
    // NULs are dropped before a line's first byte only, never inside a line cut at the size
    // limit or by a time-out.
    if (!m_bFilterChosen.load() && !b->continued)
        while (start < b->length && b->data[start] == 0)
            ++start;
    if (start == b->length)
        return;
    CTelegram t(eAscii, b->data + start, static_cast<int>(b->length - start));
    // Both stamps use the buffer's own receive time, with the port stamp keyed to the port's name.
    t.m_oTimeTag.SetPortTimeStamp(source, b->time, 10.0);
    t.m_oTimeTag.SetApplicationTimeStamp(b->time, 10.0);
    TelegramReceived(t);
}

void CSerialBroker::TellCutFrames(const std::string& source)
{
    // The cut frame itself has gone on with the error 0x1000, as a frame cut short by a new start
    // does; the trace and the operator's notice say why, and how much of it was dropped once its
    // rest has gone by (a peer that never ends the frame gets the first notice only).
    std::string notice;
    // A new cut-frame count raises the first notice. Once the parser has stopped dropping, a
    // changed byte count raises the second, and this replaces the first if both occur in one call.
    // With 300 bytes already told and 420 now, the notice reads 120 bytes dropped, 420 in all.
    if (m_oParser.GetCutFrames() != m_nCutFramesTold)
    {
        m_nCutFramesTold = m_oParser.GetCutFrames();
        notice = Platform::StrFormat("a byte-stuffed frame over %zu bytes was cut; the rest of it is dropped "
                                     "up to the next frame",
                                     CByteStuffParser::kMaxFrameBytes);
    }
    if (!m_oParser.IsDroppingCutFrame() && m_oParser.GetCutBytes() != m_nCutBytesTold)
    {
        notice = Platform::StrFormat(
            "%llu bytes of a cut frame dropped (%llu frames cut, %llu bytes dropped in all)",
            static_cast<unsigned long long>(m_oParser.GetCutBytes() - m_nCutBytesTold),
            static_cast<unsigned long long>(m_nCutFramesTold),
            static_cast<unsigned long long>(m_oParser.GetCutBytes()));
        m_nCutBytesTold = m_oParser.GetCutBytes();
    }
    if (notice.empty())
        return;
    Platform::OutputDebugString("CSerialBroker: " + source + ": " + notice + "\n");
    std::lock_guard lock(m_oNoticeLock);
    // Only the latest notice is kept until it is taken.
    m_sReceiveNotice = std::move(notice);
}

std::string CSerialBroker::sTakeReceiveNotice()
{
    std::lock_guard lock(m_oNoticeLock);
    // Returns the pending notice and clears it, so each notice is returned only once, and an empty
    // string means nothing new.
    return std::exchange(m_sReceiveNotice, std::string());
}

int CSerialBroker::ListenForCts()
{
    CCommDev* device = m_pInstrumentation->Device(m_nPort.load());
    if (device == nullptr)
        return 0;
    const Platform::HEvent events[] = {m_hCtsStop, device->GetCTSEvent()};
    for (;;)
    {
        const uint32_t r = Platform::WaitForMultipleObjects(events, Platform::INFINITE_WAIT);
        // Anything but the CTS event, whether stop or a failed wait, ends the thread.
        if (r != Platform::WAIT_OBJECT_0 + 1)
            return 0;
        CTelegram t(eTrigger, "CTS TRIGGER");
        t.m_oTimeTag.SetApplicationTimeStamp(device->GetCTSTimeStamp(), 10.0);
        TelegramReceived(t);
        device->GetCTSEvent()->Reset();
    }
}

// ---- Transmit ----

CSerialBroker::EErrorCode CSerialBroker::eTelegramTransmit(CTelegram& tx, uint32_t&)
{
    // The pause applies before every telegram, including those then refused for their type.
    Sleep(m_nTransmitPauseMs.load());
    std::string bytes;
    const int type = tx.m_eType;
    if (ByteStuffStartCode(type) >= 0)
        bytes = ByteStuffFrame(type, tx.m_sData);
    else if (type == eAscii || type == eHpr309 || type == eRaw)
        bytes = tx.m_sData;
    else
        return CTelegram::eTxTypeNotAllowed;

    const int port = m_nPort.load();
    CCommDev* device = m_pInstrumentation ? m_pInstrumentation->Device(port) : nullptr;
    unsigned writeQueue = 0;
    Platform::HEvent writeEvent;
    {
        // Queue and event are copied under the lock, so a concurrent reconfiguration cannot change
        // them in the middle of a send.
        std::lock_guard lock(m_oConfigLock);
        writeQueue = m_oWrite.queue;
        writeEvent = m_oWrite.event;
    }
    // A port that never opened, or whose line went away, sends nothing and says so.
    if (device == nullptr || device->GetStatus() == 0 || writeQueue == 0)
        return eDevInitFailed;

    tx.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 10.0);
    // Bytes go out in chunks of at most Buffer::kMaxPayload, so 2 × kMaxPayload + 1 bytes take two
    // full buffers and one holding one byte.
    for (size_t done = 0; done < bytes.size();)
    {
        const size_t n = std::min<size_t>(bytes.size() - done, Buffer::kMaxPayload);
        Buffer* b = m_pQMgr->GetBuf(0);
        // Waits for a free buffer for up to kBufferWaitMs, polling every millisecond, and stops
        // early if the line goes down. Chunks queued before such a stop are already on their way.
        const uint64_t deadline = Platform::GetTickCount64() + kBufferWaitMs;
        while (b == nullptr)
        {
            if (Platform::GetTickCount64() >= deadline || device->GetStatus() == 0)
                return eDevInitFailed;
            Sleep(1);
            b = m_pQMgr->GetBuf(0);
        }
        std::memcpy(b->data, bytes.data() + done, n);
        b->data[n] = 0;
        b->length = static_cast<uint32_t>(n);
        b->port = static_cast<uint32_t>(port);
        b->SetStatus(TGM_TRANSMIT);
        if (m_bLogging.load())
        {
            CTelegram log(eNoType, b->data, static_cast<int>(n));
            log.m_eMode = eModeRawTx;
            log.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 10.0);
            LogTelegram(log);
        }
        if (m_pQMgr->PutBuf(writeQueue, b) == 0)
        {
            // A buffer the write queue would not take goes back to queue 0.
            m_pQMgr->PutBuf(0, b);
            return eDevInitFailed;
        }
        if (writeEvent)
            writeEvent->Reset();
        // Each chunk is cued on its own, so the device may start sending before the last chunk is
        // queued.
        m_pInstrumentation->CueWrite(static_cast<unsigned>(port));
        done += n;
    }
    return 0;
}

void CSerialBroker::AdjustSolicitedResponseTimeout(uint32_t&) {}

void CSerialBroker::SendBreak()
{
    const int port = m_nPort.load();
    if (m_pInstrumentation == nullptr || port < 0)
        return;
    m_pInstrumentation->SetComm(static_cast<unsigned>(port), eCommBreak, 'T');
    // BREAK is held for 300 ms, then the line gets 10 ms before anything else is done.
    Sleep(300);
    m_pInstrumentation->SetComm(static_cast<unsigned>(port), eCommBreak, 'F');
    Sleep(10);
}

// Sends a BREAK, then waits ms milliseconds more; the result is always 0.
CSerialBroker::EErrorCode CSerialBroker::eReset(uint32_t ms)
{
    SendBreak();
    Sleep(ms);
    return 0;
}

CSerialBroker::EErrorCode CSerialBroker::SetCTS(const bool& on)
{
    if (m_pInstrumentation != nullptr)
        m_pInstrumentation->SetCTS(m_nPort.load(), on);
    return 0;
}

// Gives an empty string while the device reports a nonzero status. Otherwise it gives the device's
// reason, prefixed when the line was lost, or a fixed text when no reason is known.
std::string CSerialBroker::sGetPortError()
{
    const int port = m_nPort.load();
    CCommDev* device = m_pInstrumentation != nullptr ? m_pInstrumentation->Device(port) : nullptr;
    if (device == nullptr)
        return "the port is not open";
    if (device->GetStatus() != 0)
        return {};
    const std::string reason = device->GetLastError();
    if (device->LineLost())
        return reason.empty() ? "the line was lost" : "the line was lost: " + reason;
    return reason.empty() ? "the port is not open" : reason;
}

// Non-positive rates are ignored. m_oParams keeps its baud, so eGetDeviceConfiguration still
// reports the earlier rate.
void CSerialBroker::SetBaud(const int& baud)
{
    if (m_pInstrumentation != nullptr && baud > 0)
        m_pInstrumentation->SetBaud(m_nPort.load(), baud);
}

/*
 * Plays the controller end of the link on a thread of its own. Test-thread calls and the PC's
 * break and write reports, which arrive through the seam's listeners, only queue work under m_lock
 * and poke an eventfd. Run sends whatever m_out holds that is due, then sleeps in poll on the
 * eventfd and the pty master. It feeds what arrived to the handler of the current phase: lines in
 * Ascii (version request, SAFE), the boot-loader dialogue in Boot, and DLE frames in Packet, which
 * AnswerRequest answers by scheduling reply frames. Received frames, lines and breaks, and sent
 * prompts, are recorded, and m_changed is notified after each pass so the Wait calls recheck.
 */
#include <TestSupport/SimController.h>

#include <TestSupport/PtyPair.h>

#include <Platform/Clock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace TestSupport
{

namespace
{

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// The longest the controller's thread sleeps without looking at its stop flag.
constexpr uint64_t kMaxSleepMs = 100;
// A line longer than this without a line end is taken as a line.
constexpr size_t kMaxLine = 4096;

uint64_t NowUs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Removes all trailing CR and LF: "V1\r\n" becomes "V1".
std::string StripLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The parameters of the property `name(...)` in a configuration text, nested parentheses kept.
std::optional<std::string> PropertyValue(const std::string& text, const std::string& name)
{
    // Takes the first name( and returns what lies between it and its matching parenthesis. Enabled
    // in "Name(T),Enabled(Yes)" gives Yes, and A in "A(b(c))" gives b(c). Nothing when the name is
    // absent or the parentheses never close.
    const size_t at = text.find(name + "(");
    if (at == std::string::npos)
        return std::nullopt;
    const size_t open = at + name.size();
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i)
    {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            return text.substr(open + 1, i - open - 1);
    }
    return std::nullopt;
}

} // namespace

// Seven ports, with the link on port 1 and the timer on port 6, which LinkPortLocked and
// TimerPortLocked find by their use text.
CSimConfig CSimConfig::Typical()
{
    CSimConfig c;
    c.portList = "Map(1),Ethernet(0),Pipe(0),CfSerial(0),Serial(4),Trigger(1),Sdc(0),Timer(1)";
    c.ports = {
        {0, "Map", "Map", "System Port"},
        {1, "Link", "Serial,RS232", "Link Port"},
        {2, "Serial 1", "Serial,RS232", "Data Port"},
        {3, "Serial 2", "Serial,RS232", "Data Port"},
        {4, "Serial 3", "Serial,RS485", "Data Port"},
        {5, "Trigger 1", "Trigger", "Trigger Port"},
        {6, "Timer 1", "Timer", "Timer Port"},
    };
    return c;
}

// The eventfd is non-blocking, so the drain read in Run returns at once when no wake is pending.
CSimController::CSimController(CSimConfig config, ETransport transport)
    : m_transport(transport), m_seam(std::make_shared<CSimLineSeam>()),
      m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_startUs(NowUs()), m_config(std::move(config))
{
    // A pty controller reads the PC's bytes from the master fd, so only the fake line needs the
    // write listener; breaks come through the seam either way.
    if (m_transport == ETransport::Pty)
        m_pty = std::make_unique<CPtyPair>();
    else
        m_fakeLine = std::make_shared<CFakeLine>();
    if (m_config.startInPacketPhase)
        m_phase = EPhase::Packet;
    // The first periodic prompt is due one promptEveryMs after construction.
    m_nextPromptMs = Platform::GetTickCount64() + m_config.promptEveryMs;

    auto onBreak = [this](bool on)
    {
        {
            std::lock_guard lock(m_lock);
            m_inbound.push_back({on ? CInbound::BreakOn : CInbound::BreakOff, {}});
        }
        Wake();
    };
    std::function<void(std::string_view)> onWrite;
    if (m_transport == ETransport::FakeLine)
        onWrite = [this](std::string_view bytes)
        {
            {
                std::lock_guard lock(m_lock);
                m_inbound.push_back({CInbound::Bytes, std::string(bytes)});
            }
            Wake();
        };
    m_seam->SetListeners(onBreak, onWrite);
    // The thread starts last, after every member it reads is set; reports queued before it runs
    // are handled on its first pass.
    m_thread = std::thread([this] { Run(); });
}

CSimController::~CSimController()
{
    // No call from the PC's threads reaches this object once the listeners are gone.
    m_seam->SetListeners({}, {});
    // The flag is set before the wake, so the poll returns and Run sees the flag at once instead
    // of after up to kMaxSleepMs.
    m_stop = true;
    Wake();
    if (m_thread.joinable())
        m_thread.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool CSimController::IsReady() const
{
    if (m_wakeFd < 0)
        return false;
    return m_transport == ETransport::FakeLine || (m_pty && m_pty->IsOpen());
}

std::string CSimController::SlavePath() const
{
    return m_pty ? m_pty->SlavePath() : std::string();
}

std::unique_ptr<Platform::ISerialLine> CSimController::OpenPcLine(std::string* error)
{
    std::unique_ptr<Platform::ISerialLine> line;
    if (m_transport == ETransport::FakeLine)
        line = m_fakeLine->MakeLine();
    else if (m_pty && m_pty->IsOpen())
    {
        // Lets the slave be opened again before the PC's line opens it; without a pty the error
        // text gives the reason.
        m_pty->AllowReopen();
        line = Platform::OpenSerialLine(m_pty->SlavePath(), error);
    }
    else if (error)
        *error = "the pseudo-terminal did not open";
    return WrapSimLine(std::move(line), m_seam);
}

void CSimController::AllowReopen()
{
    if (m_pty)
        m_pty->AllowReopen();
}

void CSimController::Wake()
{
    if (m_wakeFd < 0)
        return;
    // Adds to the eventfd counter, making it readable so Run's poll returns; several wakes before
    // Run drains it cost one pass.
    uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
}

// ---- Behaviour ----

void CSimController::Configure(const std::function<void(CSimConfig&)>& change)
{
    {
        std::lock_guard lock(m_lock);
        change(m_config);
    }
    Wake();
}

void CSimController::SetReply(int requestType, const CSimReply& reply)
{
    Configure([&](CSimConfig& c) { c.replies[requestType] = reply; });
}

void CSimController::SetSilent(bool silent)
{
    {
        std::lock_guard lock(m_lock);
        m_silent = silent;
    }
    Wake();
}

void CSimController::SetLog(std::function<void(const std::string&)> log)
{
    std::lock_guard lock(m_lock);
    m_log = std::move(log);
}

void CSimController::Log(const std::string& text)
{
    if (m_log)
        m_log(text);
}

// ---- Sending ----

uint32_t CSimController::ControllerTime() const
{
    // Microseconds since construction plus one second, wrapping at 2^32: 2.5 s in gives 3,500,000.
    // Zero maps to 1 because a time of 0 means unstamped to PacketFrame, and HandleFrame takes a
    // non-zero time as an echo.
    const auto t = static_cast<uint32_t>(NowUs() - m_startUs + 1000000u);
    return t == 0 ? 1 : t;
}

std::string CSimController::PacketFrame(SimWire::CHeader header, const std::string& payload) const
{
    if (header.time == 0)
        header.time = ControllerTime();
    return SimWire::Frame(header.Encode() + payload);
}

void CSimController::Schedule(uint64_t dueMs, COut out)
{
    // Callers hold m_lock. CollectDue relies on the first entry of m_out being the earliest due.
    m_out.emplace(dueMs, std::move(out));
}

void CSimController::ScheduleBytes(uint32_t delayMs, std::string bytes)
{
    Schedule(Platform::GetTickCount64() + delayMs, {COut::Bytes, std::move(bytes)});
}

void CSimController::SendPacket(SimWire::CHeader header, const std::string& payload, uint32_t delayMs)
{
    {
        std::lock_guard lock(m_lock);
        // A delayed packet is stamped with the time it will leave: a 20 ms delay adds 20,000 µs.
        if (header.time == 0)
            header.time = ControllerTime() + delayMs * 1000u;
        ScheduleBytes(delayMs, PacketFrame(header, payload));
    }
    Wake();
}

// Splits data into kind-3 packets of at most 207 bytes with sequences 0, 1, 2 and so on. Each
// packet but the last has status 2 (more follow), and the last carries lastStatus. For 500 bytes
// the sizes are 207, 207 and 86. Empty data still makes one empty packet, because the do-while
// runs once.
void CSimController::InjectData(int port, int type, const std::string& data, uint8_t lastStatus)
{
    std::lock_guard lock(m_lock);
    size_t at = 0;
    uint8_t sequence = 0;
    do
    {
        const size_t n = std::min(SimWire::kMaxPayload, data.size() - at);
        SimWire::CHeader h;
        h.kind = 3;
        h.type = static_cast<uint8_t>(type);
        h.port = static_cast<uint8_t>(port);
        h.sequence = sequence++;
        h.status = at + n < data.size() ? 2 : lastStatus;
        ScheduleBytes(0, PacketFrame(h, data.substr(at, n)));
        at += n;
    } while (at < data.size());
    Wake();
}

void CSimController::SendRawFrame(const std::string& data)
{
    SendRawBytes(SimWire::Frame(data));
}

void CSimController::SendRawBytes(const std::string& bytes)
{
    {
        std::lock_guard lock(m_lock);
        ScheduleBytes(0, bytes);
    }
    Wake();
}

void CSimController::SendLine(const std::string& text)
{
    SendRawBytes(text + "\r\n");
}

void CSimController::InjectCtsEdge()
{
    {
        std::lock_guard lock(m_lock);
        // Scheduled as due now rather than done here, so the seam call runs on the controller's
        // thread in turn with the queued output.
        Schedule(Platform::GetTickCount64(), {COut::Cts, {}});
    }
    Wake();
}

void CSimController::InjectBreak()
{
    {
        std::lock_guard lock(m_lock);
        Schedule(Platform::GetTickCount64(), {COut::Break, {}});
    }
    Wake();
}

// ---- What happened ----

CSimController::EPhase CSimController::Phase() const
{
    std::lock_guard lock(m_lock);
    return m_phase;
}

std::vector<CSimFrame> CSimController::Frames() const
{
    std::lock_guard lock(m_lock);
    return m_frames;
}

size_t CSimController::FrameCount() const
{
    std::lock_guard lock(m_lock);
    return m_frames.size();
}

// Scans from index from onward, so a caller can pass the frame count it saw earlier to skip older
// frames. Only valid, non-echo frames of the type count, and of the port unless port is negative.
// Returns nothing on timeout.
std::optional<CSimFrame> CSimController::WaitForFrame(int type, int port, int timeoutMs, size_t from)
{
    std::unique_lock lock(m_lock);
    std::optional<CSimFrame> found;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&]
                       {
                           for (size_t i = from; i < m_frames.size(); ++i)
                           {
                               const CSimFrame& f = m_frames[i];
                               if (f.valid && !f.echo && f.header.type == type &&
                                   (port < 0 || f.header.port == port))
                               {
                                   found = f;
                                   return true;
                               }
                           }
                           return false;
                       });
    return found;
}

std::vector<CSimBreak> CSimController::Breaks() const
{
    std::lock_guard lock(m_lock);
    return m_breaks;
}

bool CSimController::WaitForBreaks(size_t count, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]
                              {
                                  // Only breaks that have ended count; one still on has offMs 0.
                                  return std::count_if(m_breaks.begin(), m_breaks.end(),
                                                       [](const CSimBreak& b) { return b.offMs != 0; }) >=
                                         static_cast<std::ptrdiff_t>(count);
                              });
}

std::vector<std::string> CSimController::Lines() const
{
    std::lock_guard lock(m_lock);
    return m_lines;
}

std::vector<uint64_t> CSimController::LineTimes() const
{
    std::lock_guard lock(m_lock);
    return m_lineTimes;
}

std::vector<uint64_t> CSimController::PromptTimes() const
{
    std::lock_guard lock(m_lock);
    return m_promptTimes;
}

bool CSimController::WaitForLine(const std::string& line, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&]
                              {
                                  return std::any_of(m_lines.begin(), m_lines.end(),
                                                     [&](const std::string& l)
                                                     { return StripLineEnd(l) == line; });
                              });
}

std::string CSimController::Received() const
{
    std::lock_guard lock(m_lock);
    return m_received;
}

int CSimController::VersionRequests() const
{
    std::lock_guard lock(m_lock);
    return m_versionRequests;
}

int CSimController::TicksSent() const
{
    std::lock_guard lock(m_lock);
    return m_ticks;
}

bool CSimController::TimerEnabled() const
{
    std::lock_guard lock(m_lock);
    return m_timerEnabled;
}

int CSimController::LinkPort() const
{
    std::lock_guard lock(m_lock);
    return LinkPortLocked();
}

int CSimController::TimerPort() const
{
    std::lock_guard lock(m_lock);
    return TimerPortLocked();
}

// An explicit linkPort wins; otherwise the first port whose use is Link Port is taken, or -1 when
// there is none. The Locked forms expect m_lock held.
int CSimController::LinkPortLocked() const
{
    if (m_config.linkPort >= 0)
        return m_config.linkPort;
    for (const auto& p : m_config.ports)
        if (p.use == "Link Port")
            return p.number;
    return -1;
}

int CSimController::TimerPortLocked() const
{
    if (m_config.timerPort >= 0)
        return m_config.timerPort;
    for (const auto& p : m_config.ports)
        if (p.use == "Timer Port")
            return p.number;
    return -1;
}

// ---- The controller's thread ----

void CSimController::Run()
{
    // -1 for the fake line, so poll watches only the eventfd and no pty read is tried.
    const int master = m_pty ? m_pty->MasterFd() : -1;
    while (!m_stop.load())
    {
        const uint64_t now = Platform::GetTickCount64();
        std::vector<COut> ready;
        uint64_t nextDue = kNever;
        {
            std::lock_guard lock(m_lock);
            // Due work is collected under the lock and performed outside it, since a pty write can
            // wait on the PC and the seam calls reach the PC's side.
            nextDue = CollectDue(now, ready);
        }
        for (const auto& out : ready)
        {
            if (m_stop.load())
                break; // a PC that stopped reading must not hold up the destructor
            Perform(out);
        }
        if (!ready.empty())
            continue; // what was just sent may have made more due (a tick's CTS edge first)

        // Sleeps until the next due time but never more than kMaxSleepMs, so the stop flag is
        // seen; a due time already passed gives a zero-length poll.
        const uint64_t sleepMs =
            nextDue == kNever ? kMaxSleepMs : std::min(kMaxSleepMs, nextDue > now ? nextDue - now : 0);
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {master, POLLIN, 0}};
        ::poll(fds, master >= 0 ? 2 : 1, static_cast<int>(sleepMs));
        // Clears the eventfd counter; with nothing pending the read fails and is ignored.
        uint64_t drained = 0;
        (void)!::read(m_wakeFd, &drained, sizeof drained);

        std::string fromPty;
        if (master >= 0)
        {
            char buffer[4096];
            // Takes everything the master yields now, in 4096-byte chunks, until a read returns
            // nothing or fails.
            for (;;)
            {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                fromPty.append(buffer, static_cast<size_t>(n));
            }
        }
        {
            std::lock_guard lock(m_lock);
            const uint64_t at = Platform::GetTickCount64();
            // Bytes already in the pty were written before anything the PC reports now.
            if (!fromPty.empty())
                HandleBytes(fromPty, at);
            std::vector<CInbound> inbound;
            inbound.swap(m_inbound);
            for (const auto& in : inbound)
                HandleInbound(in, at);
        }
        // Runs after every pass, whether or not anything arrived, so the Wait calls recheck their
        // conditions.
        m_changed.notify_all();
    }
}

// Called under m_lock. Moves every due output into ready, adds the periodic prompt and the timer
// tick, and returns the earliest time anything more is due. While silent, due outputs are dropped,
// not held back.
uint64_t CSimController::CollectDue(uint64_t now, std::vector<COut>& ready)
{
    while (!m_out.empty() && m_out.begin()->first <= now)
    {
        if (!m_silent)
            ready.push_back(std::move(m_out.begin()->second));
        m_out.erase(m_out.begin());
    }
    uint64_t next = m_out.empty() ? kNever : m_out.begin()->first;

    // Periodic prompts run outside Boot phase, counted from when the last one was sent: every 1000
    // ms with one sent at 5000, the next is due at 6000.
    if (m_phase != EPhase::Boot && m_config.promptEveryMs > 0 && !m_silent)
    {
        if (now >= m_nextPromptMs)
        {
            ready.push_back({COut::Bytes, m_config.promptCrLf ? "?\r\n" : "?"});
            m_promptTimes.push_back(now);
            m_nextPromptMs = now + m_config.promptEveryMs;
        }
        next = std::min(next, m_nextPromptMs);
    }

    // Ticks need Packet phase, an enabled timer (or tickBeforeEnable), a known timer port, a
    // positive interval and a controller that is not silent.
    const bool ticking = m_phase == EPhase::Packet && (m_timerEnabled || m_config.tickBeforeEnable) &&
                         TimerPortLocked() >= 0 && m_config.tickIntervalMs > 0 && !m_silent;
    if (!ticking)
    {
        // Cleared so that when ticking resumes, the first tick is a full interval away.
        m_nextTickMs = 0;
        return next;
    }
    if (m_nextTickMs == 0)
    {
        m_nextTickMs = now + m_config.tickIntervalMs;
        m_tickCtsSent = false;
    }
    // The CTS edge leads each tick by ctsLeadMs, clamped at 0. With interval 100 and lead 5,
    // ticking that starts at 1000 sends CTS at 1095 and the tick at 1100. When both are due in one
    // call, the edge is queued first.
    const uint64_t ctsDue = m_nextTickMs > m_config.ctsLeadMs ? m_nextTickMs - m_config.ctsLeadMs : 0;
    if (m_config.ctsWithTicks && !m_tickCtsSent)
    {
        if (now >= ctsDue)
        {
            ready.push_back({COut::Cts, {}});
            m_tickCtsSent = true;
        }
        else
            next = std::min(next, ctsDue);
    }
    // A kind-5 packet on the timer port carrying tickPayload, stamped when queued.
    if (now >= m_nextTickMs)
    {
        SimWire::CHeader h;
        h.kind = 5;
        h.type = m_config.tickType;
        h.port = static_cast<uint8_t>(TimerPortLocked());
        ready.push_back({COut::Bytes, PacketFrame(h, m_config.tickPayload)});
        ++m_ticks;
        m_nextTickMs += m_config.tickIntervalMs;
        // A thread late by a whole interval or more skips the missed ticks: a tick due at 1200
        // that is handled at 1350 moves the next one to 1450, not 1300.
        if (m_nextTickMs <= now)
            m_nextTickMs = now + m_config.tickIntervalMs;
        m_tickCtsSent = false;
    }
    next = std::min(next, m_nextTickMs);
    // Run must also wake for the next tick's CTS edge.
    if (m_config.ctsWithTicks && !m_tickCtsSent)
        next = std::min(next, m_nextTickMs > m_config.ctsLeadMs ? m_nextTickMs - m_config.ctsLeadMs : 0);
    return next;
}

void CSimController::Perform(const COut& out)
{
    switch (out.kind)
    {
    case COut::Bytes:
        if (m_pty)
            m_pty->Write(out.bytes, 1000);
        else
            m_fakeLine->Receive(out.bytes);
        break;
    case COut::Cts:
        m_seam->InjectCtsEdge();
        break;
    case COut::Break:
        m_seam->InjectBreak();
        break;
    }
}

void CSimController::HandleInbound(const CInbound& in, uint64_t now)
{
    switch (in.kind)
    {
    case CInbound::Bytes:
        HandleBytes(in.bytes, now);
        break;
    case CInbound::BreakOn:
        // A break on opens a record with offMs 0, and the matching off fills it in.
        m_breaks.push_back({now, 0});
        break;
    case CInbound::BreakOff:
    {
        if (m_breaks.empty() || m_breaks.back().offMs != 0)
            break; // an end without a start
        m_breaks.back().offMs = now;
        // A break restarts the controller's boot prompt: back to lines, timer off.
        m_phase = EPhase::Ascii;
        m_lineBuffer.clear();
        m_outsideBuffer.clear();
        m_parser.Reset();
        m_timerEnabled = false;
        m_bootState = EBootState::Done;
        m_bootSilent = false;
        m_bootRecords = 0;
        m_bootRecordAnswers = 0;
        Log("break");
        SendPrompt(m_config.promptDelayMs);
        break;
    }
    }
}

void CSimController::SendPrompt(uint32_t delayMs)
{
    // Skipped when prompts are off or the Prompt step is set silent. The recorded prompt time is
    // when it is due, and the periodic prompt timer restarts from now.
    if (!m_config.sendPrompt || m_config.bootSilentAt == ESimBootStep::Prompt)
        return;
    const std::string prompt = m_config.promptCrLf ? "?\r\n" : "?";
    m_promptTimes.push_back(Platform::GetTickCount64() + delayMs);
    // bannerSameWrite sends banner and prompt in one write; otherwise each banner line and the
    // prompt are separate writes with the same due time.
    if (m_config.bannerSameWrite)
    {
        std::string all;
        for (const auto& b : m_config.bannerLines)
            all += b + "\r\n";
        ScheduleBytes(delayMs, all + prompt);
    }
    else
    {
        for (const auto& b : m_config.bannerLines)
            ScheduleBytes(delayMs, b + "\r\n");
        ScheduleBytes(delayMs, prompt);
    }
    m_nextPromptMs = Platform::GetTickCount64() + m_config.promptEveryMs;
}

void CSimController::HandleBytes(const std::string& bytes, uint64_t now)
{
    // Called under m_lock, and every byte is kept in m_received. In Ascii and Boot phase a line
    // ends at a newline or after kMaxLine bytes. A line can switch the phase, as a version answer
    // does to Packet, and the rest of the same buffer is then handled in the new phase.
    m_received += bytes;
    size_t i = 0;
    while (i < bytes.size())
    {
        if (m_phase == EPhase::Packet)
        {
            std::string outside;
            // In Packet phase the rest of the buffer goes to the parser at once, which holds
            // partial frames across calls. Bytes outside frames are gathered only when
            // versionInPacketPhase is set.
            const auto frames = m_parser.Feed(std::string_view(bytes).substr(i),
                                              m_config.versionInPacketPhase ? &outside : nullptr);
            for (const auto& f : frames)
                HandleFrame(f, now);
            // Lines outside any frame: a PC that re-handshakes or starts a boot-loader dialogue
            // without a break.
            for (char c : outside)
            {
                m_outsideBuffer += c;
                if (c != '\n' && m_outsideBuffer.size() < kMaxLine)
                    continue;
                std::string line;
                line.swap(m_outsideBuffer);
                m_lines.push_back(line);
                m_lineTimes.push_back(now);
                if (m_phase == EPhase::Boot)
                    HandleBootLine(line, now);
                else
                    HandleAsciiLine(line, now);
            }
            return;
        }
        const char c = bytes[i++];
        m_lineBuffer += c;
        if (c != '\n' && m_lineBuffer.size() < kMaxLine)
            continue;
        std::string line;
        line.swap(m_lineBuffer);
        m_lines.push_back(line);
        m_lineTimes.push_back(now);
        if (m_phase == EPhase::Ascii)
            HandleAsciiLine(line, now);
        else
            HandleBootLine(line, now);
    }
}

void CSimController::SendVersionAnswer()
{
    // m_versionRequests already counts this request, so request n gets wrongVersionLines[n - 1].
    // With two wrong lines, requests 1 and 2 get them and request 3 gets the real version. With
    // answerVersion false the later requests get no answer and the phase stays.
    const size_t n = static_cast<size_t>(m_versionRequests);
    if (n <= m_config.wrongVersionLines.size())
    {
        ScheduleBytes(m_config.versionDelayMs, m_config.wrongVersionLines[n - 1] + "\r\n");
        return;
    }
    if (!m_config.answerVersion)
        return;
    ScheduleBytes(m_config.versionDelayMs, m_config.versionLine + "\r\n");
    // The phase changes now though the answer leaves versionDelayMs later, so bytes the PC sends
    // meanwhile already go to the parser. The parser and outside buffer are reset so nothing from
    // before carries over.
    m_phase = EPhase::Packet;
    m_parser.Reset();
    m_outsideBuffer.clear();
}

void CSimController::HandleAsciiLine(const std::string& line, uint64_t)
{
    const std::string text = StripLineEnd(line);
    // Any line starting with V counts as a version request, and only an exact SAFE starts the boot
    // loader; other lines are only recorded.
    if (StartsWith(text, "V"))
    {
        ++m_versionRequests;
        Log("version request: " + text);
        SendVersionAnswer();
        return;
    }
    if (text == "SAFE")
    {
        Log("boot loader: SAFE");
        m_phase = EPhase::Boot;
        m_bootState = EBootState::AfterSafe;
        BootSay(ESimBootStep::Safe, {"Safe?"});
    }
}

void CSimController::BootSay(ESimBootStep step, const std::vector<std::string>& lines, uint32_t delayMs)
{
    // Once silent, the boot loader says nothing more until a break. At bootRestartAt it ends the
    // dialogue and prompts again instead of answering, at most bootRestarts times. Record answers
    // are counted before the silence check, the announcement's answer included: with
    // bootSilentRecord 3, the answers to the announcement and the first record go out, and the
    // answer to the second record is not sent.
    if (m_bootSilent)
        return;
    if (step == m_config.bootRestartAt && m_bootRestartsDone < m_config.bootRestarts)
    {
        ++m_bootRestartsDone;
        Log("boot loader: restarts");
        EndBootDialogue();
        SendPrompt(delayMs);
        return;
    }
    if (step == ESimBootStep::Record)
        ++m_bootRecordAnswers;
    if (m_config.bootSilentAt == step &&
        (step != ESimBootStep::Record || m_bootRecordAnswers >= m_config.bootSilentRecord))
    {
        m_bootSilent = true;
        Log("boot loader: silent from here on");
        return;
    }
    // bootExtraLines come before each answer; bootBurst joins the whole answer into one write.
    std::vector<std::string> all = m_config.bootExtraLines;
    all.insert(all.end(), lines.begin(), lines.end());
    if (m_config.bootBurst)
    {
        std::string joined;
        for (const auto& l : all)
            joined += l + "\r\n";
        ScheduleBytes(delayMs, joined);
    }
    else
        for (const auto& l : all)
            ScheduleBytes(delayMs, l + "\r\n");
}

void CSimController::EndBootDialogue()
{
    // The boot loader is done: the controller listens for lines again (a version request).
    m_bootState = EBootState::Done;
    m_phase = EPhase::Ascii;
}

void CSimController::HandleBootLine(const std::string& line, uint64_t)
{
    const std::string text = StripLineEnd(line);
    // Blank lines are skipped, and SAFE restarts the dialogue from any state.
    if (text.empty())
        return;
    if (text == "SAFE")
    {
        m_bootState = EBootState::AfterSafe;
        BootSay(ESimBootStep::Safe, {"Safe?"});
        return;
    }
    switch (m_bootState)
    {
    case EBootState::AfterSafe:
        if (text == "Load File")
        {
            m_bootState = EBootState::Announce;
            BootSay(ESimBootStep::FileInfo, {"File Info"});
        }
        else if (text == "Reformat")
        {
            EndBootDialogue();
            const uint32_t pause = m_config.bootFinishDelayMs;
            // Started and Finished share one write only with no pause, in burst mode and with
            // neither step silenced, because a joined answer is checked against the Started step
            // alone.
            if (pause == 0 && m_config.bootBurst && m_config.bootSilentAt != ESimBootStep::Started &&
                m_config.bootSilentAt != ESimBootStep::Finished)
                BootSay(ESimBootStep::Started, {"Started", "Finished"});
            else
            {
                BootSay(ESimBootStep::Started, {"Started"});
                BootSay(ESimBootStep::Finished, {"Finished"}, pause);
            }
        }
        break;
    case EBootState::Announce:
        // Any line here is taken as the file announcement, and its answer opens the record loop.
        Log("boot loader: announcement " + text);
        m_bootState = EBootState::Loading;
        m_bootRecords = 0;
        BootSay(ESimBootStep::Record, {"S Record"});
        break;
    case EBootState::Loading:
        if (text == "Complete" || text == "Abort")
        {
            Log("boot loader: " + text);
            EndBootDialogue();
            BootSay(ESimBootStep::AllDone, {"All Done"});
            break;
        }
        // Each other line counts as one record, from 1. Record number bootRefuseRecord gets
        // bootRefuseText instead: with 2, the second record is refused.
        ++m_bootRecords;
        if (m_bootRecords == m_config.bootRefuseRecord)
            BootSay(ESimBootStep::Record, {m_config.bootRefuseText});
        else
            BootSay(ESimBootStep::Record, {"S Record"});
        break;
    case EBootState::Done:
        break;
    }
}

std::string CSimController::DescribePort(int port) const
{
    // Text the PC set with a request of type 30 wins. Otherwise the text is built from the port
    // table: port 2 of the typical set gives Name(Serial
    // 1),Type(Serial,RS232),Config(9600,8,N,1,0),Break(0). An unknown port gives empty text.
    if (const auto it = m_devConfig.find(port); it != m_devConfig.end())
        return it->second;
    for (const auto& p : m_config.ports)
    {
        if (p.number != port)
            continue;
        std::string text = "Name(" + p.name + "),Type(" + p.hardware + ")";
        if (StartsWith(p.hardware, "Serial"))
            text += ",Config(9600,8,N,1,0),Break(0)";
        else if (p.use == "Timer Port")
            text += ",Enabled(No)";
        return text;
    }
    return {};
}

void CSimController::HandleFrame(const SimWire::CParsedFrame& parsed, uint64_t now)
{
    // Called under m_lock. Every parsed frame is recorded, cut-short and headerless ones too, and
    // a frame is valid when it is complete with an 8-byte header. Only valid, non-echo frames
    // started with STX are answered.
    CSimFrame f;
    f.raw = parsed.raw;
    f.data = parsed.data;
    f.frameType = parsed.type;
    f.complete = parsed.complete;
    f.atMs = now;
    const auto header = SimWire::CHeader::Decode(parsed.data);
    f.valid = parsed.complete && header.has_value();
    if (header)
    {
        f.header = *header;
        f.payload = parsed.data.substr(SimWire::kHeaderSize);
        // The controller's own packets carry a non-zero time, so a non-zero time marks a frame
        // read back rather than a request from the PC.
        f.echo = header->time != 0;
    }
    m_frames.push_back(f);
    if (!f.valid || f.echo || f.frameType != 2)
        return;
    Log("packet in: kind " + std::to_string(f.header.kind) + " type " + std::to_string(f.header.type) +
        " port " + std::to_string(f.header.port));
    AnswerRequest(f.header, f.payload);
}

void CSimController::AnswerRequest(const SimWire::CHeader& request, const std::string& payload)
{
    const int linkPort = LinkPortLocked();
    // Replies meant for the link go to its port, or to port 0 when no link port is known.
    const int replyToLink = linkPort >= 0 ? linkPort : 0;
    const int port = request.port;
    const int requestType = request.type;
    const auto ruleIt = m_config.replies.find(requestType);
    const CSimReply* rule = ruleIt == m_config.replies.end() ? nullptr : &ruleIt->second;
    // A rule with answer false drops the request entirely: no reply and nothing stored.
    if (rule && !rule->answer)
        return;
    const uint32_t delay = rule ? rule->delayMs : 0;

    // Type 35 takes no rule override except the delay. It sends one type-43 packet with the port
    // list, then one type-36 packet per port; status 2 means more follow and 1 marks the last, so
    // with no ports the list itself is last unless portListStatus says otherwise.
    if (requestType == 35)
    {
        // The system configuration: the port list, then one description per port.
        if (!m_config.portList)
            return;
        SimWire::CHeader h;
        h.kind = 4;
        h.port = request.port;
        h.type = 43;
        h.status = m_config.portListStatus != 0 ? m_config.portListStatus : (m_config.ports.empty() ? 1 : 2);
        ScheduleBytes(delay, PacketFrame(h, *m_config.portList));
        for (size_t i = 0; i < m_config.ports.size(); ++i)
        {
            const CSimPortDesc& p = m_config.ports[i];
            h.type = 36;
            h.status = i + 1 < m_config.ports.size() ? 2 : 1;
            ScheduleBytes(delay, PacketFrame(h, "Port(" + std::to_string(p.number) + ",Name(" + p.name +
                                                    "),Hw(" + p.hardware + "),Use(" + p.use + "))"));
        }
        return;
    }

    int replyType = -1;
    int replyPort = port;
    std::vector<std::string> payloads;
    const bool wrapped = m_config.configTextForm == ESimConfigTextForm::Wrapped;
    switch (requestType)
    {
    case 0:
        // Only the last packet of a kind-1 message gets the type-21 reply.
        if (request.kind != 1 || request.status == 2)
            return; // more packets of the message follow
        replyType = 21;
        break;
    case 19:
        replyType = 26;
        replyPort = replyToLink;
        payloads = {m_config.pingText};
        break;
    case 20:
        replyType = 23;
        break;
    case 29:
        replyType = 30;
        payloads = {DescribePort(port)};
        break;
    case 30:
    case 32:
    case 34:
        replyType = 27;
        break;
    case 31:
    {
        const auto it = m_txConfig.find(port);
        const std::string text = it == m_txConfig.end() ? "Ascii" : it->second;
        replyType = 32;
        // In Wrapped form the stored text goes back inside Transmit(...); a port never set reports
        // Ascii.
        payloads = {wrapped ? "Transmit(" + text + ")" : text};
        break;
    }
    case 33:
    {
        const auto it = m_rxConfig.find(port);
        const std::string text = it == m_rxConfig.end() ? "Ascii" : it->second;
        replyType = 34;
        payloads = {wrapped ? "Receive(" + text + ")" : text};
        break;
    }
    case 40:
    case 41:
        // Metrics of the link port come back as type 39, one packet per text. Type 40 for any
        // other port gets type 38, and type 41 for any other port gets nothing.
        if (port == linkPort)
        {
            replyType = 39;
            payloads = m_config.linkMetricsTexts;
        }
        else if (requestType == 40)
        {
            replyType = 38;
            payloads = {m_config.portMetricsText};
        }
        break;
    case 46:
        replyType = 45;
        replyPort = replyToLink;
        payloads = m_config.statusTexts;
        break;
    default:
        break;
    }
    // A rule replaces only what it sets: a type or port of 0 or more, or a non-empty payload list.
    if (rule)
    {
        if (rule->type >= 0)
            replyType = rule->type;
        if (rule->port >= 0)
            replyPort = rule->port;
        if (!rule->payloads.empty())
            payloads = rule->payloads;
    }
    // A set answered with type 28 is refused, so the old configuration stays.
    const bool refused = replyType == 28;
    if (!refused)
    {
        // What the PC set is kept, as the controller's memory would.
        if (requestType == 30)
        {
            m_devConfig[port] = payload;
            if (port == TimerPortLocked())
            {
                const auto enabled = PropertyValue(payload, "Enabled");
                // Enabled(Yes) turns the timer on and any other Enabled value turns it off; a
                // DevConfig without Enabled leaves it as it was. m_nextTickMs is cleared so the
                // next tick is a full interval away.
                if (enabled)
                {
                    m_timerEnabled = *enabled == "Yes";
                    m_nextTickMs = 0;
                    Log(m_timerEnabled ? "timer enabled" : "timer disabled");
                }
            }
        }
        else if (requestType == 32)
            m_txConfig[port] = payload;
        else if (requestType == 34)
            m_rxConfig[port] = payload;
    }
    if (replyType < 0)
        return;
    // A reply with no text is still sent, as one empty packet.
    if (payloads.empty())
        payloads = {std::string()};
    for (size_t i = 0; i < payloads.size(); ++i)
    {
        SimWire::CHeader h;
        // Requests of kind 3 or 5 are answered with kind 4; others keep their kind.
        h.kind = request.kind == 3 || request.kind == 5 ? 4 : request.kind;
        h.type = static_cast<uint8_t>(replyType);
        h.port = static_cast<uint8_t>(replyPort);
        h.sequence = static_cast<uint8_t>(i);
        // Every packet but the last has status 2; the last has the rule's status, or 1 without a
        // rule.
        h.status = i + 1 < payloads.size() ? 2 : (rule ? rule->status : 1);
        // Stamped for when it leaves, as in SendPacket. The sum can wrap to 0, which PacketFrame
        // would restamp, so 0 becomes 1.
        h.time = ControllerTime() + delay * 1000u;
        if (h.time == 0)
            h.time = 1;
        ScheduleBytes(delay, PacketFrame(h, payloads[i]));
    }
}

} // namespace TestSupport

// A simulated navigation controller on the far end of the PC's link line, for tests and for the
// stand-alone simulator program. It speaks the link as a controller would:
//
// - Ascii phase: after a break from the PC it sends the prompt "?" (CR LF). A line beginning
//   with "V" is the version request: it answers with its version line and from then on speaks
//   packets. A line "SAFE" starts the boot-loader dialogue instead (below).
// - Packet phase: every DLE frame from the PC is recorded (raw and decoded) and answered by
//   type: the system configuration read (port list, then one description per port), Ping,
//   status, metrics, device/transmit/receive configurations, data acknowledgements, breaks.
//   Replies go to the request's port with the request's kind, status 1, unless a reply rule says
//   otherwise (delay, status, reply type, payloads of a multi-packet reply, no answer).
// - Boot loader: "SAFE" -> "Safe?"; "Load File" -> "File Info"; the announcement -> "S Record";
//   each record line -> "S Record"; "Complete"/"Abort" -> "All Done"; "Reformat" -> "Started",
//   a pause, "Finished". Then it is back in the Ascii phase.
//
// Choices where the PC's side leaves the controller's open:
// - It says nothing until the PC's first break (or the first version request): no prompt at
//   power-up. Unrequested packets come only when a test injects them.
// - A timer port sends no ticks until the PC enables it (DevConfig with Enabled(Yes)); a break
//   disables it again. Each tick is a kind-5 packet on the first timer port, preceded by a CTS
//   edge reported to the PC (the PC's serial device ignores edges closer than 500 ms to the last
//   one, so the tick interval should stay above that).
// - Transmit and receive configurations are reported as "Transmit(Ascii)" and
//   "Receive(Nmea(...))" (the form the PC can apply as data properties); the bare form
//   ("Ascii") is selectable.
// - Packets the PC sends back to the controller (the link port's echo of what the controller
//   addressed to it) are recognised by their non-zero time stamp (the PC always sends time 0;
//   the controller never stamps 0) and are recorded, never answered.
// - The first N version requests of the controller's life can be given wrong answers; the
//   count is not reset by a break.
//
// Everything runs on one thread of the controller's own; every wait is bounded and the thread
// is joined by the destructor.
#pragma once

#include <TestSupport/FakeSerialLine.h>
#include <TestSupport/SimFraming.h>
#include <TestSupport/SimLine.h>

#include <Platform/SerialLine.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport
{

class CPtyPair;

// One port of the controller as its description tells the PC.
struct CSimPortDesc
{
    int number = 0;
    std::string name;     // "Serial 1"
    std::string hardware; // "Serial,RS232"
    std::string use;      // "Data Port", "Link Port", "Timer Port", ...
};

// How the controller answers one request type. A rule found for a type replaces the default.
struct CSimReply
{
    bool answer = true;   // false: no reply at all
    uint32_t delayMs = 0; // the reply is sent this long after the request
    uint8_t status = 1;   // the status of the (last) reply packet
    int type = -1;        // the reply type; -1: the usual one (ConfigErr 28 for a refusal)
    int port = -1;        // the reply's port; -1: the usual one
    // The payloads of the reply packets (status 2 on all but the last); empty: the usual text.
    std::vector<std::string> payloads;
};

// The steps of the boot-loader dialogue, for its faults.
enum class ESimBootStep
{
    None,
    Prompt,   // "?" after a break
    Safe,     // "Safe?" after SAFE
    FileInfo, // "File Info" after Load File
    Record,   // "S Record" after the announcement and after each record line
    AllDone,  // "All Done" after Complete or Abort
    Started,  // "Started" after Reformat
    Finished, // "Finished" after the pause
};

enum class ESimConfigTextForm
{
    Wrapped, // "Transmit(Ascii)", "Receive(Nmea(Frequency(100)))"
    Bare,    // "Ascii", "Nmea(Frequency(100))"
};

struct CSimConfig
{
    // ---- Ascii phase ----
    std::string versionLine = "V1.01.07.00,V1.00,V1.02,V1.02"; // sent with CR LF
    bool answerVersion = true;
    uint32_t versionDelayMs = 0;
    // Sent instead of the version line to the first version requests (one each).
    std::vector<std::string> wrongVersionLines;
    bool sendPrompt = true;
    uint32_t promptDelayMs = 0;
    bool promptCrLf = true; // false: "?" alone
    // Lines sent just before the prompt; with bannerSameWrite the banner and the prompt go in
    // one write.
    std::vector<std::string> bannerLines;
    bool bannerSameWrite = false;
    // For a line without a break (a real pseudo-terminal): send the prompt this often (0: never)
    // except during a boot-loader dialogue (a PC that speaks packets drops it, being outside
    // any frame); and answer a version request that arrives in the packet phase, outside any
    // frame.
    uint32_t promptEveryMs = 0;
    bool versionInPacketPhase = false;
    // Start speaking packets at once (a test that skips the handshake).
    bool startInPacketPhase = false;

    // ---- Configuration read ----
    // The port list text; nothing: no port list is sent.
    std::optional<std::string> portList = std::string("Map(1),Serial(2),Trigger(1),Timer(1)");
    // The status of the port list packet; 0: 2 when descriptions follow, else 1.
    uint8_t portListStatus = 0;
    std::vector<CSimPortDesc> ports;
    // The link port and the timer port that ticks; -1: the first port described with that use.
    int linkPort = -1;
    int timerPort = -1;

    // ---- Timer ticks ----
    uint32_t tickIntervalMs = 1000;
    uint32_t ctsLeadMs = 20; // the CTS edge comes this long before its tick
    bool ctsWithTicks = true;
    bool tickBeforeEnable = false;
    uint8_t tickType = 0;
    std::string tickPayload;

    // ---- Replies ----
    ESimConfigTextForm configTextForm = ESimConfigTextForm::Wrapped;
    std::string pingText = "Ping Ok";
    std::vector<std::string> statusTexts = {"Status: all ports running"};
    std::vector<std::string> linkMetricsTexts = {"Rx(0),Tx(0),Errors(0)"};
    std::string portMetricsText = "Rx(0),Tx(0),Errors(0)";
    // Per request type (0: data, 19 Ping, 20 TxBreak, 29..35, 40, 41, 46, 65).
    std::map<int, CSimReply> replies;

    // ---- Boot loader ----
    uint32_t bootFinishDelayMs = 100; // between "Started" and "Finished"
    // From this step on the boot loader says nothing more (a lost link); at Record, from the
    // bootSilentRecord-th record answer (1: the answer to the announcement).
    ESimBootStep bootSilentAt = ESimBootStep::None;
    int bootSilentRecord = 1;
    // The n-th record line (1-based) is refused: answered with bootRefuseText.
    int bootRefuseRecord = 0;
    std::string bootRefuseText = "Bad Record";
    // Lines sent before every boot-loader answer; with bootBurst in the same write.
    std::vector<std::string> bootExtraLines;
    bool bootBurst = false;
    // At this step (AllDone or Finished) the boot loader restarts instead of answering: it sends
    // its prompt again, the first bootRestarts times.
    ESimBootStep bootRestartAt = ESimBootStep::None;
    int bootRestarts = 1;

    // A controller with a map, a link, three serial ports, a trigger and a timer:
    // 0 Map, 1 Link (Ethernet group), 2..4 Serial, 5 Trigger, 6 Timer.
    static CSimConfig Typical();
};

// One frame the PC sent, as received.
struct CSimFrame
{
    std::string raw;   // the bytes on the line, stuffed
    std::string data;  // unstuffed: header and payload
    int frameType = 0; // from the start code (2 for the PC's packets)
    bool complete = true;
    bool valid = false; // a complete frame of at least 8 bytes
    bool echo = false;  // a packet of the controller's own, sent back
    SimWire::CHeader header;
    std::string payload;
    uint64_t atMs = 0; // Platform::GetTickCount64 on arrival
};

struct CSimBreak
{
    uint64_t onMs = 0;
    uint64_t offMs = 0; // 0 while the break lasts
};

class CSimController
{
public:
    enum class ETransport
    {
        Pty,      // a pseudo-terminal pair: the PC opens SlavePath()
        FakeLine, // in-process over a CFakeLine
    };
    enum class EPhase
    {
        Ascii,
        Packet,
        Boot,
    };

    explicit CSimController(CSimConfig config = CSimConfig::Typical(),
                            ETransport transport = ETransport::Pty);
    ~CSimController();
    CSimController(const CSimController&) = delete;
    CSimController& operator=(const CSimController&) = delete;

    bool IsReady() const;
    ETransport Transport() const { return m_transport; }
    // The pty's slave (Pty); empty otherwise.
    std::string SlavePath() const;
    HFakeLine FakeLine() const { return m_fakeLine; }
    std::shared_ptr<CSimLineSeam> Seam() const { return m_seam; }
    // The PC's end of the line, wrapped with the seam: the pty slave opened as a serial line,
    // or a line of the fake line. Null on failure (the reason in *error).
    std::unique_ptr<Platform::ISerialLine> OpenPcLine(std::string* error = nullptr);
    // The PC opens the pty's slave exclusively, and the flag outlives its close while the pair
    // holds the slave: clears it, so that the PC can open the slave again (Pty only).
    void AllowReopen();

    // ---- Behaviour, changed at any time ----
    void Configure(const std::function<void(CSimConfig&)>& change);
    void SetReply(int requestType, const CSimReply& reply);
    // Silent: nothing more is sent (what is due is dropped), no ticks; bytes are still read.
    void SetSilent(bool silent);
    // Progress lines for a person watching (the tool); called on the controller's thread.
    void SetLog(std::function<void(const std::string&)> log);

    // ---- Sending (in order, from the controller's thread) ----
    // A packet; a zero time is stamped with the controller's time.
    void SendPacket(SimWire::CHeader header, const std::string& payload = {}, uint32_t delayMs = 0);
    // Port data (kind 3), cut into packets of at most 207 bytes (status 2 on all but the last).
    void InjectData(int port, int type, const std::string& data, uint8_t lastStatus = 1);
    // A frame around any bytes (shorter than a header, longer than 215, ...).
    void SendRawFrame(const std::string& data);
    void SendRawBytes(const std::string& bytes);
    void SendLine(const std::string& text); // with CR LF
    void InjectCtsEdge();
    void InjectBreak();

    // ---- What happened ----
    EPhase Phase() const;
    std::vector<CSimFrame> Frames() const;
    size_t FrameCount() const;
    // The first frame from index `from` on with this type (and port, unless -1), echoes left
    // out; nothing after timeoutMs.
    std::optional<CSimFrame> WaitForFrame(int type, int port = -1, int timeoutMs = 5000, size_t from = 0);
    std::vector<CSimBreak> Breaks() const;
    bool WaitForBreaks(size_t count, int timeoutMs = 5000);
    // Every line received outside the packet phase, with its line end.
    std::vector<std::string> Lines() const;
    // When each of Lines() arrived (Platform::GetTickCount64), in the same order.
    std::vector<uint64_t> LineTimes() const;
    // When each prompt was due to go out (it is written then or just after), in order.
    std::vector<uint64_t> PromptTimes() const;
    bool WaitForLine(const std::string& line, int timeoutMs = 5000);
    // Every byte the PC sent, in order.
    std::string Received() const;
    int VersionRequests() const;
    int TicksSent() const;
    bool TimerEnabled() const;

    // The controller's clock in microseconds, never 0.
    uint32_t ControllerTime() const;
    int LinkPort() const;
    int TimerPort() const;

private:
    struct COut
    {
        enum EKind
        {
            Bytes,
            Cts,
            Break,
        } kind = Bytes;
        std::string bytes;
    };
    struct CInbound
    {
        enum EKind
        {
            Bytes,
            BreakOn,
            BreakOff,
        } kind = Bytes;
        std::string bytes;
    };

    void Run();
    void Wake();
    // Under m_lock.
    void Schedule(uint64_t dueMs, COut out);
    void ScheduleBytes(uint32_t delayMs, std::string bytes);
    void HandleInbound(const CInbound& in, uint64_t now);
    void HandleBytes(const std::string& bytes, uint64_t now);
    void HandleAsciiLine(const std::string& line, uint64_t now);
    void HandleBootLine(const std::string& line, uint64_t now);
    void HandleFrame(const SimWire::CParsedFrame& frame, uint64_t now);
    void AnswerRequest(const SimWire::CHeader& request, const std::string& payload);
    void SendVersionAnswer();
    void SendPrompt(uint32_t delayMs);
    void BootSay(ESimBootStep step, const std::vector<std::string>& lines, uint32_t delayMs = 0);
    void EndBootDialogue();
    void Log(const std::string& text);
    std::string PacketFrame(SimWire::CHeader header, const std::string& payload) const;
    std::string DescribePort(int port) const;
    int LinkPortLocked() const;
    int TimerPortLocked() const;
    // Due outputs and ticks; the outputs to perform are moved to `ready`.
    uint64_t CollectDue(uint64_t now, std::vector<COut>& ready);
    void Perform(const COut& out);

    const ETransport m_transport;
    std::unique_ptr<CPtyPair> m_pty;
    HFakeLine m_fakeLine;
    std::shared_ptr<CSimLineSeam> m_seam;
    int m_wakeFd = -1;
    const uint64_t m_startUs;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    CSimConfig m_config;
    bool m_silent = false;
    std::function<void(const std::string&)> m_log;
    std::vector<CInbound> m_inbound;
    std::multimap<uint64_t, COut> m_out; // by due time, in order of scheduling
    EPhase m_phase = EPhase::Ascii;
    std::string m_lineBuffer;
    std::string m_outsideBuffer;
    SimWire::CParser m_parser;
    std::vector<CSimFrame> m_frames;
    std::vector<CSimBreak> m_breaks;
    std::vector<std::string> m_lines;
    std::vector<uint64_t> m_lineTimes;
    std::vector<uint64_t> m_promptTimes;
    std::string m_received;
    int m_versionRequests = 0;
    bool m_prompted = false;
    uint64_t m_nextPromptMs = 0;
    bool m_timerEnabled = false;
    uint64_t m_nextTickMs = 0;
    bool m_tickCtsSent = false;
    int m_ticks = 0;
    // Boot loader.
    enum class EBootState
    {
        AfterSafe,
        Announce,
        Loading,
        Done,
    } m_bootState = EBootState::Done;
    int m_bootRecords = 0;
    int m_bootRecordAnswers = 0;
    bool m_bootSilent = false;
    int m_bootRestartsDone = 0; // not cleared by a break
    // Port configurations the PC set (device, transmit, receive), by port.
    std::map<int, std::string> m_devConfig;
    std::map<int, std::string> m_txConfig;
    std::map<int, std::string> m_rxConfig;

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace TestSupport

// One COM port: opens its serial line, sets the line parameters, runs a reader thread that
// sleeps until the line has something, a setting changes, a write is queued or a time-out is
// due, and cuts received bytes into pooled buffers; writes the buffers its writer queues, and
// reports CTS edges and breaks through two events.
#pragma once

#include <Comms/QMgr.h>
#include <Comms/ReceiveAssembler.h>
#include <Comms/TelegramFilter.h>

#include <Platform/Event.h>
#include <Platform/Mutex.h>
#include <Platform/SerialLine.h>
#include <Platform/Thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What a device is built from.
struct CDCB
{
    char name[20] = {}; // "COM3", at most 19 characters
    int port = 0;
    unsigned baud = 0;
    QMgr* pool = nullptr;
};

// The properties that SetComm sets (the keywords of a set-up file in brackets).
enum eCommProp
{
    eCommNone = 0,
    eCommParity = 1,     // "PARITY"
    eCommDataBits = 2,   // "DATABITS"
    eCommStopBits = 3,   // "STOPBITS"
    eCommEndChar = 4,    // "ENDCHAR"
    eCommTextLine = 5,   // "TEXTLINE"
    eCommSyncChar = 6,   // "SYNC_CHAR"
    eCommImarData = 7,   // "IMAR_DATA"
    eCommHexDump = 8,    // "HEXDUMP"
    eCommBreak = 9,      // "BREAK"
    eCommDtr = 10,       // "DTR"
    eCommRts = 11,       // "RTS"
    eCommCharMsecs = 12, // "CHAR_MSECS"
    eCommTgmMsecs = 13,  // "TGM_MSECS"
    eCommBaud = 14,      // "BAUD"
    eCommFlag15 = 15,
    eCommHoldOff = 16,
    eCommCtsEvents = 17,
};

// Opens the line of a port by its name ("COM3"); tests hand in fake lines.
using SerialLineOpener =
    std::function<std::unique_ptr<Platform::ISerialLine>(const std::string& name, std::string* error)>;
// The default opener: the COM map.
std::unique_ptr<Platform::ISerialLine> OpenComLine(const std::string& name, std::string* error);

class CCommDev
{
public:
    static constexpr uint32_t kNoCharTimeout = 4294967295u;
    static constexpr double kCtsDebounceMs = 500.0;
    static constexpr uint32_t kWriteLockTimeoutMs = 60000;
    static constexpr size_t kStagingSize = 8192;

    explicit CCommDev(SerialLineOpener opener = OpenComLine);
    virtual ~CCommDev();
    CCommDev(const CCommDev&) = delete;
    CCommDev& operator=(const CCommDev&) = delete;

    // Opens the port when it is not open and starts the reader; an open device stays open.
    // The result is the open status. A failed open leaves the line closed, so it can be retried.
    virtual int Initialise(CDCB* d);
    // Stops and joins the reader, gives back every buffer the device holds, closes the line.
    // 1, or 0 when the device was not open.
    virtual int Kill();
    virtual void AdviseWrite(ReplyMechanism* m);
    virtual void AdviseRead(ReplyMechanism* m);
    virtual std::string WhoIsReader(ReplyMechanism* out);
    virtual int Reset();
    virtual int SuspendInput(int suspend);
    virtual int WriteBusy();
    // Starts the next write when none is in flight. False when the write mutex could not be had.
    virtual bool CueWrite();
    // 1 when done; 0 when the line refused the setting (it keeps its earlier settings).
    virtual int SetComm(eCommProp property, unsigned value);
    virtual int Preset(const std::string&, const std::string&, const std::string&, const std::string&);
    // Reads one keyword and one value from a set-up file.
    virtual int Preset(FILE* file);

    // Baud, data bits, parity and stop bits in one step, so that no passing mixture of old and new
    // values is refused on the way. 1, or 0 when refused (the earlier settings stay).
    int SetLineSettings(const Platform::CSerialSettings& settings);
    // A filter number of the receive format table: one with a filter installs it (end character
    // 0); kFramingOffFilterType turns end-character framing off; any other number changes nothing.
    void SetFilterType(int type);
    // Drives the RTS output.
    int SetCTS(const bool& on);
    int SetBaud(const int& baud);

    int GetStatus() const { return m_bOpen.load() ? 1 : 0; }
    double GetCTSTimeStamp() const { return m_dCtsStamp.load(); }
    double GetBREAKTimeStamp() const { return m_dBreakStamp.load(); }
    const Platform::HEvent& GetCTSEvent() const { return m_hCTS; }
    const Platform::HEvent& GetBREAKEvent() const { return m_hBREAK; }

    // The settings the line holds now (zero baud when not open).
    Platform::CSerialSettings GetLineSettings();
    std::string GetLastError();
    uint32_t GetWriteFailures() const { return m_nWriteFailures.load(); }
    uint32_t GetLockFailures() const { return m_nLockFailures.load(); }
    uint32_t GetLineErrors() const { return m_nLineErrors.load(); }
    // True when the line went away under the device (the device then counts as closed).
    bool LineLost() const { return m_bLineLost.load(); }
    // Reader rounds so far (tests wait for a round to pass instead of sleeping).
    uint64_t GetRoundCount() const { return m_nRounds.load(); }
    // Reader rounds that have handed on what they read: once it passes the round count taken
    // after bytes came to the line, the reader has taken them.
    uint64_t GetRoundsDone() const { return m_nRoundsDone.load(); }
    // Makes the reader go round once more now (a test that moved the clock; a setting change
    // does the same by itself).
    void WakeReader() { m_hWake->Set(); }
    bool ReaderHasTimeCriticalPriority() const;

    // The clock of the stamps (PC milliseconds); tests may set their own before Initialise.
    void SetClock(std::function<double()> clock) { m_clock = std::move(clock); }

    // The keyword's code for a set-up file (0 for an unknown keyword), and a value's number.
    static eCommProp KeywordCode(const std::string& keyword);
    static unsigned ValueNumber(eCommProp code, const std::string& value);

private:
    struct CLineState
    {
        unsigned char endChar = '\r';
        Platform::EParity parity = Platform::EParity::None;
        int dataBits = 8;
        int stopBits = 1;
        int baud = 9600;
        bool rts = false;
    };

    // What the reader takes from the settings at the start of each round.
    struct CReaderRound
    {
        CAssemblerConfig config;
        ReplyMechanism reader;
        uint32_t charTimeout = 0;
        uint32_t tgmTimeout = 0;
        bool ctsEvents = false;
        double holdOff = 0.0;
        QMgr* pool = nullptr;
        std::shared_ptr<CTelegramFilter> filter;
        // Staged bytes wait for a quality (hold-off, a framing filter) instead of going on.
        bool Staged() const { return filter != nullptr || config.holdOffEnabled; }
    };
    // The reader's own state between rounds.
    struct CReaderState
    {
        double now = 0.0;
        double lastPost = 0.0;     // the last time telegrams went on
        double lastGrowth = 0.0;   // the last round that brought bytes
        bool grew = false;         // this round brought bytes
        bool waiting = false;      // bytes wait for a time-out (staged or a partial line)
        bool ctsWatched = false;   // CTS events are asked for
        bool modemWatched = false; // and a thread of the line waits for modem-line changes
    };

    bool Create();
    bool Launch();
    void ReaderThread();
    // The steps of one round.
    CReaderRound TakeRoundSettings();
    uint32_t NextWait(const CReaderRound& round, const CReaderState& state);
    bool WaitForWork(uint32_t timeoutMs); // false on stop
    void WatchModemLines(const CReaderRound& round, CReaderState& state);
    bool ReadLine(const CReaderRound& round, CReaderState& state,
                  Platform::CLineEvents& events); // false: lost
    void ReportModemEvents(const Platform::CLineEvents& events, bool ctsEvents);
    void HandOnBytes(CReaderState& state);
    TGM_QUAL DecideQuality(const CReaderRound& round, const CReaderState& state, bool lost);
    void HandOn(const CReaderRound& round, CReaderState& state, TGM_QUAL quality, bool lost);
    void HandOnStaged(const CReaderRound& round, CReaderState& state, TGM_QUAL quality, bool lost);
    void HandleLostLine();
    void ServiceWrite(); // under the write mutex
    void GiveBackWrite(bool failed);
    void WriteStep(); // under the write mutex
    void CueNext();   // under the write mutex
    // Applies the line state; on refusal the earlier one is put back.
    bool ApplyLine(const CLineState& next);
    CLineState LineState();
    // The steps of SetComm: a line setting (applied to the line), the end character, the break
    // output, and a setting that only the reader uses.
    bool SetLineProperty(eCommProp property, unsigned value);
    bool SetEndCharacter(unsigned value);
    bool SetBreakState(bool on);
    void SetReaderSetting(eCommProp property, unsigned value);
    void DrainQueues();
    QMgr* Pool();
    double Now() const { return m_clock(); }

    SerialLineOpener m_opener;
    std::function<double()> m_clock;

    Platform::HEvent m_hCTS;
    Platform::HEvent m_hBREAK;
    Platform::HEvent m_hStop;
    Platform::HEvent m_hWake; // a setting changed, a write was queued, a modem line changed
    Platform::CThread m_oReader;
    std::atomic<double> m_dCtsStamp{0.0};
    std::atomic<double> m_dBreakStamp{0.0};

    // The line; every call to it holds m_lineLock.
    std::mutex m_lineLock;
    std::unique_ptr<Platform::ISerialLine> m_pLine;
    std::string m_sLastError;

    // Settings the reader takes once per round, and the configuring threads change.
    std::mutex m_settingsLock;
    CDCB m_oDCB;
    std::string m_sReaderName;
    CLineState m_oLine;
    bool m_bTxEmptyEvents = true;
    bool m_bEndFraming = true;
    bool m_bCtsEvents = false;
    bool m_bTextLine = true;
    bool m_bHexDump = false;
    bool m_bFlag15 = false;
    bool m_bSuspend = false;
    uint32_t m_nCharTimeout = kNoCharTimeout;
    uint32_t m_nTgmTimeout = 0;
    bool m_bHoldOffEnabled = false;
    double m_dHoldOff = 0.0;
    ReplyMechanism m_oRead;
    ReplyMechanism m_oWrite;
    std::shared_ptr<CTelegramFilter> m_pFilter;

    // The write side, under m_oWriteMutex.
    Platform::CMutex m_oWriteMutex;
    Buffer* m_pWriteBuffer = nullptr;
    uint32_t m_nWritten = 0;
    std::atomic<bool> m_bWriting{false}; // a buffer is being written (read by the reader's wait)

    std::atomic<bool> m_bOpen{false};
    std::atomic<bool> m_bLineLost{false};
    std::atomic<uint32_t> m_nWriteFailures{0};
    std::atomic<uint32_t> m_nLockFailures{0};
    std::atomic<uint32_t> m_nLineErrors{0};
    std::atomic<uint64_t> m_nRounds{0};
    std::atomic<uint64_t> m_nRoundsDone{0};

    // Reader-thread state.
    std::unique_ptr<CReceiveAssembler> m_pAssembler;
    std::vector<uint8_t> m_aStaging;
    size_t m_nStaged = 0;
};

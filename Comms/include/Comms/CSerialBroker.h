// The telegram broker of one PC serial port: device and data configuration from property
// strings, byte-stuffed or plain transmit in pooled chunks, and two listener threads that turn
// received buffers into telegrams and report breaks and CTS edges.
#pragma once

#include <Comms/ByteStuffing.h>
#include <Comms/Instrumentation.h>
#include <Comms/QMgr.h>

#include <Vantrel/CVantrel.h>

#include <Platform/Thread.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Comms
{
struct CReceiveFormat;
}

class CSerialBroker : public CVantrel
{
public:
    static constexpr const char* kDataThreadName = "SerialBrokerListenForData";
    static constexpr const char* kCtsThreadName = "SerialBrokerListenForCTS";
    // A transmit waits at most this long for a free buffer.
    static constexpr uint32_t kBufferWaitMs = 60000;
    // The data thread takes received buffers from its queue in runs of at most this many, and
    // gives each run back to the pool before it takes the next.
    static constexpr unsigned kBuffersPerTake = 256;
    static constexpr CTelegram::EErrorCode eDevInitFailed = 0x20000;

    CSerialBroker(QMgr* pool, Instrumentation* registry);
    ~CSerialBroker() override;

    void SendBreak() override;
    EErrorCode eReset(uint32_t ms) override;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override;
    EErrorCode eGetDeviceConfiguration(std::string& config) override;
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    EErrorCode eGetDataConfiguration(std::string& config) override;
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override;
    void AdjustSolicitedResponseTimeout(uint32_t& timeout) override;

    // Drives the RTS line; 0 (nothing happens while the port has no device).
    EErrorCode SetCTS(const bool& on) override;
    // The device's own reason when the port did not open or its line was lost.
    std::string sGetPortError() override;
    std::string sTakeReceiveNotice() override;
    void SetBaud(const int& baud);

    int ListenForData();
    int ListenForCts();

    // A new manual-reset event that AdviseClients sets; the broker keeps it in its client list.
    Platform::HEvent GetRecieveNotification();
    // The priority SetCommsPriority last gave the data thread (normal until then).
    Platform::EThreadPriority GetCommsPriority() const { return m_eCommsPriority.load(); }

    // The port number (COM3 gives 3), or -1 before a valid name.
    int GetPortNumber() const { return m_nPort.load(); }
    unsigned GetReadQueue() const { return m_oRead.queue; }
    unsigned GetWriteQueue() const { return m_oWrite.queue; }

protected:
    EErrorCode InitialiseDevice();
    bool SetReplyMechanism();
    void StopListenForDataThread();
    void StopListenForCtsThread();
    // Forgets what the device configurations set: the numbers and the parity 0, the name and
    // type texts empty; the CTS text is kept. The port the broker holds stays its own (it is
    // freed when the broker goes), so a configuration must name a port again to open one.
    void ResetParameters();
    // Nothing: the data thread starts with the first configuration that opens the port.
    void StartListenForDataThread();
    // The pause before each transmitted telegram (30 ms); a fuzz target that sends thousands
    // of telegrams a second shortens it.
    void SetTransmitPause(uint32_t ms) { m_nTransmitPauseMs = ms; }
    void HandleBuffer(Buffer* b, const std::string& source);
    // Traces a frame the DLE parser cut at its cap, and what it dropped of it (under m_oParserLock).
    void TellCutFrames(const std::string& source);
    // Chooses the format's filter on the device (under m_oConfigLock); gives its receive flags.
    unsigned TakeFormat(const Comms::CReceiveFormat& format, CCommDev* device);
    // Sets every event handed out by GetRecieveNotification.
    void AdviseClients();
    // The data thread's priority from a level: 4951 and above normal, 4901 to 4949 above
    // normal, 4851 to 4899 highest; any other level leaves it as it is.
    void SetCommsPriority(const int& level);

private:
    QMgr* m_pQMgr;
    Instrumentation* m_pInstrumentation;

    // What a device configuration sets; kept from one configuration to the next.
    struct CPortParameters
    {
        std::string name;
        std::string type1;
        std::string type2;
        std::string cts;
        int baud = 0;
        int dataBits = 0;
        int parity = 0; // 'N', 'O' or 'E'
        int stopBits = 0;
    };
    // The properties of a device configuration over the parameters held; nothing when a
    // "config" property is refused.
    static std::optional<CPortParameters> ParseDeviceConfiguration(const std::string& config,
                                                                   CPortParameters held);
    // Opens the named port's device and holds it (under m_oConfigLock); false when it did not open.
    bool OpenDevice(int port);
    // Line settings to the open device (under m_oConfigLock); false when the line refused
    // them, and the parameters then report what the line kept.
    bool ApplyLineSettings(int port);
    // The device's receive flags of a serial broker (under m_oConfigLock).
    void ApplyDeviceFlags(unsigned port);

    std::mutex m_oConfigLock;
    CPortParameters m_oParams;
    std::atomic<int> m_nPort{-1};

    // Receive state.
    std::atomic<bool> m_bFilterChosen{false};
    std::atomic<bool> m_bStuffed{false};
    bool m_bCharTimeout = false;
    bool m_bRaw = false;
    bool m_bCrFlag = false;

    std::atomic<uint32_t> m_nTransmitPauseMs{30};
    ReplyMechanism m_oWrite;
    ReplyMechanism m_oRead;
    bool m_bThreadsStarted = false;
    Platform::HEvent m_hDataStop;
    Platform::HEvent m_hCtsStop;
    Platform::CThread m_oDataThread;
    Platform::CThread m_oCtsThread;
    std::atomic<Platform::EThreadPriority> m_eCommsPriority{Platform::THREAD_PRIORITY_NORMAL};

    std::mutex m_oClientLock;
    std::vector<Platform::HEvent> m_lstClientEvents;

    // The byte-stuffing parser runs on the data thread; the lock only covers its reset from a
    // configuring thread.
    std::mutex m_oParserLock;
    CByteStuffParser m_oParser;
    // What TellCutFrames has told of the parser's cut frames and dropped bytes.
    uint64_t m_nCutFramesTold = 0;
    uint64_t m_nCutBytesTold = 0;
    // The newest notice of a cut frame not yet taken (sTakeReceiveNotice, another thread).
    std::mutex m_oNoticeLock;
    std::string m_sReceiveNotice;
};

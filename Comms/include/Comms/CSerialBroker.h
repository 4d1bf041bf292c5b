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
#include <string>

class CSerialBroker : public CVantrel
{
public:
    static constexpr const char* kDataThreadName = "SerialBrokerListenForData";
    static constexpr const char* kCtsThreadName = "SerialBrokerListenForCTS";
    // A transmit waits at most this long for a free buffer.
    static constexpr uint32_t kBufferWaitMs = 60000;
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
    void SetBaud(const int& baud);

    int ListenForData();
    int ListenForCts();

    // The port number (COM3 gives 3), or -1 before a valid name.
    int GetPortNumber() const { return m_nPort.load(); }
    unsigned GetReadQueue() const { return m_oRead.queue; }
    unsigned GetWriteQueue() const { return m_oWrite.queue; }

protected:
    EErrorCode InitialiseDevice();
    bool SetReplyMechanism();
    void StopListenForDataThread();
    void StopListenForCtsThread();
    void HandleBuffer(Buffer* b);

private:
    QMgr* m_pQMgr;
    Instrumentation* m_pInstrumentation;

    // Port parameters; kept from one device configuration to the next.
    std::mutex m_oConfigLock;
    std::string m_sPortName;
    std::string m_sType1;
    std::string m_sType2;
    std::string m_sCts;
    int m_nParity = 0;
    std::atomic<int> m_nPort{-1};
    int m_nBaud = 0;
    int m_nDataBits = 0;
    int m_nStopBits = 0;

    // Receive state.
    std::atomic<bool> m_bFilterChosen{false};
    std::atomic<bool> m_bStuffed{false};
    bool m_bCharTimeout = false;
    bool m_bRaw = false;
    bool m_bCrFlag = false;

    ReplyMechanism m_oWrite;
    ReplyMechanism m_oRead;
    bool m_bThreadsStarted = false;
    Platform::HEvent m_hDataStop;
    Platform::HEvent m_hCtsStop;
    Platform::CThread m_oDataThread;
    Platform::CThread m_oCtsThread;

    // The byte-stuffing parser runs on the data thread; the lock only covers its reset from a
    // configuring thread.
    std::mutex m_oParserLock;
    CByteStuffParser m_oParser;
};

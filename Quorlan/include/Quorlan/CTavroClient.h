// One connected controller: the handshake over its link broker, the configuration read that
// builds a device per described port (and the brokers the application opens), and the packet
// pump that moves every packet between the ports and watches the link for silence.
//
// Threads: Connect, Reset, the requests (Ping, GetStatus, GetMetrics) and the destructor run on
// the manager's thread; the pump runs on its own thread and works only on this client's ports.
// While a reset's handshake talks to the controller in text, the pump leaves the link (and the
// ports whose packets would go to it) alone, so the two never read the same queue.
#pragma once

#include <Quorlan/CRouter.h>
#include <Vantrel/CTelegram.h>

#include <Brimlow/CErrorLog.h>
#include <Platform/Event.h>
#include <Platform/Thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CLinkPortDev;
class CPacket;
class CServerVersionData;
class CTavroConfig;
class CTavroTimeResolver;
class CVantrel;

class CTavroClient : public CRouter
{
public:
    using EErrorCode = CTelegram::EErrorCode;

    // Handshake.
    static constexpr uint32_t kPromptWaitMs = 2000;
    static constexpr uint32_t kPromptPauseMs = 1000;
    // However much the line chatters, the prompt step ends after this long.
    static constexpr uint32_t kPromptDeadlineMs = 10000;
    static constexpr uint32_t kVersionWaitMs = 4000;
    static constexpr int kVersionAttempts = 2;
    // Configuration read: the port list within this long of the request; then the descriptions,
    // failing after kIdleRounds rounds of kIdlePollMs without a telegram, or in any case after
    // kDescriptionDeadlineMs.
    static constexpr uint32_t kPortListWaitMs = 4000;
    static constexpr uint32_t kIdlePollMs = 40;
    static constexpr int kIdleRounds = 250;
    static constexpr uint32_t kDescriptionDeadlineMs = 30000;
    // The packet header has five bits for the port.
    static constexpr int kMaxPorts = 32;
    // After connecting.
    static constexpr uint32_t kTimerEnableWaitMs = 2000;
    // The pump: the first failure rule after this long without any port signalling, the second
    // when a port transmits this long after the last data from the link.
    static constexpr uint32_t kPumpWaitMs = 4000;
    static constexpr double kTransmitSilenceMs = 5000.0;
    // Requests: the wait for each reply packet, and the most packets one status or metrics reply
    // may have (a controller that never ends its reply cannot hold the caller for ever).
    static constexpr uint32_t kReplyWaitMs = 2000;
    static constexpr int kMaxReplyPackets = 64;

    static constexpr EErrorCode kRxTimeout = 0x200;
    static constexpr EErrorCode kNoDevice = 0x2000000;

    CTavroClient();
    // Stops the pump, then the router frees the ports and their devices.
    ~CTavroClient() override;

    // Keeps the resolver (not owned), reads the configuration, starts the pump, sends the map
    // its routes and enables the first timer port. False when the handshake or the
    // configuration read failed, or when the controller described no link port; the caller
    // then deletes the client.
    bool Connect(CTavroConfig* config, CTavroTimeResolver* resolver);
    // The text dialogue on the link: break, prompt, version request. True when the controller
    // answered the version request; the link then carries packets.
    bool Handshake(CVantrel* link);
    // Handshake, configuration request, port list and port descriptions.
    bool ReadConfiguration(CTavroConfig* config);
    // The port counts and the port table; false (nothing made) for a count below 0 or a total
    // above kMaxPorts.
    bool ParsePortList(const std::string& text, CTavroConfig* config);
    // One port description; false when it is ignored (a port number outside the table, or a
    // port that was described already).
    bool HandleSysConfig(const std::string& text, CTavroConfig* config);
    // The port factory: the device of the port, its brokers and their port records.
    void CreatePort(int portNumber, const std::string& name, const std::string& hardware,
                    const std::string& use, CTavroConfig* config);
    bool AddPort(std::unique_ptr<CDeviceDriver> device, int portNumber, int portCount) override;
    void SetMapRoutes(CTavroConfig* config);
    void EnableTimerPort(CTavroConfig* config);

    void StartPump(CTavroConfig* config);
    // Ends the pump and waits for it; the devices stay. Called again, it does nothing.
    void StopPump();
    // Set (auto reset) each time the pump judges the controller lost.
    Platform::HEvent GetFailureEvent() const { return m_hFailureEvent; }

    // A break on the link.
    void ResetLink(CVantrel* link);
    // Handshake again after the controller was reset, then the known configurations again.
    bool Reset(CTavroConfig* config);
    bool ReapplyDeviceConfiguration(CTavroConfig* config);
    // The device of the lowest link port below portCount; null when there is none.
    CDeviceDriver* FindLinkDevice(int portCount) const;

    // 0, kRxTimeout when a reply did not come in time, kNoDevice without a link port.
    EErrorCode Ping(std::string& text, int portCount);
    EErrorCode GetStatus(std::string& text, int portCount);
    // text "Clear" on entry clears the metrics; on return it holds the answer.
    EErrorCode GetMetrics(std::string& text, int portCount);

    // "%d.%02d.%02d.%02d" and "%.2f"; empty before a handshake succeeded.
    std::string GetVersion() const;
    std::string GetProtocol() const;
    std::string GetUartFpgaVersion() const;
    std::string GetSdcFpgaVersion() const;
    // Null before a handshake succeeded. The record is kept for the client's life and read
    // again in place by a later handshake, so devices may keep the pointer.
    const CServerVersionData* GetVersionData() const;
    // The manager's compatibility result for the current version record (0 or 12 to 15).
    int CheckCompatibility() const;

private:
    void MainThread(int portCount);
    // The link fell silent, or a port transmitted long after the last link data.
    enum class EFailureRule
    {
        eSilentLink,
        eLateTransmit,
    };
    void ReportFailure(EFailureRule rule);
    // A reply of several packets collected from a link device slot.
    // Sends the request (already wrapped) and appends the payloads of the status (or metrics)
    // replies to text until one with status 1.
    EErrorCode Request(std::unique_ptr<CPacket> request, std::string& text, CLinkPortDev& device,
                       bool status);
    // The pump leaves the link to the handshake (true) or takes it back (false); true only once
    // the pump has stopped touching it. Leaving it waits until the link device has sent what the
    // pump routed to the controller; what is still queued after that wait is dropped and logged.
    bool HoldLink(bool hold);

    Platform::CThread m_oPump;
    Platform::HEvent m_hStopEvent;
    // Wakes the pump to look at the link-held flag again.
    Platform::HEvent m_hWakeEvent;
    // Set by the pump once it has let go of the link.
    Platform::HEvent m_hLinkReleased;
    std::unique_ptr<CServerVersionData> m_pVersion;
    mutable std::mutex m_oVersionLock;
    CTavroTimeResolver* m_pResolver = nullptr;
    std::string m_sName;
    Platform::HEvent m_hFailureEvent;
    // Set with the failure event, cleared by the next data from the link; the brokers share it.
    std::shared_ptr<std::atomic<bool>> m_pLinkLost = std::make_shared<std::atomic<bool>>(false);
    // PC time of the last data from the link; 0.0 before any.
    std::atomic<double> m_dLastComms{0.0};
    std::atomic<bool> m_bResetting{false};
    std::atomic<bool> m_bLinkHeld{false};
    CErrorLog m_oErrorLog;
};

// The text of an error set: the texts of its four bytes joined with " + ".
std::string ErrorCodeText(CTelegram::EErrorCode code);

// The brokers of a controller's ports: each is a thin front of one virtual device, handed out
// by the manager under the port's name "\\<controller>\<port>" like any other broker. The
// application sends, configures and receives through the CVantrel operations it knows; received
// data arrive through the base's TelegramReceived, called by the device on the pump thread.
#pragma once

#include <Brimlow/CErrorLog.h>
#include <Vantrel/CVantrel.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTavroTimeResolver;
class CVirtualDev;
class CVirtualAnalogue;

class CVantrelTavro : public CVantrel
{
public:
    // Transmit refused: disabled during a controller reset, or a port kind that does not transmit.
    static constexpr EErrorCode eTxRefused = 0x40;
    // Held transmit on a controller older than the held-transmit version.
    static constexpr EErrorCode eHeldTooOld = 0x4000000;
    // Every operation that needs the device, once the broker has been detached from it.
    static constexpr EErrorCode eNoDevice = 0x2000000;
    static constexpr const char* kHeldVersion = "1.01.07.00";

    // Neither is owned: the client's port table owns the device, the manager the resolver.
    CVantrelTavro(CVirtualDev* device, CTavroTimeResolver* resolver);
    ~CVantrelTavro() override;

    Platform::HEvent GetHoldArmedHandle() override;
    EErrorCode eReset(uint32_t flags) override;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override;
    EErrorCode eGetDeviceConfiguration(std::string& config) override;
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    EErrorCode eGetDataConfiguration(std::string& config) override;
    void EnableUnsolicitedTelegrams() override;
    void DisableUnsolicitedTelegrams() override;
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override;
    EErrorCode eTelegramHoldTransmit(CTelegram& tx, uint32_t& timeout) override;

    // Null once detached.
    virtual CVirtualDev* GetDevice() const;
    // Cuts the broker from its device before the device goes (the controller is being removed):
    // waits that the device's requests are under way end at once, the call returns when no
    // operation of this broker uses the device any more, and every later operation that would
    // need it answers eNoDevice. An application may still hold the broker.
    void DetachDevice();
    virtual bool IsUnsolicitedEnabled() const { return m_bUnsolicited.load(); }
    virtual EErrorCode GetPortMetrics(std::string& text);

    // The controller part of the name: the leading backslashes skipped, up to the next one.
    std::string GetTavroName() const;
    CTavroTimeResolver* GetResolver() const { return m_pResolver; }

    // Set by the manager while the application holds the broker.
    void SetInUse(bool inUse) { m_bInUse = inUse; }
    bool IsInUse() const { return m_bInUse.load(); }
    // Set by the manager around a controller reset.
    void SetTransmitDisabled(bool disabled) { m_bTxDisabled = disabled; }
    bool IsTransmitDisabled() const { return m_bTxDisabled.load(); }

    // The controller's link judged silent by its client's pump, shared by the client and its
    // brokers (a broker handed out may outlive the client). While it is set the port error says
    // so, as a lost serial line does, so the application can tell its operator.
    void SetLinkLost(std::shared_ptr<const std::atomic<bool>> lost) { m_pLinkLost = std::move(lost); }
    // "TAVRO <name> is not answering on its link" while the link is silent, else "".
    std::string sGetPortError() override;

    // While one lives on the pump thread, the unsolicited telegrams that thread delivers to any
    // broker are gathered per broker and queued when it ends, each broker's under one lock and
    // with one wake-up of its reader, instead of one by one. The pump keeps one open for each
    // run of packets it takes from a port; the brokers outlive the pump, so none goes meanwhile.
    class CDeliveryRun
    {
    public:
        CDeliveryRun();
        ~CDeliveryRun();
        CDeliveryRun(const CDeliveryRun&) = delete;
        CDeliveryRun& operator=(const CDeliveryRun&) = delete;
        // Called before a delivery to the broker: opens a batch on it for the rest of the run,
        // when a run is open on this thread and none is open on the broker yet.
        static void Join(CVantrel& broker);

    private:
        // Closed in the reverse order of opening, as the batches nest.
        std::vector<std::unique_ptr<CReceiveBatch>> m_aBatches;
        CDeliveryRun* m_pOuter;
        static thread_local CDeliveryRun* t_pCurrent;
    };

protected:
    // The device for the length of one operation: null once detached. While one is alive the
    // device is not freed (DetachDevice waits for it). Holds may nest on one thread.
    class CDeviceUse
    {
    public:
        explicit CDeviceUse(const CVantrelTavro& broker);
        ~CDeviceUse();
        CDeviceUse(const CDeviceUse&) = delete;
        CDeviceUse& operator=(const CDeviceUse&) = delete;
        CVirtualDev* get() const { return m_pDevice; }
        CVirtualDev* operator->() const { return m_pDevice; }
        explicit operator bool() const { return m_pDevice != nullptr; }

    private:
        const CVantrelTavro& m_oBroker;
        CVirtualDev* m_pDevice;
    };

    // The base's configuration reader: the broker's transmit and receive types.
    EErrorCode SetBaseDataConfiguration(const std::string& config);
    // The paired device's configuration, for the kinds that pass it on.
    EErrorCode SetDeviceConfig(const std::string& config);
    EErrorCode GetDeviceConfig(std::string& config);

    CTavroTimeResolver* m_pResolver;
    std::atomic<bool> m_bInUse{false};
    std::atomic<bool> m_bTxDisabled{false};
    std::atomic<bool> m_bUnsolicited{false};

private:
    std::shared_ptr<const std::atomic<bool>> m_pLinkLost; // set once, before the broker is handed out
    // Guards the device pointer and the count of operations that use it.
    mutable std::mutex m_oDeviceLock;
    mutable std::condition_variable m_oDeviceFree;
    CVirtualDev* m_pDevice;
    mutable int m_nDeviceUsers = 0;
};

// Serial sensor and transceiver ports.
class CVantrelTavroSerial : public CVantrelTavro
{
public:
    CVantrelTavroSerial(CVirtualDev* device, CTavroTimeResolver* resolver);
    EErrorCode eSetDeviceConfiguration(const std::string& config) override { return SetDeviceConfig(config); }
    EErrorCode eGetDeviceConfiguration(std::string& config) override { return GetDeviceConfig(config); }

    EErrorCode eReset(uint32_t flags) override;
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    EErrorCode eGetDataConfiguration(std::string& config) override;
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override;
    EErrorCode eTelegramHoldTransmit(CTelegram& tx, uint32_t& timeout) override;
    EErrorCode GetPortMetrics(std::string& text) override;

protected:
    EErrorCode SerialTransmit(CTelegram& tx, uint32_t timeout, bool held);
    CErrorLog m_oErrorLog;
};

// One channel of an analogue port; two per device.
class CVantrelAnalogue : public CVantrelTavroSerial
{
public:
    CVantrelAnalogue(CVirtualDev* device, CTavroTimeResolver* resolver);
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    EErrorCode eGetDataConfiguration(std::string& config) override;
};

class CVantrelMap : public CVantrelTavro
{
public:
    using CVantrelTavro::CVantrelTavro;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override { return SetDeviceConfig(config); }
    EErrorCode eGetDeviceConfiguration(std::string& config) override { return GetDeviceConfig(config); }
};

class CVantrelSdc : public CVantrelTavro
{
public:
    using CVantrelTavro::CVantrelTavro;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override { return SetDeviceConfig(config); }
    EErrorCode eGetDeviceConfiguration(std::string& config) override { return GetDeviceConfig(config); }
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    EErrorCode eGetDataConfiguration(std::string& config) override;
    EErrorCode GetPortMetrics(std::string& text) override;
};

class CVantrelSync : public CVantrelTavro
{
public:
    using CVantrelTavro::CVantrelTavro;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override { return SetDeviceConfig(config); }
    EErrorCode eGetDeviceConfiguration(std::string& config) override { return GetDeviceConfig(config); }
};

class CVantrelTimer : public CVantrelTavro
{
public:
    using CVantrelTavro::CVantrelTavro;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override { return SetDeviceConfig(config); }
    EErrorCode eGetDeviceConfiguration(std::string& config) override { return GetDeviceConfig(config); }
};

class CVantrelTrigger : public CVantrelTavro
{
public:
    // The trigger waits this long for its acknowledgement, whatever the caller asks.
    EErrorCode eSetDeviceConfiguration(const std::string& config) override { return SetDeviceConfig(config); }
    EErrorCode eGetDeviceConfiguration(std::string& config) override { return GetDeviceConfig(config); }
    static constexpr uint32_t kTriggerTimeoutMs = 1000;

    CVantrelTrigger(CVirtualDev* device, CTavroTimeResolver* resolver);
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override;
    EErrorCode eTelegramHoldTransmit(CTelegram& tx, uint32_t& timeout) override;

private:
    EErrorCode TriggerTransmit(CTelegram& tx, bool held);
    CErrorLog m_oErrorLog;
};

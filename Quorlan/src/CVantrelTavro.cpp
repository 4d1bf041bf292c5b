/*
 * Brokers whose telegrams go through a CVirtualDev rather than a port. CDeviceUse pins the device
 * pointer and counts its users under m_oDeviceLock, so DetachDevice can cut off new calls, cancel
 * waiting requests and wait for calls in flight to end. CDeliveryRun keeps a per-thread stack of
 * delivery scopes, each holding at most one receive batch per broker it touches. The serial and
 * trigger subclasses send through the device's Transmit and then stamp the telegram with the
 * acknowledgement time, resolved through the optional resolver. The base class refuses
 * transmission.
 */
#include <Quorlan/CVantrelTavro.h>

#include <Quorlan/CPacket.h>
#include <Quorlan/CTavroTimeResolver.h>
#include <Quorlan/CVirtualDev.h>
#include <Sorbane/CSorbane.h>

#include "VersionCheck.h"

#include <cstdio>

namespace
{
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
// The device's held result is treated as success by the transmit paths, which append " Held" to
// the telegram data.
constexpr CVantrel::EErrorCode kHeld = CVirtualDev::kTxHeldResult;
} // namespace

// ---- CVantrelTavro ----

CVantrelTavro::CVantrelTavro(CVirtualDev* device, CTavroTimeResolver* resolver)
    : m_pResolver(resolver), m_pDevice(device)
{
}

CVantrelTavro::~CVantrelTavro() = default;

// Innermost delivery run on this thread, or null outside any run.
thread_local CVantrelTavro::CDeliveryRun* CVantrelTavro::CDeliveryRun::t_pCurrent = nullptr;

// Runs nest as a stack per thread, so they must end in the reverse order of their start on the
// thread that started them.
CVantrelTavro::CDeliveryRun::CDeliveryRun() : m_pOuter(t_pCurrent)
{
    t_pCurrent = this;
}

CVantrelTavro::CDeliveryRun::~CDeliveryRun()
{
    // Batches close newest first, before the outer run becomes current again.
    while (!m_aBatches.empty())
        m_aBatches.pop_back();
    t_pCurrent = m_pOuter;
}

void CVantrelTavro::CDeliveryRun::Join(CVantrel& broker)
{
    // With no run on this thread the telegram is delivered outside any batch. A broker that
    // already has a batch open gets no second one, so three deliveries to one broker during a run
    // share a single batch.
    if (t_pCurrent == nullptr || CReceiveBatch::IsOpenOn(broker))
        return;
    t_pCurrent->m_aBatches.push_back(std::make_unique<CReceiveBatch>(broker));
}

CVantrelTavro::CDeviceUse::CDeviceUse(const CVantrelTavro& broker) : m_oBroker(broker)
{
    // The user count rises only when a device is present, so the destructor's null check keeps the
    // count balanced.
    std::lock_guard lock(broker.m_oDeviceLock);
    m_pDevice = broker.m_pDevice;
    if (m_pDevice != nullptr)
        ++broker.m_nDeviceUsers;
}

CVantrelTavro::CDeviceUse::~CDeviceUse()
{
    if (m_pDevice == nullptr)
        return;
    std::lock_guard lock(m_oBroker.m_oDeviceLock);
    // The last user to leave wakes DetachDevice.
    if (--m_oBroker.m_nDeviceUsers == 0)
        m_oBroker.m_oDeviceFree.notify_all();
}

CVirtualDev* CVantrelTavro::GetDevice() const
{
    std::lock_guard lock(m_oDeviceLock);
    return m_pDevice;
}

void CVantrelTavro::DetachDevice()
{
    // The pointer is cleared first, so any CDeviceUse made from here on sees no device and its
    // call returns eNoDevice or an empty result.
    CVirtualDev* device = nullptr;
    {
        std::lock_guard lock(m_oDeviceLock);
        device = m_pDevice;
        m_pDevice = nullptr;
    }
    if (device == nullptr)
        return;
    // Requests under way stop waiting for a controller that is going.
    device->CancelRequests();
    // Waits for every CDeviceUse made before the clear to end. Calling this while the same thread
    // holds a CDeviceUse on this broker would wait forever.
    std::unique_lock lock(m_oDeviceLock);
    m_oDeviceFree.wait(lock, [this] { return m_nDeviceUsers == 0; });
}

Platform::HEvent CVantrelTavro::GetHoldArmedHandle()
{
    CDeviceUse device(*this);
    // Null when no device is attached.
    return device ? device->GetHoldArmedEvent() : nullptr;
}

CVantrel::EErrorCode CVantrelTavro::eReset(uint32_t)
{
    return 0;
}

CVantrel::EErrorCode CVantrelTavro::eSetDeviceConfiguration(const std::string&)
{
    return 0;
}

CVantrel::EErrorCode CVantrelTavro::eGetDeviceConfiguration(std::string&)
{
    return 0;
}

CVantrel::EErrorCode CVantrelTavro::SetDeviceConfig(const std::string& config)
{
    CDeviceUse device(*this);
    // Unlike eSetDeviceConfiguration, which accepts and ignores its text, this passes the text to
    // the device.
    return device ? device->SetDeviceConfiguration(config) : eNoDevice;
}

CVantrel::EErrorCode CVantrelTavro::GetDeviceConfig(std::string& config)
{
    CDeviceUse device(*this);
    return device ? device->GetDeviceConfiguration(config) : eNoDevice;
}

CVantrel::EErrorCode CVantrelTavro::eSetDataConfiguration(const std::string&)
{
    return 0;
}

CVantrel::EErrorCode CVantrelTavro::eGetDataConfiguration(std::string&)
{
    return 0;
}

CVantrel::EErrorCode CVantrelTavro::SetBaseDataConfiguration(const std::string& config)
{
    // Stores the data configuration on the CVantrel side only, without touching the device.
    return CVantrel::eSetDataConfiguration(config);
}

void CVantrelTavro::EnableUnsolicitedTelegrams()
{
    CVantrel::EnableUnsolicitedTelegrams();
    // The flag follows the base call, so it mirrors the last enable or disable.
    m_bUnsolicited = true;
}

void CVantrelTavro::DisableUnsolicitedTelegrams()
{
    CVantrel::DisableUnsolicitedTelegrams();
    m_bUnsolicited = false;
}

CVantrel::EErrorCode CVantrelTavro::eTelegramTransmit(CTelegram&, uint32_t&)
{
    return eTxRefused;
}

CVantrel::EErrorCode CVantrelTavro::eTelegramHoldTransmit(CTelegram&, uint32_t&)
{
    return CTelegram::eSysHeldNotSupported;
}

CVantrel::EErrorCode CVantrelTavro::GetPortMetrics(std::string& text)
{
    text.clear();
    return 0;
}

std::string CVantrelTavro::GetTavroName() const
{
    const std::string name = sGetName();
    // Leading backslashes are skipped, and the name runs up to the next backslash or the end. For
    // example, two backslashes, "T1", a backslash and "Port3" give "T1"; a name of only
    // backslashes gives "".
    size_t start = 0;
    while (start < name.size() && name[start] == '\\')
        ++start;
    const size_t end = name.find('\\', start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string CVantrelTavro::sGetPortError()
{
    // Empty when no link-lost flag is wired in or the flag is clear.
    if (m_pLinkLost && m_pLinkLost->load())
        return "TAVRO " + GetTavroName() + " is not answering on its link";
    return {};
}

// ---- CVantrelTavroSerial ----

CVantrelTavroSerial::CVantrelTavroSerial(CVirtualDev* device, CTavroTimeResolver* resolver)
    : CVantrelTavro(device, resolver)
{
    m_oErrorLog.SetModuleName("Quorlan");
    m_oErrorLog.SetClassName("CVantrelTavroSerial");
}

CVantrel::EErrorCode CVantrelTavroSerial::eReset(uint32_t flags)
{
    CDeviceUse device(*this);
    // A reset of this broker is a break on the device, with the caller's flags passed on.
    return device ? device->SendBreak(flags) : eNoDevice;
}

CVantrel::EErrorCode CVantrelTavroSerial::eSetDataConfiguration(const std::string& config)
{
    CDeviceUse device(*this);
    // The base configuration is updated only after the device has accepted the text.
    const EErrorCode r = device ? device->SetDataConfiguration(config) : eNoDevice;
    if (r != 0)
        return r;
    return SetBaseDataConfiguration(config);
}

CVantrel::EErrorCode CVantrelTavroSerial::eGetDataConfiguration(std::string& config)
{
    CDeviceUse device(*this);
    if (!device)
        return eNoDevice;
    // Returns 0 whenever a device is attached. The text comes from the device's
    // QueryDeviceConfiguration, which asks the controller only while its data configuration is
    // unknown.
    device->QueryDeviceConfiguration(config);
    return 0;
}

CVantrel::EErrorCode CVantrelTavroSerial::GetPortMetrics(std::string& text)
{
    CDeviceUse device(*this);
    if (!device)
    {
        text.clear();
        return eNoDevice;
    }
    return device->GetPortMetrics(text);
}

CVantrel::EErrorCode CVantrelTavroSerial::SerialTransmit(CTelegram& tx, uint32_t timeout, bool held)
{
    // The disabled check comes before the device is pinned, so a refused send does not touch the
    // device.
    if (m_bTxDisabled)
        return eTxRefused;
    CDeviceUse device(*this);
    if (!device)
        return eNoDevice;
    // The device raises a data send's timeout to at least kMinTxWaitMs and splits the data into
    // packets.
    const EErrorCode r = device->Transmit(tx.m_sData.data(), static_cast<int>(tx.m_sData.size()),
                                          CPacketHeader::kTxData, 0, timeout, held);
    if (r != 0 && r != kHeld)
    {
        std::printf("SendMsg returned error 0x%x\n", r);
        std::fflush(stdout);
        return r;
    }
    uint32_t tavro = 0;
    double pc = 0.0;
    // The acknowledgement time is one-shot, so it is taken at most once per recorded
    // acknowledgement.
    if (device->TakeAckTime(tavro, pc))
    {
        tx.m_oTimeTag.SetApplicationTimeStamp(pc, 20.0);
        // The TAVRO time arrives in milliseconds and is stored in seconds: 1500 becomes 1.5 with
        // 0.001 accuracy.
        tx.m_oTimeTag.SetLocalTavroTimeStamp(GetTavroName(), tavro * 0.001, 0.001);
        const int e = m_pResolver != nullptr ? m_pResolver->eResolve(tx.m_oTimeTag) : 0;
        // A failed resolve is only logged; the transmit still returns the device's result.
        if (e != 0)
            m_oErrorLog.Log(kFail, "eTelegramTransmit",
                            "Error %d resolving TAVRO time %u(0x%08x) to App time\\n", e, tavro, tavro);
    }
    else
        tx.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 10.0);
    if (r == kHeld)
        tx.m_sData += " Held";
    return r;
}

CVantrel::EErrorCode CVantrelTavroSerial::eTelegramTransmit(CTelegram& tx, uint32_t& timeout)
{
    return SerialTransmit(tx, timeout, false);
}

CVantrel::EErrorCode CVantrelTavroSerial::eTelegramHoldTransmit(CTelegram& tx, uint32_t& timeout)
{
    CDeviceUse device(*this);
    if (!device)
        return eNoDevice;
    // Checked before sending, so a held send to a server older than kHeldVersion queues nothing.
    if (IsVersionTextBelow(device->GetServerVersion(), kHeldVersion))
        return eHeldTooOld;
    return SerialTransmit(tx, timeout, true);
}

// ---- CVantrelAnalogue ----

CVantrelAnalogue::CVantrelAnalogue(CVirtualDev* device, CTavroTimeResolver* resolver)
    : CVantrelTavroSerial(device, resolver)
{
}

CVantrel::EErrorCode CVantrelAnalogue::eSetDataConfiguration(const std::string& config)
{
    CDeviceUse use(*this);
    // A device that is not a CVirtualAnalogue is treated the same as no device.
    auto* device = dynamic_cast<CVirtualAnalogue*>(use.get());
    const EErrorCode r = device != nullptr ? device->SetDataConfiguration(config, this) : eNoDevice;
    if (r != 0)
        return r;
    return SetBaseDataConfiguration(config);
}

CVantrel::EErrorCode CVantrelAnalogue::eGetDataConfiguration(std::string& config)
{
    CDeviceUse use(*this);
    auto* device = dynamic_cast<CVirtualAnalogue*>(use.get());
    if (device == nullptr)
        return eNoDevice;
    device->GetDataConfiguration(config, this);
    return 0;
}

// ---- CVantrelSdc ----

CVantrel::EErrorCode CVantrelSdc::eSetDataConfiguration(const std::string& config)
{
    // Same order as the serial broker: the device must accept the configuration before the base
    // copy changes.
    CDeviceUse device(*this);
    const EErrorCode r = device ? device->SetDataConfiguration(config) : eNoDevice;
    if (r != 0)
        return r;
    return SetBaseDataConfiguration(config);
}

CVantrel::EErrorCode CVantrelSdc::eGetDataConfiguration(std::string& config)
{
    CDeviceUse device(*this);
    if (!device)
        return eNoDevice;
    device->QueryDeviceConfiguration(config);
    return 0;
}

CVantrel::EErrorCode CVantrelSdc::GetPortMetrics(std::string& text)
{
    CDeviceUse device(*this);
    if (!device)
    {
        text.clear();
        return eNoDevice;
    }
    return device->GetPortMetrics(text);
}

// ---- CVantrelTrigger ----

CVantrelTrigger::CVantrelTrigger(CVirtualDev* device, CTavroTimeResolver* resolver)
    : CVantrelTavro(device, resolver)
{
    m_oErrorLog.SetModuleName("Quorlan");
    m_oErrorLog.SetClassName("CVantrelTrigger");
}

CVantrel::EErrorCode CVantrelTrigger::TriggerTransmit(CTelegram& tx, bool held)
{
    if (m_bTxDisabled)
        return eTxRefused;
    CDeviceUse device(*this);
    if (!device)
        return eNoDevice;
    // The caller's timeout is not used; a trigger always waits kTriggerTimeoutMs.
    const EErrorCode r = device->Transmit(tx.m_sData.data(), static_cast<int>(tx.m_sData.size()),
                                          CPacketHeader::kTxData, 0, kTriggerTimeoutMs, held);
    if (r != 0 && r != kHeld)
        return r;
    uint32_t tavro = 0;
    double pc = 0.0;
    if (device->TakeAckTime(tavro, pc))
    {
        // Unlike SerialTransmit, an acknowledged trigger sets only the TAVRO stamp here, leaving
        // the rest of the time tag to the resolver when there is one.
        tx.m_oTimeTag.SetLocalTavroTimeStamp(GetTavroName(), tavro * 0.001, 0.001);
        const int e = m_pResolver != nullptr ? m_pResolver->eResolve(tx.m_oTimeTag) : 0;
        if (e != 0)
        {
            if (held)
                m_oErrorLog.Log(kFail, "eTelegramHoldTransmit",
                                "Error %d resolving TAVRO time %u(0x%08x) to App time\\n", e, tavro, tavro);
            else
                m_oErrorLog.Log(
                    kFail, "eTelegramHoldTransmit",
                    "CVantrelTrigger::eTelegramHoldTransmit: Error %d resolving TAVRO time %u(0x%08x) "
                    "to App time\\n",
                    e, tavro, tavro);
        }
    }
    else
        tx.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 10.0);
    if (r == kHeld)
        tx.m_sData += " Held";
    return r;
}

CVantrel::EErrorCode CVantrelTrigger::eTelegramTransmit(CTelegram& tx, uint32_t&)
{
    return TriggerTransmit(tx, false);
}

CVantrel::EErrorCode CVantrelTrigger::eTelegramHoldTransmit(CTelegram& tx, uint32_t&)
{
    CDeviceUse device(*this);
    if (!device)
        return eNoDevice;
    if (IsVersionTextBelow(device->GetServerVersion(), kHeldVersion))
        return eHeldTooOld;
    return TriggerTransmit(tx, true);
}

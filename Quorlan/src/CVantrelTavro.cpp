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
constexpr CVantrel::EErrorCode kHeld = CVirtualDev::kTxHeldResult;
} // namespace

// ---- CVantrelTavro ----

CVantrelTavro::CVantrelTavro(CVirtualDev* device, CTavroTimeResolver* resolver)
    : m_pDevice(device), m_pResolver(resolver)
{
}

CVantrelTavro::~CVantrelTavro() = default;

Platform::HEvent CVantrelTavro::GetHoldArmedHandle()
{
    return m_pDevice != nullptr ? m_pDevice->GetHoldArmedEvent() : nullptr;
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
    return m_pDevice != nullptr ? m_pDevice->SetDeviceConfiguration(config) : 0;
}

CVantrel::EErrorCode CVantrelTavro::GetDeviceConfig(std::string& config)
{
    return m_pDevice != nullptr ? m_pDevice->GetDeviceConfiguration(config) : 0;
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
    return CVantrel::eSetDataConfiguration(config);
}

void CVantrelTavro::EnableUnsolicitedTelegrams()
{
    CVantrel::EnableUnsolicitedTelegrams();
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
    size_t start = 0;
    while (start < name.size() && name[start] == '\\')
        ++start;
    const size_t end = name.find('\\', start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
    return m_pDevice != nullptr ? m_pDevice->SendBreak(flags) : 0;
}

CVantrel::EErrorCode CVantrelTavroSerial::eSetDataConfiguration(const std::string& config)
{
    const EErrorCode r = m_pDevice != nullptr ? m_pDevice->SetDataConfiguration(config) : 0;
    if (r != 0)
        return r;
    return SetBaseDataConfiguration(config);
}

CVantrel::EErrorCode CVantrelTavroSerial::eGetDataConfiguration(std::string& config)
{
    if (m_pDevice != nullptr)
        m_pDevice->QueryDeviceConfiguration(config);
    return 0;
}

CVantrel::EErrorCode CVantrelTavroSerial::GetPortMetrics(std::string& text)
{
    return m_pDevice != nullptr ? m_pDevice->GetPortMetrics(text) : CVantrelTavro::GetPortMetrics(text);
}

CVantrel::EErrorCode CVantrelTavroSerial::SerialTransmit(CTelegram& tx, uint32_t timeout, bool held)
{
    if (m_bTxDisabled || m_pDevice == nullptr)
        return eTxRefused;
    const EErrorCode r = m_pDevice->Transmit(tx.m_sData.data(), static_cast<int>(tx.m_sData.size()),
                                             CPacketHeader::kTxData, 0, timeout, held);
    if (r != 0 && r != kHeld)
    {
        std::printf("SendMsg returned error 0x%x\n", r);
        std::fflush(stdout);
        return r;
    }
    uint32_t tavro = 0;
    double pc = 0.0;
    if (m_pDevice->TakeAckTime(tavro, pc))
    {
        tx.m_oTimeTag.SetApplicationTimeStamp(pc, 20.0);
        tx.m_oTimeTag.SetLocalTavroTimeStamp(GetTavroName(), tavro * 0.001, 0.001);
        const int e = m_pResolver != nullptr ? m_pResolver->eResolve(tx.m_oTimeTag) : 0;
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
    if (m_pDevice == nullptr || IsVersionTextBelow(m_pDevice->GetServerVersion(), kHeldVersion))
        return eHeldTooOld;
    return SerialTransmit(tx, timeout, true);
}

// ---- CVantrelAnalogue ----

CVantrelAnalogue::CVantrelAnalogue(CVirtualDev* device, CTavroTimeResolver* resolver)
    : CVantrelTavroSerial(device, resolver)
{
}

CVirtualAnalogue* CVantrelAnalogue::Analogue() const
{
    return dynamic_cast<CVirtualAnalogue*>(m_pDevice);
}

CVantrel::EErrorCode CVantrelAnalogue::eSetDataConfiguration(const std::string& config)
{
    CVirtualAnalogue* device = Analogue();
    const EErrorCode r = device != nullptr ? device->SetDataConfiguration(config, this) : 0;
    if (r != 0)
        return r;
    return SetBaseDataConfiguration(config);
}

CVantrel::EErrorCode CVantrelAnalogue::eGetDataConfiguration(std::string& config)
{
    if (CVirtualAnalogue* device = Analogue())
        device->GetDataConfiguration(config, this);
    return 0;
}

// ---- CVantrelSdc ----

CVantrel::EErrorCode CVantrelSdc::eSetDataConfiguration(const std::string& config)
{
    const EErrorCode r = m_pDevice != nullptr ? m_pDevice->SetDataConfiguration(config) : 0;
    if (r != 0)
        return r;
    return SetBaseDataConfiguration(config);
}

CVantrel::EErrorCode CVantrelSdc::eGetDataConfiguration(std::string& config)
{
    if (m_pDevice != nullptr)
        m_pDevice->QueryDeviceConfiguration(config);
    return 0;
}

CVantrel::EErrorCode CVantrelSdc::GetPortMetrics(std::string& text)
{
    return m_pDevice != nullptr ? m_pDevice->GetPortMetrics(text) : CVantrelTavro::GetPortMetrics(text);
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
    if (m_bTxDisabled || m_pDevice == nullptr)
        return eTxRefused;
    const EErrorCode r = m_pDevice->Transmit(tx.m_sData.data(), static_cast<int>(tx.m_sData.size()),
                                             CPacketHeader::kTxData, 0, kTriggerTimeoutMs, held);
    if (r != 0 && r != kHeld)
        return r;
    uint32_t tavro = 0;
    double pc = 0.0;
    if (m_pDevice->TakeAckTime(tavro, pc))
    {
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
    if (m_pDevice == nullptr || IsVersionTextBelow(m_pDevice->GetServerVersion(), kHeldVersion))
        return eHeldTooOld;
    return TriggerTransmit(tx, true);
}

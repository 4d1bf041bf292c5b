/*
 * Emulates a device at packet level. Transmit splits data into packets on m_TxQueue and signals
 * m_hTxEvent. A pump takes the packets with GetPacket and hands back what arrives through
 * PutPacket. PutPacket reassembles multi-packet telegrams: received data goes to the first broker,
 * and a reply to the request waiting in Transmit is stored under m_oRxLock and signalled on
 * m_hReplyEvent. m_oRequestLock lets one waiting request run at a time; m_oTxLock guards the queue
 * and the post-break hold-off; m_oConfigLock guards the transmit and receive types and the
 * frequency.
 */
#include <Quorlan/CVirtualDev.h>

#include <Quorlan/CPacket.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CTavroTimeResolver.h>
#include <Quorlan/CVantrelTavro.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/CVantrel.h>

#include "DeviceText.h"
#include "NameTables.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

namespace
{
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

CTelegram::EErrorCode RxErrorOfStatus(int status)
{
    // Statuses 3 to 6 each map to their own receive error bit; any other status gives no error.
    switch (status)
    {
    case 3:
        return 0x800;
    case 4:
        return 0x1000;
    case 5:
        return 0x2000;
    case 6:
        return 0x400;
    default:
        return 0;
    }
}
} // namespace

CVirtualDev::CVirtualDev(const char* name, int kind, int hardware, int use, int portNumber,
                         CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CDeviceDriver(name, kind, hardware, use, portNumber), m_pResolver(resolver), m_pVersion(version),
      m_hTxEvent(Platform::CreateEvent(true, false)), m_hReplyEvent(Platform::CreateEvent(false, false))
{
    m_oErrorLog.SetModuleName("Quorlan");
    m_oErrorLog.SetClassName("CVirtualDev");
}

CVirtualDev::~CVirtualDev() = default;

bool CVirtualDev::CreateDeviceEvent()
{
    // Auto-reset: each SignalHoldArmed releases one waiter. Returns false when the event could not
    // be created.
    m_hHoldArmedEvent = Platform::CreateEvent(false, false);
    return m_hHoldArmedEvent != nullptr;
}

void CVirtualDev::AttachBroker(CVantrel* broker)
{
    // The first broker takes slot 0; every later one overwrites slot 1.
    if (m_apBroker[0].load() == nullptr)
        m_apBroker[0] = broker;
    else
        m_apBroker[1] = broker;
}

CVantrel* CVirtualDev::GetBroker(int index) const
{
    // Any index other than 0 or 1 gives null.
    return index == 0 || index == 1 ? m_apBroker[index].load() : nullptr;
}

std::string CVirtualDev::GetServerVersion() const
{
    return m_pVersion != nullptr ? m_pVersion->GetVersion() : std::string();
}

std::string CVirtualDev::GetSourceName() const
{
    // The name comes from the first broker only, and only when it is a CVantrelTavro; otherwise it
    // is empty.
    auto* broker = dynamic_cast<CVantrelTavro*>(m_apBroker[0].load());
    return broker != nullptr ? broker->GetTavroName() : std::string();
}

void CVirtualDev::Deliver(CVantrel* broker, CTelegram& telegram)
{
    if (broker == nullptr)
        return;
    // Joining first lets a delivery run on this thread batch every telegram for this broker.
    CVantrelTavro::CDeliveryRun::Join(*broker);
    broker->TelegramReceived(telegram);
}

int CVirtualDev::GetFrequency() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_nFrequency;
}

std::string CVirtualDev::GetRxType() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_sRxType;
}

std::string CVirtualDev::GetTxType() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_sTxType;
}

void CVirtualDev::SetNextTxTime(double time)
{
    std::lock_guard lock(m_oTxLock);
    m_dNextTxTime = time;
}

bool CVirtualDev::IsAcceptedReply(int kind, int requestType, int replyType)
{
    switch (kind)
    {
    // A null-kind request accepts any reply. For config data, the reply must match the request
    // type; for example, eGetRxConfig accepts only eRxConfig. A reply that does not match is
    // skipped by Transmit's wait loop, which keeps waiting.
    case CPacketHeader::kNull:
        return true;
    case CPacketHeader::kTxData:
        return replyType == eTrigger || replyType == eTxOk || replyType == eTxError ||
               replyType == eBreakOk || replyType == eNoBreak || replyType == eCannotBreak ||
               replyType == eTxHeld;
    case CPacketHeader::kConfigData:
        switch (requestType)
        {
        case eGetDevConfig:
            return replyType == eDevConfig;
        case eDevConfig:
            return replyType == eTxOk || replyType == eConfigOk || replyType == eConfigErr;
        case eGetTxConfig:
            return replyType == eTxConfig;
        case eTxConfig:
        case eRxConfig:
            return replyType == eConfigOk || replyType == eConfigErr;
        case eGetRxConfig:
            return replyType == eRxConfig;
        case eGetSysConfig:
            return replyType == eSysConfig;
        default:
            return false;
        }
    case CPacketHeader::kMetrics:
        return replyType == eMetrics;
    default:
        return false;
    }
}

CVirtualDev::EErrorCode CVirtualDev::Transmit(const char* data, int length, int kind, int type,
                                              uint32_t timeout, bool held)
{
    if (m_bCancelled)
        return kNoDevice;
    // A negative length, or a null pointer with data, still sends one empty packet.
    if (length < 0 || (data == nullptr && length > 0))
        length = 0;
    const bool dataTransmit = kind == CPacketHeader::kTxData;
    uint32_t wait = timeout;
    // Only data sends get the minimum wait; a config send with a timeout of 0 waits for nothing.
    if (dataTransmit && wait < kMinTxWaitMs)
        wait = kMinTxWaitMs;
    // A send that waits for nothing (PcTime, ClrMetrics; the pump sends PcTime) takes no request
    // lock and leaves the reply slot alone.
    std::unique_lock<std::mutex> request;
    if (wait > 0)
    {
        // The request lock lives until Transmit returns, so waiting requests run one at a time.
        // The fresh flag and reply event are cleared before the packets are queued, so a reply
        // left from an earlier request cannot satisfy this one.
        request = std::unique_lock(m_oRequestLock);
        std::lock_guard rx(m_oRxLock);
        m_bReplyFresh = false;
        m_hReplyEvent->Reset();
    }
    // Looked at again behind the reset, so a cancel that came in between is not slept through.
    if (m_bCancelled)
        return kNoDevice;
    if (dataTransmit)
    {
        // The hold-off after a break is waited out under the request lock only, so the pump's
        // own sends and GetPacket never wait behind it.
        double d = 0.0;
        {
            std::lock_guard tx(m_oTxLock);
            if (m_dNextTxTime > 0.0)
                d = m_dNextTxTime - CSorbane::GetPCMilliSecs();
            // The hold-off is used once: it is cleared here even when it has already passed.
            m_dNextTxTime = 0.0;
        }
        if (d > 0.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(d)));
    }
    {
        std::lock_guard tx(m_oTxLock);
        int offset = 0;
        int sequence = 0;
        // Example: a length of 2.5 times kPacketData gives packets with sequence 0, 1 and 2; the
        // first two are full and marked BufFull, and the last holds the rest and is marked Ok. A
        // length of 0 still sends one empty Ok packet. A held send marks only packet 0 with the
        // aux flag.
        do
        {
            auto packet = std::make_unique<CPacket>(kind, type, false);
            CPacketHeader* header = packet->GetHeader();
            if (held && sequence == 0)
                header->SetAuxFlag();
            header->SetSequence(sequence);
            if (dataTransmit)
                header->SetHighFlag();
            const int remaining = length - offset;
            if (remaining > kPacketData)
            {
                packet->AppendData(data + offset, kPacketData);
                offset += kPacketData;
                header->SetStatus(CPacketHeader::kStatusBufFull);
            }
            else
            {
                packet->AppendData(data + offset, remaining);
                offset = length;
                header->SetStatus(CPacketHeader::kStatusOk);
            }
            m_TxQueue.push_back(std::move(packet));
            ++sequence;
        } while (offset < length);
        // The queue lock is held until all packets of this telegram are queued, so GetPacket never
        // hands out part of one.
        m_hTxEvent->Set();
    }
    if (wait == 0)
        return 0;
    for (;;)
    {
        // Each pass waits the full wait again, so replies that are skipped extend the total time.
        const uint32_t woken = Platform::WaitForSingleObject(m_hReplyEvent, wait);
        if (m_bCancelled)
            return kNoDevice;
        if (woken != Platform::WAIT_OBJECT_0)
        {
            // A data send that times out gets the break timeout when it was a break, otherwise
            // kNoTxAck; any other kind gets kRxTimeout.
            if (dataTransmit)
                return type == eTxBreak ? kTxBreakTimeout : kNoTxAck;
            return kRxTimeout;
        }
        std::lock_guard rx(m_oRxLock);
        if (!m_bReplyFresh)
            continue;
        m_bReplyFresh = false;
        const int replyType = m_Reply.m_eType;
        if (!IsAcceptedReply(kind, type, replyType))
            continue;
        if (replyType == eTxError)
            return kNoTxAck;
        EErrorCode result = m_Reply.m_eError;
        // A held reply or a held error both become kTxHeldResult in the result and in the stored
        // reply, and they release the hold-armed event.
        if (replyType == eTxHeld || result == kTxHeldResult)
        {
            result = kTxHeldResult;
            m_Reply.m_eError = kTxHeldResult;
            SignalHoldArmed();
        }
        return result;
    }
}

void CVirtualDev::CancelRequests()
{
    // Transmit returns kNoDevice once this flag is set, whether it is about to send or already
    // waiting.
    m_bCancelled = true;
    // Wakes the waiter (auto-reset: one waiter at a time holds the request lock); a waiter that
    // comes later finds the flag before it waits.
    m_hReplyEvent->Set();
}

std::unique_ptr<CPacket> CVirtualDev::GetPacket()
{
    std::lock_guard tx(m_oTxLock);
    std::unique_ptr<CPacket> packet;
    if (!m_TxQueue.empty())
    {
        packet = std::move(m_TxQueue.front());
        m_TxQueue.pop_front();
    }
    // The manual-reset send event stays set while packets remain and is reset once the queue is
    // drained, so the pump can block on it.
    if (m_TxQueue.empty())
        m_hTxEvent->Reset();
    return packet;
}

void CVirtualDev::PutPacket(std::unique_ptr<CPacket> packet)
{
    if (!packet)
        return;
    const CPacketHeader& header = *packet->GetHeader();
    const int kind = header.GetKind();
    const int status = header.GetStatus();
    // Data and replies build in separate buffers, so a reply can arrive between the packets of a
    // data telegram.
    const bool data = kind == CPacketHeader::kRxData || kind == CPacketHeader::kCtsTimed;
    std::unique_ptr<CTelegram>& telegram = data ? m_pRxTelegram : m_pReplyTelegram;
    if (!telegram)
    {
        telegram = std::make_unique<CTelegram>();
        // Only a telegram's first packet sets its stamps, from that packet's PC time and, for
        // received data, its TAVRO time.
        telegram->m_oTimeTag.SetApplicationTimeStamp(packet->GetTime(), 10.0);
        if (kind == CPacketHeader::kRxData)
        {
            const uint32_t tavro = header.GetTime();
            // The header time is read as a signed millisecond count and stored in seconds: 2500
            // becomes 2.5.
            telegram->m_oTimeTag.SetLocalTavroTimeStamp(GetSourceName(), static_cast<int32_t>(tavro) * 0.001,
                                                        0.001);
            if (m_pResolver != nullptr)
            {
                const int e = m_pResolver->eResolve(telegram->m_oTimeTag);
                if (e != 0)
                    m_oErrorLog.Log(kFail, "poGetPacket",
                                    "Error %d resolving TAVRO time %u(0x%08x) to App time\\n", e, tavro,
                                    tavro);
            }
        }
    }
    telegram->m_sData.append(reinterpret_cast<const char*>(packet->GetData()),
                             static_cast<size_t>(packet->GetDataLength()));
    // A full packet means more of the same telegram follows; the type and delivery wait for the
    // last packet.
    if (status == CPacketHeader::kStatusBufFull)
        return;
    const int type = header.GetType();
    telegram->m_eType = static_cast<ETelegramType>(type);
    if (data)
    {
        telegram->SetRxError(RxErrorOfStatus(status));
        if (type != eSync)
            telegram->m_eMode = eModeInbound;
        // The buffer is moved out before delivery, so the next packet starts a new telegram. With
        // no first broker, the telegram is dropped.
        auto done = std::move(m_pRxTelegram);
        Deliver(m_apBroker[0].load(), *done);
        return;
    }
    auto reply = std::move(m_pReplyTelegram);
    {
        std::lock_guard rx(m_oRxLock);
        m_Reply = *reply;
        switch (type)
        {
        case eTriggerIn:
        case eTxOk:
        case eTxHeld:
            // Only acknowledgement types record an acknowledgement time, which TakeAckTime hands
            // out once.
            m_nAckTavroTime = header.GetTime();
            m_dAckPcTime = packet->GetTime();
            m_bAckTimeValid = true;
            break;
        default:
            break;
        }
        switch (type)
        {
        // Reply types that are refusals become device errors; other reply types take their error
        // from the packet status.
        case eConfigErr:
            m_Reply.SetDevError(kIllegalConfig);
            break;
        case eNoBreak:
            m_Reply.SetDevError(kNoBreakError);
            break;
        case eCannotBreak:
            m_Reply.SetDevError(kCannotBreakError);
            break;
        case eTriggerIn:
        case eTxOk:
        case eTxHeld:
            // Acknowledgements: their status is no error of the request.
            break;
        default:
            switch (status)
            {
            case 3:
            case 4:
            case 5:
            case 6:
                m_Reply.SetRxError(RxErrorOfStatus(status));
                break;
            case 7:
                m_Reply.SetDevError(0x800000);
                break;
            case 8:
                m_Reply.SetDevError(kPowerTripped);
                break;
            case 10:
                m_Reply.SetDevError(0x20000000);
                break;
            case 11:
                m_Reply.SetDevError(0x10000000);
                break;
            default:
                break;
            }
        }
        // The reply is marked fresh under the lock, and the event is set after the lock is
        // released, so a woken waiter finds the flag set.
        m_bReplyFresh = true;
    }
    m_hReplyEvent->Set();
}

bool CVirtualDev::TakeAckTime(uint32_t& tavroTime, double& pcTime)
{
    std::lock_guard rx(m_oRxLock);
    // False when no acknowledgement has arrived since the last take; a true result clears the
    // stored time.
    if (!m_bAckTimeValid)
        return false;
    m_bAckTimeValid = false;
    tavroTime = m_nAckTavroTime;
    pcTime = m_dAckPcTime;
    return true;
}

CTelegram CVirtualDev::GetConfiguration() const
{
    std::lock_guard rx(m_oRxLock);
    // A copy of the last stored reply, taken under the reply lock.
    return m_Reply;
}

void CVirtualDev::SignalHoldArmed()
{
    if (m_hHoldArmedEvent)
        m_hHoldArmedEvent->Set();
}

CVirtualDev::EErrorCode CVirtualDev::SendDeviceConfiguration()
{
    std::string text;
    Describe(text);
    // The flag is cleared before sending, so a failed send still counts as known.
    m_bDeviceConfigUnknown = false;
    return Transmit(text.data(), static_cast<int>(text.size()), CPacketHeader::kConfigData, eDevConfig, 200,
                    false);
}

CVirtualDev::EErrorCode CVirtualDev::GetDeviceConfiguration(std::string& text)
{
    EErrorCode result = 0;
    // This method leaves the flag set, so each call asks the controller again until
    // SendDeviceConfiguration runs. The application text is filled in even when the query fails.
    if (m_bDeviceConfigUnknown)
    {
        result = Transmit(nullptr, 0, CPacketHeader::kConfigData, eGetDevConfig, 1000, false);
        if (result == 0)
        {
            text = GetConfiguration().m_sData;
            ApplyControllerProperties(text);
        }
    }
    DescribeForApplication(text);
    return result;
}

CVirtualDev::EErrorCode CVirtualDev::SetDeviceConfiguration(const std::string& text)
{
    // When the properties are rejected, nothing is sent.
    if (!ApplyDeviceProperties(text))
        return kIllegalConfig;
    return SendDeviceConfiguration();
}

CVirtualDev::EErrorCode CVirtualDev::SetDataConfiguration(const std::string& text)
{
    ApplyDataProperties(text);
    return SendDataConfiguration();
}

bool CVirtualDev::ApplyDeviceProperties(const std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    return ForEachProperty(text, [this](const std::string& name, const std::string& params, bool)
                           { return ApplyDeviceProperty(name.c_str(), params.c_str()); });
}

void CVirtualDev::ApplyDataProperties(const std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    ForEachProperty(text,
                    [this](const std::string& name, const std::string& params, bool)
                    {
                        ApplyDataProperty(name.c_str(), params.c_str());
                        return true;
                    });
}

bool CVirtualDev::ApplyDeviceProperty(const char*, const char*)
{
    return true;
}

void CVirtualDev::ApplyDataProperty(const char* name, const char* params)
{
    const std::string n = name != nullptr ? name : "";
    const std::string p = params != nullptr ? params : "";
    std::lock_guard lock(m_oConfigLock);
    if (n == "Transmit")
    {
        m_sTxType = p;
        return;
    }
    if (n != "Receive")
        return;
    std::string type;
    std::string sub;
    if (!FirstProperty(p, type, sub))
        return;
    bool ignoreFrequency = false;
    // Switching to Nmea, Raw or Multi from any other type resets the frequency to 0 and ignores
    // any Frequency given with it. For example, "Nmea(Frequency(5))" received while the type is
    // different stores a frequency of 0; the same text received again stores 5.
    if ((type == "Nmea" || type == "Raw" || type == "Multi") && type != m_sRxType)
    {
        m_nFrequency = 0;
        ignoreFrequency = true;
    }
    m_sRxType = type;
    if (ignoreFrequency)
        return;
    ForEachProperty(sub,
                    [this](const std::string& item, const std::string& value, bool)
                    {
                        if (item == "Frequency")
                            m_nFrequency = ReadInt(value);
                        return true;
                    });
}

void CVirtualDev::Describe(std::string& text)
{
    text = "Name(" + m_sName + "),Type(" + PortHardwareName(m_nHardware) + ")";
}

void CVirtualDev::FormatDataConfiguration(std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    // Example: "Transmit(A),Receive(Nmea(Frequency(0)))"; the receive part has the same form
    // SendDataConfiguration sends.
    text = "Transmit(" + m_sTxType + "),Receive(" + m_sRxType + "(Frequency(" + std::to_string(m_nFrequency) +
           ")))";
}

CVirtualDev::EErrorCode CVirtualDev::QueryData(std::string& text, uint32_t timeout)
{
    text.clear();
    EErrorCode result = 0;
    if (m_bDataConfigUnknown)
    {
        // Transmit and receive configurations are fetched one after the other, and each is read
        // from the stored reply before the next request replaces it.
        result = Transmit(nullptr, 0, CPacketHeader::kConfigData, eGetTxConfig, timeout, false);
        if (result == 0)
        {
            const std::string tx = GetConfiguration().m_sData;
            result = Transmit(nullptr, 0, CPacketHeader::kConfigData, eGetRxConfig, timeout, false);
            if (result == 0)
            {
                text = tx + "," + GetConfiguration().m_sData;
                ApplyDataProperties(text);
            }
        }
    }
    // The returned text is always built from the stored settings, even when a query failed, and
    // replaces the combined reply text.
    FormatDataConfiguration(text);
    return result;
}

CVirtualDev::EErrorCode CVirtualDev::QueryDeviceConfiguration(std::string& text)
{
    return QueryData(text, 1000);
}

CVirtualDev::EErrorCode CVirtualDev::SendDataConfiguration()
{
    // The settings are copied under the config lock and sent outside it, so the waits in Transmit
    // never hold that lock.
    m_bDataConfigUnknown = false;
    std::string tx;
    std::string rx;
    {
        std::lock_guard lock(m_oConfigLock);
        tx = m_sTxType;
        rx = m_sRxType + "(Frequency(" + std::to_string(m_nFrequency) + "))";
    }
    EErrorCode result = 0;
    // An empty transmit type is not sent; the receive configuration always is, and the first error
    // is returned.
    if (!tx.empty())
        result = Transmit(tx.data(), static_cast<int>(tx.size()), CPacketHeader::kConfigData, eTxConfig, 1000,
                          false);
    const EErrorCode r =
        Transmit(rx.data(), static_cast<int>(rx.size()), CPacketHeader::kConfigData, eRxConfig, 1000, false);
    return result != 0 ? result : r;
}

CVirtualDev::EErrorCode CVirtualDev::SendBreak(uint32_t)
{
    return 0;
}

CVirtualDev::EErrorCode CVirtualDev::GetPortMetrics(std::string& text)
{
    text.clear();
    return 0;
}

CVirtualDev::EErrorCode CVirtualDev::SendTimeText(int64_t tavroTime, int64_t pcSeconds, int64_t utcSeconds)
{
    char text[96];
    const int n = std::snprintf(text, sizeof text, "TAVRO=%" PRId64 ", PC=%" PRId64 ", UTC=%" PRId64 "\r\n",
                                tavroTime, pcSeconds, utcSeconds);
    // A wait of 0 makes this a send that waits for nothing: it takes no request lock and returns
    // once the packet is queued.
    return Transmit(text, n, CPacketHeader::kConfigData, ePcTime, 0, false);
}

// The client's connection: handshake, configuration read and port factory.
#include <Quorlan/CTavroClient.h>

#include <Quorlan/CLinkPortDev.h>
#include <Quorlan/CPacket.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CTavroConfig.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/CVantrel.h>
#include <Vantrel/VantrelSyntax.h>

#include "DeviceText.h"
#include "NameTables.h"
#include "VersionCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>

namespace
{
// Used as the error code for every log entry in this file.
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
// The link device's relay thread waits on the same auto-reset event and may take a wake-up
// meant for a reader of the queue, so the queue is looked at again at least this often.
constexpr double kQueueSliceMs = 20.0;
// The description step fails after this long without a telegram (250 rounds of 40 ms).
constexpr double kDescriptionIdleMs = CTavroClient::kIdleRounds * double(CTavroClient::kIdlePollMs);

// Indexed by port group. Its order is also the order of the counts that ParsePortList hands to the
// CPortCounts constructor.
const char* const kGroupNames[CPortCounts::kGroups] = {"Map",    "Ethernet", "Pipe", "CfSerial",
                                                       "Serial", "Trigger",  "Sdc",  "Timer"};

double Now()
{
    return CSorbane::GetPCMilliSecs();
}

std::string TwoProperties(const char* first, const char* firstValue, const char* second,
                          const char* secondValue)
{
    std::string text;
    VantrelSyntax::FormProperty(text, false, first, firstValue);
    VantrelSyntax::FormProperty(text, true, second, secondValue);
    return text;
}

// The oldest queued telegram of the link, waiting for one until the deadline (PC milliseconds).
bool NextTelegram(CVantrel& link, CTelegram& out, double deadline)
{
    // The queue is checked before every wait. Each wait lasts at most kQueueSliceMs, rounded up so
    // that a fraction of a millisecond never becomes a zero wait and a spin. For example, 55 ms
    // left gives waits of 20, 20 and 15 ms.
    for (;;)
    {
        if (link.bGetUnsolicitedTelegram(out, false))
            return true;
        const double left = deadline - Now();
        if (left <= 0.0)
            return false;
        const double slice = std::ceil(std::min(left, kQueueSliceMs));
        Platform::WaitForSingleObject(link.GetUnsolicitedEventHandle(), static_cast<uint32_t>(slice));
    }
}

// The header of a link telegram in host order; false for fewer than 8 bytes.
bool ReadHeader(const CTelegram& telegram, CPacketHeader& header)
{
    // Payload relies on this check: substr past the end of the string would throw.
    if (telegram.m_sData.size() < static_cast<size_t>(CPacketHeader::kSize))
        return false;
    static_assert(sizeof(CPacketHeader) == CPacketHeader::kSize);
    // memcpy into the header avoids reading the telegram's bytes through a misaligned pointer.
    std::memcpy(static_cast<void*>(&header), telegram.m_sData.data(), CPacketHeader::kSize);
    header.ToHostOrder();
    return true;
}

bool SameVersion(const CServerVersionData& a, const CServerVersionData& b)
{
    // Exact double comparison is enough here, because both records are parsed from reply texts.
    return std::equal(std::begin(a.m_anVersion), std::end(a.m_anVersion), std::begin(b.m_anVersion)) &&
           a.m_dProtocol == b.m_dProtocol && a.m_dUartFpga == b.m_dUartFpga && a.m_dSdcFpga == b.m_dSdcFpga;
}

std::string Payload(const CTelegram& telegram)
{
    return telegram.m_sData.substr(CPacketHeader::kSize);
}
} // namespace

CTavroClient::CTavroClient() : m_hFailureEvent(Platform::CreateEvent(false, false))
{
    SetVersionText(kManagerVersion);
    m_oErrorLog.SetModuleName("Quorlan");
    m_oErrorLog.SetClassName("CTavroClient");
}

// The order matters. ReadConfiguration does the handshake and creates the ports. MainThread
// collects its port wait handles only once, when it starts, so StartPump must come after the ports
// exist and before routes and the timer are set up.
bool CTavroClient::Connect(CTavroConfig* config, CTavroTimeResolver* resolver)
{
    if (config == nullptr)
        return false;
    m_pResolver = resolver;
    m_sName = config->m_sName;
    if (!ReadConfiguration(config))
        return false;
    // Without these nothing could be routed or configured: the controller is refused.
    if (FindLinkPort() < 0)
    {
        m_oErrorLog.Log(kFail, "Connect", "TAVRO %s described no link port", m_sName.c_str());
        return false;
    }
    // Map ports come first in the port numbering of their group, so the first map port is the
    // group's start number.
    const int mapPort = config->m_pCounts->m_anStart[CPortCounts::eMap];
    const CDeviceDriver* map = GetPortDevice(mapPort);
    if (map == nullptr || map->GetPortKind() != eMapDevice)
    {
        m_oErrorLog.Log(kFail, "Connect", "TAVRO %s has no map port at port %d", m_sName.c_str(), mapPort);
        return false;
    }
    StartPump(config);
    SetMapRoutes(config);
    EnableTimerPort(config);
    return true;
}

bool CTavroClient::Handshake(CVantrel* link)
{
    if (link == nullptr)
        return false;
    // The handshake runs in Ascii. The link is switched to ByteStuffed only after a version answer
    // arrives.
    link->eSetDataConfiguration(TwoProperties("Transmit", "Ascii", "Receive", "Ascii"));
    link->eSetDeviceConfiguration("Config(115200,8,N,1,1),Break(100)");
    const CTelegram request(eAscii, std::string("V") + kManagerVersion + ", 1.02\r\n");

    // Turning queueing off and flushing throws away stale telegrams, so the prompt search below
    // sees only lines that come after the reset.
    link->DisableUnsolicitedTelegrams();
    link->Flush();
    link->EnableUnsolicitedTelegrams();
    link->eReset(1);

    // The prompt: the step ends on a line beginning with '?', or after 2000 ms without any
    // line, or in any case at the overall deadline.
    const double start = Now();
    const double deadline = start + kPromptDeadlineMs;
    double quietEnd = start + kPromptWaitMs;
    bool prompted = false;
    CTelegram line;
    // Each line that is not the prompt pushes the quiet end forward. For example, lines at 500 ms
    // and 1800 ms and nothing after that end the wait at 3800 ms, unless the overall deadline
    // comes first.
    while (!prompted && NextTelegram(*link, line, std::min(quietEnd, deadline)))
    {
        if (!line.m_sData.empty() && line.m_sData[0] == '?')
            prompted = true;
        else
            quietEnd = Now() + kPromptWaitMs;
    }
    // Only the overall deadline is logged. A quiet end without a prompt skips the pause, but the
    // version request below is still made.
    if (!prompted && Now() >= deadline)
        m_oErrorLog.Log(kFail, "Handshake", "No prompt from TAVRO %s within %u ms", m_sName.c_str(),
                        kPromptDeadlineMs);
    if (prompted)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPromptPauseMs));

    link->DisableUnsolicitedTelegrams();
    bool answered = false;
    // A send error, an empty reply or a reply not starting with 'V' uses up one attempt, and the
    // next attempt sends a fresh copy of the request.
    for (int attempt = 0; attempt < kVersionAttempts && !answered; ++attempt)
    {
        CTelegram tx = request;
        CTelegram reply(eAscii);
        if (link->eTelegramSend(tx, kVersionWaitMs, reply, 1, false) != 0 || reply.m_sData.empty() ||
            reply.m_sData[0] != 'V')
            continue;
        answered = true;
        std::lock_guard lock(m_oVersionLock);
        // The record is created once, and later answers only change it in place. The pointer
        // GetVersionData hands out therefore stays the same across resets.
        if (!m_pVersion)
            m_pVersion = std::make_unique<CServerVersionData>(reply.m_sData);
        else if (!SameVersion(*m_pVersion, CServerVersionData(reply.m_sData)))
            // Devices read the record without this lock: it is written only when it changes.
            m_pVersion->Parse(reply.m_sData);
    }
    link->EnableUnsolicitedTelegrams();
    // Without an answer the link stays in Ascii mode and the caller gets false.
    if (answered)
        link->eSetDataConfiguration(TwoProperties("Transmit", "ByteStuffed", "Receive", "ByteStuffed"));
    return answered;
}

bool CTavroClient::ReadConfiguration(CTavroConfig* config)
{
    CVantrel* link = config->m_pLink;
    if (!Handshake(link))
        return false;

    CPacketHeader request(CPacketHeader::kConfigData, eGetSysConfig, 0);
    // The header is switched to network order before its bytes are copied into the telegram.
    request.ToNetworkOrder();
    CTelegram tx(eByteStuffed, reinterpret_cast<const char*>(request.Bytes()), CPacketHeader::kSize);
    if (link->eTelegramSend(tx, false) != 0)
        return false;

    // The port list: anything else that comes first is passed over.
    const double listEnd = Now() + kPortListWaitMs;
    CTelegram telegram;
    CPacketHeader header;
    int lastStatus = 0;
    bool listed = false;
    // Telegrams too short for a header, or of any other type, are dropped. A port list that
    // ParsePortList refuses ends the whole read.
    while (!listed && NextTelegram(*link, telegram, listEnd))
    {
        if (!ReadHeader(telegram, header))
            continue;
        if (header.GetType() != ePortList)
            continue;
        if (!ParsePortList(Payload(telegram), config))
            return false;
        listed = true;
        // The list's status carries into the description loop. A list with status kStatusOk ends
        // that loop after its first round, unless a telegram taken in that round brings another
        // status.
        lastStatus = header.GetStatus();
    }
    if (!listed)
    {
        m_oErrorLog.Log(kFail, "ReadConfiguration", "No port list from TAVRO %s", config->m_sName.c_str());
        return false;
    }

    // The port descriptions, up to the telegram with status 1.
    const double deadline = Now() + kDescriptionDeadlineMs;
    // Only a received telegram resets the idle clock. The overall deadline is kept separately, so
    // a steady stream that never sends status kStatusOk still fails at kDescriptionDeadlineMs.
    double idleSince = Now();
    for (;;)
    {
        if (link->bGetUnsolicitedTelegram(telegram, false))
        {
            idleSince = Now();
            // A telegram too short for a header is passed over and its status counts nothing.
            if (ReadHeader(telegram, header))
            {
                if (header.GetType() == eSysConfig)
                    HandleSysConfig(Payload(telegram), config);
                lastStatus = header.GetStatus();
            }
        }
        else
        {
            Platform::WaitForSingleObject(link->GetUnsolicitedEventHandle(), kIdlePollMs);
            if (Now() - idleSince >= kDescriptionIdleMs)
            {
                m_oErrorLog.Log(kFail, "ReadConfiguration", "TAVRO %s stopped describing its ports",
                                config->m_sName.c_str());
                return false;
            }
        }
        // The status is checked after every round, whether or not a telegram was taken.
        if (lastStatus == CPacketHeader::kStatusOk)
            return true;
        if (Now() >= deadline)
        {
            m_oErrorLog.Log(kFail, "ReadConfiguration", "TAVRO %s did not end its port descriptions",
                            config->m_sName.c_str());
            return false;
        }
    }
}

bool CTavroClient::ParsePortList(const std::string& text, CTavroConfig* config)
{
    // Groups the list does not name stay 0 and unknown names are ignored. If a name appears twice,
    // the last value wins.
    int counts[CPortCounts::kGroups] = {};
    ForEachProperty(text,
                    [&counts](const std::string& name, const std::string& params, bool)
                    {
                        for (int group = 0; group < CPortCounts::kGroups; ++group)
                            if (name == kGroupNames[group])
                                counts[group] = ReadInt(params);
                        return true;
                    });
    // The sum is kept in int64 so that several large counts cannot overflow before the kMaxPorts
    // check. For example, Map(1),Serial(4) gives a total of 5.
    int64_t total = 0;
    for (const int count : counts)
    {
        if (count < 0)
        {
            m_oErrorLog.Log(kFail, "ParsePortList", "Port list refused (negative count): %s", text.c_str());
            return false;
        }
        total += count;
    }
    if (total > kMaxPorts)
    {
        m_oErrorLog.Log(kFail, "ParsePortList", "Port list refused (%lld ports): %s",
                        static_cast<long long>(total), text.c_str());
        return false;
    }
    config->m_pCounts = std::make_unique<CPortCounts>(counts[0], counts[1], counts[2], counts[3], counts[4],
                                                      counts[5], counts[6], counts[7]);
    // The port table is sized to the total, which is the same bound that HandleSysConfig checks
    // port numbers against.
    CreatePortTable(static_cast<int>(total));
    return true;
}

bool CTavroClient::HandleSysConfig(const std::string& text, CTavroConfig* config)
{
    // Port(number,Name(name),Hw(hardware),Use(use)): only the number and the three parameter
    // texts count; a missing one is empty (a missing number is 0).
    const CPropertyToken outer = VantrelSyntax::ChompProperty(text);
    std::string_view rest = outer.bHasParams ? outer.params : std::string_view();
    int number = 0;
    std::string fields[3];
    // Parameters are taken by position, not by name. The first token's name is the number, and the
    // next three give Name, Hw and Use in that order. The check below stops the loop if a token
    // consumes nothing.
    for (int item = 0; item < 4 && !rest.empty(); ++item)
    {
        const CPropertyToken token = VantrelSyntax::ChompProperty(rest);
        if (item == 0)
            number = ReadInt(token.name);
        else if (token.bHasParams)
            fields[item - 1] = std::string(token.params);
        if (token.rest.size() >= rest.size())
            break;
        rest = token.rest;
    }
    // Without port counts the total is 0, so every description is refused. Out-of-range numbers
    // are refused without a log entry.
    const int total = config->m_pCounts ? config->m_pCounts->m_nTotal : 0;
    if (number < 0 || number >= total)
        return false;
    if (GetPort(number) != nullptr)
    {
        m_oErrorLog.Log(kFail, "HandleSysConfig", "Port %d described again: ignored (%s)", number,
                        text.c_str());
        return false;
    }
    CreatePort(number, fields[0], fields[1], fields[2], config);
    return true;
}

void CTavroClient::CreatePort(int portNumber, const std::string& name, const std::string& hardware,
                              const std::string& use, CTavroConfig* config)
{
    // The device class is chosen from the use code and then the hardware code. A combination not
    // listed here leaves device null, and the port is then not created at all.
    const int hw = PortHardwareFromName(hardware.c_str());
    const int useCode = PortUseFromName(use.c_str());
    const int portCount = config->m_pCounts ? config->m_pCounts->m_nTotal : 0;
    const CServerVersionData* version = GetVersionData();
    const char* n = name.c_str();

    enum class EBroker
    {
        eNone,
        eSerial,
        eAnalogue,
        eSdc,
        eMap,
        eTimer,
        eTrigger,
        eSync
    } broker = EBroker::eNone;
    std::unique_ptr<CDeviceDriver> device;
    switch (useCode)
    {
    case eLinkPortUse:
        device =
            std::make_unique<CLinkPortDev>(n, eLinkDevice, hw, useCode, portNumber, config->m_pLink, version);
        break;
    case eDataPortUse:
        if (hw == 2)
        {
            device = std::make_unique<CVirtualTcvr>(n, eSerialDevice, hw, useCode, portNumber, m_pResolver,
                                                    version);
            broker = EBroker::eSerial;
        }
        else if (hw == 1 || hw == 3 || hw == 4 || hw == 5)
        {
            device = std::make_unique<CVirtualSensor>(n, eSerialDevice, hw, useCode, portNumber, m_pResolver,
                                                      version);
            broker = EBroker::eSerial;
        }
        else if (hw == 6)
        {
            device = std::make_unique<CVirtualAnalogue>(n, eAnalogueDevice, hw, useCode, portNumber,
                                                        m_pResolver, version);
            broker = EBroker::eAnalogue;
        }
        else if (hw == 8)
        {
            device =
                std::make_unique<CVirtualSdc>(n, eSdcDevice, hw, useCode, portNumber, m_pResolver, version);
            broker = EBroker::eSdc;
        }
        break;
    case eSystemPortUse:
        if (hw == 10)
        {
            device = std::make_unique<CVirtualMap>(n, eMapDevice, hw, useCode, portNumber, m_pResolver,
                                                   version, portCount);
            broker = EBroker::eMap;
        }
        break;
    case eTimerPortUse:
        device =
            std::make_unique<CVirtualTimer>(n, eTimerDevice, hw, useCode, portNumber, m_pResolver, version);
        broker = EBroker::eTimer;
        break;
    case eTriggerPortUse:
        device = std::make_unique<CVirtualTrigger>(n, eTriggerDevice, hw, useCode, portNumber, m_pResolver,
                                                   version);
        broker = EBroker::eTrigger;
        break;
    case eSyncPortUse:
        if (hw == 11)
        {
            device =
                std::make_unique<CVirtualSync>(n, eSyncDevice, hw, useCode, portNumber, m_pResolver, version);
            broker = EBroker::eSync;
        }
        else
        {
            device = std::make_unique<CVirtualTrigger>(n, eTriggerDevice, hw, useCode, portNumber,
                                                       m_pResolver, version);
            broker = EBroker::eTrigger;
        }
        break;
    default:
        break;
    }
    if (!device)
        return;
    // The cast is taken before device is moved into AddPort. A device that is not a CVirtualDev is
    // still added, but it gets no broker.
    auto* virtualDevice = dynamic_cast<CVirtualDev*>(device.get());
    if (!AddPort(std::move(device), portNumber, portCount) || virtualDevice == nullptr)
        return;

    // The device keeps only a raw pointer to its broker, and the broker is owned by the
    // CPortConfig in config->m_aPorts. For example, record "S1" on TAVRO "T" is named "\\T\S1".
    auto add = [&](std::unique_ptr<CVantrelTavro> portBroker, const std::string& recordName)
    {
        virtualDevice->AttachBroker(portBroker.get());
        portBroker->SetLinkLost(m_pLinkLost);
        portBroker->SetName("\\\\" + config->m_sName + "\\" + recordName);
        config->m_aPorts.push_back(
            std::make_unique<CPortConfig>(recordName, hardware, hw, std::move(portBroker), portNumber));
    };
    switch (broker)
    {
    case EBroker::eSerial:
        add(std::make_unique<CVantrelTavroSerial>(virtualDevice, m_pResolver), name);
        break;
    case EBroker::eAnalogue:
        // An analogue device serves two records, "name,1" and "name,2", each with its own broker
        // on the same device.
        add(std::make_unique<CVantrelAnalogue>(virtualDevice, m_pResolver), name + ",1");
        add(std::make_unique<CVantrelAnalogue>(virtualDevice, m_pResolver), name + ",2");
        break;
    case EBroker::eSdc:
        add(std::make_unique<CVantrelSdc>(virtualDevice, m_pResolver), name);
        break;
    case EBroker::eMap:
        add(std::make_unique<CVantrelMap>(virtualDevice, m_pResolver), name);
        break;
    case EBroker::eTimer:
        add(std::make_unique<CVantrelTimer>(virtualDevice, m_pResolver), name);
        break;
    case EBroker::eTrigger:
        add(std::make_unique<CVantrelTrigger>(virtualDevice, m_pResolver), name);
        break;
    case EBroker::eSync:
        add(std::make_unique<CVantrelSync>(virtualDevice, m_pResolver), name);
        break;
    case EBroker::eNone:
        break;
    }
}

bool CTavroClient::AddPort(std::unique_ptr<CDeviceDriver> device, int portNumber, int portCount)
{
    return CRouter::AddPort(std::move(device), portNumber, portCount);
}

void CTavroClient::SetMapRoutes(CTavroConfig* config)
{
    if (!config->m_pCounts)
        return;
    // The map device is the first port of the map group. Every present port other than the link is
    // routed to the link port. If FindLinkPort finds no link it returns a negative value, but
    // Connect refuses the controller before this point in that case.
    auto* map = dynamic_cast<CVirtualMap*>(GetPortDevice(config->m_pCounts->m_anStart[CPortCounts::eMap]));
    if (map == nullptr || map->GetRouteMap() == nullptr)
    {
        m_oErrorLog.Log(kFail, "SetMapRoutes", "TAVRO %s has no map device", m_sName.c_str());
        return;
    }
    const int link = FindLinkPort();
    for (int port = 0; port < GetPortCount(); ++port)
        if (GetPort(port) != nullptr && !IsLinkPort(port))
            map->GetRouteMap()->SetRoute(port, link);
    map->SendDeviceConfiguration();
    // Marking the configuration known lets ReapplyDeviceConfiguration send it again after a reset,
    // since that method skips devices whose configuration is unknown.
    map->SetDeviceConfigKnown();
}

void CTavroClient::EnableTimerPort(CTavroConfig* config)
{
    if (!config->m_pCounts)
        return;
    auto* timer =
        dynamic_cast<CVirtualDev*>(GetPortDevice(config->m_pCounts->m_anStart[CPortCounts::eTimer]));
    // The first timer-group port is enabled only if its use really is the timer use.
    if (timer == nullptr || timer->GetPortUse() != eTimerPortUse)
        return;
    std::string text;
    VantrelSyntax::FormProperty(text, false, "Enabled", "Yes");
    // The property is applied to the device's own state and then sent, so both sides agree. The
    // device is then marked known so that a reset sends it again.
    timer->ApplyDeviceProperties(text);
    timer->Transmit(text.data(), static_cast<int>(text.size()), CPacketHeader::kConfigData, eDevConfig,
                    kTimerEnableWaitMs, false);
    timer->SetDeviceConfigKnown();
}

const CServerVersionData* CTavroClient::GetVersionData() const
{
    std::lock_guard lock(m_oVersionLock);
    // The pointer is returned after the lock is released. This holds because the record is created
    // only once and then only updated in place.
    return m_pVersion.get();
}

std::string CTavroClient::GetVersion() const
{
    std::lock_guard lock(m_oVersionLock);
    // Without a record the result is empty text. Each number getter below uses "%.2f", so 1.02
    // becomes "1.02".
    return m_pVersion ? m_pVersion->GetVersion() : std::string();
}

std::string CTavroClient::GetProtocol() const
{
    std::lock_guard lock(m_oVersionLock);
    return m_pVersion ? FormatVersionNumber(m_pVersion->GetProtocol()) : std::string();
}

std::string CTavroClient::GetUartFpgaVersion() const
{
    std::lock_guard lock(m_oVersionLock);
    return m_pVersion ? FormatVersionNumber(m_pVersion->GetUartFpgaVersion()) : std::string();
}

std::string CTavroClient::GetSdcFpgaVersion() const
{
    std::lock_guard lock(m_oVersionLock);
    return m_pVersion ? FormatVersionNumber(m_pVersion->GetSdcFpgaVersion()) : std::string();
}

int CTavroClient::CheckCompatibility() const
{
    std::lock_guard lock(m_oVersionLock);
    // Without a version record nothing passes: the oldest answer.
    return m_pVersion ? CheckVersionCompatibility(*m_pVersion) : 12;
}

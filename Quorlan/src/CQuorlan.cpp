/*
 * Keeps the registered controllers and hands out their port brokers to callers. Each controller is
 * a config and a client stored at the same index in m_aConfigs and m_aClients. m_oOperationLock
 * serializes whole operations such as add, remove, reset and queries over the link, while m_oLock
 * guards the lists and hold counts and is held only briefly. GetPort adds a hold per call in
 * m_oHolds and ReleasePort drops one; a broker still held when its controller is removed moves to
 * m_aRetired and is freed by the last ReleasePort. Teardown stops routing and detaches each
 * broker's device before the client and config are destroyed.
 */
#include <Quorlan/CQuorlan.h>

#include <Quorlan/CRouter.h>
#include <Quorlan/CTavroClient.h>
#include <Quorlan/CTavroConfig.h>
#include <Quorlan/CVantrelTavro.h>
#include <Quorlan/CVirtualDev.h>
#include <Vantrel/CVantrel.h>
#include <Vantrel/VantrelSyntax.h>

#include <algorithm>
#include <new>
#include <utility>

namespace
{
// Returned by eGetMetrics when no controller has the given name.
constexpr CTelegram::EErrorCode kNotKnown = 0x8000000;

// Null for a record with no broker or with a broker that is not a CVantrelTavro.
CVantrelTavro* TavroBroker(const CPortConfig& record)
{
    return dynamic_cast<CVantrelTavro*>(record.m_pBroker.get());
}

// The listings' port types by hardware code; 0 for hardware that is not listed with a type.
tag_EPortType PortTypeOf(int hardware)
{
    // Codes 1, 3, 4 and 5 all list as serial; any code not named here, such as 13, 16 or 17, gives
    // ePortTypeUnknown and is left out of the typed listing.
    switch (hardware)
    {
    case 1:
    case 3:
    case 4:
    case 5:
        return ePortTypeSerial;
    case 2:
        return ePortTypeTransceiver;
    case 6:
        return ePortTypeAnalogue;
    case 8:
        return ePortTypeSdc;
    case 11:
        return ePortTypeSync;
    case 12:
        return ePortTypeTrigger;
    default:
        return ePortTypeUnknown;
    }
}

std::string PortName(const std::string& tavro, const std::string& port)
{
    // For controller "T1" and port "P2" the name is \\T1\P2, the form the one-string GetPort
    // splits again.
    return "\\\\" + tavro + "\\" + port;
}
} // namespace

CQuorlan::CQuorlan() : CPortAgent(ePortAgentTavro), m_pPcTimer(std::make_unique<CPcTimer>()) {}

CQuorlan::~CQuorlan()
{
    std::lock_guard operation(m_oOperationLock);
    for (;;)
    {
        std::string name;
        {
            std::lock_guard lock(m_oLock);
            if (m_aConfigs.empty())
                break;
            // Only the name is copied out, and m_oLock is released before RemoveTavro, which takes
            // m_oLock itself; each pass removes one controller until both lists are empty.
            name = m_aConfigs.back()->m_sName;
        }
        RemoveTavro(name);
    }
    // Retired brokers that callers still hold are destroyed along with the manager.
    m_aRetired.clear();
}

// Index of the name in both lists, or -1; callers hold m_oLock. With duplicate names the first
// wins, though AddTavro refuses duplicates.
int CQuorlan::FindLocked(const std::string& name) const
{
    for (size_t i = 0; i < m_aConfigs.size(); ++i)
        if (m_aConfigs[i]->m_sName == name)
            return static_cast<int>(i);
    return -1;
}

// A name clash is reported before a link clash when one entry matches both; callers hold m_oLock.
ETavroError CQuorlan::CheckForDuplicateTavro(CVantrel* link, const std::string& name) const
{
    for (const auto& config : m_aConfigs)
    {
        if (config->m_sName == name)
            return eTavroDuplicateName;
        if (config->m_pLink == link)
            return eTavroLinkInUse;
    }
    return eTavroOk;
}

// The returned pointer is used after m_oLock is released; callers hold m_oOperationLock, which
// keeps RemoveTavro from destroying the client in the meantime. A config without counts gives
// portCount 0.
CTavroClient* CQuorlan::poGetTavroClient(const std::string& name, int& portCount)
{
    std::lock_guard lock(m_oLock);
    const int index = FindLocked(name);
    if (index < 0)
        return nullptr;
    const CTavroConfig& config = *m_aConfigs[static_cast<size_t>(index)];
    portCount = config.m_pCounts ? config.m_pCounts->m_nTotal : 0;
    return m_aClients[static_cast<size_t>(index)].get();
}

ETavroError CQuorlan::CheckTavroCompatibility(CTavroClient* client)
{
    // The client's result is taken directly as an ETavroError value; with no client the answer is
    // eTavroNoClient.
    return client != nullptr ? static_cast<ETavroError>(client->CheckCompatibility()) : eTavroNoClient;
}

ETavroError CQuorlan::AddTavro(const std::string& name, CVantrel* link)
{
    std::lock_guard operation(m_oOperationLock);
    if (link == nullptr)
        return eTavroNoLink;
    // Checked before the link is touched: a link that serves a registered controller keeps its queue.
    {
        std::lock_guard lock(m_oLock);
        if (const ETavroError taken = CheckForDuplicateTavro(link, name); taken != eTavroOk)
            return taken;
    }
    // Stale traffic is cleared before the link is set up for this controller.
    link->Flush();
    std::unique_ptr<CTavroClient> client;
    std::unique_ptr<CTavroConfig> config;
    // undo rolls back every step, including ones not yet reached: the resolver entry is removed
    // even when the resolver refused, and Teardown accepts a null client and config.
    auto undo = [&](ETavroError result)
    {
        m_oResolver.RemoveTavro(name);
        if (client)
            client->ResetLink(link);
        Teardown(std::move(client), std::move(config));
        return result;
    };
    // A zero result from the resolver counts as refusal.
    if (m_oResolver.AddTavro(name) == 0)
        return undo(eTavroResolverRefused);
    std::string ascii;
    // Both directions are set to Ascii in one data configuration string, which the link must
    // accept (result 0) before unsolicited telegrams are enabled.
    VantrelSyntax::FormProperty(ascii, false, "Transmit", "Ascii");
    VantrelSyntax::FormProperty(ascii, true, "Receive", "Ascii");
    if (link->eSetDataConfiguration(ascii) != 0)
        return undo(eTavroAsciiRefused);
    link->EnableUnsolicitedTelegrams();
    // Only std::bad_alloc is turned into an error code here.
    try
    {
        client = std::make_unique<CTavroClient>();
    }
    catch (const std::bad_alloc&)
    {
        return undo(eTavroNoClient);
    }
    try
    {
        config = std::make_unique<CTavroConfig>(name, link);
    }
    catch (const std::bad_alloc&)
    {
        return undo(eTavroNoConfig);
    }
    // Connect gets the resolver, which already knows the name from the step above.
    if (!client->Connect(config.get(), &m_oResolver))
        return undo(eTavroConnectFailed);
    if (const ETavroError old = CheckTavroCompatibility(client.get()); old != eTavroOk)
        return undo(old);
    // Both lists grow together under m_oLock, so an index found by FindLocked is valid for both.
    std::lock_guard lock(m_oLock);
    m_aConfigs.push_back(std::move(config));
    m_aClients.push_back(std::move(client));
    return eTavroOk;
}

// Takes ownership of a controller's client and config, either of which may be null, and destroys
// them in an order that keeps held brokers alive.
void CQuorlan::Teardown(std::unique_ptr<CTavroClient> client, std::unique_ptr<CTavroConfig> config)
{
    // Nothing routes any more, so no device calls a broker from here on.
    if (client)
        client->StopPump();
    if (config)
    {
        // Each broker lets go of its device; an application call under way ends first.
        for (const auto& record : config->m_aPorts)
            if (CVantrelTavro* broker = TavroBroker(*record))
                broker->DetachDevice();
    }
    client.reset();
    if (!config)
        return;
    std::lock_guard lock(m_oLock);
    for (const auto& record : config->m_aPorts)
    {
        // Only brokers with a hold count are kept; any other broker is destroyed with the config
        // below.
        if (record->m_pBroker && m_oHolds.count(record->m_pBroker.get()) != 0)
            m_aRetired.push_back(std::move(record->m_pBroker));
    }
    config.reset();
}

ETavroError CQuorlan::RemoveTavro(const std::string& name)
{
    std::lock_guard operation(m_oOperationLock);
    std::unique_ptr<CTavroClient> client;
    std::unique_ptr<CTavroConfig> config;
    {
        // Out of the lists first: no listing or GetPort finds the controller any more.
        std::lock_guard lock(m_oLock);
        const int index = FindLocked(name);
        if (index < 0)
            return eTavroUnknownName;
        const auto at = static_cast<size_t>(index);
        client = std::move(m_aClients[at]);
        config = std::move(m_aConfigs[at]);
        m_aClients.erase(m_aClients.begin() + index);
        m_aConfigs.erase(m_aConfigs.begin() + index);
    }
    // After unlisting, the link is handed back, unsolicited telegrams are turned off and queued
    // data is dropped before the resolver forgets the name.
    CVantrel* link = config->m_pLink;
    client->ResetLink(link);
    link->DisableUnsolicitedTelegrams();
    link->Flush();
    m_oResolver.RemoveTavro(name);
    Teardown(std::move(client), std::move(config));
    return eTavroOk;
}

// Called with true before a reset and false after it, so brokers send nothing while the controller
// resets.
void CQuorlan::DisableTxOnAllBrokers(CTavroConfig& config, bool disabled)
{
    for (const auto& record : config.m_aPorts)
        if (CVantrelTavro* broker = TavroBroker(*record))
            broker->SetTransmitDisabled(disabled);
}

// Only brokers that report unsolicited telegrams as enabled get them switched on again after a
// reset.
void CQuorlan::RestoreUnsolicitedMode(CTavroConfig& config)
{
    for (const auto& record : config.m_aPorts)
        if (CVantrelTavro* broker = TavroBroker(*record); broker != nullptr && broker->IsUnsolicitedEnabled())
            broker->EnableUnsolicitedTelegrams();
}

ETavroError CQuorlan::ResetTavro(const std::string& name)
{
    std::lock_guard operation(m_oOperationLock);
    CTavroClient* client = nullptr;
    CTavroConfig* config = nullptr;
    {
        std::lock_guard lock(m_oLock);
        const int index = FindLocked(name);
        if (index < 0)
            return eTavroUnknownName;
        client = m_aClients[static_cast<size_t>(index)].get();
        config = m_aConfigs[static_cast<size_t>(index)].get();
    }
    // Removal waits for the operation lock, so both stay while the reset runs.
    DisableTxOnAllBrokers(*config, true);
    // A failed reset is tried once more; || skips the second attempt when the first succeeds.
    const bool done = client->Reset(config) || client->Reset(config);
    // Transmit is enabled again whether or not the reset worked.
    DisableTxOnAllBrokers(*config, false);
    RestoreUnsolicitedMode(*config);
    return done ? eTavroOk : eTavroResetFailed;
}

ETavroError CQuorlan::Ping(const std::string& name, std::string& reply)
{
    std::lock_guard operation(m_oOperationLock);
    int portCount = 0;
    CTavroClient* client = poGetTavroClient(name, portCount);
    if (client == nullptr)
        return eTavroUnknownName;
    // Any non-zero result from the client counts as no answer.
    return client->Ping(reply, portCount) != 0 ? eTavroNoAnswer : eTavroOk;
}

ETavroError CQuorlan::GetTavroStatus(const std::string& name, std::string& reply)
{
    std::lock_guard operation(m_oOperationLock);
    int portCount = 0;
    CTavroClient* client = poGetTavroClient(name, portCount);
    if (client == nullptr)
        return eTavroUnknownName;
    return client->GetStatus(reply, portCount) != 0 ? eTavroNoAnswer : eTavroOk;
}

CTelegram::EErrorCode CQuorlan::eGetMetrics(const std::string& name, std::string& text)
{
    std::lock_guard operation(m_oOperationLock);
    int portCount = 0;
    CTavroClient* client = poGetTavroClient(name, portCount);
    if (client == nullptr)
    {
        // The text is set for the caller even on failure.
        text = "Please connect to TAVRO first";
        return kNotKnown;
    }
    return client->GetMetrics(text, portCount);
}

std::string CQuorlan::GetTavroVersion(const std::string& name)
{
    // Version getters take only m_oLock, not m_oOperationLock, so they can run during a reset; an
    // unknown name gives an empty string.
    std::lock_guard lock(m_oLock);
    const int index = FindLocked(name);
    return index < 0 ? std::string() : m_aClients[static_cast<size_t>(index)]->GetVersion();
}

std::string CQuorlan::GetTavroProtocol(const std::string& name)
{
    std::lock_guard lock(m_oLock);
    const int index = FindLocked(name);
    return index < 0 ? std::string() : m_aClients[static_cast<size_t>(index)]->GetProtocol();
}

std::string CQuorlan::GetTavroUartFpgaVersion(const std::string& name)
{
    std::lock_guard lock(m_oLock);
    const int index = FindLocked(name);
    return index < 0 ? std::string() : m_aClients[static_cast<size_t>(index)]->GetUartFpgaVersion();
}

std::string CQuorlan::GetTavroSdcFpgaVersion(const std::string& name)
{
    std::lock_guard lock(m_oLock);
    const int index = FindLocked(name);
    return index < 0 ? std::string() : m_aClients[static_cast<size_t>(index)]->GetSdcFpgaVersion();
}

std::string CQuorlan::GetManagerVersion()
{
    return CRouter::kManagerVersion;
}

CVantrel* CQuorlan::GetLinkPort(const std::string& name)
{
    std::lock_guard lock(m_oLock);
    const int index = FindLocked(name);
    return index < 0 ? nullptr : m_aConfigs[static_cast<size_t>(index)]->m_pLink;
}

Platform::HEvent CQuorlan::GetTavroFailureEvent(const std::string& name)
{
    std::lock_guard lock(m_oLock);
    const int index = FindLocked(name);
    // Null for an unknown name.
    return index < 0 ? nullptr : m_aClients[static_cast<size_t>(index)]->GetFailureEvent();
}

CVantrel* CQuorlan::GetPort(const std::string& tavro, const std::string& port)
{
    // The lock is held across the configuration reads, so the controller cannot be removed
    // under them (removal takes it to unlist the controller).
    std::lock_guard lock(m_oLock);
    CVantrel* found = nullptr;
    for (const auto& config : m_aConfigs)
    {
        if (config->m_sName != tavro)
            continue;
        for (const auto& record : config->m_aPorts)
        {
            CVantrelTavro* broker = TavroBroker(*record);
            // Records with another name, or without a CVantrelTavro broker, are skipped.
            if (record->m_sName != port || broker == nullptr)
                continue;
            // Each matching call adds one hold, so the caller passes the broker to ReleasePort
            // once per call.
            broker->SetInUse(true);
            ++m_oHolds[broker];
            std::string text;
            // Both configurations are read into a scratch string whose contents are discarded.
            broker->eGetDeviceConfiguration(text);
            broker->eGetDataConfiguration(text);
            // With duplicate port names, each match is held and the last one is returned.
            found = broker;
        }
    }
    return found;
}

CVantrel* CQuorlan::GetPort(const std::string& name)
{
    // Accepts only \\controller\port: for \\T1\P2 the second backslash is at index 4, giving "T1"
    // and "P2"; a name without it gives null.
    if (name.size() < 2 || name[0] != '\\' || name[1] != '\\')
        return nullptr;
    const size_t end = name.find('\\', 2);
    if (end == std::string::npos)
        return nullptr;
    return GetPort(name.substr(2, end - 2), name.substr(end + 1));
}

int CQuorlan::ReleasePort(CVantrel* broker)
{
    if (broker == nullptr)
        return 0;
    std::lock_guard lock(m_oLock);
    // One hold less; the port stays in use, with its analogue data and received telegrams,
    // until its last holder lets go.
    const auto hold = m_oHolds.find(broker);
    // A broker not handed out by GetPort, or already fully released, returns 0 with nothing
    // changed.
    if (hold == m_oHolds.end())
        return 0;
    // Two GetPort calls give a count of 2; the first release leaves 1 and the port in use, and the
    // second erases the entry.
    const bool stillHeld = --hold->second > 0;
    if (!stillHeld)
        m_oHolds.erase(hold);
    // A broker that is not a CVantrelTavro only loses its count.
    if (auto* tavro = dynamic_cast<CVantrelTavro*>(broker); tavro != nullptr && !stillHeld)
        tavro->SetInUse(false);
    // A broker of a removed controller is freed once nobody holds it.
    if (!stillHeld)
    {
        const auto retired =
            std::find_if(m_aRetired.begin(), m_aRetired.end(),
                         [&](const std::unique_ptr<CVantrel>& kept) { return kept.get() == broker; });
        if (retired != m_aRetired.end())
            m_aRetired.erase(retired);
    }
    return 1;
}

bool CQuorlan::bSharedAfterRelease(const CVantrel& broker) const
{
    // True when other holders remain after the caller releases its own hold, that is when the
    // count is at least 2.
    std::lock_guard lock(m_oLock);
    const auto hold = m_oHolds.find(&broker);
    return hold != m_oHolds.end() && hold->second > 1;
}

size_t CQuorlan::GetKeptBrokerCount() const
{
    std::lock_guard lock(m_oLock);
    return m_aRetired.size();
}

void CQuorlan::GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types)
{
    // Results are appended to what the vectors already hold; hardware without a listed type is
    // left out.
    std::lock_guard lock(m_oLock);
    for (const auto& config : m_aConfigs)
        for (const auto& record : config->m_aPorts)
            if (const tag_EPortType type = PortTypeOf(record->m_nHardware); type != ePortTypeUnknown)
            {
                names.push_back(PortName(config->m_sName, record->m_sName));
                types.push_back(type);
            }
}

void CQuorlan::GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions)
{
    std::lock_guard lock(m_oLock);
    for (const auto& config : m_aConfigs)
        for (const auto& record : config->m_aPorts)
        {
            const int hw = record->m_nHardware;
            // This listing also takes codes 16 and 17, which have no port type, and reports the
            // record's hardware text.
            if ((hw >= 1 && hw <= 6) || hw == 8 || hw == 11 || hw == 12 || hw == 16 || hw == 17)
            {
                names.push_back(PortName(config->m_sName, record->m_sName));
                descriptions.push_back(record->m_sHardware);
            }
        }
}

void CQuorlan::GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions)
{
    std::lock_guard lock(m_oLock);
    for (const auto& config : m_aConfigs)
        for (const auto& record : config->m_aPorts)
        {
            const int hw = record->m_nHardware;
            // Only ports with a broker count as available; code 13 is listed here, but not 16 or
            // 17.
            if (record->m_pBroker && ((hw >= 1 && hw <= 6) || hw == 8 || hw == 11 || hw == 12 || hw == 13))
            {
                names.push_back(PortName(config->m_sName, record->m_sName));
                descriptions.push_back(record->m_sHardware);
            }
        }
}

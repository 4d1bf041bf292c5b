// The controller manager: the port agent of kind 2. It registers controllers (a name and the
// link broker the serial agent opened for the controller's link port), connects each through
// its client, and lists and hands out the ports of every registered controller by the name
// "\\controller\port", like the serial agent does for COM ports.
//
// Registration, removal and reset are never run at the same time (the program runs them one
// at a time on one worker thread; the manager also runs them one after the other); listing and
// opening ports may run beside them: the controller lists are guarded by a mutex.
#pragma once

#include <Quorlan/CTavroTimeResolver.h>

#include <Platform/Event.h>
#include <Vantrel/CPortAgent.h>
#include <Vantrel/CTelegram.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTavroClient;
class CTavroConfig;
class CVantrel;

enum ETavroError : int
{
    eTavroOk = 0,
    eTavroNoClient = 1,
    eTavroConnectFailed = 2,
    eTavroDuplicateName = 3,
    eTavroLinkInUse = 4,
    eTavroUnknownName = 5,
    eTavroNoAnswer = 6,
    eTavroResolverRefused = 7,
    eTavroNoLink = 8,
    eTavroAsciiRefused = 10,
    eTavroResetFailed = 11,
    eTavroOldSoftware = 12,
    eTavroOldProtocol = 13,
    eTavroOldUartFpga = 14,
    eTavroOldSdcFpga = 15,
    eTavroNoConfig = 16,
};

class CQuorlan : public CPortAgent
{
public:
    CQuorlan();
    // Removes every controller still registered.
    ~CQuorlan() override;

    // Registers and connects a controller; blocks for the handshake and the configuration read
    // (seconds). The link stays the serial agent's.
    ETavroError AddTavro(const std::string& name, CVantrel* link);
    // Stops the controller's pump and frees its devices and brokers; a broker an application
    // still holds answers every operation with an error from then on and is freed when it is
    // given back (release ports first).
    ETavroError RemoveTavro(const std::string& name);
    ETavroError ResetTavro(const std::string& name);
    ETavroError Ping(const std::string& name, std::string& reply);
    ETavroError GetTavroStatus(const std::string& name, std::string& reply);
    // text "Clear" on entry clears the metrics; on return it holds the answer.
    CTelegram::EErrorCode eGetMetrics(const std::string& name, std::string& text);
    std::string GetTavroVersion(const std::string& name);
    std::string GetTavroProtocol(const std::string& name);
    std::string GetTavroUartFpgaVersion(const std::string& name);
    std::string GetTavroSdcFpgaVersion(const std::string& name);
    static std::string GetManagerVersion();
    // The controller's link broker; null when no controller has that name.
    CVantrel* GetLinkPort(const std::string& name);
    // Set by the controller's pump when the link falls silent; null when no controller has that name.
    Platform::HEvent GetTavroFailureEvent(const std::string& name);
    CVantrel* GetPort(const std::string& tavro, const std::string& port);
    // The version check of AddTavro: 0, or the last failing of 12 to 15.
    ETavroError CheckTavroCompatibility(CTavroClient* client);
    // Brokers of removed controllers kept because the application has not given them all back.
    size_t GetKeptBrokerCount() const;

    // ---- CPortAgent ----
    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) override;
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    CVantrel* GetPort(const std::string& name) override;
    // One holder less of a broker GetPort handed out: 1 for each hold given back, 0 when the
    // broker holds nothing of this agent's. The last holder's release clears its in-use flag
    // (and frees a broker of a removed controller).
    int ReleasePort(CVantrel* broker) override;
    // True while the broker has holders besides the one letting go now, so that the port
    // manager leaves its unsolicited telegrams, logging and traffic view on.
    bool bSharedAfterRelease(const CVantrel& broker) const override;

private:
    // Index of the first controller of that name; -1 when none. Under m_oLock.
    int FindLocked(const std::string& name) const;
    // Under m_oLock: 3 or 4 when the name or the link is taken, else 0.
    ETavroError CheckForDuplicateTavro(CVantrel* link, const std::string& name) const;
    // The client of that name and its port count; null when none. The client stays valid while
    // the caller holds m_oOperationLock.
    CTavroClient* poGetTavroClient(const std::string& name, int& portCount);
    void DisableTxOnAllBrokers(CTavroConfig& config, bool disabled);
    void RestoreUnsolicitedMode(CTavroConfig& config);
    // Stops the pump, detaches every broker from its device, frees the devices, then the brokers;
    // brokers the application still holds are kept (detached) until given back.
    void Teardown(std::unique_ptr<CTavroClient> client, std::unique_ptr<CTavroConfig> config);

    // Add, remove, reset and the requests to a controller, one at a time.
    std::recursive_mutex m_oOperationLock;
    // The two lists, the brokers handed out and the in-use flags.
    mutable std::mutex m_oLock;
    std::unique_ptr<CPcTimer> m_pPcTimer;
    CTavroTimeResolver m_oResolver;
    // Parallel, in registration order.
    std::vector<std::unique_ptr<CTavroConfig>> m_aConfigs;
    std::vector<std::unique_ptr<CTavroClient>> m_aClients;
    // Per broker, the times GetPort handed it out less the times it was given back. A broker
    // still held when its controller goes is kept (detached) and freed when the last hold goes.
    std::map<const CVantrel*, int> m_oHolds;
    std::vector<std::unique_ptr<CVantrel>> m_aRetired;
};

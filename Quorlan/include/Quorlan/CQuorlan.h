// The controller manager: the port agent of kind 2. It registers controllers (a name and the
// link broker the serial agent opened for the controller's link port), connects each through
// its client, and lists and hands out the ports of every registered controller by the name
// "\\controller\port", like the serial agent does for COM ports.
//
// Registration, removal and reset are never run at the same time (the program runs them one
// at a time on one worker thread); listing and opening ports may run beside them.
#pragma once

#include <Platform/Event.h>
#include <Vantrel/CPortAgent.h>
#include <Vantrel/CTelegram.h>

#include <memory>
#include <string>
#include <vector>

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
    // still holds answers every operation with an error from then on (release ports first).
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

    // ---- CPortAgent ----
    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) override;
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    CVantrel* GetPort(const std::string& name) override;
    int ReleasePort(CVantrel* broker) override;
};

// The port agent of the PC's COM ports: lists them through the COM map, makes one serial broker
// per opened port, counts its holders and deletes it when the last one gives it back. It owns
// the buffer pool and the device registry that all its brokers share.
#pragma once

#include <Comms/CSerialBroker.h>
#include <Comms/Instrumentation.h>
#include <Comms/QMgr.h>

#include <Vantrel/CPortAgent.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CCommsManager : public CPortAgent
{
public:
    // The COM numbers that exist (default: the COM map); tests may hand in their own.
    using PortLister = std::function<std::vector<int>()>;

    explicit CCommsManager(SerialLineOpener opener = OpenComLine, PortLister lister = {});
    ~CCommsManager() override;

    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) override;
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    CVantrel* GetPort(const std::string& name) override;
    std::string GetPortError(const std::string& name) const override;
    int ReleasePort(CVantrel* broker) override;
    CVantrel* FindOpenPort(const std::string& name) override { return GetActualBroker(name); }

    void GetAvailablePorts(std::vector<std::string>& names);
    void GetActualPorts(std::vector<std::string>& names);
    int RemovePort(const std::string& name);
    CVantrel* GetActualBroker(const std::string& name);
    std::string GetPortsInCollection() const;
    short GetReferenceCount() const { return m_nReferenceCount; }

    QMgr* GetPool() const { return m_pQMgr.get(); }
    Instrumentation* GetRegistry() const { return m_pInstrumentation.get(); }

    static std::string ConvertFriendlyNameToNormal(const std::string& name);

protected:
    CSerialBroker* AddSerialBrokerToMap(const std::string& name);
    CTelegram::EErrorCode ConfigurePort(const std::string& config, CSerialBroker* broker);
    void DeletePortFromCollection(const std::string& name);

private:
    friend class CCommsFactory;

    // The COM numbers that exist; a COM map that cannot be used leaves its reason in *error.
    std::vector<int> ListPorts(std::string* error) const;

    short m_nReferenceCount = 0;
    std::unique_ptr<QMgr> m_pQMgr;
    std::unique_ptr<Instrumentation> m_pInstrumentation;
    std::map<std::string, std::unique_ptr<CSerialBroker>> m_mapBrokers;
    // Why the last GetPort of a name (normal form) gave no broker.
    std::map<std::string, std::string> m_mapOpenErrors;
    PortLister m_lister;
};

// A process-wide, reference-counted serial agent, for a program that wants one without a port
// manager of its own. An agent taken from here is deleted by its last Release, so it must not
// also be handed to a port manager (which would delete it too).
class CCommsFactory
{
public:
    virtual ~CCommsFactory() = default;

    // Makes the process-wide agent on first use and counts one more reference to it.
    CCommsManager* GetManager();
    // One reference less; at 0 or below the agent is deleted. Nothing without an agent.
    void Release();

    // The process-wide agent, or null.
    static CCommsManager* m_pCommsManager;
};

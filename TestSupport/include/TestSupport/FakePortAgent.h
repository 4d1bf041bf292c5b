// A port agent for tests: a configurable list of ports whose brokers are CFakeBrokers.
//
//   auto agent = std::make_unique<CFakePortAgent>(ePortAgentSerial, "serial", journal);
//   agent->AddPort({"COM1", "Serial port", ePortTypeSerial});
//   manager.AddPortAgent(std::move(agent)); // the manager owns it from then on
//
// GetPort opens a port once and shares its broker afterwards, counting holders in the broker's
// m_nReferences (as the serial agent does); ReleasePort counts one holder less and deletes the
// broker with its last holder, unless the port was added with AddKeptPort. Every call is written to the
// journal as "<label>:<call>", so that tests can check which agent was asked and in which order.
#pragma once

#include <TestSupport/FakeBroker.h>

#include <Vantrel/CPortAgent.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport
{

// A shared record of calls; several agents and views may write to one.
class CJournal
{
public:
    void Add(const std::string& entry);
    std::vector<std::string> Entries() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lstEntries;
};

class CFakePortAgent : public CPortAgent
{
public:
    struct Port
    {
        std::string name;
        std::string description;
        tag_EPortType type = ePortTypeUnknown;
        bool available = true; // listed by GetAvailablePorts
        bool openable = true;  // GetPort gives a broker
    };
    // What ReleasePort saw when a broker was offered.
    struct ReleaseCall
    {
        std::string name;
        bool ours;
        bool unsolicitedEnabled;
        bool logging;
    };

    CFakePortAgent(int kind, std::string label, std::shared_ptr<CJournal> journal = nullptr);
    // Deletes the brokers still open and writes "<label>:destroyed".
    ~CFakePortAgent() override;

    void AddPort(const Port& port);
    // A port whose broker is made now and kept until the agent goes: a release by its last holder
    // leaves it at no holders, and the next GetPort gives it again. Tests that follow one broker
    // across rebinding and closing use it.
    CFakeBroker* AddKeptPort(const Port& port);
    // Replaces the typed listing (GetActualPorts with types) by exactly these lists, which may
    // be of different lengths.
    void SetTypedListing(std::vector<std::string> names, std::vector<tag_EPortType> types);

    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) override;
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    CVantrel* GetPort(const std::string& name) override;
    int ReleasePort(CVantrel* broker) override;
    CVantrel* FindOpenPort(const std::string& name) override;

    // The open broker of the port (one with a holder), or null.
    CFakeBroker* OpenBroker(const std::string& name) const;
    std::vector<std::string> GetPortCalls() const { return m_lstGetPortCalls; }
    std::vector<ReleaseCall> ReleaseCalls() const { return m_lstReleaseCalls; }

private:
    void Note(const std::string& call);

    std::string m_sLabel;
    std::shared_ptr<CJournal> m_pJournal;
    std::vector<Port> m_lstPorts;
    bool m_bTypedListingSet = false;
    std::vector<std::string> m_lstTypedNames;
    std::vector<tag_EPortType> m_lstTypedTypes;
    // Every broker made, by port name; a broker is open while it has a holder.
    std::map<std::string, std::unique_ptr<CFakeBroker>> m_mapBrokers;
    std::vector<std::string> m_lstKept;
    std::vector<std::string> m_lstGetPortCalls;
    std::vector<ReleaseCall> m_lstReleaseCalls;
};

} // namespace TestSupport

// Fixtures of the terminal tests: a port agent over fake brokers, a main frame stand-in and an
// operator-message recorder.
#pragma once

#include "CBrevantoDoc.h"
#include "TerminalHost.h"

#include <TestSupport/FakeBroker.h>
#include <Vantrel/CPortAgent.h>
#include <Vantrel/CPortManager.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Records every configuration text, not only the last one.
class CRecordingBroker : public TestSupport::CFakeBroker
{
public:
    using CFakeBroker::CFakeBroker;
    // The prefix keeps the two setters apart in the one ordered list, and the inner scope releases
    // the lock before the base call runs.
    EErrorCode eSetDeviceConfiguration(const std::string& config) override
    {
        {
            std::lock_guard lock(m_lock);
            m_configs.push_back("device:" + config);
        }
        return CFakeBroker::eSetDeviceConfiguration(config);
    }
    EErrorCode eSetDataConfiguration(const std::string& config) override
    {
        {
            std::lock_guard lock(m_lock);
            m_configs.push_back("data:" + config);
        }
        return CFakeBroker::eSetDataConfiguration(config);
    }
    // Returns a copy taken under the lock, so that a test can read it while another thread is
    // still configuring.
    std::vector<std::string> Configs()
    {
        std::lock_guard lock(m_lock);
        return m_configs;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_configs;
};

// Opens fake brokers by name and counts holders like the serial agent; records its calls.
class CFakePortAgent : public CPortAgent
{
public:
    explicit CFakePortAgent(int kind = ePortAgentSerial) : CPortAgent(kind) {}

    // The agent's list owns the broker. The returned pointer stays valid while the agent lives,
    // because the vector moves only the unique_ptr and never the broker itself.
    CRecordingBroker* AddPort(const std::string& name, tag_EPortType type = ePortTypeSerial)
    {
        auto broker = std::make_unique<CRecordingBroker>(name);
        broker->SetName(name);
        CRecordingBroker* result = broker.get();
        m_ports.push_back({name, type, std::move(broker)});
        return result;
    }

    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) override
    {
        for (const auto& port : m_ports)
        {
            names.push_back(port.name);
            types.push_back(port.type);
        }
    }
    // Reuses GetAvailablePorts, so it appends every added port with the description "fake " plus
    // its name, for example "COM3" becomes "fake COM3". Neither overload clears the vectors first.
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override
    {
        GetAvailablePorts(names, descriptions);
    }
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override
    {
        for (const auto& port : m_ports)
        {
            names.push_back(port.name);
            descriptions.push_back("fake " + port.name);
        }
    }
    // Records every lookup, even one for an unknown name; an unknown name returns null and changes
    // no count. If two ports share a name, the first one added wins, and each hit adds one holder
    // to that broker.
    CVantrel* GetPort(const std::string& name) override
    {
        m_calls.push_back("get " + name);
        for (auto& port : m_ports)
            if (port.name == name)
            {
                ++port.broker->m_nReferences;
                return port.broker.get();
            }
        return nullptr;
    }
    // Returns 1 and records the release only for a broker that this agent created; any other
    // pointer gives 0, with nothing recorded and no count changed.
    int ReleasePort(CVantrel* broker) override
    {
        for (auto& port : m_ports)
            if (port.broker.get() == broker)
            {
                m_calls.push_back("release " + port.name);
                --port.broker->m_nReferences;
                return 1;
            }
        return 0;
    }

    // Gets and releases in call order, for example "get COM1" followed by "release COM1", so that
    // tests can check the pairing.
    std::vector<std::string> m_calls;

private:
    struct CPortEntry
    {
        std::string name;
        tag_EPortType type;
        std::unique_ptr<CRecordingBroker> broker;
    };
    std::vector<CPortEntry> m_ports;
};

class CFakeHost : public ITerminalHost
{
public:
    // The manager takes ownership of the agent, and the raw pointer is kept only so that tests can
    // reach it. The host installs itself through SetTerminalHost for its lifetime, and the
    // destructor sets it back to null.
    CFakeHost()
    {
        m_pAgent = new CFakePortAgent;
        m_oManager.AddPortAgent(std::unique_ptr<CPortAgent>(m_pAgent));
        SetTerminalHost(this);
    }
    ~CFakeHost() override { SetTerminalHost(nullptr); }

    CPortManager* GetPortManager() override { return &m_oManager; }
    CBrevantoDoc* GetActiveDocument() override { return m_pActive; }
    // Keeps only the last pair, and the counter shows how many times it was set.
    void SetHotKeyTarget(QWidget* target, QWidget* value) override
    {
        m_pHotKeyTarget = target;
        m_pHotKeyValue = value;
        ++m_nHotKeyTargetCalls;
    }
    // Records each key and modifier pair and always reports the key as handled.
    long HotKeyPressed(int key, int modifiers) override
    {
        m_hotKeys.push_back({key, modifiers});
        return 1;
    }
    void UpdateUi() override { ++m_nUpdateUi; }

    CPortManager m_oManager;
    CFakePortAgent* m_pAgent; // owned by the manager
    CBrevantoDoc* m_pActive = nullptr;
    QWidget* m_pHotKeyTarget = nullptr;
    QWidget* m_pHotKeyValue = nullptr;
    int m_nHotKeyTargetCalls = 0;
    std::vector<std::pair<int, int>> m_hotKeys;
    int m_nUpdateUi = 0;
};

class CMessageRecorder : public IOperatorMessages
{
public:
    // Installs itself as the operator-message sink for its lifetime, so every ShowMessage text is
    // kept in order for assertions.
    CMessageRecorder() { SetOperatorMessages(this); }
    ~CMessageRecorder() override { SetOperatorMessages(nullptr); }
    void ShowMessage(const std::string& text) override { m_messages.push_back(text); }
    std::vector<std::string> m_messages;
};

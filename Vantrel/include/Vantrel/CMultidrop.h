// Multidrop ports: several holders share one real port, as several instruments share one serial
// line. The multidrop agent (kind 4) wraps a port opened through the port manager in a shared
// port named "*<real name>" and hands each holder a client broker of its own with that name.
// Every telegram the real port receives reaches every client, each as its own copy, and each
// client applies the broker base's rules for itself: the one that waits for a response takes it,
// the others treat it as unsolicited. Configuration calls of the clients reach the real port one
// at a time under the shared port's mutex; transmits go straight to the real port.
//
// The dispatcher waits on the real port's events, so the real port must outlive it: add the
// multidrop agent to the port manager before the agents whose ports it wraps (the manager
// deletes its agents in the order they were added).
#pragma once

#include <Vantrel/CPortAgent.h>
#include <Vantrel/CVantrel.h>

#include <Platform/Event.h>
#include <Platform/Mutex.h>
#include <Platform/Thread.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMultidrop;
class CPortManager;

// One holder's view of a shared port.
class CMultidropBroker : public CVantrel
{
public:
    explicit CMultidropBroker(CMultidrop& shared);

    // The real port's, under the shared mutex.
    EErrorCode eReset(uint32_t flags) override;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override;
    EErrorCode eGetDeviceConfiguration(std::string& config) override;
    // Under the shared mutex: the real port's, and when that succeeds this client's own
    // "Transmit" and "Receive" (whose result is then returned).
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    EErrorCode eGetDataConfiguration(std::string& config) override;
    // The real port's transmit, without the mutex.
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override;
    // The real port's: every client of a port whose line went away says so.
    std::string sGetPortError() override;
    // A send-and-wait for one response that holds the shared mutex throughout, so that no other
    // client configures the real port in the middle of the exchange.
    virtual EErrorCode eLockedTelegramSend(CTelegram& tx, uint32_t timeout, CTelegram& rx);

    CMultidrop& GetMultidrop() const { return m_oShared; }

private:
    friend class CMultidrop;
    // The dispatcher hands on what the real port logged.
    void ForwardLog(const CTelegram& telegram) { LogTelegram(telegram); }

    CMultidrop& m_oShared;
};

// One shared port: the real port, its clients and the dispatcher thread that hands every
// received telegram to every client.
class CMultidrop
{
public:
    // Starts the dispatcher, which turns the real port's unsolicited telegrams and logging on.
    CMultidrop(CVantrel& real, const std::string& name);
    // Stops and joins the dispatcher first, then deletes the clients; the real port stays open.
    ~CMultidrop();
    CMultidrop(const CMultidrop&) = delete;
    CMultidrop& operator=(const CMultidrop&) = delete;

    const std::string& sGetName() const { return m_sName; }
    CVantrel& GetRealPort() const { return m_oReal; }
    Platform::CMutex& GetMutex() { return m_oMutex; }

    // A new client, named as the shared port, at the end of the list.
    CMultidropBroker* AddClient();
    // Takes the client out and deletes it; false when it is not one of these clients.
    bool RemoveClient(CVantrel* client);
    bool bHolds(const CVantrel* client) const;
    std::vector<CMultidropBroker*> Clients() const;

private:
    void DispatcherBody();

    const std::string m_sName;
    CVantrel& m_oReal;
    // Serialises the clients' configuration calls and locked sends on the real port.
    Platform::CMutex m_oMutex;
    // Guards the client list; the dispatcher holds it while it hands a telegram on, so a client
    // is never deleted under it.
    mutable std::mutex m_oClientsLock;
    std::vector<std::unique_ptr<CMultidropBroker>> m_lstClients;
    Platform::HEvent m_hStop;
    Platform::CThread m_oDispatcher;
};

class CMultidropManager : public CPortAgent
{
public:
    // The deepest nesting of shared ports a name may ask for. Each level opens the next through
    // the port manager and this agent again, so an unbounded run of '*' would exhaust the stack.
    static constexpr size_t kMaxNesting = 4;

    // The real ports are opened and given back through `manager`.
    explicit CMultidropManager(CPortManager* manager);
    // Deletes every shared port (stopping its dispatcher first); the real ports are not given
    // back.
    ~CMultidropManager() override;

    // Nothing: multidrop ports have no type.
    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) override;
    // For each shared port its clients "<name>(<n>)" (from 1) with "Unknown,Multidrop", then the
    // shared port with "Unknown,Multidrop,Available".
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    // Each shared port with "Unknown,Multidrop,Available", then "Multidrop..." with "Multidrop".
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    // A new client: of an existing shared port of that name, or of a real port opened by the name
    // after '*' (or chosen in the "Create Multidrop Port" dialog for "Multidrop..."). Null for any
    // other name, a real port that does not open, or a name that nests shared ports more than
    // kMaxNesting deep ("***COM1" is three deep).
    CVantrel* GetPort(const std::string& name) override;
    // Deletes the client; with the last client the shared port goes and its real port is given
    // back through the port manager. 0 when no shared port holds the broker.
    int ReleasePort(CVantrel* broker) override;

protected:
    // Wraps a real port in a new shared port at the head of the list; 1.
    int AddMultidrop(CVantrel* real);
    // Deletes the shared port of this real port without giving the real port back; 1, or 0 when
    // there is none.
    int RemoveMultidrop(CVantrel* real);

private:
    // The client of a newly opened real port; a real port that is wrapped already gets a new
    // client of its shared port and gives back the extra hold.
    CVantrel* Wrap(CVantrel* real, const std::string& requested);

    CPortManager* m_pManager;
    std::vector<std::unique_ptr<CMultidrop>> m_lstMultidrops;
};

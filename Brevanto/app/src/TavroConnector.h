// The main frame's navigation controllers: connecting the controller of the program's record
// through the controller agents of the port manager, and removing every controller that was
// added at shut-down.
//
// Connecting takes seconds (the controller's handshake and configuration read), so AddTavro runs
// on one worker thread of the connector while the window goes on painting; everything else (the
// port manager, the list of added controllers, the callbacks) stays on the GUI thread. Only one
// connection runs at a time: a request made meanwhile waits its turn, and removal runs only
// after the worker has ended. So the manager never sees two of add and remove at once.
//
// What a request does, for each agent of kind 2 that the finder gives the controller calls of:
//  - an empty link port, or one that no agent can open, adds nothing (the second with the reason
//    the port manager gives, for the operator);
//  - when the controller of that name already runs on the link's open broker it counts as added,
//    without another AddTavro (which would flush the live link) and without another holder of
//    the link;
//  - otherwise the link's broker is taken from the port manager and AddTavro runs on the worker;
//    on success the (name, link) pair is remembered, on failure the link is given back at once.
//
// Nothing reconnects a controller whose link falls silent, but the operator must see it: a
// watcher thread waits on the failure event of every added controller and tavroLost reports each
// time the controller's pump sets it (again every few seconds while the link stays silent).
#pragma once

#include <Platform/Event.h>

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CPortAgent;
class CPortManager;
class CTavroSettings;
class CVantrel;

// The three calls of the controller manager that the main frame makes.
class ITavroControl
{
public:
    virtual ~ITavroControl() = default;
    // Registers and connects a controller; blocks for seconds. 0 is success.
    virtual int AddTavro(const std::string& name, CVantrel* link) = 0;
    virtual int RemoveTavro(const std::string& name) = 0;
    // The link broker of a registered controller; null when none has that name.
    virtual CVantrel* GetLinkPort(const std::string& name) = 0;
    // Set when the controller's link falls silent; null when it has none.
    virtual Platform::HEvent GetTavroFailureEvent(const std::string& /*name*/) { return nullptr; }
};

// The controller calls of an agent; null when the agent is not a controller manager.
using TavroControlFinder = std::function<std::unique_ptr<ITavroControl>(CPortAgent& agent)>;
// The program's finder: the agent is a CQuorlan.
std::unique_ptr<ITavroControl> FindQuorlan(CPortAgent& agent);

class CTavroConnector : public QObject
{
    Q_OBJECT

public:
    // Called on the GUI thread with true when a controller was added or already ran on the link;
    // `linkError` is why the link port could not be opened ("" when it was, or none was named).
    using Done = std::function<void(bool added, const std::string& linkError)>;

    struct CAdded
    {
        CPortAgent* agent;
        std::string name;
        CVantrel* link;
    };

    // An empty finder is FindQuorlan. The manager outlives the connector's Shutdown.
    explicit CTavroConnector(CPortManager& manager, TavroControlFinder finder = {});
    // Shutdown.
    ~CTavroConnector() override;

    // Connects the controller the record names (a copy is taken). `done` runs at once when there
    // is nothing to connect, else once the connection has ended; after Shutdown it runs at once
    // with false.
    void AddTavros(const CTavroSettings& record, Done done);
    bool IsConnecting() const { return m_bConnecting; }
    // Every controller added and not yet removed, in the order they were added.
    const std::vector<CAdded>& GetAdded() const { return m_added; }
    // The controller whose link the broker is: one added, or one connecting now; "" for none.
    std::string LinkOwner(const CVantrel* broker) const;

    // Waits for a connection under way to end (AddTavro has time-outs of its own), drops the
    // requests still waiting without calling them back, then removes every added controller
    // under the name it was added with and gives its link back to the port manager. Once only.
    void Shutdown();

signals:
    // True when a connection starts; false when none runs any more and none waits.
    void connectingChanged(bool connecting);
    // A controller that was added stopped answering on its link.
    void tavroLost(const QString& name);

private:
    struct CRequest
    {
        std::string name;
        std::string linkPort;
        Done done;
    };
    struct CAttempt
    {
        std::unique_ptr<ITavroControl> control;
        CPortAgent* agent;
        std::string name;
        CVantrel* link;
        int result = -1; // -1: not tried
    };
    struct CJob
    {
        std::vector<CAttempt> attempts;
        bool alreadyConnected = false;
        std::string linkError; // why the link port gave no broker
        Done done;
    };

    // Starts the request; false when it ended at once (nothing to connect).
    bool Start(CRequest request);
    void StartWaiting();
    void WorkerLoop();
    void OnFinished();
    // Remembers the successes and gives the links of the failures back; true when any was added.
    bool Settle(CJob& job);
    void Watch(const std::string& name, Platform::HEvent failure);
    void WatchLoop();
    void StopWatching();

    CPortManager& m_manager;
    TavroControlFinder m_finder;
    std::vector<CAdded> m_added;
    // The (name, link) of the connection under way, GUI thread.
    std::vector<std::pair<std::string, CVantrel*>> m_connecting;
    std::deque<CRequest> m_waiting;
    bool m_bConnecting = false;
    bool m_bShutDown = false;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::unique_ptr<CJob> m_pJob;      // handed to the worker
    std::unique_ptr<CJob> m_pFinished; // handed back by the worker
    bool m_bStop = false;
    std::thread m_worker;

    // The failure events of the added controllers, under m_watchLock.
    std::mutex m_watchLock;
    std::vector<std::pair<std::string, Platform::HEvent>> m_watched;
    Platform::HEvent m_hWatchStop = Platform::CreateEvent(true, false);
    Platform::HEvent m_hWatchChanged = Platform::CreateEvent(false, false);
    std::thread m_watcher;
};

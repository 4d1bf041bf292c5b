/*
 * Connects Tavro controllers to their link ports on a worker thread, one request at a time, and
 * reports each lost controller through a second, watching thread. AddTavros runs a request at once
 * or queues it while one is connecting; Start builds a job and hands it to WorkerLoop through
 * m_pJob under m_lock, and WorkerLoop hands the finished job back through m_pFinished, which
 * OnFinished takes on the GUI thread. Settle records each controller that was added and watches
 * its failure event, and WatchLoop turns a signalled event into tavroLost. Shutdown stops both
 * threads, settles any job still held, and removes every added controller before the port
 * manager's link brokers go.
 */
#include "TavroConnector.h"

#include "Settings.h"

#include <Quorlan/CQuorlan.h>
#include <Vantrel/CPortManager.h>

namespace
{

// Passes each ITavroControl call straight to the CQuorlan it was made for, which must outlive it.
class CQuorlanControl final : public ITavroControl
{
public:
    explicit CQuorlanControl(CQuorlan& manager) : m_manager(manager) {}
    int AddTavro(const std::string& name, CVantrel* link) override { return m_manager.AddTavro(name, link); }
    int RemoveTavro(const std::string& name) override { return m_manager.RemoveTavro(name); }
    CVantrel* GetLinkPort(const std::string& name) override { return m_manager.GetLinkPort(name); }
    Platform::HEvent GetTavroFailureEvent(const std::string& name) override
    {
        return m_manager.GetTavroFailureEvent(name);
    }

private:
    CQuorlan& m_manager;
};

} // namespace

// Null for any agent that is not a CQuorlan, so the connector skips it.
std::unique_ptr<ITavroControl> FindQuorlan(CPortAgent& agent)
{
    if (auto* manager = dynamic_cast<CQuorlan*>(&agent))
        return std::make_unique<CQuorlanControl>(*manager);
    return nullptr;
}

CTavroConnector::CTavroConnector(CPortManager& manager, TavroControlFinder finder)
    : m_manager(manager), m_finder(finder ? std::move(finder) : TavroControlFinder(FindQuorlan))
{
    // Both threads start here and run until Shutdown; the destructor calls it, so no thread
    // outlives the object.
    m_worker = std::thread([this] { WorkerLoop(); });
    m_watcher = std::thread([this] { WatchLoop(); });
}

CTavroConnector::~CTavroConnector()
{
    Shutdown();
}

void CTavroConnector::AddTavros(const CTavroSettings& record, Done done)
{
    if (m_bShutDown)
    {
        if (done)
            done(false, {});
        return;
    }
    CRequest request{record.m_sName, record.m_sLinkPort, std::move(done)};
    // Only one job is ever with the worker: later requests wait, and StartWaiting runs them in
    // order once it finishes.
    if (m_bConnecting)
    {
        m_waiting.push_back(std::move(request));
        return;
    }
    Start(std::move(request));
}

bool CTavroConnector::Start(CRequest request)
{
    auto job = std::make_unique<CJob>();
    job->done = std::move(request.done);
    std::vector<CPortAgent*> agents;
    m_manager.GetPortAgents(agents);
    for (CPortAgent* agent : agents)
    {
        // An empty link port skips every agent, so the request ends with done(false, "") below.
        if (agent->m_nAgentKind != ePortAgentTavro || request.linkPort.empty())
            continue;
        std::unique_ptr<ITavroControl> control = m_finder(*agent);
        if (!control)
            continue;
        // The same controller on the same link: connected already. Looked up without taking a
        // holder, and no AddTavro, which would flush the live link before refusing the name.
        CVantrel* open = m_manager.FindOpenPort(request.linkPort);
        if (open && control->GetLinkPort(request.name) == open)
        {
            job->alreadyConnected = true;
            continue;
        }
        // A link got here is held for the attempt; Settle gives it back when the attempt fails,
        // Shutdown when the controller is removed.
        if (CVantrel* link = m_manager.GetPort(request.linkPort))
            job->attempts.push_back({std::move(control), agent, request.name, link});
        else if (job->linkError.empty())
        {
            job->linkError = m_manager.GetPortError(request.linkPort);
            if (job->linkError.empty())
                job->linkError = "no such port";
        }
    }
    // Nothing to run on the worker: done is called at once, true only when the controller was
    // connected already, and m_bConnecting stays false.
    if (job->attempts.empty())
    {
        if (job->done)
            job->done(job->alreadyConnected, job->linkError);
        return false;
    }
    m_connecting.clear();
    for (const CAttempt& attempt : job->attempts)
        m_connecting.emplace_back(attempt.name, attempt.link);
    m_bConnecting = true;
    emit connectingChanged(true);
    {
        std::lock_guard lock(m_lock);
        m_pJob = std::move(job);
    }
    m_wake.notify_one();
    return true;
}

void CTavroConnector::StartWaiting()
{
    // Start returns without connecting when a request has no attempts, so the loop goes on to the
    // next one; it stops at the first request handed to the worker.
    while (!m_bConnecting && !m_bShutDown && !m_waiting.empty())
    {
        CRequest next = std::move(m_waiting.front());
        m_waiting.pop_front();
        Start(std::move(next));
    }
}

void CTavroConnector::WorkerLoop()
{
    std::unique_lock lock(m_lock);
    for (;;)
    {
        // Shutdown takes m_pJob under the same lock before it sets m_bStop, so a wake with no job
        // means stop.
        m_wake.wait(lock, [this] { return m_bStop || m_pJob; });
        if (!m_pJob)
            return;
        std::unique_ptr<CJob> job = std::move(m_pJob);
        lock.unlock();
        // AddTavro may be slow, so it runs with the lock released; the job is owned by this thread
        // meanwhile.
        for (CAttempt& attempt : job->attempts)
            attempt.result = attempt.control->AddTavro(attempt.name, attempt.link);
        lock.lock();
        m_pFinished = std::move(job);
        // Delivered on the GUI thread; dropped when the connector has gone (Shutdown settles it).
        QMetaObject::invokeMethod(
            this, [this] { OnFinished(); }, Qt::QueuedConnection);
    }
}

bool CTavroConnector::Settle(CJob& job)
{
    bool added = job.alreadyConnected;
    for (CAttempt& attempt : job.attempts)
    {
        // A result of 0 is success; any other value counts as a failure.
        if (attempt.result == 0)
        {
            m_added.push_back({attempt.agent, attempt.name, attempt.link});
            added = true;
            // The watcher is stopped or stopping during Shutdown, so nothing new is watched then.
            if (!m_bShutDown)
                Watch(attempt.name, attempt.control->GetTavroFailureEvent(attempt.name));
        }
        else
        {
            // The link this request took goes back; nothing else holds it for the controller.
            m_manager.ReleasePort(attempt.link);
        }
    }
    return added;
}

void CTavroConnector::OnFinished()
{
    std::unique_ptr<CJob> job;
    {
        std::lock_guard lock(m_lock);
        job = std::move(m_pFinished);
    }
    // After Shutdown the job is settled there, and its done is never called.
    if (!job || m_bShutDown)
        return;
    const bool added = Settle(*job);
    m_connecting.clear();
    m_bConnecting = false;
    if (job->done)
        job->done(added, job->linkError);
    // A waiting request may have started, keeping the connector busy; connectingChanged(false) is
    // only emitted when none did.
    StartWaiting();
    if (!m_bConnecting)
        emit connectingChanged(false);
}

std::string CTavroConnector::LinkOwner(const CVantrel* broker) const
{
    if (!broker)
        return {};
    // Added controllers are searched before the one still connecting; an empty name means no
    // controller holds that broker.
    for (const CAdded& added : m_added)
        if (added.link == broker)
            return added.name;
    for (const auto& [name, link] : m_connecting)
        if (link == broker)
            return name;
    return {};
}

void CTavroConnector::Shutdown()
{
    if (m_bShutDown)
        return;
    m_bShutDown = true;
    m_waiting.clear();
    std::unique_ptr<CJob> untried;
    {
        std::lock_guard lock(m_lock);
        // Taken before m_bStop is set, so the worker can never pick it up after this.
        untried = std::move(m_pJob); // handed over but not yet taken: never started
        m_bStop = true;
    }
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
    if (untried)
        Settle(*untried);
    std::unique_ptr<CJob> finished;
    {
        std::lock_guard lock(m_lock);
        finished = std::move(m_pFinished);
    }
    if (finished)
        Settle(*finished);
    const bool wasConnecting = m_bConnecting;
    m_bConnecting = false;
    // Stopped before the controllers are removed, so no tavroLost is posted for a removal made
    // here.
    StopWatching();

    // Every controller that was added, under the name it was added with (the record may have
    // been renamed since), before the port manager deletes the link brokers with the serial agent.
    for (const CAdded& added : m_added)
    {
        if (std::unique_ptr<ITavroControl> control = m_finder(*added.agent))
        {
            // Removed only while the controller still has a link under that name.
            if (control->GetLinkPort(added.name))
                control->RemoveTavro(added.name);
        }
        m_manager.ReleasePort(added.link);
    }
    m_added.clear();
    if (wasConnecting)
        emit connectingChanged(false);
}

void CTavroConnector::Watch(const std::string& name, Platform::HEvent failure)
{
    // A controller without a failure event is simply not watched.
    if (!failure)
        return;
    {
        std::lock_guard lock(m_watchLock);
        m_watched.emplace_back(name, std::move(failure));
    }
    // Wakes WatchLoop so that it rebuilds its list of events with the new one.
    m_hWatchChanged->Set();
}

void CTavroConnector::WatchLoop()
{
    for (;;)
    {
        // Index 0 is the stop event and index 1 the change event; each watched event follows at
        // index 2 onward, in the order of names.
        std::vector<Platform::HEvent> events{m_hWatchStop, m_hWatchChanged};
        std::vector<std::string> names;
        {
            std::lock_guard lock(m_watchLock);
            for (const auto& [name, failure] : m_watched)
            {
                names.push_back(name);
                events.push_back(failure);
            }
        }
        const uint32_t result = Platform::WaitForMultipleObjects(events, Platform::INFINITE_WAIT);
        if (result == Platform::WAIT_OBJECT_0 || result == Platform::WAIT_FAILED)
            return;
        const size_t index = result - Platform::WAIT_OBJECT_0;
        // The change event, or an index out of range, only rebuilds the list and waits again.
        if (index < 2 || index >= events.size())
            continue;
        const QString name = QString::fromStdString(names[index - 2]);
        // Delivered on the GUI thread; dropped when the connector has gone.
        QMetaObject::invokeMethod(
            this, [this, name] { emit tavroLost(name); }, Qt::QueuedConnection);
    }
}

void CTavroConnector::StopWatching()
{
    m_hWatchStop->Set();
    if (m_watcher.joinable())
        m_watcher.join();
}

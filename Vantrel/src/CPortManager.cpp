/*
 * CPortManager owns an ordered list of port agents and passes each request through them. GetPort,
 * FindOpenPort, GetPortError and ReleasePort stop at the first agent that answers, while the
 * listing calls gather results from all agents. Traffic views live in a process-wide registry
 * keyed by port name, and each entry records the manager that created it. Views are made by an
 * installed factory, and only for ports that are already open. When a broker is released and no
 * agent reports it shared, its unsolicited telegrams and logging are turned off and its view is
 * closed before an agent takes it back.
 */
#include <Vantrel/CPortManager.h>

#include <Vantrel/CVantrel.h>

#include <Platform/Text.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace
{

struct CViewEntry
{
    std::unique_ptr<IPortView> view;
    // Lets a manager's destructor close only the views it created.
    const CPortManager* owner = nullptr;
};

// The process-wide registry of traffic views, by port name (m_BrokerViewMap). Recursive: a
// view may detach itself while it is being shown.
struct CViewRegistry
{
    std::recursive_mutex lock;
    std::map<std::string, CViewEntry> views;
    // Null until SetViewFactory is called; without a factory, AddDisplayToMap creates nothing.
    IPortViewFactory* factory = nullptr;
};

// Never destroyed: a manager still alive at exit (the shared one of CPortFactory) closes its
// views from its destructor, which may run after every other static object has gone.
CViewRegistry& Registry()
{
    static CViewRegistry* const registry = new CViewRegistry;
    return *registry;
}

// Takes the view out of the registry, then closes it outside the lock.
void CloseView(std::unique_ptr<IPortView> view)
{
    if (view)
        view->Close();
}

} // namespace

CPortManager::~CPortManager()
{
    // Views read the logs of brokers that the agents are about to delete: close them first.
    std::vector<std::unique_ptr<IPortView>> mine;
    {
        CViewRegistry& registry = Registry();
        std::lock_guard lock(registry.lock);
        for (auto it = registry.views.begin(); it != registry.views.end();)
        {
            if (it->second.owner == this)
            {
                mine.push_back(std::move(it->second.view));
                it = registry.views.erase(it);
            }
            else
                ++it;
        }
    }
    for (auto& view : mine)
        CloseView(std::move(view));

    // Each agent is reset in list order, first added first, before the now-empty holders are
    // cleared.
    for (auto& agent : m_lstAgents)
        agent.reset();
    m_lstAgents.clear();
}

tag_EPortType CPortManager::GetPortType(const std::string& name)
{
    for (const auto& agent : m_lstAgents)
    {
        std::vector<std::string> names;
        std::vector<tag_EPortType> types;
        agent->GetActualPorts(names, types);
        tag_EPortType type = ePortTypeUnknown;
        // Within one agent, the last matching name wins. A match with no type entry, or with the
        // unknown type, falls through to the next agent.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                type = i < types.size() ? types[i] : ePortTypeUnknown;
        if (type != ePortTypeUnknown)
            return type;
    }
    return ePortTypeUnknown;
}

void CPortManager::AddPortAgent(std::unique_ptr<CPortAgent> agent)
{
    if (!agent)
        return;
    const auto same = [&](const std::unique_ptr<CPortAgent>& held) { return held.get() == agent.get(); };
    if (std::find_if(m_lstAgents.begin(), m_lstAgents.end(), same) != m_lstAgents.end())
    {
        (void)agent.release(); // already owned here
        return;
    }
    m_lstAgents.push_back(std::move(agent));
}

std::unique_ptr<CPortAgent> CPortManager::RemovePortAgent(CPortAgent* agent)
{
    const auto it =
        std::find_if(m_lstAgents.begin(), m_lstAgents.end(),
                     [&](const std::unique_ptr<CPortAgent>& held) { return held.get() == agent; });
    // Ownership passes to the caller; null when agent is null or not held here.
    if (agent == nullptr || it == m_lstAgents.end())
        return nullptr;
    std::unique_ptr<CPortAgent> out = std::move(*it);
    m_lstAgents.erase(it);
    return out;
}

int CPortManager::GetPortAgents(std::vector<CPortAgent*>& list) const
{
    list.clear();
    for (const auto& agent : m_lstAgents)
        list.push_back(agent.get());
    return static_cast<int>(list.size());
}

CVantrel* CPortManager::GetPort(const std::string& name)
{
    for (const auto& agent : m_lstAgents)
        if (CVantrel* broker = agent->GetPort(name))
            return broker;
    return nullptr;
}

std::string CPortManager::GetPortError(const std::string& name) const
{
    for (const auto& agent : m_lstAgents)
        if (std::string reason = agent->GetPortError(name); !reason.empty())
            return reason;
    return {};
}

int CPortManager::ReleasePort(CVantrel* broker)
{
    // Without agents nobody could take the broker back: it is left exactly as it is.
    if (!broker || m_lstAgents.empty())
        return 0;

    // Other holders keep receiving: only a broker that is really given up is silenced.
    bool shared = false;
    for (const auto& agent : m_lstAgents)
        shared = shared || agent->bSharedAfterRelease(*broker);
    if (!shared)
    {
        broker->DisableUnsolicitedTelegrams();
        broker->DisableLogging();
        const std::string name = broker->sGetName();
        if (!name.empty())
            DeleteView(name);
    }

    // The first nonzero result ends the search; 0 means no agent took the broker.
    for (const auto& agent : m_lstAgents)
        if (const int result = agent->ReleasePort(broker))
            return result;
    return 0;
}

CVantrel* CPortManager::FindOpenPort(const std::string& name)
{
    for (const auto& agent : m_lstAgents)
        if (CVantrel* broker = agent->FindOpenPort(name))
            return broker;
    return nullptr;
}

void CPortManager::GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions,
                                     int kindMask)
{
    for (const auto& agent : m_lstAgents)
        if ((agent->m_nAgentKind & kindMask) != 0)
            agent->GetAvailablePorts(names, descriptions);
}

void CPortManager::GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions,
                                  int all)
{
    // Only zero is tested; any other value lists every agent whose kind is nonzero.
    if (all == 0)
        return;
    for (const auto& agent : m_lstAgents)
        if (agent->m_nAgentKind != 0)
            agent->GetActualPorts(names, descriptions);
}

void CPortManager::GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types)
{
    for (const auto& agent : m_lstAgents)
    {
        std::vector<std::string> agentNames;
        std::vector<tag_EPortType> agentTypes;
        agent->GetActualPorts(agentNames, agentTypes);
        // A name listed without a type gets type 0, so that no later name takes its type.
        agentTypes.resize(agentNames.size(), ePortTypeUnknown);
        names.insert(names.end(), agentNames.begin(), agentNames.end());
        types.insert(types.end(), agentTypes.begin(), agentTypes.end());
    }
}

bool CPortManager::DisplayView(const std::string& name, const std::string& title, CDebugDecoder* decoder)
{
    {
        CViewRegistry& registry = Registry();
        std::lock_guard lock(registry.lock);
        auto it = registry.views.find(name);
        if (it != registry.views.end() && it->second.view)
        {
            // An existing view is shown again with the new decoder; the title passed in is not
            // used.
            it->second.view->Show(decoder);
            return true;
        }
    }
    // Only a port that is open already: a view must not hold the port open or open a new one.
    CVantrel* broker = FindOpenPort(name);
    if (!broker)
        return false;
    return AddDisplayToMap(
        *broker, name, title.empty() ? name : Platform::StrFormat("%s on %s", title.c_str(), name.c_str()),
        decoder);
}

bool CPortManager::DisplayView(const std::string& name, CDebugDecoder* decoder)
{
    return DisplayView(name, std::string(), decoder);
}

bool CPortManager::DisplayExists(const std::string& name) const
{
    CViewRegistry& registry = Registry();
    std::lock_guard lock(registry.lock);
    auto it = registry.views.find(name);
    return it != registry.views.end() && it->second.view;
}

bool CPortManager::AddDisplayToMap(CVantrel& broker, const std::string& name, const std::string& title,
                                   CDebugDecoder* decoder)
{
    CViewRegistry& registry = Registry();
    std::lock_guard lock(registry.lock);
    if (!registry.factory)
        return false;
    std::unique_ptr<IPortView> view = registry.factory->CreateView(broker, name, title, decoder);
    if (!view)
        return false;
    // Replaces any entry already stored under the name. DisplayView comes here only when no live
    // view exists for that name.
    registry.views[name] = CViewEntry{std::move(view), this};
    return true;
}

bool CPortManager::RemoveDisplayFromMap(const std::string& name)
{
    // The view is detached under the lock and closed after the lock is released.
    std::unique_ptr<IPortView> view = DetachView(name);
    if (!view)
        return false;
    CloseView(std::move(view));
    return true;
}

void CPortManager::DeleteView(const std::string& name)
{
    if (!name.empty())
        RemoveDisplayFromMap(name);
}

void CPortManager::DeleteAllViews()
{
    // Names are gathered under the lock and each view is closed after release. Entries whose view
    // is null are skipped and stay in the registry.
    std::vector<std::string> names;
    {
        CViewRegistry& registry = Registry();
        std::lock_guard lock(registry.lock);
        for (const auto& [name, entry] : registry.views)
            if (!name.empty() && entry.view)
                names.push_back(name);
    }
    for (const std::string& name : names)
        DeleteView(name);
}

std::unique_ptr<IPortView> CPortManager::DetachView(const std::string& name)
{
    CViewRegistry& registry = Registry();
    std::lock_guard lock(registry.lock);
    auto it = registry.views.find(name);
    if (it == registry.views.end())
        return nullptr;
    // The entry is erased even when its view is null; RemoveDisplayFromMap then returns false
    // although the entry is gone.
    std::unique_ptr<IPortView> view = std::move(it->second.view);
    registry.views.erase(it);
    return view;
}

void CPortManager::SetViewFactory(IPortViewFactory* factory)
{
    CViewRegistry& registry = Registry();
    std::lock_guard lock(registry.lock);
    // Affects only views created from now on; null stops new views from being made.
    registry.factory = factory;
}

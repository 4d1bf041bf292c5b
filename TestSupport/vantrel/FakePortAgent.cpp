/*
 * Port agent for tests that hands out CFakeBroker objects for ports the test lists. It notes every
 * call, prefixed with its label, in a journal that other agents can share, so the order of calls
 * can be checked. A broker is created on the first GetPort of an openable port and counted per
 * holder. ReleasePort deletes a broker with its last reference, except for kept ports, whose
 * broker is made up front and never erased.
 */
#include <TestSupport/FakePortAgent.h>

#include <algorithm>

namespace TestSupport
{

void CJournal::Add(const std::string& entry)
{
    // The lock lets any thread add to or read a shared journal.
    std::lock_guard lock(m_lock);
    m_lstEntries.push_back(entry);
}

std::vector<std::string> CJournal::Entries() const
{
    std::lock_guard lock(m_lock);
    return m_lstEntries;
}

void CJournal::Clear()
{
    std::lock_guard lock(m_lock);
    m_lstEntries.clear();
}

CFakePortAgent::CFakePortAgent(int kind, std::string label, std::shared_ptr<CJournal> journal)
    : CPortAgent(kind), m_sLabel(std::move(label)), m_pJournal(std::move(journal))
{
}

CFakePortAgent::~CFakePortAgent()
{
    // Brokers are deleted, which stops their reader threads, before "destroyed" is noted, so that
    // entry comes after anything they do.
    m_mapBrokers.clear();
    Note("destroyed");
}

void CFakePortAgent::Note(const std::string& call)
{
    if (m_pJournal)
        m_pJournal->Add(m_sLabel + ":" + call);
}

void CFakePortAgent::AddPort(const Port& port)
{
    m_lstPorts.push_back(port);
}

CFakeBroker* CFakePortAgent::AddKeptPort(const Port& port)
{
    m_lstPorts.push_back(port);
    // Marked as kept, so ReleasePort never erases this broker and the returned pointer stays
    // usable.
    m_lstKept.push_back(port.name);
    auto broker = std::make_unique<CFakeBroker>(port.name);
    CFakeBroker* raw = broker.get();
    m_mapBrokers[port.name] = std::move(broker);
    return raw;
}

void CFakePortAgent::SetTypedListing(std::vector<std::string> names, std::vector<tag_EPortType> types)
{
    m_bTypedListingSet = true;
    m_lstTypedNames = std::move(names);
    m_lstTypedTypes = std::move(types);
}

void CFakePortAgent::GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types)
{
    Note("GetActualPorts(types)");
    // Once set, a typed listing replaces the port list for this overload only; results are
    // appended to whatever the caller's vectors already hold.
    if (m_bTypedListingSet)
    {
        names.insert(names.end(), m_lstTypedNames.begin(), m_lstTypedNames.end());
        types.insert(types.end(), m_lstTypedTypes.begin(), m_lstTypedTypes.end());
        return;
    }
    for (const Port& port : m_lstPorts)
    {
        names.push_back(port.name);
        types.push_back(port.type);
    }
}

void CFakePortAgent::GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions)
{
    Note("GetActualPorts(descriptions)");
    for (const Port& port : m_lstPorts)
    {
        names.push_back(port.name);
        descriptions.push_back(port.description);
    }
}

void CFakePortAgent::GetAvailablePorts(std::vector<std::string>& names,
                                       std::vector<std::string>& descriptions)
{
    Note("GetAvailablePorts");
    for (const Port& port : m_lstPorts)
        if (port.available)
        {
            names.push_back(port.name);
            descriptions.push_back(port.description);
        }
}

CVantrel* CFakePortAgent::GetPort(const std::string& name)
{
    Note("GetPort(" + name + ")");
    m_lstGetPortCalls.push_back(name);
    // An open broker is shared: each further GetPort of the name adds a reference and returns the
    // same object.
    if (auto it = m_mapBrokers.find(name); it != m_mapBrokers.end())
    {
        ++it->second->m_nReferences;
        return it->second.get();
    }
    // Only a port listed as openable gets a new broker; other names give null, and the call is
    // still recorded.
    for (const Port& port : m_lstPorts)
        if (port.name == name && port.openable)
        {
            auto broker = std::make_unique<CFakeBroker>(name);
            broker->m_nReferences = 1;
            CFakeBroker* raw = broker.get();
            m_mapBrokers[name] = std::move(broker);
            return raw;
        }
    return nullptr;
}

int CFakePortAgent::ReleasePort(CVantrel* broker)
{
    const std::string name = broker ? broker->sGetName() : std::string();
    auto it = m_mapBrokers.find(name);
    // A release counts only for the broker held under that name with a live reference. Null,
    // foreign, stale or over-released brokers return 0 and change nothing but the record.
    const bool ours =
        broker && it != m_mapBrokers.end() && it->second.get() == broker && broker->m_nReferences > 0;
    Note("ReleasePort(" + name + ")");
    // Whether unsolicited delivery and logging were still on is read now, before the broker may be
    // deleted.
    m_lstReleaseCalls.push_back({name, ours, ours ? it->second->UnsolicitedEnabled() : false,
                                 ours ? it->second->bIsLogging() : false});
    if (!ours)
        return 0;
    const bool kept = std::find(m_lstKept.begin(), m_lstKept.end(), name) != m_lstKept.end();
    // A kept broker only loses a reference, possibly down to zero, and stays in the map; any other
    // broker is erased with its last reference.
    if (broker->m_nReferences > 1 || kept)
        --broker->m_nReferences;
    else
        m_mapBrokers.erase(it);
    return 1;
}

CVantrel* CFakePortAgent::FindOpenPort(const std::string& name)
{
    return OpenBroker(name);
}

CFakeBroker* CFakePortAgent::OpenBroker(const std::string& name) const
{
    auto it = m_mapBrokers.find(name);
    // A broker with no references counts as closed, as a kept broker does after its last release.
    return it == m_mapBrokers.end() || it->second->m_nReferences <= 0 ? nullptr : it->second.get();
}

} // namespace TestSupport

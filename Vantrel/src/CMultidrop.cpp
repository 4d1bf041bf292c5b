/*
 * Lets several clients share one real port. A CMultidrop holds the real port, a dispatcher thread
 * and a list of owned CMultidropBroker clients. Each broker forwards configuration, transmit and
 * error calls to the real port, taking the shared mutex for most of them. The dispatcher waits on
 * a stop event and on the real port's unsolicited and debug events, then gives every client its
 * own copy of each unsolicited telegram and forwards outbound debug telegrams to their logs.
 * CMultidropManager is the port agent that names shared ports with a leading '*', builds a
 * CMultidrop the first time a real port is asked for, and adds one broker per request; the last
 * release stops the dispatcher and hands the real port back to the port manager.
 */
#include <Vantrel/CMultidrop.h>

#include <Vantrel/CPortManager.h>
#include <Vantrel/PortDialogs.h>

#include <Platform/Text.h>

#include <algorithm>

namespace
{

// Listed among the available ports; asking for it opens the "Create Multidrop Port" dialog to pick
// the real port.
constexpr const char* kPseudoPort = "Multidrop...";
// Listed for each client of a shared port; kSharedDescription marks the shared port itself, which
// can still be opened.
constexpr const char* kClientDescription = "Unknown,Multidrop";
constexpr const char* kSharedDescription = "Unknown,Multidrop,Available";

// How many shared ports a name nests: its leading '*'.
size_t Nesting(const std::string& name)
{
    // Examples: "**COM1" gives 2; "***" has no other character, so npos yields its full size, 3;
    // "" gives 0.
    const size_t stars = name.find_first_not_of('*');
    return stars == std::string::npos ? name.size() : stars;
}

} // namespace

// ---- CMultidropBroker ----

CMultidropBroker::CMultidropBroker(CMultidrop& shared) : m_oShared(shared)
{
    // Every client of one shared port carries the same "*"-prefixed name; GetActualPorts numbers
    // them to tell them apart.
    SetName(shared.sGetName());
}

CMultidropBroker::EErrorCode CMultidropBroker::eReset(uint32_t flags)
{
    // Configuration calls hold the shared mutex, so they cannot run inside another client's
    // eLockedTelegramSend.
    std::lock_guard lock(m_oShared.GetMutex());
    return m_oShared.GetRealPort().eReset(flags);
}

CMultidropBroker::EErrorCode CMultidropBroker::eSetDeviceConfiguration(const std::string& config)
{
    std::lock_guard lock(m_oShared.GetMutex());
    return m_oShared.GetRealPort().eSetDeviceConfiguration(config);
}

CMultidropBroker::EErrorCode CMultidropBroker::eGetDeviceConfiguration(std::string& config)
{
    std::lock_guard lock(m_oShared.GetMutex());
    return m_oShared.GetRealPort().eGetDeviceConfiguration(config);
}

CMultidropBroker::EErrorCode CMultidropBroker::eSetDataConfiguration(const std::string& config)
{
    std::lock_guard lock(m_oShared.GetMutex());
    const EErrorCode result = m_oShared.GetRealPort().eSetDataConfiguration(config);
    if (result != CTelegram::eNoError)
        return result;
    // The broker's own base state is updated only after the real port has accepted the setting.
    return CVantrel::eSetDataConfiguration(config);
}

CMultidropBroker::EErrorCode CMultidropBroker::eGetDataConfiguration(std::string& config)
{
    std::lock_guard lock(m_oShared.GetMutex());
    return m_oShared.GetRealPort().eGetDataConfiguration(config);
}

CMultidropBroker::EErrorCode CMultidropBroker::eTelegramTransmit(CTelegram& tx, uint32_t& timeout)
{
    // Transmit and sGetPortError run without the shared mutex; eLockedTelegramSend is the path
    // that holds it for a whole exchange.
    return m_oShared.GetRealPort().eTelegramTransmit(tx, timeout);
}

std::string CMultidropBroker::sGetPortError()
{
    return m_oShared.GetRealPort().sGetPortError();
}

CMultidropBroker::EErrorCode CMultidropBroker::eLockedTelegramSend(CTelegram& tx, uint32_t timeout,
                                                                   CTelegram& rx)
{
    std::lock_guard lock(m_oShared.GetMutex());
    // The lock covers both sending and receiving, so another client's locked send cannot get
    // between them.
    return eTelegramSend(tx, timeout, rx, 1, false);
}

// ---- CMultidrop ----

CMultidrop::CMultidrop(CVantrel& real, const std::string& name)
    : m_sName(name), m_oReal(real), m_hStop(Platform::CreateEvent(true, false))
{
    // Turned on before the thread starts, so that nothing the real port receives from now on is
    // missed.
    m_oReal.EnableUnsolicitedTelegrams();
    m_oReal.EnableLogging();
    // The dispatcher starts last, because its body waits on m_hStop and reads m_oReal.
    m_oDispatcher.Start("Multidrop", [this] { DispatcherBody(); });
}

CMultidrop::~CMultidrop()
{
    // The dispatcher may be handing a telegram to a client: it ends before any client goes.
    m_hStop->Set();
    m_oDispatcher.Join();
    // Clients are swapped out under the lock and destroyed after it is released, as in
    // RemoveClient.
    std::vector<std::unique_ptr<CMultidropBroker>> clients;
    {
        std::lock_guard lock(m_oClientsLock);
        clients.swap(m_lstClients);
    }
    clients.clear();
}

CMultidropBroker* CMultidrop::AddClient()
{
    // The broker is built before the lock is taken. Its address stays valid after the move,
    // because the vector holds only the unique_ptr.
    auto client = std::make_unique<CMultidropBroker>(*this);
    CMultidropBroker* added = client.get();
    std::lock_guard lock(m_oClientsLock);
    m_lstClients.push_back(std::move(client));
    return added;
}

bool CMultidrop::RemoveClient(CVantrel* client)
{
    // Returns false when client is not one of this shared port's brokers; the manager finds the
    // right shared port first through bHolds.
    std::unique_ptr<CMultidropBroker> gone;
    {
        std::lock_guard lock(m_oClientsLock);
        auto it = std::find_if(m_lstClients.begin(), m_lstClients.end(),
                               [client](const auto& owned) { return owned.get() == client; });
        if (it == m_lstClients.end())
            return false;
        gone = std::move(*it);
        m_lstClients.erase(it);
    }
    // Deleted outside the lock: a client with logging on waits for its log reader.
    gone.reset();
    return true;
}

bool CMultidrop::bHolds(const CVantrel* client) const
{
    std::lock_guard lock(m_oClientsLock);
    return std::any_of(m_lstClients.begin(), m_lstClients.end(),
                       [client](const auto& owned) { return owned.get() == client; });
}

std::vector<CMultidropBroker*> CMultidrop::Clients() const
{
    // A copy is returned, so callers can walk the clients without holding m_oClientsLock.
    std::lock_guard lock(m_oClientsLock);
    std::vector<CMultidropBroker*> clients;
    for (const auto& client : m_lstClients)
        clients.push_back(client.get());
    return clients;
}

void CMultidrop::DispatcherBody()
{
    // The stop event comes first, so that a flood of telegrams cannot keep the thread from it.
    const Platform::HEvent events[] = {m_hStop, m_oReal.GetUnsolicitedEventHandle(),
                                       m_oReal.GetDebugEventHandle()};
    for (;;)
    {
        const uint32_t woken = Platform::WaitForMultipleObjects(events, Platform::INFINITE_WAIT);
        // Index 1 is the unsolicited event and index 2 the debug event; any other result,
        // including stop at index 0, leaves the loop.
        if (woken == Platform::WAIT_OBJECT_0 + 1)
        {
            CTelegram telegram;
            // One wake-up drains the whole queue; stop is checked before each telegram, so a stop
            // request ends the drain after at most one more telegram.
            while (!m_hStop->IsSet() && m_oReal.bGetUnsolicitedTelegram(telegram, false))
            {
                // The lock is taken per telegram rather than across the drain, so AddClient and
                // RemoveClient can run between telegrams.
                std::lock_guard lock(m_oClientsLock);
                for (const auto& client : m_lstClients)
                {
                    // Each client marks its own copy (inbound, or ignored when its unsolicited
                    // telegrams are off); the next client gets the telegram as it arrived.
                    CTelegram copy = telegram;
                    client->TelegramReceived(copy);
                }
            }
        }
        else if (woken == Platform::WAIT_OBJECT_0 + 2)
        {
            CTelegram telegram;
            // The debug queue is drained the same way, with the same check for stop before each
            // telegram.
            while (!m_hStop->IsSet() && m_oReal.bGetDebugTelegram(telegram))
            {
                // Inbound telegrams are logged by each client as it receives them.
                if (telegram.m_eMode == eModeInbound)
                    continue;
                std::lock_guard lock(m_oClientsLock);
                for (const auto& client : m_lstClients)
                    client->ForwardLog(telegram);
            }
        }
        else
            break; // stopped (or the wait failed)
    }
    // Undoes what the constructor turned on. It runs on the dispatcher thread, before Join in the
    // destructor returns.
    m_oReal.DisableLogging();
    m_oReal.DisableUnsolicitedTelegrams();
}

// ---- CMultidropManager ----

CMultidropManager::CMultidropManager(CPortManager* manager)
    : CPortAgent(ePortAgentMultidrop), m_pManager(manager)
{
}

CMultidropManager::~CMultidropManager()
{
    // Deleting each CMultidrop stops its dispatcher and deletes its brokers; the real ports are
    // not handed back to the port manager here.
    m_lstMultidrops.clear();
}

// No types are given for multidrop ports, so CPortManager::GetPortType never matches them through
// this agent.
void CMultidropManager::GetActualPorts(std::vector<std::string>&, std::vector<tag_EPortType>&) {}

void CMultidropManager::GetActualPorts(std::vector<std::string>& names,
                                       std::vector<std::string>& descriptions)
{
    for (const auto& shared : m_lstMultidrops)
    {
        int number = 0;
        for (const CMultidropBroker* client : shared->Clients())
        {
            // Example: "*COM1" with two clients lists "*COM1(1)" and "*COM1(2)", then "*COM1"
            // itself. Numbering restarts at 1 for each shared port.
            names.push_back(Platform::StrFormat("%s(%d)", client->sGetName().c_str(), ++number));
            descriptions.push_back(kClientDescription);
        }
        names.push_back(shared->sGetName());
        descriptions.push_back(kSharedDescription);
    }
}

void CMultidropManager::GetAvailablePorts(std::vector<std::string>& names,
                                          std::vector<std::string>& descriptions)
{
    for (const auto& shared : m_lstMultidrops)
    {
        // Asking for an existing shared port adds a new client to it; the pseudo port is listed
        // after all of them.
        names.push_back(shared->sGetName());
        descriptions.push_back(kSharedDescription);
    }
    names.push_back(kPseudoPort);
    descriptions.push_back("Multidrop");
}

CVantrel* CMultidropManager::GetPort(const std::string& name)
{
    // The pseudo port asks the user. Without a manager or installed dialogs, or on cancel or an
    // empty choice, it gives null.
    if (name == kPseudoPort)
    {
        IPortDialogs* dialogs = GetPortDialogs();
        std::string realName;
        if (!m_pManager || !dialogs || !dialogs->bCreateMultidropPort(*m_pManager, realName) ||
            realName.empty() || Nesting(realName) >= kMaxNesting)
            return nullptr;
        return Wrap(m_pManager->GetPort(realName), realName);
    }
    // An existing shared port with this exact name gets a new client before any new wrapping is
    // tried.
    for (const auto& shared : m_lstMultidrops)
        if (shared->sGetName() == name)
            return shared->AddClient();
    if (Nesting(name) > kMaxNesting)
        return nullptr;
    // Example: "**COM1" asks the manager for "*COM1", dropping one star. A lone "*" and names with
    // no leading star give null, which leaves them to other agents.
    if (name.size() > 1 && name[0] == '*' && m_pManager)
    {
        const std::string realName = name.substr(1);
        return Wrap(m_pManager->GetPort(realName), realName);
    }
    return nullptr;
}

CVantrel* CMultidropManager::Wrap(CVantrel* real, const std::string& requested)
{
    // A null real port, for example one the manager could not open, gives null.
    if (!real)
        return nullptr;
    // Two dispatchers on one real port would take its telegrams from each other.
    for (const auto& shared : m_lstMultidrops)
        if (&shared->GetRealPort() == real)
        {
            // The manager gave out the real port once more; that extra hold is handed back, and
            // the existing shared port gets the new client.
            m_pManager->ReleasePort(real);
            return shared->AddClient();
        }
    // The real port's own name is used when it has one; otherwise the requested name is used.
    // Either way it is prefixed with '*'.
    const std::string realName = real->sGetName().empty() ? requested : real->sGetName();
    m_lstMultidrops.push_back(std::make_unique<CMultidrop>(*real, "*" + realName));
    return m_lstMultidrops.back()->AddClient();
}

int CMultidropManager::ReleasePort(CVantrel* broker)
{
    auto it = std::find_if(m_lstMultidrops.begin(), m_lstMultidrops.end(),
                           [broker](const auto& shared) { return shared->bHolds(broker); });
    if (it == m_lstMultidrops.end())
        return 0;
    (*it)->RemoveClient(broker);
    if (!(*it)->Clients().empty())
        return 1;
    // The last client: the dispatcher is stopped (and the shared port deleted) before the real
    // port is given back.
    CVantrel* real = &(*it)->GetRealPort();
    std::unique_ptr<CMultidrop> gone = std::move(*it);
    m_lstMultidrops.erase(it);
    // Deleting the CMultidrop joins its dispatcher, which turns off the real port's unsolicited
    // telegrams and logging before the port is handed back.
    gone.reset();
    if (m_pManager)
        m_pManager->ReleasePort(real);
    return 1;
}

int CMultidropManager::AddMultidrop(CVantrel* real)
{
    if (!real)
        return 0;
    // Put at the front, so it is listed first and matched by name before shared ports that GetPort
    // created. It starts with no clients.
    m_lstMultidrops.insert(m_lstMultidrops.begin(),
                           std::make_unique<CMultidrop>(*real, "*" + real->sGetName()));
    return 1;
}

int CMultidropManager::RemoveMultidrop(CVantrel* real)
{
    auto it = std::find_if(m_lstMultidrops.begin(), m_lstMultidrops.end(),
                           [real](const auto& shared) { return &shared->GetRealPort() == real; });
    if (it == m_lstMultidrops.end())
        return 0;
    // Removes the shared port together with all its brokers; unlike ReleasePort, this does not
    // hand the real port back to the manager.
    std::unique_ptr<CMultidrop> gone = std::move(*it);
    m_lstMultidrops.erase(it);
    return 1;
}

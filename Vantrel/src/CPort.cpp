/*
 * CPortFactory hands out one process-wide CPortManager. The manager is created on first request
 * and deleted when its reference count reaches zero; each factory also counts its own references,
 * so its destructor gives back exactly those. A generation counter goes up each time a new manager
 * is created. CPort records that counter when it opens a broker and compares it on release, to
 * learn whether the manager that owns its broker still exists. CPort opens through a temporary
 * factory and keeps the broker only when some other holder keeps the manager alive.
 */
#include <Vantrel/CPort.h>

#include <Vantrel/CPortManager.h>
#include <Vantrel/CVantrel.h>
#include <Vantrel/PortDialogs.h>

#include <mutex>
#include <utility>

std::unique_ptr<CPortManager> CPortFactory::m_pPortManager;
uint64_t CPortFactory::m_nManagerGeneration = 0;

namespace
{
// Guards the shared manager pointer and the reference counts.
std::recursive_mutex& FactoryLock()
{
    // Recursive, because CPort::ReleasePort holds this lock while a temporary factory's GetManager
    // and destructor take it again.
    static std::recursive_mutex lock;
    return lock;
}
} // namespace

CPortFactory::~CPortFactory()
{
    ReleaseAll();
}

CPortFactory::CPortFactory(CPortFactory&& other) noexcept
    : m_nReferences(std::exchange(other.m_nReferences, 0))
{
}

CPortFactory& CPortFactory::operator=(CPortFactory&& other) noexcept
{
    if (this != &other)
    {
        // The target first gives back its own references, then takes over those of other.
        ReleaseAll();
        m_nReferences = std::exchange(other.m_nReferences, 0);
    }
    return *this;
}

CPortManager* CPortFactory::GetManager()
{
    std::lock_guard lock(FactoryLock());
    if (!m_pPortManager)
    {
        m_pPortManager = std::make_unique<CPortManager>();
        // Counted per new manager, so a CPort opened against an earlier manager can tell that its
        // manager has gone.
        ++m_nManagerGeneration;
    }
    ++m_pPortManager->m_nReferences;
    ++m_nReferences;
    return m_pPortManager.get();
}

void CPortFactory::Release()
{
    std::lock_guard lock(FactoryLock());
    // A factory that holds nothing gives nothing back: the manager stays for its other holders.
    if (!m_pPortManager || m_nReferences <= 0)
        return;
    --m_nReferences;
    // Example: two factories with one reference each give the manager 2; the first Release leaves
    // 1, and the second deletes the manager.
    if (--m_pPortManager->m_nReferences <= 0)
    {
        m_pPortManager.reset();
    }
}

void CPortFactory::ReleaseAll()
{
    std::lock_guard lock(FactoryLock());
    if (!m_pPortManager || m_nReferences <= 0)
        return;
    // All of this factory's references go at once; for example, a manager at 3 with 2 of them held
    // here drops to 1.
    m_pPortManager->m_nReferences = static_cast<int16_t>(m_pPortManager->m_nReferences - m_nReferences);
    m_nReferences = 0;
    if (m_pPortManager->m_nReferences <= 0)
    {
        m_pPortManager.reset();
    }
}

CPort::CPort(const std::string& name)
{
    CPortFactory factory;
    // The temporary factory ends with the constructor, so Open keeps the broker only when another
    // factory still holds the manager.
    Open(factory, *factory.GetManager(), name);
}

CPort::~CPort()
{
    ReleasePort();
}

CPort::CPort(CPort&& other) noexcept
    : m_sPortName(std::move(other.m_sPortName)), m_pBroker(std::exchange(other.m_pBroker, nullptr)),
      m_nManagerGeneration(other.m_nManagerGeneration)
{
    other.m_sPortName.clear();
}

CPort& CPort::operator=(CPort&& other) noexcept
{
    if (this != &other)
    {
        ReleasePort();
        m_sPortName = std::move(other.m_sPortName);
        other.m_sPortName.clear();
        m_pBroker = std::exchange(other.m_pBroker, nullptr);
        m_nManagerGeneration = other.m_nManagerGeneration;
    }
    return *this;
}

void CPort::Open(CPortFactory&, CPortManager& manager, const std::string& name)
{
    CVantrel* broker = manager.GetPort(name);
    if (broker && manager.m_nReferences <= 1)
    {
        // Only the caller's temporary factory holds the manager: the manager, its agents and this
        // broker go when the factory does, so the broker must not be kept.
        manager.ReleasePort(broker);
        broker = nullptr;
    }
    if (broker)
    {
        m_pBroker = broker;
        m_sPortName = broker->sGetName();
        std::lock_guard lock(FactoryLock());
        // The generation is read under the factory lock, so it matches the manager that gave out
        // the broker.
        m_nManagerGeneration = CPortFactory::m_nManagerGeneration;
    }
}

CVantrel* CPort::GetPort(bool ask)
{
    // With a broker already open, or when ask is false, no dialog is shown; the result may be
    // null.
    if (m_pBroker || !ask)
        return m_pBroker;
    IPortDialogs* dialogs = GetPortDialogs();
    if (!dialogs)
        return nullptr;
    CPortFactory factory;
    CPortManager& manager = *factory.GetManager();
    std::string selected;
    // Mask -1 lists the ports of every agent kind; cancelling leaves no port open.
    if (!dialogs->bSelectPort(manager, -1, selected))
        return nullptr;
    Open(factory, manager, selected);
    return m_pBroker;
}

CVantrel* CPort::GetPort(const std::string& name)
{
    // The old port is given back first, even when the new name fails to open and the result is
    // null.
    ReleasePort();
    CPortFactory factory;
    Open(factory, *factory.GetManager(), name);
    return m_pBroker;
}

int CPort::ReleasePort()
{
    if (m_pBroker)
    {
        std::lock_guard lock(FactoryLock());
        // When the manager has gone since, its agents deleted the broker: there is nothing to give back.
        if (CPortFactory::m_pPortManager && CPortFactory::m_nManagerGeneration == m_nManagerGeneration)
        {
            // While the lock is held the manager cannot go away. The temporary factory's extra
            // reference is given back when it leaves scope.
            CPortFactory factory;
            factory.GetManager()->ReleasePort(m_pBroker);
        }
        m_pBroker = nullptr;
        m_sPortName.clear();
    }
    return 0;
}

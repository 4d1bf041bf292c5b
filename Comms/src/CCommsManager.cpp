/*
 * Keeps one serial broker per open COM port name, shared by reference count, and lists the ports a
 * caller may open. GetPort turns a friendly name into its normal form and checks it against the
 * enumerated ports and the open brokers. It then reuses the broker it finds, or creates one and
 * configures it at 9600 baud 8N1, and records any failure under the normal name for GetPortError.
 * ReleasePort and RemovePort count users down and destroy a broker at its last one. CCommsFactory
 * hands out one process-wide manager under a lock and deletes it when its last user releases it.
 */
#include <Comms/CCommsManager.h>

#include <Platform/ComMap.h>
#include <Platform/Text.h>

#include <mutex>

// The registry receives the line opener. The manager owns both the registry and the buffer pool
// and lends each broker raw pointers to them.
CCommsManager::CCommsManager(SerialLineOpener opener, PortLister lister)
    : CPortAgent(ePortAgentSerial), m_pQMgr(std::make_unique<QMgr>()),
      m_pInstrumentation(std::make_unique<Instrumentation>(std::move(opener))), m_lister(std::move(lister))
{
}

CCommsManager::~CCommsManager()
{
    // Brokers hold raw pointers to the registry and the pool, and give back their ports and queues
    // when destroyed, so they must all go before either of those is reset.
    m_mapBrokers.clear();
    // The registry gives its devices' buffers back to the pool, so it goes first.
    m_pInstrumentation.reset();
    m_pQMgr.reset();
}

std::vector<int> CCommsManager::ListPorts(std::string* error) const
{
    // An injected lister replaces platform enumeration entirely and never fills error.
    if (m_lister)
        return m_lister();
    std::vector<int> numbers;
    for (const auto& p : Platform::ListComPorts(error))
        numbers.push_back(p.number);
    return numbers;
}

void CCommsManager::GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions)
{
    for (int n : ListPorts(nullptr))
    {
        // Only numbers 1 to 255 become names: 3 gives "COM3", while 0 and 300 are skipped. Both
        // vectors are appended to, never cleared.
        if (n < 1 || n > 255)
            continue;
        names.push_back(Platform::StrFormat("COM%d", n));
        descriptions.push_back("Serial");
    }
}

void CCommsManager::GetAvailablePorts(std::vector<std::string>& names)
{
    std::vector<std::string> descriptions;
    GetAvailablePorts(names, descriptions);
}

void CCommsManager::GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions)
{
    GetAvailablePorts(names, descriptions);
    for (const auto& [name, broker] : m_mapBrokers)
    {
        names.push_back(name);
        descriptions.push_back("Serial");
    }
}

void CCommsManager::GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types)
{
    std::vector<std::string> descriptions;
    // Counting from the names already present gives one type per new name. With 2 names before and
    // 5 after, 3 ePortTypeSerial entries are appended.
    const size_t first = names.size();
    GetAvailablePorts(names, descriptions);
    types.insert(types.end(), names.size() - first, ePortTypeSerial);
}

void CCommsManager::GetActualPorts(std::vector<std::string>& names)
{
    GetAvailablePorts(names);
    for (const auto& [name, broker] : m_mapBrokers)
        names.push_back(name);
}

// Keeps everything from the first '(' on, minus the parentheses, so "USB Serial (COM3)" becomes
// "COM3". A name without '(' is returned unchanged.
std::string CCommsManager::ConvertFriendlyNameToNormal(const std::string& name)
{
    const size_t open = name.find('(');
    if (open == std::string::npos)
        return name;
    std::string out;
    for (size_t i = open; i < name.size(); ++i)
        if (name[i] != '(' && name[i] != ')')
            out += name[i];
    return out;
}

std::string CCommsManager::GetPortError(const std::string& name) const
{
    const auto it = m_mapOpenErrors.find(ConvertFriendlyNameToNormal(name));
    return it == m_mapOpenErrors.end() ? std::string() : it->second;
}

CVantrel* CCommsManager::GetPort(const std::string& name)
{
    const std::string normal = ConvertFriendlyNameToNormal(name);
    std::string mapError;
    const std::vector<int> numbers = ListPorts(&mapError);
    // A port that is already open counts as listed even when enumeration no longer shows it.
    bool listed = m_mapBrokers.count(normal) != 0;
    for (int n : numbers)
        listed = listed || (n >= 1 && n <= 255 && Platform::StrFormat("COM%d", n) == normal);
    // Any earlier error is cleared on every attempt, so GetPortError reports only the latest one.
    m_mapOpenErrors.erase(normal);
    if (!listed)
    {
        // A COM map that cannot be read lists no port at all: its reason is the one to give.
        m_mapOpenErrors[normal] =
            numbers.empty() && !mapError.empty() ? mapError : name + " is not one of the serial ports found";
        return nullptr;
    }
    if (const auto it = m_mapBrokers.find(normal); it != m_mapBrokers.end())
    {
        // Reuse adds a reference, so each successful GetPort needs its own ReleasePort.
        ++it->second->m_nReferences;
        return it->second.get();
    }
    CSerialBroker* broker = AddSerialBrokerToMap(normal);
    if (broker == nullptr)
        return nullptr;
    // A new broker starts at 9600 baud, 8 data bits, no parity, 1 stop bit and CTS value 0. On a
    // nonzero result it is removed again and its reason is kept.
    if (ConfigurePort(Platform::StrFormat("NAME(%s),TYPE(SERIAL,232),CONFIG(9600,8,N,1,0)", normal.c_str()),
                      broker) != 0)
    {
        m_mapOpenErrors[normal] = broker->sGetPortError();
        DeletePortFromCollection(normal);
        return nullptr;
    }
    broker->m_nReferences = 1;
    broker->SetName(normal);
    return broker;
}

CSerialBroker* CCommsManager::AddSerialBrokerToMap(const std::string& name)
{
    // No test-open: opening a tty pulses DTR and RTS of the instrument behind it, and the
    // broker's own exclusive open already fails for a port that another program holds.
    if (m_mapBrokers.count(name) != 0)
        return nullptr;
    auto broker = std::make_unique<CSerialBroker>(m_pQMgr.get(), m_pInstrumentation.get());
    CSerialBroker* raw = broker.get();
    m_mapBrokers.emplace(name, std::move(broker));
    return raw;
}

CTelegram::EErrorCode CCommsManager::ConfigurePort(const std::string& config, CSerialBroker* broker)
{
    return broker->eSetDeviceConfiguration(config);
}

void CCommsManager::DeletePortFromCollection(const std::string& name)
{
    m_mapBrokers.erase(name);
}

// Returns 1 only when the pointer is the broker registered under its own name, and 0 for null or
// any other pointer. At the last reference the broker is destroyed, so the caller must not use the
// pointer afterwards.
int CCommsManager::ReleasePort(CVantrel* broker)
{
    if (broker == nullptr)
        return 0;
    const auto it = m_mapBrokers.find(broker->sGetName());
    if (it == m_mapBrokers.end() || it->second.get() != broker)
        return 0;
    if (broker->m_nReferences > 1)
        --broker->m_nReferences;
    else
        DeletePortFromCollection(it->first);
    return 1;
}

int CCommsManager::RemovePort(const std::string& name)
{
    const auto it = m_mapBrokers.find(name);
    return it == m_mapBrokers.end() ? 0 : ReleasePort(it->second.get());
}

CVantrel* CCommsManager::GetActualBroker(const std::string& name)
{
    const auto it = m_mapBrokers.find(name);
    // No reference is taken here, so the pointer stays valid only while other users hold the port.
    return it == m_mapBrokers.end() ? nullptr : it->second.get();
}

std::string CCommsManager::GetPortsInCollection() const
{
    std::string out;
    // Each name is preceded by a comma, as in ",COM1,COM3". With no ports open the result is
    // empty.
    for (const auto& [name, broker] : m_mapBrokers)
        out += "," + name;
    return out;
}

CCommsManager* CCommsFactory::m_pCommsManager = nullptr;

namespace
{
std::mutex& CommsFactoryLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

CCommsManager* CCommsFactory::GetManager()
{
    std::lock_guard lock(CommsFactoryLock());
    // Each GetManager must be matched by one Release. The lock keeps creation and counting
    // consistent between threads.
    if (!m_pCommsManager)
        m_pCommsManager = new CCommsManager;
    ++m_pCommsManager->m_nReferenceCount;
    return m_pCommsManager;
}

void CCommsFactory::Release()
{
    std::lock_guard lock(CommsFactoryLock());
    if (!m_pCommsManager)
        return;
    // Release without a manager does nothing. The last one deletes the manager, and with it every
    // port still open.
    if (--m_pCommsManager->m_nReferenceCount <= 0)
    {
        delete m_pCommsManager;
        m_pCommsManager = nullptr;
    }
}

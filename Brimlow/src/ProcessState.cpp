/*
 * Keeps the process-wide computer name, application name and destination under one mutex, and owns
 * the single sender. A second mutex makes destination changes happen one at a time and keeps
 * unload from racing with them. The state is created by a load-time static, is never freed, and
 * stops its sender when the library unloads.
 */
#include "ProcessState.h"

#include <unistd.h>

namespace Brimlow
{

namespace
{

std::string HostName()
{
    // The buffer is zeroed and gethostname gets one byte less than its size, so the last byte
    // stays a terminator even when the name is cut.
    char host[260] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return {};
    return host;
}

} // namespace

// The sender calls this callback when it reports losses; the callback reads the names through the
// locking getters, so a report uses the names current at that moment.
CProcessState::CProcessState()
    : m_sComputerName(HostName()),
      m_sender(CBroadcaster::DEFAULT_ADDRESS, CBroadcaster::DEFAULT_PORT, CBroadcaster::MAX_QUEUED_BYTES,
               [this](uint64_t dropped, uint64_t failed)
               {
                   return CBroadcaster::FormatLossLine(GetComputerName().c_str(),
                                                       GetApplicationName().c_str(), dropped, failed);
               })
{
}

std::string CProcessState::GetComputerName() const
{
    std::lock_guard lock(m_lock);
    return m_sComputerName;
}

std::string CProcessState::GetApplicationName() const
{
    std::lock_guard lock(m_lock);
    return m_sApplicationName;
}

void CProcessState::SetComputerName(const char* name)
{
    std::lock_guard lock(m_lock);
    // A null name is stored as an empty one.
    m_sComputerName = name != nullptr ? name : "";
}

void CProcessState::SetApplicationName(const char* name)
{
    std::lock_guard lock(m_lock);
    m_sApplicationName = name != nullptr ? name : "";
}

uint32_t CProcessState::GetAddress() const
{
    std::lock_guard lock(m_lock);
    return m_nAddress;
}

uint16_t CProcessState::GetPort() const
{
    std::lock_guard lock(m_lock);
    return m_nPort;
}

// A part left empty keeps its stored value. Both values are copied under m_lock, so the getters
// never wait on the restart. After Unload the values are still stored but the sender is not
// restarted.
void CProcessState::SetDestination(std::optional<uint32_t> address, std::optional<uint16_t> port)
{
    std::lock_guard restart(m_restartLock);
    uint32_t newAddress;
    uint16_t newPort;
    {
        std::lock_guard lock(m_lock);
        if (address)
            m_nAddress = *address;
        if (port)
            m_nPort = *port;
        newAddress = m_nAddress;
        newPort = m_nPort;
    }
    if (!m_bUnloaded)
        m_sender.Restart(newAddress, newPort);
}

// Taking m_restartLock lets a running SetDestination finish first; once the flag is set, no later
// SetDestination restarts the sender.
void CProcessState::Unload()
{
    std::lock_guard restart(m_restartLock);
    m_bUnloaded = true;
    m_sender.Stop();
}

CProcessState& ProcessState()
{
    // Never destroyed: a static object of another library may still log while the process
    // ends. Its thread is stopped and joined at unload (below).
    static CProcessState* state = new CProcessState;
    return *state;
}

namespace
{

// Builds the shared state, and with it the sender, when the library is loaded.
struct CLoadUnload
{
    // Builds the state, and starts its sender, before any log line is made.
    CLoadUnload() { ProcessState(); }
    ~CLoadUnload() { ProcessState().Unload(); }
} g_loadUnload;

} // namespace

} // namespace Brimlow

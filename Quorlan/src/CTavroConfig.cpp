/*
 * Holds a controller's configuration: device drivers, ports that own their driver, per-group port
 * counts, per-port settings that own a broker, and the top-level config with a link pointer it
 * does not own. Client ports pass packets and wait handles through to their driver, and do nothing
 * or return null when there is none. Port counts give each group a starting index that is the
 * running sum of the counts before it.
 */
#include <Quorlan/CTavroConfig.h>

#include <Quorlan/CPacket.h>
#include <Vantrel/CVantrel.h>

#include <cstdint>
#include <utility>

// A null name is stored as an empty string, so the string is never built from a null pointer.
CDeviceDriver::CDeviceDriver(const char* name, int kind, int hardware, int use, int portNumber)
    : m_sName(name != nullptr ? name : ""), m_nHardware(hardware), m_nPortKind(kind), m_nPortUse(use),
      m_nPortNumber(portNumber)
{
}

CDeviceDriver::~CDeviceDriver() = default;

CTavroPort::CTavroPort(std::unique_ptr<CDeviceDriver> driver, bool linkPort)
    : m_pDriver(std::move(driver)), m_bLinkPort(linkPort)
{
}

CTavroPort::~CTavroPort() = default;

void CClientPort::PutPacket(std::unique_ptr<CPacket> packet)
{
    if (m_pDriver)
        m_pDriver->PutPacket(std::move(packet));
}

std::unique_ptr<CPacket> CClientPort::GetPacket()
{
    return m_pDriver ? m_pDriver->GetPacket() : nullptr;
}

Platform::HEvent CClientPort::GetWaitHandle() const
{
    // A reserved-kind driver gives no wait handle, the same as having no driver.
    if (!m_pDriver || m_pDriver->GetPortKind() == eReservedDevice)
        return nullptr;
    return m_pDriver->GetWaitHandle();
}

CPortCounts::CPortCounts(int map, int ethernet, int pipe, int cfSerial, int serial, int trigger, int sdc,
                         int timer)
    : m_anCount{map, ethernet, pipe, cfSerial, serial, trigger, sdc, timer}
{
    // Summed in 64 bits: the counts come from the controller and are checked by the caller,
    // but no sum of them may overflow here.
    int64_t start = 0;
    // Each start is the sum of the earlier counts: with map=2, ethernet=3, pipe=1 and the rest 0,
    // the starts are 0, 2, 5, 6, 6, 6, 6, 6 and the total is 6.
    for (int group = 0; group < kGroups; ++group)
    {
        m_anStart[group] = static_cast<int>(start);
        start += m_anCount[group];
    }
    m_nTotal = static_cast<int>(start);
}

CPortConfig::CPortConfig() = default;

CPortConfig::CPortConfig(std::string name, std::string hardware, int hardwareCode,
                         std::unique_ptr<CVantrel> broker, int portNumber)
    : m_sName(std::move(name)), m_sHardware(std::move(hardware)), m_nHardware(hardwareCode),
      m_pBroker(std::move(broker)), m_nPortNumber(portNumber)
{
}

CPortConfig::~CPortConfig() = default;

CTavroConfig::CTavroConfig(std::string name, CVantrel* link) : m_sName(std::move(name)), m_pLink(link) {}

CTavroConfig::~CTavroConfig()
{
    // The ports, and the drivers they own, go before the counts, whatever order the members are
    // declared in.
    m_aPorts.clear();
    m_pCounts.reset();
}

/*
 * Connects a CCommsManager to a CSimController in place of real serial ports. MakeSimSerialAgent
 * gives the manager an opener that opens only the simulator's PC line, and a port list holding
 * just that number. CSimLink owns the simulator, the manager and the opened port together.
 */
#include <TestSupport/SimLink.h>

#include <Comms/CCommsManager.h>

#include <Platform/ComMap.h>

namespace TestSupport
{

std::unique_ptr<CCommsManager> MakeSimSerialAgent(CSimController& sim, const std::string& comName)
{
    const int number = Platform::ParseComName(comName);
    CSimController* controller = &sim;
    // The opener holds a raw pointer to sim, so the simulator must outlive the returned manager.
    auto opener = [controller, number](const std::string& name,
                                       std::string* error) -> std::unique_ptr<Platform::ISerialLine>
    {
        if (Platform::ParseComName(name) != number)
        {
            if (error)
                *error = name + " is not the simulated controller's port";
            return nullptr;
        }
        return controller->OpenPcLine(error);
    };
    return std::make_unique<CCommsManager>(opener, [number] { return std::vector<int>{number}; });
}

CSimLink::CSimLink(CSimConfig config, CSimController::ETransport transport, std::string comName)
    : m_sim(std::make_unique<CSimController>(std::move(config), transport)), m_comName(std::move(comName))
{
    m_manager = MakeSimSerialAgent(*m_sim, m_comName);
    m_link = m_manager->GetPort(m_comName);
    // On failure the manager's error text is kept in m_openError and m_link stays null.
    if (m_link == nullptr)
        m_openError = m_manager->GetPortError(m_comName);
}

CSimLink::~CSimLink()
{
    // The port goes back to the manager first; the manager is then destroyed before the simulator
    // its opener points to.
    if (m_link != nullptr)
        m_manager->ReleasePort(m_link);
    m_manager.reset();
    m_sim.reset();
}

} // namespace TestSupport

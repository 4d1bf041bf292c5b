#include <TestSupport/SimLink.h>

#include <Comms/CCommsManager.h>

#include <Platform/ComMap.h>

namespace TestSupport
{

CSimLink::CSimLink(CSimConfig config, CSimController::ETransport transport, std::string comName)
    : m_sim(std::make_unique<CSimController>(std::move(config), transport)), m_comName(std::move(comName))
{
    const int number = Platform::ParseComName(m_comName);
    CSimController* sim = m_sim.get();
    const std::string wanted = m_comName;
    auto opener = [sim, wanted](const std::string& name,
                                std::string* error) -> std::unique_ptr<Platform::ISerialLine>
    {
        if (Platform::ParseComName(name) != Platform::ParseComName(wanted))
        {
            if (error)
                *error = name + " is not the simulated controller's port";
            return nullptr;
        }
        return sim->OpenPcLine(error);
    };
    m_manager = std::make_unique<CCommsManager>(opener, [number] { return std::vector<int>{number}; });
    m_link = m_manager->GetPort(m_comName);
    if (m_link == nullptr)
        m_openError = m_manager->GetPortError(m_comName);
}

CSimLink::~CSimLink()
{
    if (m_link != nullptr)
        m_manager->ReleasePort(m_link);
    m_manager.reset();
    m_sim.reset();
}

} // namespace TestSupport

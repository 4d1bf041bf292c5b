// A simulated controller on the far end of a real PC serial stack, ready for the controller
// manager: the controller on a pseudo-terminal pair (or an in-process fake line), a serial port
// agent whose opener wraps the PC's line with the controller's seam (breaks reported, CTS edges
// and breaks injected), and the link broker of the COM name, taken from that agent.
//
//     TestSupport::CSimLink sim;                 // a typical controller on a pty, as COM7
//     quorlan.AddTavro("Alpha", sim.Link());
//     sim.Sim().WaitForFrame(30, 0);             // the map's DevConfig
#pragma once

#include <TestSupport/SimController.h>

#include <memory>
#include <string>

class CCommsManager;
class CVantrel;

namespace TestSupport
{

// A serial port agent with one COM port, comName, which is the controller's line wrapped with its
// seam (the line the PC opens). The controller must outlive the agent.
std::unique_ptr<CCommsManager> MakeSimSerialAgent(CSimController& sim, const std::string& comName);

class CSimLink
{
public:
    explicit CSimLink(CSimConfig config = CSimConfig::Typical(),
                      CSimController::ETransport transport = CSimController::ETransport::Pty,
                      std::string comName = "COM7");
    // Gives the link back and deletes the agent (its brokers and devices) before the
    // controller, so the PC's reader never sees the controller's end close.
    ~CSimLink();
    CSimLink(const CSimLink&) = delete;
    CSimLink& operator=(const CSimLink&) = delete;

    CSimController& Sim() { return *m_sim; }
    CCommsManager& Manager() { return *m_manager; }
    // The link broker (a serial broker of the agent); null when the port did not open, with
    // the reason in OpenError().
    CVantrel* Link() const { return m_link; }
    const std::string& OpenError() const { return m_openError; }
    const std::string& ComName() const { return m_comName; }

private:
    std::unique_ptr<CSimController> m_sim;
    std::unique_ptr<CCommsManager> m_manager;
    CVantrel* m_link = nullptr;
    std::string m_comName;
    std::string m_openError;
};

} // namespace TestSupport

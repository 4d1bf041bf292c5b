// Placeholder bodies: no controller can be registered yet.
#include <Quorlan/CQuorlan.h>

#include <Quorlan/CRouter.h>

CQuorlan::CQuorlan() : CPortAgent(ePortAgentTavro) {}
CQuorlan::~CQuorlan() = default;

ETavroError CQuorlan::AddTavro(const std::string&, CVantrel* link)
{
    return link ? eTavroNoClient : eTavroNoLink;
}
ETavroError CQuorlan::RemoveTavro(const std::string&)
{
    return eTavroUnknownName;
}
ETavroError CQuorlan::ResetTavro(const std::string&)
{
    return eTavroUnknownName;
}
ETavroError CQuorlan::Ping(const std::string&, std::string&)
{
    return eTavroUnknownName;
}
ETavroError CQuorlan::GetTavroStatus(const std::string&, std::string&)
{
    return eTavroUnknownName;
}
CTelegram::EErrorCode CQuorlan::eGetMetrics(const std::string&, std::string& text)
{
    text = "Please connect to TAVRO first";
    return 0x8000000;
}
std::string CQuorlan::GetTavroVersion(const std::string&)
{
    return "";
}
std::string CQuorlan::GetTavroProtocol(const std::string&)
{
    return "";
}
std::string CQuorlan::GetTavroUartFpgaVersion(const std::string&)
{
    return "";
}
std::string CQuorlan::GetTavroSdcFpgaVersion(const std::string&)
{
    return "";
}
std::string CQuorlan::GetManagerVersion()
{
    return CRouter::kManagerVersion;
}
CVantrel* CQuorlan::GetLinkPort(const std::string&)
{
    return nullptr;
}
Platform::HEvent CQuorlan::GetTavroFailureEvent(const std::string&)
{
    return nullptr;
}
CVantrel* CQuorlan::GetPort(const std::string&, const std::string&)
{
    return nullptr;
}
void CQuorlan::GetActualPorts(std::vector<std::string>&, std::vector<tag_EPortType>&) {}
void CQuorlan::GetActualPorts(std::vector<std::string>&, std::vector<std::string>&) {}
void CQuorlan::GetAvailablePorts(std::vector<std::string>&, std::vector<std::string>&) {}
CVantrel* CQuorlan::GetPort(const std::string&)
{
    return nullptr;
}
int CQuorlan::ReleasePort(CVantrel*)
{
    return 0;
}

/*
 * Default port-agent answers: no open-port lookup, no error text, and sharing judged by the
 * broker's reference count.
 */
#include <Vantrel/CPortAgent.h>

#include <Vantrel/CVantrel.h>

CVantrel* CPortAgent::FindOpenPort(const std::string&)
{
    return nullptr;
}

std::string CPortAgent::GetPortError(const std::string&) const
{
    return {};
}

bool CPortAgent::bSharedAfterRelease(const CVantrel& broker) const
{
    return broker.m_nReferences > 1;
}

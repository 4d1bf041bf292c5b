#include <Vantrel/CPortAgent.h>

#include <Vantrel/CVantrel.h>

CVantrel* CPortAgent::FindOpenPort(const std::string&)
{
    return nullptr;
}

bool CPortAgent::bSharedAfterRelease(const CVantrel& broker) const
{
    return broker.m_nReferences > 1;
}

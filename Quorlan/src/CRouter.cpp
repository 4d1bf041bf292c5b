/*
 * Routes packets between a controller's ports and its link port. CRouteMap holds, for each source
 * port, a destination port or one of the markers kUnknownRoute and kLinkRoute. CRouter owns the
 * port table, which CreatePortTable builds and AddPort fills. RoutePacket stamps the source port
 * on a packet. Route then unwraps what came from the link, wraps data for the link in a routing
 * header, or retargets received data straight to another port, and the result goes to the
 * destination port's PutPacket.
 */
#include <Quorlan/CRouter.h>

#include <Quorlan/CPacket.h>

#include <utility>

// A non-positive size gives an empty map, where every lookup returns kUnknownRoute.
CRouteMap::CRouteMap(int size) : m_anRoutes(size > 0 ? static_cast<size_t>(size) : 0, kUnknownRoute) {}

CRouteMap::~CRouteMap() = default;

void CRouteMap::SetRoute(int source, int destination)
{
    // Out-of-range sources are ignored.
    if (source >= 0 && source < GetSize())
        m_anRoutes[static_cast<size_t>(source)] = destination;
}

int CRouteMap::GetRoute(int source) const
{
    if (source < 0 || source >= GetSize())
        return kUnknownRoute;
    return m_anRoutes[static_cast<size_t>(source)];
}

int CRouteMap::FindLinkRoute() const
{
    // Returns the lowest source whose entry is kLinkRoute, or kUnknownRoute when there is none.
    for (int source = 0; source < GetSize(); ++source)
    {
        if (m_anRoutes[static_cast<size_t>(source)] == kLinkRoute)
            return source;
    }
    return kUnknownRoute;
}

bool CRouteMap::IsLinkRoute(int source) const
{
    return source >= 0 && source < GetSize() && m_anRoutes[static_cast<size_t>(source)] == kLinkRoute;
}

CRouter::CRouter() = default;

CRouter::~CRouter() = default;

bool CRouter::AddPort(std::unique_ptr<CDeviceDriver> device, int portNumber, int portCount)
{
    // The port must lie within both the caller's count and the table; a port already at that
    // number is replaced and destroyed.
    if (!device || portNumber < 0 || portNumber >= portCount || portNumber >= m_nPortCount)
        return false;
    // Whether a port counts as the link is fixed when it is added, from the driver's port use.
    const bool link = device->GetPortUse() == eLinkPortUse;
    m_aPorts[static_cast<size_t>(portNumber)] = std::make_unique<CClientPort>(std::move(device), link);
    return true;
}

void CRouter::CreatePortTable(int count)
{
    // Drops every existing port, so AddPort calls must come after this.
    m_aPorts.clear();
    m_nPortCount = count > 0 ? count : 0;
    m_aPorts.resize(static_cast<size_t>(m_nPortCount));
}

int CRouter::FindLinkPort() const
{
    for (int port = 0; port < m_nPortCount; ++port)
    {
        if (IsLinkPort(port))
            return port;
    }
    return -1;
}

bool CRouter::IsLinkPort(int port) const
{
    const CTavroPort* entry = GetPort(port);
    return entry != nullptr && entry->IsLinkPort();
}

CTavroPort* CRouter::GetPort(int port) const
{
    if (port < 0 || port >= m_nPortCount)
        return nullptr;
    return m_aPorts[static_cast<size_t>(port)].get();
}

CDeviceDriver* CRouter::GetPortDevice(int port) const
{
    const CTavroPort* entry = GetPort(port);
    return entry != nullptr ? entry->GetDriver() : nullptr;
}

void CRouter::RoutePacket(std::unique_ptr<CPacket> packet, int source)
{
    if (!packet)
        return;
    // The source is written into the header before Route, which reads it back.
    packet->GetHeader()->SetPort(source);
    std::unique_ptr<CPacket> next = Route(std::move(packet));
    if (!next)
        return;
    // A port takes the packet over: there is no packet handed back to route again.
    CTavroPort* destination = GetPort(next->GetHeader()->GetPort());
    // A destination outside the table drops the packet.
    if (destination != nullptr)
        destination->PutPacket(std::move(next));
}

std::unique_ptr<CPacket> CRouter::WrapForLink(std::unique_ptr<CPacket> packet, int target)
{
    // The envelope's port field has five bits: a target it cannot name is no destination.
    if (target < 0 || target > 31)
        return nullptr;
    // The header goes to network order before wrapping; Unwrap converts it back.
    packet->GetHeader()->ToNetworkOrder();
    if (!packet->PushRoutingHeader(CPacketHeader::kTxData, target, false))
        return nullptr;
    return packet;
}

std::unique_ptr<CPacket> CRouter::Route(std::unique_ptr<CPacket> packet)
{
    if (!packet)
        return nullptr;
    const int source = packet->GetHeader()->GetPort();
    if (IsLinkPort(source))
        return Unwrap(std::move(packet));

    const int mapped = m_pRouteMap != nullptr ? m_pRouteMap->GetRoute(source) : CRouteMap::kUnknownRoute;
    // A map entry of kLinkRoute means the link port, as the map device writes it.
    if (m_pRouteMap == nullptr || mapped == CRouteMap::kUnknownRoute || mapped == CRouteMap::kLinkRoute ||
        IsLinkPort(mapped))
    {
        // Without a map, or with a negative mapped value, the target is the first link port; when
        // there is none, FindLinkPort's -1 makes WrapForLink refuse.
        const int target = (m_pRouteMap != nullptr && mapped >= 0) ? mapped : FindLinkPort();
        return WrapForLink(std::move(packet), target);
    }

    // Data received on one controller port is sent out of another.
    if (mapped >= 0 && packet->GetHeader()->GetKind() == CPacketHeader::kRxData)
    {
        CPacketHeader* header = packet->GetHeader();
        header->SetKind(CPacketHeader::kTxData);
        // A port the header cannot hold drops the packet.
        if (!header->SetPort(mapped))
            return nullptr;
        header->ClearHighFlag();
        return packet;
    }
    // Other packet kinds mapped to a port go out through the source the map marks as kLinkRoute.
    return WrapForLink(std::move(packet), m_pRouteMap->FindLinkRoute());
}

std::unique_ptr<CPacket> CRouter::Unwrap(std::unique_ptr<CPacket> packet)
{
    // Only received data with a header to pop is unwrapped; anything else from the link is
    // dropped.
    if (!packet || packet->GetHeader()->GetKind() != CPacketHeader::kRxData || !packet->PopHeader())
        return nullptr;
    packet->GetHeader()->ToHostOrder();
    return packet;
}

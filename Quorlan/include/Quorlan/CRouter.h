// The packet switch of one controller: a port table indexed by the controller's port numbers.
// Packets from the link are unwrapped and delivered to the port their controller header names;
// packets from any other port are wrapped in an envelope naming the link port and delivered
// there. A route map can redirect ports; no router of the terminal is given one.
#pragma once

#include <Quorlan/CTavroConfig.h>

#include <memory>
#include <string>
#include <vector>

class CPacket;

// Source port to destination port.
class CRouteMap
{
public:
    // Sentinel entries: to the link port, and no destination ("Unknown").
    static constexpr int kLinkRoute = -1;
    static constexpr int kUnknownRoute = -2;

    // Every entry starts as kUnknownRoute, so an entry nobody wrote never carries garbage.
    explicit CRouteMap(int size);
    virtual ~CRouteMap();

    // Ignored outside 0 to size - 1.
    void SetRoute(int source, int destination);
    // kUnknownRoute outside the map.
    int GetRoute(int source) const;
    int GetSize() const { return static_cast<int>(m_anRoutes.size()); }
    // The lowest source whose entry is kLinkRoute; kUnknownRoute when none.
    int FindLinkRoute() const;
    bool IsLinkRoute(int source) const;

private:
    std::vector<int> m_anRoutes;
};

class CRouter
{
public:
    // The manager's version text that the client sets.
    static constexpr const char* kManagerVersion = "1.01.17a.00";

    CRouter();
    // Frees every port of the table (and with it its device); the route map is not owned.
    virtual ~CRouter();
    CRouter(const CRouter&) = delete;
    CRouter& operator=(const CRouter&) = delete;

    // Puts a device into the port table as a CClientPort, flagged as the link port when its use
    // is "Link Port". False (and the device freed) for no device or a port number outside the
    // table (portCount is the table size the caller expects).
    virtual bool AddPort(std::unique_ptr<CDeviceDriver> device, int portNumber, int portCount);
    // Takes the packet and returns it addressed for delivery, or null after freeing it.
    virtual std::unique_ptr<CPacket> Route(std::unique_ptr<CPacket> packet);
    virtual std::unique_ptr<CPacket> Unwrap(std::unique_ptr<CPacket> packet);

    // n empty entries (the old table, if any, is freed first).
    void CreatePortTable(int count);
    int GetPortCount() const { return m_nPortCount; }
    // The lowest port that exists and is the link port; -1 when none.
    int FindLinkPort() const;
    // False as well for a port outside the table or an empty entry.
    bool IsLinkPort(int port) const;
    CTavroPort* GetPort(int port) const;
    CDeviceDriver* GetPortDevice(int port) const;

    // Delivers a packet that came from port source; the router owns it from the call on.
    // Packets with no reachable destination are freed.
    void RoutePacket(std::unique_ptr<CPacket> packet, int source);

    void SetRouteMap(CRouteMap* map) { m_pRouteMap = map; }
    CRouteMap* GetRouteMap() const { return m_pRouteMap; }
    void SetVersionText(std::string text) { m_sVersion = std::move(text); }
    const std::string& GetVersionText() const { return m_sVersion; }

protected:
    std::vector<std::unique_ptr<CTavroPort>> m_aPorts;
    CRouteMap* m_pRouteMap = nullptr;
    std::string m_sVersion;
    int m_nPortCount = 0;

private:
    std::unique_ptr<CPacket> WrapForLink(std::unique_ptr<CPacket> packet, int target);
};

#include "FakeDevice.h"

#include <Quorlan/CRouter.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using QuorlanTest::CFakeDevice;

// A controller port table of twelve ports: the link at 6, virtual devices at 0 to 4, the rest empty.
class Router : public ::testing::Test
{
protected:
    static constexpr int kPorts = 12;
    static constexpr int kLink = 6;

    void SetUp() override
    {
        m_router.CreatePortTable(kPorts);
        for (int port = 0; port <= 4; ++port)
            m_devices[port] = Add(15, 2, port);
        m_devices[kLink] = Add(11, 1, kLink);
    }

    CFakeDevice* Add(int kind, int use, int port)
    {
        auto device = std::make_unique<CFakeDevice>(kind, use, port);
        CFakeDevice* raw = device.get();
        EXPECT_TRUE(m_router.AddPort(std::move(device), port, kPorts));
        return raw;
    }

    // What the link device reads from the controller: a controller header and payload behind a
    // local kind-3 header.
    static std::unique_ptr<CPacket> FromController(int kind, int type, int port, uint32_t time,
                                                   const std::string& payload, int envelopeKind = 3)
    {
        CPacketHeader header(kind, type, port);
        header.SetTime(time);
        header.ToNetworkOrder();
        std::string wire(reinterpret_cast<const char*>(header.Bytes()), 8);
        wire += payload;
        auto packet = CPacket::FromLinkBytes(wire);
        packet->GetHeader()->SetKind(envelopeKind);
        return packet;
    }

    // What a virtual device queues: room for an envelope, its own header and payload.
    static std::unique_ptr<CPacket> FromDevice(int type, uint32_t time, const std::string& payload)
    {
        auto packet = std::make_unique<CPacket>(1, type, false);
        packet->GetHeader()->SetHighFlag();
        packet->GetHeader()->SetTime(time);
        packet->AppendData(payload.data(), static_cast<int>(payload.size()));
        return packet;
    }

    size_t TotalReceived() const
    {
        size_t total = 0;
        for (const CFakeDevice* device : m_devices)
            total += device != nullptr ? device->Received().size() : 0;
        return total;
    }

    CRouter m_router;
    std::array<CFakeDevice*, kPorts> m_devices{};
};

TEST_F(Router, PortTable)
{
    EXPECT_EQ(m_router.GetPortCount(), kPorts);
    EXPECT_EQ(m_router.FindLinkPort(), kLink);
    EXPECT_TRUE(m_router.IsLinkPort(kLink));
    for (const int port : {0, 4, 7, 11, 12, -1, 100})
        EXPECT_FALSE(m_router.IsLinkPort(port)) << port;
    EXPECT_EQ(m_router.GetPortDevice(2), m_devices[2]);
    EXPECT_EQ(m_router.GetPortDevice(9), nullptr);
    EXPECT_EQ(m_router.GetPortDevice(kPorts), nullptr);
    EXPECT_EQ(m_router.GetVersionText(), "");
    EXPECT_EQ(m_router.GetRouteMap(), nullptr);

    // Refused: no device, a port outside the table or beyond the count the caller gives.
    EXPECT_FALSE(m_router.AddPort(nullptr, 7, kPorts));
    EXPECT_FALSE(m_router.AddPort(std::make_unique<CFakeDevice>(15, 2, 12), 12, kPorts));
    EXPECT_FALSE(m_router.AddPort(std::make_unique<CFakeDevice>(15, 2, -1), -1, kPorts));
    EXPECT_FALSE(m_router.AddPort(std::make_unique<CFakeDevice>(15, 2, 8), 8, 8));

    // A second link-use port: the lowest one is the link.
    Add(11, 1, 10);
    EXPECT_EQ(m_router.FindLinkPort(), kLink);
    Add(11, 1, 2);
    EXPECT_EQ(m_router.FindLinkPort(), 2);
}

TEST_F(Router, FromTheLinkToTheNamedPort)
{
    m_router.RoutePacket(FromController(3, 12, 4, 0x01020304, "$GPZDA"), kLink);
    ASSERT_EQ(m_devices[4]->Received().size(), 1u);
    EXPECT_EQ(TotalReceived(), 1u);
    const auto& packet = m_devices[4]->Received()[0];
    EXPECT_EQ(packet->GetHeader()->GetKind(), 3);
    EXPECT_EQ(packet->GetHeader()->GetType(), 12);
    EXPECT_EQ(packet->GetHeader()->GetPort(), 4);
    // Unwrapped to host order.
    EXPECT_EQ(packet->GetHeader()->GetTime(), 0x01020304u);
    EXPECT_EQ(std::string(packet->GetDataString()), "$GPZDA");

    // A reply for the link port itself goes to the link device.
    m_router.RoutePacket(FromController(0, 26, kLink, 0, ""), kLink);
    ASSERT_EQ(m_devices[kLink]->Received().size(), 1u);
    EXPECT_EQ(m_devices[kLink]->Received()[0]->GetHeader()->GetType(), 26);
}

TEST_F(Router, PacketsWithoutADestinationAreDropped)
{
    struct CCase
    {
        const char* name;
        int envelopeKind;
        int port;
    };
    const CCase cases[] = {
        {"envelope not Rx Data", 1, 4},      {"envelope of kind 5", 5, 4},
        {"port 31 in a table of 12", 3, 31}, {"port 12, just past the table", 3, 12},
        {"empty table entry", 3, 9},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_router.RoutePacket(FromController(3, 12, c.port, 0, "x", c.envelopeKind), kLink);
        EXPECT_EQ(TotalReceived(), 0u);
    }
    m_router.RoutePacket(nullptr, kLink);
    // A link packet whose envelope holds no complete inner header.
    auto stub = std::make_unique<CPacket>(3, 0, true);
    stub->AppendData("abc", 3);
    m_router.RoutePacket(std::move(stub), kLink);
    EXPECT_EQ(TotalReceived(), 0u);
}

TEST_F(Router, FromAVirtualPortWrappedForTheLink)
{
    m_router.RoutePacket(FromDevice(12, 0x0A0B0C0D, "$CMD"), 4);
    ASSERT_EQ(m_devices[kLink]->Received().size(), 1u);
    EXPECT_EQ(TotalReceived(), 1u);
    auto& packet = *m_devices[kLink]->Received()[0];
    const CPacketHeader& envelope = *packet.GetHeader();
    EXPECT_EQ(envelope.GetKind(), 1);
    EXPECT_EQ(envelope.GetPort(), kLink);
    EXPECT_EQ(envelope.GetType(), 12);
    EXPECT_EQ(envelope.GetStatus(), 1);
    EXPECT_EQ(envelope.GetSequence(), 0);
    EXPECT_FALSE(envelope.GetHighFlag());
    EXPECT_TRUE(envelope.HasMoreHeaders());

    // Behind the envelope: the device's header, now naming its port, time big-endian, then payload.
    ASSERT_EQ(packet.GetDataLength(), 8 + 4);
    const uint8_t* wire = packet.GetData();
    EXPECT_EQ(wire[0], 0x21);
    EXPECT_EQ(wire[1], 12);
    EXPECT_EQ(wire[2], 0x80 | 4); // the device's high flag stays on the inner header
    const uint8_t time[] = {0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(std::memcmp(wire + 4, time, 4), 0);
    EXPECT_EQ(std::memcmp(wire + 8, "$CMD", 4), 0);
    EXPECT_EQ(packet.GetInnerPort(), 4);
}

TEST_F(Router, FromAVirtualPortWithNoLinkPortIsDropped)
{
    CRouter router;
    router.CreatePortTable(4);
    auto device = std::make_unique<CFakeDevice>(15, 2, 1);
    CFakeDevice* raw = device.get();
    ASSERT_TRUE(router.AddPort(std::move(device), 1, 4));
    EXPECT_EQ(router.FindLinkPort(), -1);
    router.RoutePacket(FromDevice(12, 0, "x"), 1);
    EXPECT_TRUE(raw->Received().empty());

    // A packet made without an envelope slot cannot be wrapped: dropped, not written out of bounds.
    m_router.RoutePacket(std::make_unique<CPacket>(1, 12, true), 4);
    EXPECT_EQ(TotalReceived(), 0u);
}

TEST_F(Router, RouteMapRedirects)
{
    CRouteMap map(kPorts);
    m_router.SetRouteMap(&map);
    map.SetRoute(1, 3);                     // data from 1 goes out of 3
    map.SetRoute(2, CRouteMap::kLinkRoute); // 2 to the link
    map.SetRoute(0, kLink);                 // a port number that is the link port

    // Data received on port 1 (from the controller) is sent out of port 3 in place.
    auto rx = std::make_unique<CPacket>(3, 12, false);
    rx->GetHeader()->SetHighFlag();
    m_router.RoutePacket(std::move(rx), 1);
    ASSERT_EQ(m_devices[3]->Received().size(), 1u);
    const CPacketHeader& moved = *m_devices[3]->Received()[0]->GetHeader();
    EXPECT_EQ(moved.GetKind(), 1);
    EXPECT_EQ(moved.GetPort(), 3);
    EXPECT_FALSE(moved.GetHighFlag());

    for (const int source : {0, 2, 4})
    {
        SCOPED_TRACE(source);
        m_router.RoutePacket(FromDevice(12, 0, "x"), source);
        ASSERT_FALSE(m_devices[kLink]->Received().empty());
        EXPECT_EQ(m_devices[kLink]->Received().back()->GetHeader()->GetPort(), kLink);
        EXPECT_EQ(m_devices[kLink]->Received().back()->GetInnerPort(), source);
    }
    EXPECT_EQ(m_devices[kLink]->Received().size(), 3u);

    // Other data from a mapped port is wrapped for the map's first link entry; with none
    // (every entry -2 or a port) it has no destination and is dropped.
    m_router.RoutePacket(FromDevice(12, 0, "y"), 1);
    ASSERT_EQ(m_devices[2]->Received().size(), 1u);
    EXPECT_EQ(m_devices[2]->Received()[0]->GetHeader()->GetPort(), map.FindLinkRoute());
    map.SetRoute(2, CRouteMap::kUnknownRoute);
    m_router.RoutePacket(FromDevice(12, 0, "z"), 1);
    EXPECT_EQ(TotalReceived(), 5u);
}

TEST(RouteMap, EntriesAndSentinels)
{
    CRouteMap map(4);
    EXPECT_EQ(map.GetSize(), 4);
    // Unwritten entries are "Unknown", never garbage.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(map.GetRoute(i), CRouteMap::kUnknownRoute);
    EXPECT_EQ(map.GetRoute(4), -2);
    EXPECT_EQ(map.GetRoute(-1), -2);
    EXPECT_EQ(map.FindLinkRoute(), -2);

    map.SetRoute(2, -1);
    map.SetRoute(3, -1);
    map.SetRoute(1, 0);
    map.SetRoute(4, 1);  // ignored
    map.SetRoute(-1, 1); // ignored
    EXPECT_EQ(map.GetRoute(1), 0);
    EXPECT_EQ(map.FindLinkRoute(), 2);
    EXPECT_TRUE(map.IsLinkRoute(2));
    EXPECT_FALSE(map.IsLinkRoute(1));
    EXPECT_FALSE(map.IsLinkRoute(4));

    for (const int size : {0, -3})
    {
        const CRouteMap empty(size);
        EXPECT_EQ(empty.GetSize(), 0);
        EXPECT_EQ(empty.FindLinkRoute(), -2);
        EXPECT_EQ(empty.GetRoute(0), -2);
    }
}

} // namespace

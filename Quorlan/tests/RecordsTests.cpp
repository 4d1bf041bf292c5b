/*
 * Tests the record types: port counts and their group starts, a Tavro config's ownership of port
 * records and brokers, a client port's wait handle and packet forwarding, and the parsing and
 * checking of a server version reply. The version reply is a comma-separated list whose fields
 * start with 'V': a four-part version, then protocol, UART FPGA and SDC FPGA versions.
 * CheckVersionCompatibility and IsVersionTextBelow compare the parsed values through their
 * formatted texts. Each test builds its own objects, so the tests share no state except the
 * process locale, which one test changes and restores.
 */
#include "FakeDevice.h"
#include "VersionCheck.h"

#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CTavroConfig.h>

#include <TestSupport/FakeBroker.h>

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <string>

namespace
{

using QuorlanTest::CFakeDevice;

// Each start is the sum of the counts of the groups before it, so a group with count 0 starts
// where the next group starts.
TEST(PortCounts, TotalAndGroupStarts)
{
    struct CCase
    {
        std::array<int, 8> counts;
        int total;
        std::array<int, 8> starts;
    };
    // Worked case, last row: group 5 starts at 1 + 0 + 0 + 0 + 12 = 13, and group 6 starts at 13 +
    // 4 = 17.
    const CCase cases[] = {
        {{2, 0, 1, 0, 4, 1, 0, 1}, 9, {0, 2, 2, 3, 3, 7, 8, 8}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 1, 1, 1, 1, 1, 1, 1}, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{1, 0, 0, 0, 12, 4, 1, 2}, 20, {0, 1, 1, 1, 1, 13, 17, 18}},
    };
    for (const CCase& c : cases)
    {
        const auto& n = c.counts;
        const CPortCounts counts(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
        EXPECT_EQ(counts.m_nTotal, c.total);
        for (int group = 0; group < CPortCounts::kGroups; ++group)
        {
            EXPECT_EQ(counts.m_anCount[group], n[group]);
            EXPECT_EQ(counts.m_anStart[group], c.starts[group]) << "group " << group;
        }
    }
}

// A broker that counts its destruction.
class CCountedBroker : public TestSupport::CFakeBroker
{
public:
    // The counter is held by reference, so it must outlive every broker made with it.
    explicit CCountedBroker(int& destroyed) : m_destroyed(destroyed) {}
    ~CCountedBroker() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

// The link is a local that outlives both configs, and each config holds only its address.
TEST(TavroConfig, OwnsPortRecordsAndBrokersButNeverTheLink)
{
    int destroyed = 0;
    TestSupport::CFakeBroker link("COM3");
    {
        // Destroyed before any port list: nothing to free.
        CTavroConfig config("Tavro1", &link);
        EXPECT_EQ(config.m_pCounts, nullptr);
        EXPECT_TRUE(config.m_aPorts.empty());
        EXPECT_EQ(config.m_pLink, &link);
    }
    {
        CTavroConfig config("Tavro1", &link);
        config.m_pCounts = std::make_unique<CPortCounts>(1, 0, 0, 0, 2, 0, 0, 0);
        // An analogue port: two channel records with the same port number, a broker each.
        for (const char* channel : {",1", ",2"})
            config.m_aPorts.push_back(std::make_unique<CPortConfig>(
                std::string("Adc") + channel, "Analogue", 6, std::make_unique<CCountedBroker>(destroyed), 2));
        config.m_aPorts.push_back(std::make_unique<CPortConfig>(
            "Gps", "Serial,RS232", 1, std::make_unique<CCountedBroker>(destroyed), 1));
        EXPECT_EQ(config.m_aPorts[0]->m_nPortNumber, config.m_aPorts[1]->m_nPortNumber);
        // The two channel records share port 6, but each owns a broker of its own.
        EXPECT_NE(config.m_aPorts[0]->m_pBroker, config.m_aPorts[1]->m_pBroker);
        EXPECT_EQ(destroyed, 0);
    }
    // Two analogue brokers and one serial broker were destroyed with the config. The link is not a
    // counted broker, and it is destroyed only when the test ends.
    EXPECT_EQ(destroyed, 3);

    // A default port record has an empty name, hardware 0 and no broker.
    const CPortConfig empty;
    EXPECT_EQ(empty.m_sName, "");
    EXPECT_EQ(empty.m_nHardware, 0);
    EXPECT_EQ(empty.m_pBroker, nullptr);
}

TEST(ClientPort, WaitHandleByDeviceKind)
{
    struct CCase
    {
        const char* name;
        // Only kinds 11, 15 and 16 give a handle; kind 9 gives none, just as no device does.
        int kind; // 0: no device
        bool hasHandle;
    };
    const CCase cases[] = {
        {"no device", 0, false}, {"reserved kind 9", 9, false}, {"link", 11, true},
        {"map", 16, true},       {"serial", 15, true},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A raw pointer is kept so the handle can be compared after the port takes ownership of
        // the device.
        CFakeDevice* device = c.kind != 0 ? new CFakeDevice(c.kind, 2, 3) : nullptr;
        CClientPort port(std::unique_ptr<CDeviceDriver>(device), false);
        const Platform::HEvent handle = port.GetWaitHandle();
        EXPECT_EQ(handle != nullptr, c.hasHandle);
        if (device != nullptr && c.hasHandle)
        {
            EXPECT_EQ(handle, device->Event());
        }
    }
}

TEST(ClientPort, ForwardsPacketsAndFreesItsDevice)
{
    int destroyed = 0;
    {
        // The fake's arguments are kind 15, 2, port number 4 (as GetPortNumber shows) and a
        // destruction counter.
        auto device = std::make_unique<CFakeDevice>(15, 2, 4, &destroyed);
        CFakeDevice* raw = device.get();
        CClientPort port(std::move(device), false);
        EXPECT_FALSE(port.IsLinkPort());
        EXPECT_EQ(port.GetDriver(), raw);
        EXPECT_STREQ(raw->GetName(), "Fake");
        EXPECT_EQ(raw->GetPortNumber(), 4);
        EXPECT_FALSE(raw->IsEnabled());
        raw->Enable();
        EXPECT_TRUE(raw->IsEnabled());

        // The packet lands in the device's received list. GetPacket then gives nullptr until the
        // fake has queued something.
        port.PutPacket(std::make_unique<CPacket>(1, 0, false));
        EXPECT_EQ(raw->Received().size(), 1u);
        EXPECT_EQ(port.GetPacket(), nullptr);
        raw->Queue(std::make_unique<CPacket>(1, 12, false));
        auto packet = port.GetPacket();
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->GetHeader()->GetType(), 12);
    }
    // Leaving the scope destroyed the port, which freed its device exactly once.
    EXPECT_EQ(destroyed, 1);
    // Without a device a packet is dropped (and freed).
    CClientPort empty(nullptr, false);
    empty.PutPacket(std::make_unique<CPacket>(1, 0, false));
    EXPECT_EQ(empty.GetPacket(), nullptr);
}

TEST(ServerVersionData, ReadsTheReply)
{
    struct CCase
    {
        const char* reply;
        std::array<int, 4> version;
        double protocol, uart, sdc;
        const char* text;
    };
    const CCase cases[] = {
        {"V1.0.0.30,V1.00,V1.02,V1.02", {1, 0, 0, 30}, 1.0, 1.02, 1.02, "1.00.00.30"},
        {"V1.0.0.30,V1.02,V1.00,V1.00\r\n", {1, 0, 0, 30}, 1.02, 1.0, 1.0, "1.00.00.30"},
        {"V1.1.7.0,V 1.01,V+1.5,V2", {1, 1, 7, 0}, 1.01, 1.5, 2.0, "1.01.07.00"},
        // What a reply does not supply is 0.
        {"V1.0.0.30", {1, 0, 0, 30}, 0.0, 0.0, 0.0, "1.00.00.30"},
        {"V1.0.0.30,V1.02", {1, 0, 0, 30}, 1.02, 0.0, 0.0, "1.00.00.30"},
        {"V1.2", {1, 2, 0, 0}, 0.0, 0.0, 0.0, "1.02.00.00"},
        {"V1.0.0.30,1.02,V1.02,V1.02", {1, 0, 0, 30}, 0.0, 0.0, 0.0, "1.00.00.30"},
        {"1.0.0.30,V1.02", {0, 0, 0, 0}, 0.0, 0.0, 0.0, "0.00.00.00"},
        {"", {0, 0, 0, 0}, 0.0, 0.0, 0.0, "0.00.00.00"},
        {"V99999999999.1.1.1,V1", {0, 0, 0, 0}, 0.0, 0.0, 0.0, "0.00.00.00"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.reply);
        const CServerVersionData version(c.reply);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(version.m_anVersion[i], c.version[i]);
        EXPECT_DOUBLE_EQ(version.GetProtocol(), c.protocol);
        EXPECT_DOUBLE_EQ(version.GetUartFpgaVersion(), c.uart);
        EXPECT_DOUBLE_EQ(version.GetSdcFpgaVersion(), c.sdc);
        EXPECT_EQ(version.GetVersion(), c.text);
    }
}

TEST(ServerVersionData, ParsedAgainInPlaceOverwritesEveryField)
{
    CServerVersionData version("V1.1.7.0,V1.02,V1.03,V1.04");
    const CServerVersionData* before = &version;
    // Parsing again resets the fields the new reply lacks to 0, in the same object.
    version.Parse("V1.0.0.30");
    EXPECT_EQ(&version, before);
    EXPECT_EQ(version.GetVersion(), "1.00.00.30");
    EXPECT_EQ(version.GetProtocol(), 0.0);
    EXPECT_EQ(version.GetUartFpgaVersion(), 0.0);
    EXPECT_EQ(version.GetSdcFpgaVersion(), 0.0);
    version.Parse("V2.0.0.1,V1.01,V1.02,V1.02");
    EXPECT_EQ(version.GetVersion(), "2.00.00.01");
    EXPECT_DOUBLE_EQ(version.GetProtocol(), 1.01);
}

TEST(ServerVersionData, ProtocolAboveIsStrict)
{
    // The comparison is strict, so protocol 1.00 is not above 1.0. A reply without a protocol
    // reads as 0.
    EXPECT_FALSE(CServerVersionData("V1.0.0.30,V1.00,V1.02,V1.02").IsProtocolAbove(1.0));
    EXPECT_TRUE(CServerVersionData("V1.0.0.30,V1.01,V1.02,V1.02").IsProtocolAbove(1.0));
    EXPECT_FALSE(CServerVersionData("V1.0.0.30").IsProtocolAbove(1.0));
}

TEST(ServerVersionData, ReadAndWrittenWithoutTheUserLocale)
{
    // The returned name is copied because a later setlocale call may overwrite the string it
    // points to.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    // A German locale writes the decimal separator as a comma, which is what would upset parsing
    // and formatting if the code followed the user locale.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const CServerVersionData version("V1.0.0.30,V1.02,V1.00,V1.00");
    const double protocol = version.GetProtocol();
    const bool above = version.IsProtocolAbove(1.0);
    const std::string text = FormatVersionNumber(protocol);
    const int check = CheckVersionCompatibility(version);
    // The locale is restored before any check, so the tests after this one run in the saved locale
    // whatever the results.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_DOUBLE_EQ(protocol, 1.02);
    EXPECT_TRUE(above);
    EXPECT_EQ(text, "1.02");
    // UART 1.00 fails with 14 and SDC 1.00 fails with 15; the last failure reports, so the result
    // is 15.
    EXPECT_EQ(check, 15);
}

TEST(ServerVersionData, CompatibilityComparesVersionTexts)
{
    struct CCase
    {
        const char* reply;
        int result;
    };
    const CCase cases[] = {
        {"V1.0.0.30,V1.00,V1.02,V1.02", 0},
        {"V1.1.17.0,V1.02,V1.10,V2.00", 0},
        {"V1.0.0.29,V1.00,V1.02,V1.02", 12},
        {"V0.99.99.99,V1.00,V1.02,V1.02", 12},
        // Text comparison: "1.00.00.100" sorts before "1.00.00.30".
        {"V1.0.0.100,V1.00,V1.02,V1.02", 12},
        {"V1.0.0.30,V0.99,V1.02,V1.02", 13},
        {"V1.0.0.30,V1.00,V1.01,V1.02", 14},
        {"V1.0.0.30,V1.00,V1.02,V1.01", 15},
        // Several fail: the last one reports.
        {"V1.0.0.29,V0.50,V1.00,V1.02", 14},
        // A short reply leaves its missing versions 0, which fail.
        {"V1.0.0.30", 15},
        {"V1.0.0.30,V1.00,V1.02", 15},
        {"garbage", 15},
        // The versions are compared as their "%.2f" texts: 1.019 is "1.02", 1.014 "1.01".
        {"V1.0.0.30,V1.00,V1.019,V1.019", 0},
        {"V1.0.0.30,V1.00,V1.014,V1.02", 14},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(CheckVersionCompatibility(CServerVersionData(c.reply)), c.result) << c.reply;

    EXPECT_TRUE(IsVersionTextBelow("1.01.06.99", "1.01.07.00"));
    EXPECT_FALSE(IsVersionTextBelow("1.01.07.00", "1.01.07.00"));
    EXPECT_FALSE(IsVersionTextBelow("1.10.00.00", "1.01.07.00"));
}

} // namespace

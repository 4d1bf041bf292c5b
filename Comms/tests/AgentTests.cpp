#include <Comms/CCommsManager.h>

#include <TestSupport/PtyPair.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace
{

// Two pseudo-terminals registered as COM3 and COM4.
class CAgent : public ::testing::Test
{
protected:
    TestSupport::CPtyPair com3;
    TestSupport::CPtyPair com4;
    TestSupport::CScopedComPorts ports{"COM3=" + com3.SlavePath() + ";COM4=" + com4.SlavePath()};
    std::unique_ptr<CCommsManager> agent = std::make_unique<CCommsManager>();
};

} // namespace

TEST_F(CAgent, HandsOutSharedBrokersAndTakesThemBack)
{
    EXPECT_EQ(agent->m_nAgentKind, 1);
    std::vector<std::string> names;
    std::vector<tag_EPortType> types;
    agent->GetActualPorts(names, types);
    EXPECT_EQ(names, (std::vector<std::string>{"COM3", "COM4"}));
    EXPECT_EQ(types, (std::vector<tag_EPortType>{ePortTypeSerial, ePortTypeSerial}));

    CVantrel* a = agent->GetPort("COM3");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(agent->GetPort("Communications Port (COM3)"), a);
    EXPECT_EQ(a->m_nReferences, 2);
    EXPECT_EQ(a->sGetName(), "COM3");
    std::string config;
    a->eGetDeviceConfiguration(config);
    EXPECT_EQ(config, "CONFIG(9600,8,78,1)");
    ASSERT_NE(agent->GetPort("COM4"), nullptr);
    EXPECT_EQ(agent->GetPortsInCollection(), ",COM3,COM4");

    std::vector<std::string> descriptions;
    names.clear();
    agent->GetActualPorts(names, descriptions);
    EXPECT_EQ(names, (std::vector<std::string>{"COM3", "COM4", "COM3", "COM4"}));
    EXPECT_EQ(descriptions, std::vector<std::string>(4, "Serial"));

    EXPECT_EQ(agent->GetPort("COM99"), nullptr);
    EXPECT_EQ(agent->GetPortsInCollection(), ",COM3,COM4");
    EXPECT_EQ(agent->ReleasePort(nullptr), 0);
    CCommsManager other;
    EXPECT_EQ(other.ReleasePort(a), 0);

    EXPECT_EQ(agent->ReleasePort(a), 1);
    EXPECT_EQ(a->m_nReferences, 1);
    EXPECT_EQ(agent->ReleasePort(a), 1);
    EXPECT_EQ(agent->GetPortsInCollection(), ",COM4");
    EXPECT_EQ(agent->GetActualBroker("COM3"), nullptr);
    // The agent goes with COM4 still held: the broker, its threads and its device go with it.
    agent.reset();
}

// The process-wide agent lives from the first GetManager to the Release that takes its count to
// 0; its brokers go with it, and the next GetManager makes a new one.
TEST_F(CAgent, FactoryCountsTheProcessWideAgent)
{
    CCommsFactory first;
    CCommsFactory second;
    EXPECT_EQ(CCommsFactory::m_pCommsManager, nullptr);
    second.Release(); // nothing to give back
    EXPECT_EQ(CCommsFactory::m_pCommsManager, nullptr);

    CCommsManager* shared = first.GetManager();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(CCommsFactory::m_pCommsManager, shared);
    EXPECT_EQ(shared->GetReferenceCount(), 1);
    EXPECT_EQ(second.GetManager(), shared) << "one agent for the process";
    EXPECT_EQ(shared->GetReferenceCount(), 2);
    EXPECT_EQ(shared->m_nAgentKind, ePortAgentSerial);
    ASSERT_NE(shared->GetPort("COM3"), nullptr);

    first.Release();
    EXPECT_EQ(CCommsFactory::m_pCommsManager, shared);
    EXPECT_EQ(shared->GetReferenceCount(), 1);
    second.Release(); // the last reference: the agent and its COM3 broker go
    EXPECT_EQ(CCommsFactory::m_pCommsManager, nullptr);

    // The port is free again: a new agent opens it.
    EXPECT_NE(agent->GetPort("COM3"), nullptr);
    CCommsManager* again = first.GetManager();
    EXPECT_EQ(again->GetReferenceCount(), 1);
    EXPECT_EQ(again->GetPortsInCollection(), "");
    first.Release();
    EXPECT_EQ(CCommsFactory::m_pCommsManager, nullptr);
}

TEST_F(CAgent, APortHeldElsewhereGivesNoBroker)
{
    const int other = open(com3.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    EXPECT_EQ(agent->GetPort("COM3"), nullptr);
    EXPECT_EQ(agent->GetPortsInCollection(), "");
    close(other);
    EXPECT_NE(agent->GetPort("COM3"), nullptr);
    EXPECT_EQ(CCommsManager::ConvertFriendlyNameToNormal("Communications Port (COM1)"), "COM1");
    EXPECT_EQ(CCommsManager::ConvertFriendlyNameToNormal("COM7"), "COM7");
}

TEST(Instrumentation, DevicesByPortNumber)
{
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports("COM3=" + pty.SlavePath());
    auto pool = std::make_unique<QMgr>();
    Instrumentation registry;
    CDCB dcb;
    std::snprintf(dcb.name, sizeof dcb.name, "COM3");
    dcb.port = 3;
    dcb.baud = 9600;
    dcb.pool = pool.get();
    EXPECT_EQ(registry.Initialise(&dcb), 1);
    CCommDev* first = registry.Device(3);
    EXPECT_EQ(registry.Initialise(&dcb), 1);
    EXPECT_EQ(registry.Device(3), first);

    EXPECT_EQ(registry.GetCTSTimeStamp(7), 0.0);
    EXPECT_EQ(registry.GetCTSTimeStamp(256), 0.0);
    EXPECT_EQ(registry.SetCTS(-1, true), 0);
    EXPECT_EQ(registry.SetBaud(256, 9600), 0);
    EXPECT_EQ(registry.WhoIsReader(3, nullptr), "COM3");
    CDCB bad = dcb;
    bad.port = -1;
    EXPECT_EQ(registry.Initialise(&bad), 0);

    // A port that does not open keeps its closed device for the next try.
    CDCB missing = dcb;
    std::snprintf(missing.name, sizeof missing.name, "COM9");
    missing.port = 9;
    EXPECT_EQ(registry.Initialise(&missing), 0);
    EXPECT_NE(registry.Device(9), nullptr);
    EXPECT_EQ(registry.Device(9)->GetStatus(), 0);
    registry.Kill();
    EXPECT_EQ(registry.Device(3), nullptr);
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

TEST(Instrumentation, SetUpFiles)
{
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports("COM3=" + pty.SlavePath());
    auto pool = std::make_unique<QMgr>();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("setup-" + std::to_string(getpid()))).string();
    struct CCase
    {
        const char* name;
        std::string text;
        bool device;
        int baud;
        int stopBits;
    };
    const CCase cases[] = {
        {"two entries, the second wins",
         "x INSTRUMENTATION DEVICE 3 COM3 9600 DEVICE 3 COM3 19200 SETCOM 3 PARITY E "
         "SETCOM 3 STOPBITS 2 SETCOM 3 ENDCHAR \\13",
         true, 19200, 2},
        {"unknown SETCOM port ends the settings",
         "INSTRUMENTATION DEVICE 3 COM3 4800 SETCOM 5 BAUD \\9600 SETCOM 3 BAUD \\1200", true, 4800, 1},
        {"over-long word", "INSTRUMENTATION DEVICE 3 COM3 " + std::string(40, '9'), false, 0, 0},
        {"over-long name", "INSTRUMENTATION DEVICE 3 COM3456789012345678901 9600", false, 0, 0},
        {"negative port", "INSTRUMENTATION DEVICE -3 COM3 9600", false, 0, 0},
        {"port too large", "INSTRUMENTATION DEVICE 300 COM3 9600", false, 0, 0},
        {"baud 0", "INSTRUMENTATION DEVICE 3 COM3 0", false, 0, 0},
        {"no header", "DEVICE 3 COM3 9600", false, 0, 0},
    };
    for (const auto& c : cases)
    {
        Instrumentation registry;
        std::ofstream(path, std::ios::trunc) << c.text;
        EXPECT_EQ(registry.Initialise(pool.get(), &path), 1) << c.name;
        ASSERT_EQ(registry.Device(3) != nullptr, c.device) << c.name;
        if (c.device)
        {
            const auto s = registry.Device(3)->GetLineSettings();
            EXPECT_EQ(s.baud, c.baud) << c.name;
            EXPECT_EQ(s.stopBits, c.stopBits) << c.name;
        }
    }
    std::filesystem::remove(path);
    std::string left, right;
    EXPECT_EQ(Instrumentation::StringSplit("a|b|c", left, right), 1);
    EXPECT_EQ(left + "/" + right, "a/b|c");
    EXPECT_EQ(Instrumentation::StringSplit("abc", left, right), 0);
    EXPECT_EQ(left, "abc");
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

/*
 * Tests the serial port agent and its process-wide factory against pseudo-terminal pairs
 * registered as COM ports. They check that brokers are shared and reference counted, that a port
 * locked elsewhere gives no broker, and that a refused COM map file reports its own reason. The
 * last two tests drive the Instrumentation registry, which opens devices by port number from a DCB
 * or from a set-up file. They also check that every pool buffer comes back after Kill or at the
 * end.
 */
#include <Comms/CCommsManager.h>

#include <TestSupport/PtyPair.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Two pseudo-terminals registered as COM3 and COM4.
class CAgent : public ::testing::Test
{
protected:
    TestSupport::CPtyPair com3;
    TestSupport::CPtyPair com4;
    // Declared after both pairs, so their slave paths exist when the COM3 and COM4 map is built.
    TestSupport::CScopedComPorts ports{"COM3=" + com3.SlavePath() + ";COM4=" + com4.SlavePath()};
    // Held by pointer so a test can destroy the agent while it still holds a broker.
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
    // The friendly name resolves to the same broker, and the two GetPort calls leave two
    // references on it.
    EXPECT_EQ(agent->GetPort("Communications Port (COM3)"), a);
    EXPECT_EQ(a->m_nReferences, 2);
    EXPECT_EQ(a->sGetName(), "COM3");
    std::string config;
    a->eGetDeviceConfiguration(config);
    // A newly opened broker reports this configuration string.
    EXPECT_EQ(config, "CONFIG(9600,8,78,1)");
    ASSERT_NE(agent->GetPort("COM4"), nullptr);
    // The collection string lists the held ports, each preceded by a comma.
    EXPECT_EQ(agent->GetPortsInCollection(), ",COM3,COM4");

    std::vector<std::string> descriptions;
    names.clear();
    agent->GetActualPorts(names, descriptions);
    // With names cleared, this overload yields four entries, the two ports twice, each described
    // as Serial.
    EXPECT_EQ(names, (std::vector<std::string>{"COM3", "COM4", "COM3", "COM4"}));
    EXPECT_EQ(descriptions, std::vector<std::string>(4, "Serial"));

    // An unknown port gives no broker and leaves the collection unchanged.
    EXPECT_EQ(agent->GetPort("COM99"), nullptr);
    EXPECT_EQ(agent->GetPortsInCollection(), ",COM3,COM4");
    // Releasing null, or releasing a broker through an agent that does not hold it, returns 0 and
    // leaves the count as it was.
    EXPECT_EQ(agent->ReleasePort(nullptr), 0);
    CCommsManager other;
    EXPECT_EQ(other.ReleasePort(a), 0);

    // Each release of a held broker returns 1. The second release drops COM3 from the collection,
    // and GetActualBroker no longer finds it.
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
    // Both factories share one static manager pointer. Release with no manager held does nothing.
    CCommsFactory first;
    CCommsFactory second;
    EXPECT_EQ(CCommsFactory::m_pCommsManager, nullptr);
    second.Release(); // nothing to give back
    EXPECT_EQ(CCommsFactory::m_pCommsManager, nullptr);

    CCommsManager* shared = first.GetManager();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(CCommsFactory::m_pCommsManager, shared);
    EXPECT_EQ(shared->GetReferenceCount(), 1);
    // The second GetManager returns the same manager and raises its count to 2.
    EXPECT_EQ(second.GetManager(), shared) << "one agent for the process";
    EXPECT_EQ(shared->GetReferenceCount(), 2);
    EXPECT_EQ(shared->m_nAgentKind, ePortAgentSerial);
    ASSERT_NE(shared->GetPort("COM3"), nullptr);

    // Each Release drops one count. The static pointer stays set until the count reaches 0, then
    // goes back to null.
    first.Release();
    EXPECT_EQ(CCommsFactory::m_pCommsManager, shared);
    EXPECT_EQ(shared->GetReferenceCount(), 1);
    second.Release(); // the last reference: the agent and its COM3 broker go
    EXPECT_EQ(CCommsFactory::m_pCommsManager, nullptr);

    // The port is free again: a new agent opens it.
    EXPECT_NE(agent->GetPort("COM3"), nullptr);
    // A GetManager after the last Release builds a new manager, with count 1 and no ports held.
    CCommsManager* again = first.GetManager();
    EXPECT_EQ(again->GetReferenceCount(), 1);
    EXPECT_EQ(again->GetPortsInCollection(), "");
    first.Release();
    EXPECT_EQ(CCommsFactory::m_pCommsManager, nullptr);
}

TEST_F(CAgent, APortHeldElsewhereGivesNoBroker)
{
    // A second open of the same slave holding an exclusive flock makes the agent's open fail.
    // Closing it frees the lock, so the next GetPort succeeds.
    const int other = open(com3.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    EXPECT_EQ(agent->GetPort("COM3"), nullptr);
    EXPECT_EQ(agent->GetPortsInCollection(), "");
    close(other);
    EXPECT_NE(agent->GetPort("COM3"), nullptr);
    // The friendly form is reduced to its COM name; a plain name passes through unchanged.
    EXPECT_EQ(CCommsManager::ConvertFriendlyNameToNormal("Communications Port (COM1)"), "COM1");
    EXPECT_EQ(CCommsManager::ConvertFriendlyNameToNormal("COM7"), "COM7");
}

namespace
{

// An environment variable set (or unset, for null) for a test's life.
class CScopedEnv
{
public:
    // Keeps any existing value so the destructor can restore it; a null value unsets the variable
    // for the object's life.
    CScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_previous = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~CScopedEnv()
    {
        if (m_previous)
            setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// A fresh folder under the temporary folder, removed with everything in it.
struct CTempFolder
{
    // mkdtemp fills in the XXXXXX in place. If it fails, path stays empty, which the test asserts
    // against before using it.
    CTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "agentmap-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~CTempFolder()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

} // namespace

// A COM map that is refused lists no port; opening one then gives the map's own reason, not
// "not one of the serial ports found", so the operator learns what to mend.
TEST(CAgentComMap, ARefusedMapGivesItsReasonWhenAPortIsOpened)
{
    namespace fs = std::filesystem;
    const CTempFolder folder;
    const fs::path& root = folder.path;
    ASSERT_FALSE(root.empty());
    // The override variable is unset so the agent reads the map file under XDG_CONFIG_HOME, which
    // points at the fresh folder.
    const CScopedEnv noOverride("BREVANTO_COM_PORTS", nullptr);
    const CScopedEnv config("XDG_CONFIG_HOME", root.c_str());
    const fs::path map = root / "Brevanto" / "comports";
    fs::create_directories(map.parent_path());

    // Each case makes the map unusable in one way: a FIFO, a directory, or a 300 KiB file. The
    // text paired with each case must appear in the reported reason.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"it is not a regular file", [&] { ASSERT_EQ(mkfifo(map.c_str(), 0600), 0); }},
        {"it is not a regular file", [&] { fs::create_directory(map); }},
        {"larger than", [&] { std::ofstream(map) << std::string(300 * 1024, '#') << "\n"; }},
    };
    for (const auto& [told, make] : cases)
    {
        std::error_code ec;
        // The previous case's map is removed first; remove_all also takes away the directory left
        // by the second case.
        fs::remove_all(map, ec);
        make();
        CCommsManager agent;
        std::vector<std::string> names, descriptions;
        agent.GetAvailablePorts(names, descriptions);
        EXPECT_TRUE(names.empty()) << told;
        EXPECT_EQ(agent.GetPort("COM1"), nullptr) << told;
        const std::string reason = agent.GetPortError("COM1");
        // The reason must also name the map file's path.
        EXPECT_NE(reason.find(told), std::string::npos) << reason;
        EXPECT_NE(reason.find(map.string()), std::string::npos) << reason;
    }

    // A map that is read but does not list the port: that is what the operator is told.
    std::error_code ec;
    fs::remove_all(map, ec);
    // A readable map holding only a comment line lists no port, so the plain not-found reason is
    // given.
    std::ofstream(map) << "# no ports\n";
    CCommsManager agent;
    EXPECT_EQ(agent.GetPort("COM255"), nullptr);
    EXPECT_EQ(agent.GetPortError("COM255"), "COM255 is not one of the serial ports found");
}

TEST(Instrumentation, DevicesByPortNumber)
{
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports("COM3=" + pty.SlavePath());
    // Devices take their buffers from this pool; the final check that all kBuffers are free shows
    // Kill gave them back.
    auto pool = std::make_unique<QMgr>();
    Instrumentation registry;
    CDCB dcb;
    std::snprintf(dcb.name, sizeof dcb.name, "COM3");
    dcb.port = 3;
    dcb.baud = 9600;
    dcb.pool = pool.get();
    EXPECT_EQ(registry.Initialise(&dcb), 1);
    CCommDev* first = registry.Device(3);
    // Initialising the same port again succeeds and keeps the same device object.
    EXPECT_EQ(registry.Initialise(&dcb), 1);
    EXPECT_EQ(registry.Device(3), first);

    // Port 7 has no device and 256 is out of range, and both give a 0.0 stamp. The setters return
    // 0 for ports -1 and 256.
    EXPECT_EQ(registry.GetCTSTimeStamp(7), 0.0);
    EXPECT_EQ(registry.GetCTSTimeStamp(256), 0.0);
    EXPECT_EQ(registry.SetCTS(-1, true), 0);
    EXPECT_EQ(registry.SetBaud(256, 9600), 0);
    EXPECT_EQ(registry.WhoIsReader(3, nullptr), "COM3");
    CDCB bad = dcb;
    bad.port = -1;
    // A negative port number is refused.
    EXPECT_EQ(registry.Initialise(&bad), 0);

    // A port that does not open keeps its closed device for the next try.
    CDCB missing = dcb;
    std::snprintf(missing.name, sizeof missing.name, "COM9");
    missing.port = 9;
    // COM9 is not in the port map, so the open fails. The closed device, with status 0, still
    // stays registered under 9.
    EXPECT_EQ(registry.Initialise(&missing), 0);
    EXPECT_NE(registry.Device(9), nullptr);
    EXPECT_EQ(registry.Device(9)->GetStatus(), 0);
    // Kill removes every device and returns their buffers to the pool.
    registry.Kill();
    EXPECT_EQ(registry.Device(3), nullptr);
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

TEST(Instrumentation, SetUpFiles)
{
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports("COM3=" + pty.SlavePath());
    auto pool = std::make_unique<QMgr>();
    // The name carries the process id, so concurrent test processes write different files.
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
    // In the second case SETCOM 5 names no device, so parsing stops there. The later BAUD 1200 for
    // port 3 never applies, which leaves 4800 baud and 1 stop bit. The cases from the over-long
    // word on are each refused and leave port 3 without a device.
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
        // Initialise returns 1 for each of these files, even when it refuses the device entry, so
        // the device check carries the outcome.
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
    // StringSplit cuts at the first '|': "a|b|c" gives "a" and "b|c" and returns 1. With no '|' it
    // returns 0 and puts the whole text in left.
    EXPECT_EQ(Instrumentation::StringSplit("a|b|c", left, right), 1);
    EXPECT_EQ(left + "/" + right, "a/b|c");
    EXPECT_EQ(Instrumentation::StringSplit("abc", left, right), 0);
    EXPECT_EQ(left, "abc");
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

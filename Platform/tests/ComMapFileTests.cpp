// The COM map file's side: what counts as an entry, what a rewrite keeps, and what happens when
// the file cannot be read or written.
#include <Platform/ComMap.h>
#include <Platform/SafeFile.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
namespace fs = std::filesystem;

namespace
{

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fake sysfs tree with USB adapters, and a map file beside it.
class ComMapFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "commapfile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "dev");
        fs::create_directories(m_root / "by-id");
        fs::create_directories(m_root / "config");
        m_sources.sysfsTtyDir = (m_root / "sys").string();
        m_sources.devDir = (m_root / "dev").string();
        m_sources.byIdDir = (m_root / "by-id").string();
        m_sources.mapFile = (m_root / "config" / "comports").string();
        Plug("ttyUSB0");
        Plug("ttyUSB1");
    }
    void TearDown() override
    {
        SetSafeWriteProbe({});
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    void Plug(const std::string& name)
    {
        fs::create_directories(m_root / "sys" / name / "device");
        std::ofstream(m_root / "dev" / name) << "";
    }
    std::string Dev(const std::string& name) const { return (m_root / "dev" / name).string(); }
    void WriteMap(const std::string& text) const
    {
        std::ofstream(m_sources.mapFile, std::ios::binary | std::ios::trunc) << text;
    }
    static std::vector<std::pair<int, std::string>> Numbers(const std::vector<CComPort>& ports)
    {
        std::vector<std::pair<int, std::string>> numbers;
        for (const auto& p : ports)
            numbers.emplace_back(p.number, p.device);
        return numbers;
    }

    fs::path m_root;
    CComMapSources m_sources;
};

TEST(ComMapFileText, OnlyWholeEntryLinesCount)
{
    struct CCase
    {
        const char* text;
        std::vector<std::pair<int, std::string>> entries;
    };
    const CCase cases[] = {
        {"COM3=/dev/ttyUSB0\n", {{3, "/dev/ttyUSB0"}}},
        {"  com12 =\t/dev/serial/by-id/usb-A_B-if00 \r\n", {{12, "/dev/serial/by-id/usb-A_B-if00"}}},
        {"COM4=/dev/a\nCOM4=/dev/b\nCOM5=/dev/c", {{4, "/dev/a"}, {5, "/dev/c"}}},
        {"# spare: COM5=/dev/ttyUSB1, COM6=/dev/ttyUSB2; COM7=/dev/ttyUSB3\n", {}},
        {"#COM5=/dev/x\n  # COM6=/dev/y\n", {}},
        {"adapter in the rack, COM8=/dev/ttyUSB4\n", {}},
        {"COM9=relative\nCOM0=/dev/x\nCOM256=/dev/x\nCOMX=/dev/x\nCOM2=\n=/dev/x\n", {}},
    };
    for (const CCase& c : cases)
    {
        std::vector<std::pair<int, std::string>> got;
        for (const auto& e : ParseComMapFile(c.text))
            got.emplace_back(e.number, e.path);
        EXPECT_EQ(got, c.entries) << c.text;
    }
}

// Comments, unknown lines, CR LF line ends and a missing last line end all stay as the
// operator wrote them when a new adapter is added; an entry inside a comment takes no number.
TEST_F(ComMapFileTest, HandEditsSurviveTheRewrite)
{
    const std::string handWritten = "# my adapters\r\n"
                                    "# the old one was COM3, COM3=" +
                                    Dev("ttyUSB1") +
                                    "\n"
                                    "this line means nothing\n"
                                    "\n"
                                    "COM7=" +
                                    Dev("ttyUSB0") + "\r\n# last line without an end";
    WriteMap(handWritten);
    std::string error;
    const auto ports = ListComPorts(m_sources, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Numbers(ports), (std::vector<std::pair<int, std::string>>{{1, "ttyUSB1"}, {7, "ttyUSB0"}}));
    EXPECT_EQ(Slurp(m_sources.mapFile), handWritten + "\nCOM1=" + Dev("ttyUSB1") + "\n");

    // Read again, nothing new: the file is not touched and the numbers stay.
    EXPECT_EQ(Numbers(ListComPorts(m_sources)), Numbers(ports));
    EXPECT_EQ(Slurp(m_sources.mapFile), handWritten + "\nCOM1=" + Dev("ttyUSB1") + "\n");
}

TEST_F(ComMapFileTest, NewFileStartsWithItsExplanation)
{
    ASSERT_EQ(ListComPorts(m_sources).size(), 2u);
    const std::string text = Slurp(m_sources.mapFile);
    EXPECT_EQ(text.rfind("# ", 0), 0u) << text;
    EXPECT_NE(text.find("\nCOM1=" + Dev("ttyUSB0") + "\nCOM2=" + Dev("ttyUSB1") + "\n"), std::string::npos)
        << text;
}

// A full disk while a new adapter is added: the operator's numbers stay in the file, the ports
// are still listed, and the reason is told. Once there is room, the next listing writes it.
TEST_F(ComMapFileTest, FullDiskLeavesTheMapWhole)
{
    const std::string handWritten =
        "# numbered by hand\nCOM7=" + Dev("ttyUSB0") + "\nCOM9=/dev/serial/by-id/gone\n";
    WriteMap(handWritten);
    SetSafeWriteProbe([](ESafeWriteStep step, const std::string&, size_t)
                      { return step == ESafeWriteStep::Write ? ENOSPC : 0; });
    std::string error;
    const auto ports = ListComPorts(m_sources, &error);
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(Numbers(ports), (std::vector<std::pair<int, std::string>>{{1, "ttyUSB1"}, {7, "ttyUSB0"}}));
    EXPECT_EQ(Slurp(m_sources.mapFile), handWritten);

    SetSafeWriteProbe({});
    error.clear();
    ListComPorts(m_sources, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Slurp(m_sources.mapFile), handWritten + "COM1=" + Dev("ttyUSB1") + "\n");
}

// A FIFO, a folder or an oversized file at the map's place: no hang, no port (numbers made up
// without the map could open another adapter than a document's COMn), a clear reason, and the
// thing at the map's place is left as it is. Each listing runs with a bounded wait; should it
// block on the FIFO after all, a writer is opened to release it before the test fails.
TEST_F(ComMapFileTest, UnusableMapIsRefusedAndKept)
{
    const std::string big = std::string(300 * 1024, '#') + "\nCOM7=" + Dev("ttyUSB0") + "\n";
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"not a regular file", [&] { ASSERT_EQ(mkfifo(m_sources.mapFile.c_str(), 0600), 0); }},
        {"not a regular file", [&] { fs::create_directory(m_sources.mapFile); }},
        {"larger than", [&] { WriteMap(big); }},
    };
    for (const auto& [told, make] : cases)
    {
        std::error_code ec;
        fs::remove_all(m_sources.mapFile, ec);
        make();
        const auto type = fs::symlink_status(m_sources.mapFile).type();
        auto listing = std::async(std::launch::async,
                                  [&]
                                  {
                                      std::string error;
                                      auto ports = ListComPorts(m_sources, &error);
                                      return std::make_pair(ports, error);
                                  });
        if (listing.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        {
            ADD_FAILURE() << "listing blocked on " << told;
            ::close(::open(m_sources.mapFile.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const auto [ports, error] = listing.get();
        EXPECT_TRUE(ports.empty()) << told;
        EXPECT_NE(error.find(told), std::string::npos) << error;
        EXPECT_NE(error.find(m_sources.mapFile), std::string::npos) << error;
        EXPECT_EQ(fs::symlink_status(m_sources.mapFile).type(), type) << told;
        if (type == fs::file_type::regular)
        {
            EXPECT_EQ(Slurp(m_sources.mapFile), big);
        }

        std::string pathError;
        EXPECT_FALSE(ComPortPath(7, m_sources, &pathError));
        EXPECT_EQ(pathError, error);
    }
}

} // namespace

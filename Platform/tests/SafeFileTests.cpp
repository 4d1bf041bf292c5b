#include <Platform/SafeFile.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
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

class SafeFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "safefile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        SetSafeWriteProbe({});
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    // Everything in the folder but the given names: what a replacement left behind.
    std::vector<std::string> Leftovers(std::set<std::string> expected) const
    {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(m_folder))
            if (!expected.count(entry.path().filename().string()))
                left.push_back(entry.path().filename().string());
        return left;
    }

    fs::path m_folder;
};

// A failure at any step, a full disk half-way through the file included, leaves the old file
// whole, tells the reason and leaves no temporary file.
TEST_F(SafeFileTest, FailureAtAnyStepKeepsTheOldFile)
{
    struct CCase
    {
        ESafeWriteStep step;
        size_t after; // bytes written before a Write failure
        int error;
        const char* told;
    };
    const CCase cases[] = {
        {ESafeWriteStep::Create, 0, EACCES, "cannot write"},
        {ESafeWriteStep::Write, 0, ENOSPC, "cannot write"},
        {ESafeWriteStep::Write, 1, ENOSPC, "cannot write"}, // after the first chunk
        {ESafeWriteStep::Sync, 0, EIO, "cannot write"},
        {ESafeWriteStep::Rename, 0, EXDEV, "cannot replace"},
    };
    const fs::path file = m_folder / "comports";
    const std::string old = "COM1=/dev/ttyS0\nCOM2=/dev/ttyUSB0\n";
    const std::string big(300 * 1024, 'x'); // more than one write
    for (const CCase& c : cases)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << old;
        SetSafeWriteProbe([c](ESafeWriteStep step, const std::string&, size_t written)
                          { return step == c.step && written >= c.after ? c.error : 0; });
        std::string error;
        EXPECT_FALSE(WriteFileSafely(file.string(), big, &error));
        EXPECT_EQ(Slurp(file), old) << error;
        EXPECT_NE(error.find(c.told), std::string::npos) << error;
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(c.error)), std::string::npos) << error;
        EXPECT_EQ(Leftovers({"comports"}), std::vector<std::string>{}) << error;
    }
    SetSafeWriteProbe({});
    std::string error;
    ASSERT_TRUE(WriteFileSafely(file.string(), big, &error)) << error;
    EXPECT_EQ(Slurp(file), big);
}

// A link planted at the very name the helper is about to create is never written through: the
// helper takes another name. The names differ every time and stay in the file's folder.
TEST_F(SafeFileTest, PlantedLinkAtTheTemporaryNameIsNotFollowed)
{
    const fs::path victim = m_folder / "victim";
    std::ofstream(victim) << "precious";
    std::vector<std::string> names;
    SetSafeWriteProbe(
        [&](ESafeWriteStep step, const std::string& temporary, size_t)
        {
            if (step == ESafeWriteStep::Create)
            {
                names.push_back(temporary);
                if (names.size() == 1)
                    fs::create_symlink(victim, temporary);
            }
            return 0;
        });
    const fs::path file = m_folder / "1.script";
    std::string error;
    ASSERT_TRUE(WriteFileSafely(file.string(), "new text", &error)) << error;
    EXPECT_EQ(Slurp(victim), "precious");
    EXPECT_EQ(Slurp(file), "new text");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(fs::is_symlink(names[0]));

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(WriteFileSafely(file.string(), "again", &error)) << error;
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const auto& name : names)
        EXPECT_EQ(fs::path(name).parent_path(), m_folder) << name;
}

// Permissions: a replaced file keeps its own, a new one takes the umask's.
TEST_F(SafeFileTest, ReplacedFileKeepsItsPermissions)
{
    const fs::path file = m_folder / "kept";
    std::ofstream(file) << "old";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(WriteFileSafely(file.string(), "new"));
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const mode_t mask = umask(022);
    umask(mask);
    const fs::path fresh = m_folder / "fresh";
    ASSERT_TRUE(WriteFileSafely(fresh.string(), "new"));
    EXPECT_EQ(static_cast<mode_t>(fs::status(fresh).permissions()), 0666 & ~mask);
}

// A FIFO, a folder or a device where a file belongs is refused at once by both reading and
// writing, and left as it is. The reads run on another thread with a bounded wait; should one
// block on the FIFO after all, a writer is opened to release it before the test fails.
TEST_F(SafeFileTest, NonRegularFilesAreRefusedWithoutBlocking)
{
    const fs::path fifo = m_folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = m_folder / "folder";
    fs::create_directory(folder);
    const fs::path device = m_folder / "device";
    fs::create_symlink("/dev/zero", device);

    for (const fs::path& path : {fifo, folder, device})
    {
        auto read = std::async(std::launch::async,
                               [&]
                               {
                                   std::string text;
                                   std::string error;
                                   const EReadFile result =
                                       ReadRegularFile(path.string(), 1024, text, &error);
                                   return std::make_pair(result, error);
                               });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        {
            ADD_FAILURE() << "reading " << path << " blocked";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const auto [result, error] = read.get();
        EXPECT_EQ(result, EReadFile::Failed) << path;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

        std::string writeError;
        EXPECT_FALSE(WriteFileSafely(path.string(), "x", &writeError)) << path;
        EXPECT_NE(writeError.find("not a regular file"), std::string::npos) << writeError;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(device));
}

TEST_F(SafeFileTest, ReadingKeepsToItsLimit)
{
    const fs::path file = m_folder / "file";
    std::string text;
    EXPECT_EQ(ReadRegularFile(file.string(), 10, text), EReadFile::Missing);
    std::ofstream(file, std::ios::binary) << std::string(10, 'a');
    EXPECT_EQ(ReadRegularFile(file.string(), 10, text), EReadFile::Read);
    EXPECT_EQ(text, std::string(10, 'a'));
    std::ofstream(file, std::ios::binary | std::ios::app) << "b";
    std::string error;
    EXPECT_EQ(ReadRegularFile(file.string(), 10, text, &error), EReadFile::Failed);
    EXPECT_TRUE(text.empty());
    EXPECT_NE(error.find("larger than 10 bytes"), std::string::npos) << error;
}

} // namespace

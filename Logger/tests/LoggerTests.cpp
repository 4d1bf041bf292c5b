#include <Logger/CLogger.h>

#include <Platform/AppName.h>

#include <TestSupport/Wait.h>

#include <TestSupport/Files.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// "yyyy-MM-dd HH-mm-ss[ (n)].log". Checked by hand: std::regex does not build warning-free under
// the address sanitizer with this compiler.
bool IsStampedLogName(std::string_view text)
{
    constexpr std::string_view shape = "dddd-dd-dd dd-dd-dd";
    if (text.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    text.remove_prefix(shape.size());
    if (text.starts_with(" ("))
    {
        text.remove_prefix(2);
        size_t digits = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        if (digits == 0 || digits >= text.size() || text[digits] != ')')
            return false;
        text.remove_prefix(digits + 1);
    }
    return text == ".log";
}

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "logger-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    std::vector<fs::path> Files(const std::string& folder) const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string m_folder;
};

TEST_F(LoggerTest, FileNameKeepsPrefixAndStaysInFolder)
{
    const std::pair<std::string, std::string> table[] = {
        {"Terminal output on COM7 ", "Terminal output on COM7 "},
        {"Terminal output on \\\\Pivra\\Serial1 ", "Terminal output on __Pivra_Serial1 "},
        {"Script ../../etc/passwd on ", "Script .._.._etc_passwd on "},
        {std::string("Script a:b\tc\x01\x7F", 14) + std::string(1, '\0') + "d on ", "Script a_b_c___d on "},
        {"Script Pïng on ", "Script Pïng on "},
    };
    for (const auto& [name, prefix] : table)
    {
        CLogger log(5, "", false, 100000, true);
        log.SetDebugTrace(true);
        ASSERT_TRUE(log.ConfigureFilePath(m_folder, name)) << name;
        const fs::path file = log.GetFilePath();
        EXPECT_EQ(file.parent_path(), fs::path(m_folder)) << name;
        const std::string base = file.filename().string();
        EXPECT_EQ(base.substr(0, prefix.size()), prefix);
        EXPECT_TRUE(IsStampedLogName(std::string_view(base).substr(prefix.size()))) << base;
    }
    EXPECT_EQ(Files(m_folder).size(), std::size(table));
    // The name check itself refuses what is not a stamp.
    EXPECT_TRUE(IsStampedLogName("2026-01-02 03-04-05 (12).log"));
    for (const char* bad : {"2026-01-02 03-04-05.txt", "2026-01-02 03-04.log", "2026-01-02 03-04-05 ().log",
                            "2026-01-02 03-04-05 (1.log", "x026-01-02 03-04-05.log"})
        EXPECT_FALSE(IsStampedLogName(bad)) << bad;
}

TEST_F(LoggerTest, LinesInOrderAndNewFileAfterClose)
{
    CLogger log(5, "", false, 100000, true);
    log.error("%s", "dropped: no file yet\n");
    ASSERT_TRUE(log.ConfigureFilePath(m_folder + "/made/by/logger", "Terminal output on COM7 "));
    const std::string first = log.GetFilePath();
    log.error("%s", ", 12:00:00.050, A\n");
    log.error("\t%s\t\"%s\"\t%f\n", "PING", "12:00:00.000", 30.5);
    log.write(std::string_view("N\0L\n", 4));
    log.error("%s", "%d %s\n"); // outside text never acts as a format
    log.CloseLogFile();
    log.error("%s", "dropped: closed\n");
    static const char expected[] = ", 12:00:00.050, A\n\tPING\t\"12:00:00.000\"\t30.500000\nN\0L\n%d %s\n";
    EXPECT_EQ(TestSupport::ReadFile(first), std::string(expected, sizeof expected - 1));

    ASSERT_TRUE(log.ConfigureFilePath(m_folder + "/made/by/logger", "Terminal output on COM7 "));
    EXPECT_NE(log.GetFilePath(), first);
    log.error("%s", "second\n");
    EXPECT_EQ(TestSupport::ReadFile(log.GetFilePath()), "second\n");
}

TEST_F(LoggerTest, StartsNewFileAfterLineLimitAndUsesDataFolderForEmptyFolder)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", m_folder.c_str(), 1);
    const std::string program = Platform::GetAppName();
    Platform::SetAppName("Brevanto"); // as the terminal names itself
    CLogger log(5, "", false, 3, true);
    ASSERT_TRUE(log.ConfigureFilePath("", "Script Ping on "));
    for (int i = 0; i < 7; ++i)
        log.error("line %d\n", i);
    log.CloseLogFile();
    Platform::SetAppName(program);
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    const auto files = Files(m_folder);
    ASSERT_EQ(files.size(), 3u);
    std::string all;
    for (const auto& f : files)
    {
        EXPECT_EQ(f.parent_path(), fs::path(m_folder) / "Brevanto" / "Logs");
        all += TestSupport::ReadFile(f.string());
    }
    EXPECT_EQ(all.size(), 7u * 7u);
}

// Many lines in one call: one write while the file takes them all, split exactly where the line
// limit starts the next file, and after single lines the count goes on where they left it.
TEST_F(LoggerTest, WriteLinesWritesOnceAndKeepsTheLineLimit)
{
    std::vector<size_t> writes;
    CLogger log(5, "", false, 4, true);
    log.SetWriteFunction(
        [&writes](int fd, const char* data, size_t size)
        {
            writes.push_back(size);
            return static_cast<long>(::write(fd, data, size));
        });
    ASSERT_TRUE(log.ConfigureFilePath(m_folder, "Terminal output on COM1 "));
    log.WriteLines("a\nb\n");
    EXPECT_EQ(writes, (std::vector<size_t>{4}));
    log.write("c\n");
    std::string batch;
    for (char c = 'd'; c <= 'm'; ++c)
        batch += std::string(1, c) + "\n";
    log.WriteLines(batch); // 10 lines: one to end the first file, four, four, one
    log.WriteLines("");
    log.CloseLogFile();
    EXPECT_EQ(writes, (std::vector<size_t>{4, 2, 2, 8, 8, 2}));
    const auto files = Files(m_folder);
    ASSERT_EQ(files.size(), 4u);
    std::vector<std::string> texts;
    for (const auto& f : files)
        texts.push_back(TestSupport::ReadFile(f.string()));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"a\nb\nc\nd\n", "e\nf\ng\nh\n", "i\nj\nk\nl\n", "m\n"}));
}

TEST_F(LoggerTest, FolderThatCannotBeMadeDropsLines)
{
    std::ofstream(m_folder + "/file") << "x";
    CLogger log;
    EXPECT_FALSE(log.ConfigureFilePath(m_folder + "/file/sub", "x "));
    log.error("%s", "lost\n"); // no crash
    EXPECT_EQ(log.GetFilePath(), "");
}

// A disk that takes only so many bytes, then refuses with the given error until space returns.
struct CFullDisk
{
    long Write(int fd, const char* data, size_t size)
    {
        if (budget == 0)
        {
            errno = error;
            return -1;
        }
        const size_t n = std::min(size, budget);
        budget -= n;
        return static_cast<long>(::write(fd, data, n));
    }
    size_t budget = SIZE_MAX;
    int error = ENOSPC;
};

// A failed write loses nothing silently: the operator is told once, the torn line is ended and one
// marker line stands for the gap when writing resumes.
TEST_F(LoggerTest, FailedWritesAreToldOnceEndedAndMarked)
{
    const struct
    {
        int error;
        size_t budget; // bytes the disk takes of "two-two\n" before it refuses
        const char* expected;
    } cases[] = {
        {ENOSPC, 3, "one\ntwo\n11 bytes not logged\nfour\n"},
        {EROFS, 0, "one\n14 bytes not logged\nfour\n"},
        {EIO, 8, "one\ntwo-two\n6 bytes not logged\nfour\n"},
    };
    for (const auto& c : cases)
    {
        CFullDisk disk;
        disk.error = c.error;
        std::vector<std::string> told;
        CLogger log;
        log.SetFailureHandler([&told](const std::string& message) { told.push_back(message); });
        log.SetWriteFunction([&disk](int fd, const char* data, size_t size)
                             { return disk.Write(fd, data, size); });
        ASSERT_TRUE(log.ConfigureFilePath(m_folder, "Terminal output on COM1 "));
        log.write("one\n");
        disk.budget = c.budget;
        log.write("two-two\n");
        log.write("three\n");
        EXPECT_EQ(log.GetLostBytes(), 14 - c.budget);
        disk.budget = SIZE_MAX;
        log.write("four\n");
        EXPECT_EQ(log.GetLostBytes(), 0u);
        EXPECT_EQ(TestSupport::ReadFile(log.GetFilePath()), c.expected) << std::strerror(c.error);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(log.GetFilePath()), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(std::strerror(c.error)), std::string::npos) << told[0];

        // Told once per file: a second outage of the same file is only marked.
        disk.budget = 0;
        log.write("five\n");
        disk.budget = SIZE_MAX;
        log.write("six\n");
        EXPECT_EQ(told.size(), 1u);
        EXPECT_TRUE(TestSupport::ReadFile(log.GetFilePath()).ends_with("four\n5 bytes not logged\nsix\n"));
    }
}

// A disk still full when the marker is due keeps counting; the marker is written whole once.
TEST_F(LoggerTest, MarkerWaitsForSpace)
{
    CFullDisk disk;
    CLogger log;
    log.SetWriteFunction([&disk](int fd, const char* data, size_t size)
                         { return disk.Write(fd, data, size); });
    ASSERT_TRUE(log.ConfigureFilePath(m_folder, "x "));
    disk.budget = 2;
    log.write("abcd\n"); // "ab" torn, 3 lost
    disk.budget = 1;
    log.write("efg\n"); // only the end of the torn line fits: 4 more lost
    disk.budget = SIZE_MAX;
    log.write("h\n");
    EXPECT_EQ(TestSupport::ReadFile(log.GetFilePath()), "ab\n7 bytes not logged\nh\n");
}

// A new file that cannot be made (the folder gone): the lines are counted and told, and the file
// made once the folder is back starts with the marker.
TEST_F(LoggerTest, NewFileThatCannotBeMadeIsToldAndMarked)
{
    const std::string folder = m_folder + "/logs";
    std::vector<std::string> told;
    CLogger log(5, "", false, 1, true);
    log.SetFailureHandler([&told](const std::string& message) { told.push_back(message); });
    ASSERT_TRUE(log.ConfigureFilePath(folder, "x "));
    log.write("first\n");
    fs::rename(folder, m_folder + "/away");
    std::ofstream(folder) << "a file where the folder was";
    log.write("lost\n");
    log.write("lost\n");
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(log.GetLostBytes(), 10u);
    fs::remove(folder);
    fs::create_directories(folder);
    log.write("back\n");
    ASSERT_FALSE(log.GetFilePath().empty());
    EXPECT_EQ(TestSupport::ReadFile(log.GetFilePath()), "10 bytes not logged\nback\n");
}

// A folder where no file can be made is told at once.
TEST_F(LoggerTest, ConfigureThatFailsIsTold)
{
    std::ofstream(m_folder + "/file") << "x";
    std::vector<std::string> told;
    CLogger log;
    log.SetFailureHandler([&told](const std::string& message) { told.push_back(message); });
    EXPECT_FALSE(log.ConfigureFilePath(m_folder + "/file/sub", "x "));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(m_folder + "/file/sub"), std::string::npos) << told[0];
}

// Two writers and a closer: every line before the close is whole and in each writer's order.
TEST_F(LoggerTest, ConcurrentWritersAndClose)
{
    CLogger log;
    ASSERT_TRUE(log.ConfigureFilePath(m_folder, "Script Busy on "));
    const std::string path = log.GetFilePath();
    std::atomic<int> written{0};
    auto writer = [&](char id)
    {
        for (int i = 0; i < 3000; ++i)
        {
            log.error("%c %d %s\n", id, i, "payload-payload-payload");
            ++written;
        }
    };
    std::thread a(writer, 'A');
    std::thread b(writer, 'B');
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return written.load() > 1000; }));
    log.CloseLogFile();
    a.join();
    b.join();

    std::ifstream in(path);
    std::string line;
    int next[2] = {0, 0};
    int lines = 0;
    while (std::getline(in, line))
    {
        ++lines;
        int n = -1;
        char id = 0;
        char tail[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%c %d %63s", &id, &n, tail), 3) << line;
        ASSERT_TRUE(id == 'A' || id == 'B') << line;
        EXPECT_STREQ(tail, "payload-payload-payload");
        EXPECT_EQ(n, next[id - 'A']++) << "lost or reordered line";
    }
    EXPECT_GE(lines, 1000);
    EXPECT_LE(lines, 6000);
}

} // namespace

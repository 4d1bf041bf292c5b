// Every test process runs in a home of its own, made by the test registration: the user's
// settings, COM map, scripts and logs are never read or written by a test, and tests that run
// at the same time share no folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(TestHome, EveryTestProcessRunsInAFreshHomeOfItsOwn)
{
    const char* real = std::getenv("BREVANTO_REAL_HOME");
    if (!real)
        GTEST_SKIP() << "run through ctest: the registration gives each test its home";

    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
    fs::path root;
    for (const char* name : names)
    {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        const fs::path path = fs::weakly_canonical(value);
        EXPECT_TRUE(fs::is_directory(path)) << name;
        EXPECT_TRUE(fs::is_empty(path)) << name << " is made fresh for this process";
        EXPECT_NE(path, fs::weakly_canonical(real)) << name;
        // All of them in one folder of this process, under the build tree's test homes.
        if (root.empty())
            root = path.parent_path();
        EXPECT_EQ(path.parent_path(), root) << name;
    }
    EXPECT_TRUE(root.filename().string().starts_with("home.")) << root;
    EXPECT_EQ(root.parent_path().filename(), "test-homes") << root;

    struct stat info
    {
    };
    ASSERT_EQ(stat(std::getenv("XDG_RUNTIME_DIR"), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "a runtime folder is private to its user";
}

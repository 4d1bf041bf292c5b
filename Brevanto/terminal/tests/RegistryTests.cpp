/*
 * Checks the registry layer: how a value path splits into key and name, how the typed value
 * classes cache, compare and write through a swappable backend, and how stored data of odd sizes
 * or with NULs is read back. The fixture installs a fresh CMemoryRegistry before each test and
 * clears the backend after, so that store's m_nReads and m_nWrites counters show exactly what the
 * value classes did. The QSettings tests point the settings path at a temporary directory and pass
 * nullptr to SetRegistryBackend. After that, values land in a settings file, unless
 * GuardSettingsFiles refuses what stands at the file's path and an in-memory store is used
 * instead.
 */
#include "Registry.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

TEST(RegistryPath, Splitting)
{
    struct Row
    {
        std::string path, key, name, stdKey, stdName;
    };
    // Both splitters give the text after the last backslash as the name, but build the key
    // differently. SplitRegistryPath drops backslashes at either end of the key, so A\B\\Val gives
    // A\B. SplitRegistryPathStd keeps everything before the last backslash, which gives A\B\. A
    // path with no backslash has an empty key in both.
    const Row table[] = {
        {"\\A\\B\\Val", "A\\B", "Val", "\\A\\B", "Val"},
        {"Val", "", "Val", "", "Val"},
        {"A\\B\\\\Val", "A\\B", "Val", "A\\B\\", "Val"},
        {"\\\\Val", "", "Val", "\\", "Val"},
        {REGISTRY_LOG_FILE_PATH, "SOFTWARE\\Thalvex International Ltd\\Brevanto\\Folders", "LogFilePath",
         "SOFTWARE\\Thalvex International Ltd\\Brevanto\\Folders", "LogFilePath"},
    };
    for (const Row& row : table)
    {
        std::string key, name;
        // The same key and name strings serve both splitters, so the expectations also show that
        // each call overwrites them rather than appending.
        SplitRegistryPath(row.path, key, name);
        EXPECT_EQ(key, row.key) << row.path;
        EXPECT_EQ(name, row.name) << row.path;
        SplitRegistryPathStd(row.path, key, name);
        EXPECT_EQ(key, row.stdKey) << row.path;
        EXPECT_EQ(name, row.stdName) << row.path;
    }
}

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new store for each test makes both counters start at zero.
        m_memory = std::make_shared<CMemoryRegistry>();
        SetRegistryBackend(m_memory);
    }
    // Clearing the backend keeps this test's in-memory store out of the tests that use the
    // QSettings backend.
    void TearDown() override { SetRegistryBackend(nullptr); }
    std::shared_ptr<CMemoryRegistry> m_memory;
};

TEST_F(RegistryTest, WritesOnlyChanges)
{
    CRegistryString value(REGISTRY_SCRIPT_PATH, "");
    EXPECT_EQ(value.Get(), "") << "missing value gives the default";
    // Falling back to the default for a missing value writes nothing back.
    EXPECT_EQ(m_memory->m_nWrites, 0);
    value.Set("x");
    EXPECT_EQ(m_memory->m_nWrites, 1);
    value.Set("x");
    EXPECT_EQ(m_memory->m_nWrites, 1) << "same text writes nothing";
    value.Set("X");
    EXPECT_EQ(m_memory->m_nWrites, 2) << "compared with case";
    value.Write();
    EXPECT_EQ(m_memory->m_nWrites, 3) << "Write always writes";

    // After Set, Get answers from the cache without reading the store again.
    const int reads = m_memory->m_nReads;
    EXPECT_EQ(value.Get(), "X");
    EXPECT_EQ(m_memory->m_nReads, reads) << "cached";

    // A leading backslash names the same value.
    EXPECT_EQ(CRegistryString(std::string("\\") + REGISTRY_SCRIPT_PATH, "").Read(), "X");
    EXPECT_EQ(ReadScriptPath(), "X");

    // The third argument turns the cache off, so every Get reads and every Set writes even when
    // the text is unchanged. That gives 3 earlier writes plus 2 here, which makes 5.
    CRegistryString forced(REGISTRY_SCRIPT_PATH, "", 1);
    const int before = m_memory->m_nReads;
    forced.Get();
    forced.Get();
    EXPECT_EQ(m_memory->m_nReads, before + 2) << "forced: every Get reads";
    forced.Set("X");
    forced.Set("X");
    EXPECT_EQ(m_memory->m_nWrites, 5) << "forced: every Set writes";
}

TEST_F(RegistryTest, SizesAndNuls)
{
    const auto hk = ERegistryHive::CurrentUser;
    // Each entry has a size or content the typed readers must handle: a 7-byte binary where a pair
    // is expected, a string without a trailing NUL, a string with an embedded NUL, a 5-byte DWORD,
    // and a well-formed 4-byte DWORD.
    m_memory->Put(hk, "K", "Pair7", ERegistryType::Binary, std::string(7, '\1'));
    m_memory->Put(hk, "K", "NoNul", ERegistryType::Sz, "abc");
    m_memory->Put(hk, "K", "Nul", ERegistryType::Sz, std::string("ab\0cd", 5));
    m_memory->Put(hk, "K", "Dword5", ERegistryType::Dword, std::string(5, '\1'));
    m_memory->Put(hk, "K", "Dword", ERegistryType::Dword, std::string("\x01\x02\x00\x00", 4));

    // A pair stored with the wrong size is not taken: Get gives the default and IsRead stays
    // false.
    CRegistryPair pair("K\\Pair7", CRegistryPairValue{9, 9});
    EXPECT_EQ(pair.Get(), (CRegistryPairValue{9, 9}));
    EXPECT_FALSE(pair.IsRead());
    EXPECT_EQ(CRegistryString("K\\NoNul", "d").Get(), "abc");
    // The text ends at the first embedded NUL, so ab\0cd reads as ab.
    EXPECT_EQ(CRegistryString("K\\Nul", "d").Get(), "ab");
    // A DWORD that is not 4 bytes long is rejected, and the default 7 comes back.
    EXPECT_EQ(CRegistryDword("K\\Dword5", 7).Get(), 7u);
    // The bytes 01 02 00 00 read little-endian give 0x201.
    EXPECT_EQ(CRegistryDword("K\\Dword", 7).Get(), 0x201u);
    EXPECT_EQ(CRegistryStdDword("K\\Dword", 7).Get(), 0x201u);

    CRegistryRect rect("K\\Rect", {});
    rect.Set({1, -2, 3, -4});
    EXPECT_EQ(CRegistryRect("K\\Rect", {}).Get(), (CRegistryRectValue{1, -2, 3, -4}));
    CRegistryString text("K\\Text", "");
    text.Set("hello");
    ERegistryType type;
    std::string data;
    ASSERT_TRUE(m_memory->Read(hk, "K", "Text", type, data));
    // Strings are stored with their terminating NUL, so hello takes 6 bytes.
    EXPECT_EQ(data, std::string("hello\0", 6)) << "length + 1 with the NUL";
}

TEST_F(RegistryTest, FailedWriteKeepsCacheAndFlag)
{
    m_memory->m_bRefuseWrites = true;
    CRegistryString value("K\\V", "");
    // A refused write does not throw.
    EXPECT_NO_THROW(value.Set("new"));
    // The failed Set has already put the text in the cache, but the value is not marked read, so
    // Get still goes to the store.
    EXPECT_EQ(value.Get(), "") << "not read: Get goes to the store, which has nothing";
    EXPECT_FALSE(value.IsRead());
    const int writes = m_memory->m_nWrites;
    value.Set("new");
    EXPECT_EQ(m_memory->m_nWrites, writes) << "the cache already holds the new text";
    m_memory->m_bRefuseWrites = false;
    // Write always writes, so it pushes the cached text once the store accepts it, and only then
    // is the value marked read.
    value.Write();
    EXPECT_TRUE(value.IsRead());
    EXPECT_EQ(CRegistryString("K\\V", "").Get(), "new");
}

TEST(RegistryQSettings, FoldersLandUnderTheirGroupAndRoundTrip)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Points native-format user settings at the temporary directory; nullptr then selects the
    // settings-file backend.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    SetRegistryBackend(nullptr);

    EXPECT_EQ(ReadLogFilePath(), "");
    CRegistryString log(REGISTRY_LOG_FILE_PATH, "");
    log.Set("/tmp/logs ä");
    CRegistryDword number("SOFTWARE\\Other\\Number", 0);
    number.Set(123456789u);
    CRegistryPair pair("Pair", {});
    pair.Set({-1, 2});

    // Values under the program's own key land under their last group (Folders/LogFilePath). Any
    // other key keeps its hive name and its full key, with backslashes turned into slashes.
    QSettings settings("Thalvex International Ltd", "Brevanto");
    EXPECT_EQ(settings.value("Folders/LogFilePath").toString(), QString::fromUtf8("/tmp/logs ä"));
    EXPECT_EQ(settings.value("HKEY_CURRENT_USER/SOFTWARE/Other/Number").toUInt(), 123456789u);
    EXPECT_TRUE(settings.contains("HKEY_CURRENT_USER/Pair"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/Thalvex International Ltd/Brevanto.conf"));

    EXPECT_EQ(ReadLogFilePath(), "/tmp/logs ä");
    EXPECT_EQ(CRegistryDword("SOFTWARE\\Other\\Number", 0).Get(), 123456789u);
    EXPECT_EQ(CRegistryPair("Pair", {}).Get(), (CRegistryPairValue{-1, 2}));
    EXPECT_EQ(CQSettingsRegistry::SettingsKey(ERegistryHive::LocalMachine,
                                              "SOFTWARE\\Thalvex International Ltd\\Brevanto", "X"),
              "HKEY_LOCAL_MACHINE/SOFTWARE/Thalvex International Ltd/Brevanto/X");
}

// What stands where the settings file belongs decides whether QSettings may touch it: a FIFO
// would block the first read for ever.
TEST(RegistrySettingsFile, OnlyRegularFilesAreRead)
{
    // Saved so that the caller's config directory is restored after the loop.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    enum class EPlant
    {
        Nothing,
        Regular,
        LinkToRegular,
        Fifo,
        Folder,
        LinkToFifo,
    };
    // A case is refused unless the settings file's path holds nothing, a regular file or a link to
    // one. The last row puts a FIFO at a file one level higher, which is refused as well.
    const struct
    {
        EPlant plant;
        const char* file;
        bool refused;
    } cases[] = {
        {EPlant::Nothing, "Thalvex International Ltd/Brevanto.conf", false},
        {EPlant::Regular, "Thalvex International Ltd/Brevanto.conf", false},
        {EPlant::LinkToRegular, "Thalvex International Ltd/Brevanto.conf", false},
        {EPlant::Fifo, "Thalvex International Ltd/Brevanto.conf", true},
        {EPlant::Folder, "Thalvex International Ltd/Brevanto.conf", true},
        {EPlant::LinkToFifo, "Thalvex International Ltd/Brevanto.conf", true},
        {EPlant::Fifo, "Thalvex International Ltd.conf", true},
    };
    for (const auto& c : cases)
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("Thalvex International Ltd"));
        const QByteArray path = (dir.path() + "/" + c.file).toLocal8Bit();
        // other is the target that the link cases point at.
        const QByteArray other = (dir.path() + "/other").toLocal8Bit();
        switch (c.plant)
        {
        case EPlant::Nothing:
            break;
        case EPlant::Regular:
            ASSERT_TRUE(QFile(QString::fromLocal8Bit(path)).open(QIODevice::WriteOnly));
            break;
        case EPlant::LinkToRegular:
            ASSERT_TRUE(QFile(QString::fromLocal8Bit(other)).open(QIODevice::WriteOnly));
            ASSERT_EQ(::symlink(other.constData(), path.constData()), 0);
            break;
        case EPlant::Fifo:
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
            break;
        case EPlant::Folder:
            ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(path)));
            break;
        case EPlant::LinkToFifo:
            ASSERT_EQ(::mkfifo(other.constData(), 0600), 0);
            ASSERT_EQ(::symlink(other.constData(), path.constData()), 0);
            break;
        }
        // XDG_CONFIG_HOME is pointed at this case's directory so GuardSettingsFiles checks the
        // planted path. The backend is reset first so the guard chooses it again.
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        SetRegistryBackend(nullptr);
        const std::string message = GuardSettingsFiles();
        // A refusal shows up as the in-memory backend standing in place of the file backend.
        const bool inMemory = dynamic_cast<CMemoryRegistry*>(GetRegistryBackend().get()) != nullptr;
        EXPECT_EQ(!message.empty(), c.refused) << path.constData();
        EXPECT_EQ(inMemory, c.refused) << path.constData();
        if (c.refused)
        {
            // The message names the refused path.
            EXPECT_NE(message.find(path.constData()), std::string::npos) << message;
            // The values go on working, in memory, without touching the file.
            CRegistryString log(REGISTRY_LOG_FILE_PATH, "");
            log.Set("/tmp/logs");
            EXPECT_EQ(ReadLogFilePath(), "/tmp/logs");
        }
    }
    // Leaves the default backend and the old config directory for the tests that follow.
    SetRegistryBackend(nullptr);
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

} // namespace

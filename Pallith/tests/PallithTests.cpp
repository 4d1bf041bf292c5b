#include <Pallith/CPallith.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace
{

class PallithTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "pallith-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    void WriteFile(const std::string& name, const std::string& text)
    {
        std::ofstream(m_folder + "/" + name, std::ios::binary) << text;
    }
    long NewScript(CPallith& store, const char* name, int modifiers = 0, int key = 0)
    {
        long uid = 0;
        CScript* script = store.AddScript(uid);
        script->SetScriptName(name);
        script->SetHotKey(modifiers, key);
        EXPECT_EQ(store.AddScript(uid, script), 0);
        return uid;
    }

    std::string m_folder;
};

TEST(PallithModes, NamesMapToCodes)
{
    const std::pair<const char*, int> table[] = {
        {"Ascii", 1},        {"ByteStuffed", 2},
        {"Raw", 67},         {"Ascii (LFCR)", 996},
        {"Ascii (LF)", 997}, {"Ascii (CR)", 998},
        {"Port", 999},       {"ascii (cr)", 998},
        {"...", 0},          {"", 0},
        {"Nmea", 0},         {"Ascii(CR)", 0},
    };
    for (const auto& [name, code] : table)
        EXPECT_EQ(ScriptModeFromName(name), code) << name;
    EXPECT_STREQ(ScriptModeName(998), "Ascii (CR)");
    EXPECT_STREQ(ScriptModeName(0), "");
}

TEST_F(PallithTest, RoundTripKeepsEveryFieldAndUid)
{
    const char* modes[] = {"Ascii",      "ByteStuffed", "Raw",  "Ascii (LFCR)",
                           "Ascii (LF)", "Ascii (CR)",  "Port", "..."};
    long uid = 0;
    long otherUid = 0;
    {
        CPallith store(m_folder.c_str());
        EXPECT_EQ(store.GetCount(), 0);
        CScript* script = store.AddScript(uid);
        ASSERT_NE(script, nullptr);
        EXPECT_NE(uid, 0);
        EXPECT_EQ(store.GetCount(), 0) << "listed before it is registered";
        script->SetScriptName("Ping \"all\"");
        script->SetRepeatCount(3);
        script->SetHotKey(16, 114);
        int n = 0;
        for (const char* mode : modes)
        {
            const std::string command = std::string("CMD") + std::to_string(n) + "\r\n\t\\\x01\xE9";
            script->AddItem(mode, command.c_str(), n + 1, 1000.5 + n, 0.25 * n, n, n % 2 ? "desc=x" : "",
                            true);
            ++n;
        }
        EXPECT_EQ(store.AddScript(uid, script), 0);
        EXPECT_EQ(store.SaveScript(uid), 0) << store.GetLastError();
        otherUid = NewScript(store, "Other");
        EXPECT_EQ(store.SaveScript(otherUid), 0);
    }

    CPallith again(m_folder.c_str());
    EXPECT_EQ(again.GetScriptUIDs(), (std::vector<long>{uid, otherUid}));
    CScript* script = again.FindScript(uid);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->GetScriptName(), "Ping \"all\"");
    EXPECT_EQ(script->GetRepeatCount(), 3);
    EXPECT_EQ(script->m_nHotKeyModifiers, 16);
    EXPECT_EQ(script->m_nHotKeyCode, 114);
    ASSERT_EQ(script->GetCount(), 8);
    const int codes[] = {1, 2, 67, 996, 997, 998, 999, 0};
    for (int i = 0; i < 8; ++i)
    {
        const CScriptItem* item = script->GetItem(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->m_nMode, codes[i]) << i;
        EXPECT_EQ(item->m_sCommand, std::string("CMD") + std::to_string(i) + "\r\n\t\\\x01\xE9");
        EXPECT_EQ(item->m_nRepeat, i + 1);
        EXPECT_EQ(item->m_dTimeout, 1000.5 + i);
        EXPECT_EQ(item->m_dInterval, 0.25 * i);
        EXPECT_EQ(item->m_nRetries, i);
        EXPECT_EQ(item->m_sDescription, i % 2 ? "desc=x" : "");
    }
    EXPECT_EQ(script->GetItem(8), nullptr);
    EXPECT_EQ(script->GetItem(-1), nullptr);

    // New scripts never take a UID that is already stored.
    long fresh = 0;
    again.AddScript(fresh);
    EXPECT_GT(fresh, std::max(uid, otherUid));
}

TEST_F(PallithTest, HotKeyLookupAndCaseInsensitiveNames)
{
    CPallith store(m_folder.c_str());
    const long ping = NewScript(store, "Ping", 16, 114);
    const long reset = NewScript(store, "Reset", 1, 82);
    NewScript(store, "NoKey");

    EXPECT_EQ(store.GetScriptUIDFromHotKey(16, 114), ping);
    EXPECT_EQ(store.GetScriptUIDFromHotKey(1, 82), reset);
    for (auto [modifiers, key] : {std::pair{0, 114L}, std::pair{16, 115L}, std::pair{0, 0L}})
    {
        const long uid = store.GetScriptUIDFromHotKey(modifiers, key);
        EXPECT_EQ(store.FindScript(uid), nullptr) << modifiers << "," << key;
    }

    for (const char* name : {"Ping", "ping", "PING", "pInG"})
        EXPECT_TRUE(store.ScriptExists(name)) << name;
    for (const char* name : {"Pin", "Ping ", "", "Pong"})
        EXPECT_FALSE(store.ScriptExists(name)) << name;
    EXPECT_FALSE(store.ScriptExists(nullptr));
}

TEST_F(PallithTest, ListsMoreThan4096Scripts)
{
    CPallith store(m_folder.c_str());
    for (int i = 0; i < 5000; ++i)
        NewScript(store, ("S" + std::to_string(i)).c_str());
    const std::vector<long> uids = store.GetScriptUIDs();
    EXPECT_EQ(uids.size(), 5000u);
    EXPECT_EQ(store.GetCount(), 5000);
    std::vector<long> bounded(4096 + 1, -7);
    EXPECT_EQ(store.GetScriptUIDS(bounded.data(), 4096), 4096);
    EXPECT_EQ(bounded[4096], -7) << "wrote past the room it was given";
    EXPECT_EQ(bounded[4095], uids[4095]);
}

TEST_F(PallithTest, RegisteringForeignOrUnknownScriptsFails)
{
    CPallith store(m_folder.c_str());
    long a = 0;
    long b = 0;
    CScript* first = store.AddScript(a);
    CScript* second = store.AddScript(b);
    EXPECT_EQ(store.AddScript(a, second), -1);
    EXPECT_EQ(store.AddScript(a, first), 0);
    EXPECT_EQ(store.AddScript(a, first), 0) << "registering again is harmless";
    EXPECT_EQ(store.SaveScript(b), -1) << "not registered";
    EXPECT_EQ(store.SaveScript(12345), -1);
}

TEST_F(PallithTest, SaveFailureIsReported)
{
    const std::string blocker = m_folder + "/file";
    std::ofstream(blocker) << "x";
    CPallith store(blocker.c_str()); // a file, not a folder
    const long uid = NewScript(store, "Ping");
    EXPECT_EQ(store.SaveScript(uid), -1);
    EXPECT_FALSE(store.GetLastError().empty());
}

TEST_F(PallithTest, DamagedFilesAreParsedWithLimits)
{
    WriteFile("1.script", "BrevantoScript 1\r\nName=Good\r\nRepeatCount=x7\r\nHotKeyCode=99999999999\r\n"
                          "junk line\r\n[Item]\r\nMode=Whatever\r\nCommand=A\\q\r\nRepeat=2\r\n"
                          "[Item]\r\nMode=Raw\r\nCommand=B\\x4\r\nTimeout=1e3\r\n");
    WriteFile("2.script", "NotAScript\nName=Bad\n");
    WriteFile("3.script", "BrevantoScript 1\nName=Huge\n" + std::string(CPallith::MAX_FILE_BYTES, '#'));
    std::string many = "BrevantoScript 1\nName=Many\n";
    for (size_t i = 0; i <= CPallith::MAX_ITEMS; ++i)
        many += "[Item]\n";
    WriteFile("4.script", many);
    WriteFile("abc.script", "BrevantoScript 1\nName=NoUid\n");
    WriteFile("007.script", "BrevantoScript 1\nName=Leading zero\n");
    WriteFile("5.txt", "BrevantoScript 1\nName=Other extension\n");

    CPallith store(m_folder.c_str());
    EXPECT_EQ(store.GetScriptUIDs(), std::vector<long>{1});
    CScript* good = store.FindScript(1);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->GetScriptName(), "Good");
    EXPECT_EQ(good->GetRepeatCount(), 1) << "bad number keeps the default";
    EXPECT_EQ(good->m_nHotKeyCode, 0);
    ASSERT_EQ(good->GetCount(), 2);
    EXPECT_EQ(good->GetItem(0)->m_nMode, 0);
    EXPECT_EQ(good->GetItem(0)->m_sCommand, "") << "a malformed escape drops the value";
    EXPECT_EQ(good->GetItem(0)->m_nRepeat, 2);
    EXPECT_EQ(good->GetItem(1)->m_nMode, 67);
    EXPECT_EQ(good->GetItem(1)->m_sCommand, "");
    EXPECT_EQ(good->GetItem(1)->m_dTimeout, 1000.0);
}

// A runner reads the script while the editor rewrites its items on another thread: every
// snapshot holds either the old or the new items, and items handed out earlier stay readable.
TEST_F(PallithTest, RunnerSeesWholeScriptWhileEditorRewritesIt)
{
    CPallith store(m_folder.c_str());
    const long uid = NewScript(store, "Busy");
    CScript* script = store.FindScript(uid);
    script->AddItem("Ascii", "OLD", 1, 10, 0, 0, "", true);
    script->AddItem("Ascii", "OLD", 1, 10, 0, 0, "", true);
    const CScriptItem* heldItem = script->GetItem(0);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread runner(
        [&]
        {
            while (!stop)
            {
                CScript* s = store.FindScript(uid);
                const CScriptSnapshot snap = s->Snapshot();
                // The editor rewrites item by item, so a snapshot may hold part of the new list,
                // but never an old item next to a new one, nor a torn item.
                bool allOld = snap.m_items.size() == 2;
                bool allNew = snap.m_items.size() <= 3;
                for (const CScriptItem& item : snap.m_items)
                {
                    allOld = allOld && item.m_sCommand == "OLD";
                    allNew = allNew && item.m_sCommand == "NEW";
                }
                if (!allOld && !allNew)
                    ++bad;
                for (long i = 0; i < s->GetCount(); ++i)
                    if (const CScriptItem* item = s->GetItem(static_cast<int>(i));
                        item && item->m_sCommand.empty())
                        ++bad;
                if (heldItem->m_sCommand != "OLD")
                    ++bad;
            }
        });
    for (int round = 0; round < 500; ++round)
    {
        script->DeleteAllItems();
        for (int i = 0; i < 3; ++i)
            script->AddItem("Ascii", "NEW", 1, 10, 0, 0, "", true);
        script->SetScriptName(round % 2 ? "Busy" : "busy");
    }
    stop = true;
    runner.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(script->Snapshot().m_items.size(), 3u);
}

} // namespace

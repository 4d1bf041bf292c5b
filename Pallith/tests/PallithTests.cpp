/*
 * Google Test cases for the CPallith script store. Each fixture test creates a fresh temporary
 * folder, builds a store over it, adds and registers scripts, and saves them as "<uid>.script"
 * files. It then reopens the folder or reads the files to check what was kept. AddScript(uid)
 * hands out a script and a new UID, and AddScript(uid, script) registers it. Other tests write
 * damaged or refused files by hand, install a Platform write probe to fake a full disk, or run
 * saves and edits on two threads to check that readers only see whole files and whole item lists.
 */
#include <Pallith/CPallith.h>

#include <Platform/SafeFile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace
{

// Fixture giving each test its own empty folder under the system temp directory, removed with
// everything in it afterwards.
class PallithTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the pattern
        // string itself becomes the folder path; a null result means creation failed and the test
        // stops.
        std::string pattern = (fs::temp_directory_path() / "pallith-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // Clears any write probe a test installed, so a faked disk error cannot carry into the
        // next test.
        Platform::SetSafeWriteProbe({});
        // The error_code overload keeps cleanup from throwing if removal fails.
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    void WriteFile(const std::string& name, const std::string& text)
    {
        // Binary mode writes the text byte for byte, so CRLF line ends reach the file unchanged;
        // the temporary stream is flushed and closed at the end of the statement.
        std::ofstream(m_folder + "/" + name, std::ios::binary) << text;
    }
    std::string ReadFile(const std::string& name) const
    {
        std::ifstream in(m_folder + "/" + name, std::ios::binary);
        std::ostringstream text;
        // Copies the whole file into the string stream.
        text << in.rdbuf();
        return text.str();
    }
    // Creates a script with the given name and hot key and registers it under the UID the store
    // chose, expecting registration to return 0; callers reach the script later through
    // FindScript.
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

// Mode names map to fixed codes. Matching ignores letter case but not spacing, so "ascii (cr)"
// gives 998 while "Ascii(CR)" gives 0, as do unknown names, "..." and the empty string.
// ScriptModeName goes back from a code to the canonical spelling, and 0 gives an empty string.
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

// Saves one script using every mode name and every item field, plus a second script, then opens a
// new store on the same folder and checks that each value comes back exactly, along with both
// UIDs.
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
            // The command mixes line breaks, a tab, a backslash and raw bytes, so the round trip
            // also covers how the file stores such characters.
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
    // In a fresh folder the first handed-out UID is below the second, so the reopened list is
    // expected in creation order.
    EXPECT_EQ(again.GetScriptUIDs(), (std::vector<long>{uid, otherUid}));
    CScript* script = again.FindScript(uid);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->GetScriptName(), "Ping \"all\"");
    EXPECT_EQ(script->GetRepeatCount(), 3);
    EXPECT_EQ(script->m_nHotKeyModifiers, 16);
    EXPECT_EQ(script->m_nHotKeyCode, 114);
    ASSERT_EQ(script->GetCount(), 8);
    // Expected codes in the same order as the modes array, following the name table checked above;
    // "..." is stored as 0.
    const int codes[] = {1, 2, 67, 996, 997, 998, 999, 0};
    for (int i = 0; i < 8; ++i)
    {
        const CScriptItem* item = script->GetItem(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->m_nMode, codes[i]) << i;
        EXPECT_EQ(item->m_sCommand, std::string("CMD") + std::to_string(i) + "\r\n\t\\\x01\xE9");
        EXPECT_EQ(item->m_nRepeat, i + 1);
        // Exact equality on doubles: the file must keep the full value, for example 1003.5 for i =
        // 3, not a rounded one.
        EXPECT_EQ(item->m_dTimeout, 1000.5 + i);
        EXPECT_EQ(item->m_dInterval, 0.25 * i);
        EXPECT_EQ(item->m_nRetries, i);
        EXPECT_EQ(item->m_sDescription, i % 2 ? "desc=x" : "");
    }
    // Out-of-range indexes at either end give null.
    EXPECT_EQ(script->GetItem(8), nullptr);
    EXPECT_EQ(script->GetItem(-1), nullptr);

    // New scripts never take a UID that is already stored.
    long fresh = 0;
    again.AddScript(fresh);
    EXPECT_GT(fresh, std::max(uid, otherUid));
}

// Hot key lookup returns the UID of the script with that exact modifier and key pair. For pairs no
// script holds, the returned UID must not resolve through FindScript. (0, 0) must not match NoKey,
// so an unset key never counts as a hot key.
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

    // Name lookup ignores case but needs the whole name, so a prefix, a trailing space, an empty
    // name or null finds nothing.
    for (const char* name : {"Ping", "ping", "PING", "pInG"})
        EXPECT_TRUE(store.ScriptExists(name)) << name;
    for (const char* name : {"Pin", "Ping ", "", "Pong"})
        EXPECT_FALSE(store.ScriptExists(name)) << name;
    EXPECT_FALSE(store.ScriptExists(nullptr));
}

// 5000 scripts go past 4096, so the full list must not stop there. GetScriptUIDS fills a caller
// buffer, returns the count written and must write no more than the room given.
TEST_F(PallithTest, ListsMoreThan4096Scripts)
{
    CPallith store(m_folder.c_str());
    for (int i = 0; i < 5000; ++i)
        NewScript(store, ("S" + std::to_string(i)).c_str());
    const std::vector<long> uids = store.GetScriptUIDs();
    EXPECT_EQ(uids.size(), 5000u);
    EXPECT_EQ(store.GetCount(), 5000);
    // One extra slot holding -7 past the 4096 allowed shows any write beyond the limit.
    std::vector<long> bounded(4096 + 1, -7);
    EXPECT_EQ(store.GetScriptUIDS(bounded.data(), 4096), 4096);
    EXPECT_EQ(bounded[4096], -7) << "wrote past the room it was given";
    // The bounded call fills in the same order as the full list, so its last slot equals the full
    // list's 4096th UID.
    EXPECT_EQ(bounded[4095], uids[4095]);
}

// Registration accepts only the script handed out for that UID: another handed-out script under it
// fails with -1 and a reason naming another script, while repeating a correct registration returns
// 0. SaveScript of an unregistered or unknown UID fails with -1, and for 12345 the reason contains
// the UID.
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
    EXPECT_NE(store.GetLastError().find("12345"), std::string::npos) << store.GetLastError();
    EXPECT_EQ(store.AddScript(a, second), -1) << "the UID is taken by another script";
    EXPECT_NE(store.GetLastError().find("another script"), std::string::npos) << store.GetLastError();
}

TEST_F(PallithTest, SaveFailureIsReported)
{
    // A plain file used as the store folder makes the save fail; only a non-empty reason is
    // checked, not its wording.
    const std::string blocker = m_folder + "/file";
    std::ofstream(blocker) << "x";
    CPallith store(blocker.c_str()); // a file, not a folder
    const long uid = NewScript(store, "Ping");
    EXPECT_EQ(store.SaveScript(uid), -1);
    EXPECT_FALSE(store.GetLastError().empty());
}

// A script file at the top of the UID range, or a file the store refused to load, does not stop
// new scripts: they take the lowest UID that no script and no script file has.
TEST_F(PallithTest, NewScriptsTakeTheLowestFreeUid)
{
    struct CCase
    {
        std::vector<std::string> files;
        std::vector<long> next; // UIDs of three new scripts
    };
    // good is a minimal loadable file; refused has an infinite item timeout, which the load
    // rejects, yet its UID still counts as taken.
    const std::string good = "BrevantoScript 1\nName=S\n";
    const std::string refused = "BrevantoScript 1\n[Item]\nTimeout=inf\n";
    // In the last case UIDs 2, 2147483646 and 2147483647 are taken, so the three new scripts get
    // 1, then 3 and 4, skipping 2; a file at 2147483647, the top of the 32-bit signed range, does
    // not block lower UIDs.
    const CCase cases[] = {
        {{"2147483647.script"}, {1, 2, 3}},
        {{"1.script", "2.script", "2147483647.script"}, {3, 4, 5}},
        {{"1.script", "3.script", "5.script"}, {2, 4, 6}},
        {{"2147483646.script", "2147483647.script", "2.script"}, {1, 3, 4}},
    };
    for (const CCase& c : cases)
    {
        // Each case starts from an empty folder so files from the previous case do not count.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        for (const std::string& name : c.files)
            WriteFile(name, name == "3.script" ? refused : good);
        CPallith store(m_folder.c_str());
        for (long expected : c.next)
        {
            // Starting at -1 shows the out value is overwritten.
            long uid = -1;
            CScript* script = store.AddScript(uid);
            ASSERT_NE(script, nullptr) << store.GetLastError();
            EXPECT_EQ(uid, expected) << c.files.size() << " files";
            // Each new script is registered before the next is asked for, and the expected UIDs
            // step past those already handed out.
            EXPECT_EQ(store.AddScript(uid, script), 0);
        }
    }
    // The refused file stays, untouched by new scripts and their saves.
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    // Only the refused file is present; new scripts get UIDs other than 3, so their saves leave
    // its bytes unchanged.
    WriteFile("3.script", refused);
    {
        CPallith store(m_folder.c_str());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(store.SaveScript(NewScript(store, "New")), 0) << store.GetLastError();
    }
    EXPECT_EQ(ReadFile("3.script"), refused);
}

// Times no run could keep are refused when a script is read: the file is not loaded, the reason
// names the file, the item and the field, and the file stays as it is.
TEST_F(PallithTest, ImpossibleTimesAreRefusedWhenRead)
{
    struct CCase
    {
        const char* line;
        bool loads;
    };
    // Each case becomes the second item of its own file, after an item with a plain timeout, so
    // the error must say item 2. Timeouts must be finite, not negative and at most 2147483647:
    // 2147483648 is refused while 2147483647 loads. Infinite and NaN intervals are refused.
    const CCase cases[] = {
        {"Timeout=inf", false},       {"Timeout=-inf", false}, {"Timeout=nan", false},
        {"Timeout=1e308", false},     {"Timeout=-1", false},   {"Timeout=2147483648", false},
        {"Interval=inf", false},      {"Interval=nan", false}, {"Timeout=0", true},
        {"Timeout=2147483647", true}, {"Timeout=1.5e3", true}, {"Interval=0.25", true},
    };
    long uid = 0;
    // Files are numbered 1 to 12 in case order, so the case index is the UID.
    for (const CCase& c : cases)
        WriteFile(std::to_string(++uid) + ".script",
                  std::string("BrevantoScript 1\nName=T\n[Item]\nTimeout=10\n[Item]\n") + c.line + "\n");
    CPallith store(m_folder.c_str());
    const std::vector<std::string> errors = store.GetLoadErrors();
    uid = 0;
    for (const CCase& c : cases)
    {
        const std::string path = m_folder + "/" + std::to_string(++uid) + ".script";
        EXPECT_EQ(store.FindScript(uid) != nullptr, c.loads) << c.line;
        // The field name is the text before '=', e.g. "Timeout" from "Timeout=inf".
        const std::string field = std::string(c.line).substr(0, std::string(c.line).find('='));
        const bool told = std::any_of(errors.begin(), errors.end(),
                                      [&](const std::string& e) {
                                          // rfind at position 0 is a starts-with check: the error
                                          // must begin with the full path and a colon.
                                          return e.rfind(path + ":", 0) == 0 &&
                                                 e.find("item 2: " + field + "=") != std::string::npos;
                                      });
        EXPECT_EQ(told, !c.loads) << c.line;
        EXPECT_TRUE(fs::exists(path));
    }
    // UID 10 is the Timeout=2147483647 case; its second item keeps that value exactly.
    EXPECT_EQ(store.FindScript(10)->GetItem(1)->m_dTimeout, 2147483647.0);
}

// What would be refused on reading is not written either: the save fails with the reason.
TEST_F(PallithTest, ImpossibleTimesAreNotSaved)
{
    // A save that would write an infinite timeout returns -1 with the same item-and-field wording
    // the load uses, and the earlier saved file stays byte for byte.
    CPallith store(m_folder.c_str());
    const long uid = NewScript(store, "Forever");
    CScript* script = store.FindScript(uid);
    script->AddItem("Ascii", "PING", 1, 100, 0, 0, "", true);
    ASSERT_EQ(store.SaveScript(uid), 0);
    const std::string saved = ReadFile(std::to_string(uid) + ".script");
    script->AddItem("Ascii", "WAIT", 1, std::numeric_limits<double>::infinity(), 0, 0, "", true);
    EXPECT_EQ(store.SaveScript(uid), -1);
    EXPECT_NE(store.GetLastError().find("item 2: Timeout=inf"), std::string::npos) << store.GetLastError();
    EXPECT_EQ(ReadFile(std::to_string(uid) + ".script"), saved);
}

// A full disk during a save: the saved script stays whole and the reason is told.
TEST_F(PallithTest, FullDiskKeepsTheSavedScript)
{
    CPallith store(m_folder.c_str());
    const long uid = NewScript(store, "Ping");
    CScript* script = store.FindScript(uid);
    for (int i = 0; i < 2000; ++i) // larger than one write
        script->AddItem("Ascii", "PING", 1, 100, 0, 0, "ask for a reply", true);
    ASSERT_EQ(store.SaveScript(uid), 0);
    const std::string name = std::to_string(uid) + ".script";
    const std::string saved = ReadFile(name);

    // The probe reports ENOSPC at a Write step once its written count is above zero and 0 at every
    // other step, so the save fails partway through the data.
    Platform::SetSafeWriteProbe(
        [](Platform::ESafeWriteStep step, const std::string&, size_t written)
        { return step == Platform::ESafeWriteStep::Write && written > 0 ? ENOSPC : 0; });
    // A new name makes the new content differ from the saved file, so any overwrite would show.
    script->SetScriptName("Pong");
    EXPECT_EQ(store.SaveScript(uid), -1);
    // The reason carries the system message for ENOSPC and the script file name.
    EXPECT_NE(store.GetLastError().find("No space left on device"), std::string::npos)
        << store.GetLastError();
    EXPECT_NE(store.GetLastError().find(name), std::string::npos) << store.GetLastError();
    EXPECT_EQ(ReadFile(name), saved);
    // Only one entry may remain in the folder: the script file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator{}), 1)
        << "a temporary file was left behind";
}

// A link planted at the name the store once used for its temporary file is not written through.
TEST_F(PallithTest, PlantedLinkIsNotWrittenThrough)
{
    // The save must not write through a symlink already sitting at "<uid>.script.tmp": it
    // succeeds, the link's target keeps its text, the script file holds the new content, and the
    // link is left in place.
    const fs::path victim = fs::path(m_folder) / "victim.txt";
    std::ofstream(victim) << "precious";
    CPallith store(m_folder.c_str());
    const long uid = NewScript(store, "Ping");
    const std::string name = std::to_string(uid) + ".script";
    fs::create_symlink(victim, m_folder + "/" + name + ".tmp");
    ASSERT_EQ(store.SaveScript(uid), 0) << store.GetLastError();
    EXPECT_EQ(ReadFile("victim.txt"), "precious");
    EXPECT_EQ(ReadFile(name).rfind("BrevantoScript 1\nName=Ping\n", 0), 0u);
    EXPECT_TRUE(fs::is_symlink(m_folder + "/" + name + ".tmp"));
}

// Two saves of one script at once (the editor's Apply and another save) each publish a whole
// file: a reader never sees an empty, short or mixed file, and no save fails.
TEST_F(PallithTest, ConcurrentSavesOfOneScriptPublishWholeFiles)
{
    CPallith store(m_folder.c_str());
    const long uid = NewScript(store, "Busy");
    CScript* script = store.FindScript(uid);
    // 1000 items make each save long enough for reads to overlap with writes.
    for (int i = 0; i < 1000; ++i)
        script->AddItem("Ascii", ("CMD" + std::to_string(i)).c_str(), 1, 100, 0, 0, "", true);
    ASSERT_EQ(store.SaveScript(uid), 0);
    const std::string name = std::to_string(uid) + ".script";
    const std::string whole = ReadFile(name);

    // Counts savers still running; the reader loops until both finish and reads at least once.
    std::atomic<int> saving{2};
    std::atomic<int> failed{0};
    auto saver = [&]
    {
        for (int i = 0; i < 30; ++i)
            if (store.SaveScript(uid) != 0)
                ++failed;
        --saving;
    };
    std::thread first(saver);
    std::thread second(saver);
    int torn = 0;
    int reads = 0;
    while (saving.load() > 0 || reads == 0)
    {
        ++reads;
        // Every save writes the same content, so any read that differs from whole is empty, short
        // or mixed.
        if (ReadFile(name) != whole)
            ++torn;
    }
    first.join();
    second.join();
    // failed counts nonzero returns from either thread.
    EXPECT_EQ(failed.load(), 0) << store.GetLastError();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(ReadFile(name), whole);
}

TEST_F(PallithTest, DamagedFilesAreParsedWithLimits)
{
    // CRLF line ends, a non-numeric RepeatCount, an out-of-range HotKeyCode and a junk line do not
    // stop the load: bad numbers keep their defaults (repeat 1, key 0), an unknown mode becomes 0,
    // and a command with a malformed escape is left empty.
    WriteFile("1.script", "BrevantoScript 1\r\nName=Good\r\nRepeatCount=x7\r\nHotKeyCode=99999999999\r\n"
                          "junk line\r\n[Item]\r\nMode=Whatever\r\nCommand=A\\q\r\nRepeat=2\r\n"
                          "[Item]\r\nMode=Raw\r\nCommand=B\\x4\r\nTimeout=1e3\r\n");
    WriteFile("2.script", "NotAScript\nName=Bad\n");
    // The header plus MAX_FILE_BYTES filler bytes puts the file over the limit.
    WriteFile("3.script", "BrevantoScript 1\nName=Huge\n" + std::string(CPallith::MAX_FILE_BYTES, '#'));
    std::string many = "BrevantoScript 1\nName=Many\n";
    // Using <= gives MAX_ITEMS + 1 item sections.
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
    // Pointer to an item taken before any edit; the runner checks it still reads OLD after the
    // list has been replaced many times.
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
                // A new list grows from empty to three items, so any size up to 3 with only NEW
                // items counts as whole, the empty list included.
                bool allNew = snap.m_items.size() <= 3;
                for (const CScriptItem& item : snap.m_items)
                {
                    allOld = allOld && item.m_sCommand == "OLD";
                    allNew = allNew && item.m_sCommand == "NEW";
                }
                if (!allOld && !allNew)
                    ++bad;
                // Items fetched one by one through GetItem are checked too: a returned item must
                // not have an empty command, since every item added has one.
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
        // Alternating letter case changes the name each round along with the items.
        script->SetScriptName(round % 2 ? "Busy" : "busy");
    }
    stop = true;
    runner.join();
    EXPECT_EQ(bad.load(), 0);
    // After the last round the script holds the three new items.
    EXPECT_EQ(script->Snapshot().m_items.size(), 3u);
}

} // namespace

/*
 * Tests the platform's Windows-style services: registered message numbers and message targets
 * addressed by handle, loading libraries only by absolute path, the trace sink, locale-independent
 * formatting and parsing, the performance counter, and the app name and per-user data folder. The
 * trace, locale and data-folder tests put back the process-wide state they change, so later tests
 * see it as before.
 */
#include <Platform/AppName.h>
#include <Platform/Clock.h>
#include <Platform/Library.h>
#include <Platform/Messages.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <TestSupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace Platform;

TEST(MessagesTest, SameTextSameNumber)
{
    const UINT a = RegisterWindowMessage("Data Rceieved Message");
    const UINT b = RegisterWindowMessage("Update Timing Page");
    // Registered numbers start at 0xC000, the same text always maps to the same number, and
    // different texts get different numbers.
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("Data Rceieved Message"), a);
    EXPECT_EQ(RegisteredMessageName(a), "Data Rceieved Message");
    // Empty text registers nothing and gets 0, and a number that was never registered has an empty
    // name.
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(RegisteredMessageName(0x10), "");
}

namespace
{

// Posts are appended under m_lock; SendMessage returns message plus wParam, so a result of 15 for
// (10, 5) proves the send reached this target.
class CRecordingTarget : public IMessageTarget
{
public:
    bool PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard lock(m_lock);
        posted.push_back({message, wParam, lParam});
        return true;
    }
    LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM) override
    {
        return static_cast<LRESULT>(message + wParam);
    }
    struct Msg
    {
        UINT message;
        WPARAM w;
        LPARAM l;
    };
    std::mutex m_lock;
    std::deque<Msg> posted;
};

} // namespace

TEST(MessagesTest, PostReachesTheTargetUntilItUnregisters)
{
    CRecordingTarget target;
    const HWND handle = RegisterMessageTarget(&target);
    // Zero is never a valid target handle.
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(IsWindow(handle));
    EXPECT_TRUE(PostMessage(handle, 0xC001, 7, -3));
    EXPECT_EQ(SendMessage(handle, 10, 5, 0), 15);
    UnregisterMessageTarget(handle);
    EXPECT_FALSE(IsWindow(handle));
    // After unregistering, posts return false, sends return 0, and the target receives nothing
    // more, which keeps posted at one entry.
    EXPECT_FALSE(PostMessage(handle, 0xC001, 8, 0));
    EXPECT_EQ(SendMessage(handle, 10, 5, 0), 0);
    ASSERT_EQ(target.posted.size(), 1u);
    EXPECT_EQ(target.posted[0].w, 7u);
    EXPECT_EQ(target.posted[0].l, -3);
    EXPECT_FALSE(PostMessage(0, 1, 0, 0));
}

namespace
{

// Counts the posts that reach it, and those that arrive after it was closed.
class CClosingTarget : public IMessageTarget
{
public:
    // m_nLate counts posts that run after the test marked the target closed.
    bool PostMessage(UINT, WPARAM, LPARAM) override
    {
        ++m_nPosts;
        if (m_bClosed.load())
            ++m_nLate;
        return true;
    }
    LRESULT SendMessage(UINT, WPARAM, LPARAM) override { return 0; }
    std::atomic<int> m_nPosts{0};
    std::atomic<int> m_nLate{0};
    std::atomic<bool> m_bClosed{false};
};

} // namespace

TEST(MessagesTest, UnregisterWaitsForPostsInProgress)
{
    // Twenty rounds give the race between posting and unregistering several chances to show up.
    for (int round = 0; round < 20; ++round)
    {
        auto target = std::make_unique<CClosingTarget>();
        const HWND handle = RegisterMessageTarget(target.get());
        std::thread poster(
            [handle]
            {
                // The poster keeps posting until PostMessage returns false, which happens once the
                // handle is unregistered.
                while (PostMessage(handle, 0xC000, 0, 0))
                {
                }
            });
        // Unregister while posts are really in flight.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return target->m_nPosts.load() > 0; }));
        // Unregister must not return while a post is still running in the target, so any post
        // counted after m_bClosed is set would be late.
        UnregisterMessageTarget(handle);
        target->m_bClosed = true;
        // Joining before the reset below keeps the poster from touching the target after it is
        // freed.
        poster.join();
        EXPECT_EQ(target->m_nLate.load(), 0) << round;
        target.reset(); // the sanitizer builds also see any late touch of freed memory
    }
}

TEST(LibraryTest, RelativeAndBareNamesAreRefused)
{
    std::string error;
    // A bare file name is refused with an error mentioning "absolute", and LoadBeside refuses a
    // name containing "..".
    EXPECT_EQ(CLibrary::Load("libm.so.6", &error), nullptr);
    EXPECT_NE(error.find("absolute"), std::string::npos);
    EXPECT_EQ(CLibrary::LoadBeside(nullptr, "../evil.so", &error), nullptr);
    // An absolute path to a missing file also fails and fills in the error.
    EXPECT_EQ(CLibrary::Load("/nonexistent/libX.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(LibraryTest, FindsItsOwnFolderAndLoadsBeside)
{
    const std::string programFolder = ProgramFolder();
    ASSERT_FALSE(programFolder.empty());
    EXPECT_EQ(programFolder.front(), '/');
    // The Platform library is built into the program's folder.
    const std::string platformFolder = ModuleFolder(reinterpret_cast<const void*>(&RegisterWindowMessage));
    EXPECT_EQ(platformFolder, programFolder);
    // LoadBeside looks for the name in the folder of the module holding the given address, here
    // the Platform library itself.
    auto self = CLibrary::LoadBeside(reinterpret_cast<const void*>(&RegisterWindowMessage), "libPlatform.so");
    ASSERT_NE(self, nullptr);
    // An unknown symbol gives nullptr rather than failing the load.
    EXPECT_EQ(self->Symbol("no_such_symbol_here"), nullptr);
}

TEST(TraceTest, SinkCatchesLines)
{
    std::string captured;
    // While a sink is set, OutputDebugString text goes to it; setting an empty function removes
    // it.
    SetTraceSink([&](std::string_view text) { captured.append(text); });
    OutputDebugString("TRACE: one\n");
    SetTraceSink({});
    OutputDebugString("not captured\n");
    EXPECT_EQ(captured, "TRACE: one\n");
}

TEST(TextTest, FormattingIgnoresTheProcessLocale)
{
    // Whatever locale the process runs in, numbers keep a '.' decimal point.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The text is copied because the next setlocale call may overwrite the string the first one
    // returned.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may not exist here; the check holds either way
    EXPECT_EQ(StrFormat("%.3f|%d|%s", 1234.5, -7, "x"), "1234.500|-7|x");
    // An unsigned long value printed with %08lX gives exactly eight upper-case hex digits.
    EXPECT_EQ(StrFormat("%08lX", 0x80004005ul), "80004005");
    const std::string big(1000, 'a');
    // A 1000-character argument plus '!' gives 1001 characters, so long output is not cut.
    EXPECT_EQ(StrFormat("%s!", big.c_str()).size(), 1001u);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(TextTest, ParsingTable)
{
    // ParseInt takes one optional sign and digits in the given base only; empty input, a lone or
    // doubled sign, leading spaces, trailing characters and overflow all give no value.
    EXPECT_EQ(ParseInt("115200"), 115200);
    EXPECT_EQ(ParseInt("+5"), 5);
    EXPECT_EQ(ParseInt("-12"), -12);
    EXPECT_EQ(ParseInt("ff", 16), 255);
    EXPECT_FALSE(ParseInt(""));
    EXPECT_FALSE(ParseInt("12x"));
    EXPECT_FALSE(ParseInt("+-5"));
    EXPECT_FALSE(ParseInt("+"));
    EXPECT_FALSE(ParseInt(" 12"));
    EXPECT_FALSE(ParseInt("99999999999999999999999"));
    EXPECT_EQ(ParseDouble("1.5"), 1.5);
    // ParseDouble accepts only '.' as the decimal point.
    EXPECT_FALSE(ParseDouble("1,5"));
    // AtoI and AtoF skip leading spaces, stop at the first character that does not fit, and give 0
    // when there is no number.
    EXPECT_EQ(AtoI("  42abc"), 42);
    EXPECT_EQ(AtoI("-3"), -3);
    EXPECT_EQ(AtoI("abc"), 0);
    EXPECT_EQ(AtoF(" 2.25s"), 2.25);
    EXPECT_EQ(AtoF("x"), 0.0);
}

TEST(TextTest, CaseInsensitiveCompareIsAsciiOnly)
{
    EXPECT_TRUE(EqualsNoCase("NMEA", "nmea"));
    EXPECT_TRUE(EqualsNoCase("Tx Held", "tx held"));
    // A prefix match is not equality; the whole strings must match.
    EXPECT_FALSE(EqualsNoCase("Arial", "Arial Black"));
    // The sign follows the first differing folded letter: 'c' before 'd' is negative, 'b' after
    // 'a' is positive.
    EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
    EXPECT_GT(CompareNoCase("b", "A"), 0);
    EXPECT_FALSE(EqualsNoCase("\xC4", "\xE4")); // Latin-1 letters are not folded
}

TEST(ClockTest, CounterRunsForwardAtOneGigahertz)
{
    int64_t f = 0, a = 0, b = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(f));
    // A frequency of 1000000000 means one counter tick is one nanosecond.
    EXPECT_EQ(f, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(a));
    ASSERT_TRUE(QueryPerformanceCounter(b));
    EXPECT_LE(a, b);
    const CUtcNow now = GetUtcNow();
    EXPECT_GT(now.seconds, 946684800); // after 2000-01-01
}

TEST(AppNameTest, DefaultsToTheProgramAndCanBeSet)
{
    // Until SetAppName runs, the name is the test program's own name.
    EXPECT_EQ(GetAppName(), "PlatformTests");
    SetAppName("Brevanto");
    EXPECT_EQ(GetAppName(), "Brevanto");
}

// The per-user data folder: XDG_DATA_HOME when absolute, else HOME's .local/share, else ".".
TEST(AppNameTest, UserDataFolderFollowsTheEnvironmentAndTheName)
{
    struct Row
    {
        const char* xdg; // nullptr: unset
        const char* home;
        const char* name;
        const char* subfolder;
        const char* expected;
    };
    // A relative or empty XDG_DATA_HOME falls back to HOME, so the "relative" row yields
    // /home/op/.local/share/Other/Logs; a relative or unset HOME gives "." alone, and an empty
    // name or subfolder drops that path part.
    const Row table[] = {
        {"/data", "/home/op", "Brevanto", "Logs", "/data/Brevanto/Logs"},
        {nullptr, "/home/op", "Brevanto", "Scripts", "/home/op/.local/share/Brevanto/Scripts"},
        {"", "/home/op", "Brevanto", "Logs", "/home/op/.local/share/Brevanto/Logs"},
        {"relative", "/home/op", "Other", "Logs", "/home/op/.local/share/Other/Logs"},
        {nullptr, "relative", "Brevanto", "Logs", "."},
        {nullptr, nullptr, "Brevanto", "Logs", "."},
        {"/data", nullptr, "Brevanto", "", "/data/Brevanto"},
        {"/data", nullptr, "", "Logs", "/data/Logs"},
    };
    // Returns nullopt for an unset variable, so put can unset it again instead of setting it
    // empty.
    const auto keep = [](const char* variable) -> std::optional<std::string>
    {
        const char* value = std::getenv(variable);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto put = [](const char* variable, const std::optional<std::string>& value)
    {
        if (value)
            setenv(variable, value->c_str(), 1);
        else
            unsetenv(variable);
    };
    // The environment and the app name are saved before the loop and restored after it.
    const auto xdg = keep("XDG_DATA_HOME");
    const auto home = keep("HOME");
    const std::string name = GetAppName();
    for (const Row& row : table)
    {
        put("XDG_DATA_HOME", row.xdg ? std::optional<std::string>(row.xdg) : std::nullopt);
        put("HOME", row.home ? std::optional<std::string>(row.home) : std::nullopt);
        SetAppName(row.name);
        EXPECT_EQ(GetUserDataFolder(row.subfolder), row.expected) << row.expected;
    }
    put("XDG_DATA_HOME", xdg);
    put("HOME", home);
    SetAppName(name);
}

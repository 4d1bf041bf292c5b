/*
 * Tests CErrorMessage's line builders, its time stamp and its reader. Variadic helpers forward a
 * va_list with the fixed names "PC1", "App", "Quorlan" and "CClass". Expected lines are built as
 * marker, time, kind, names and texts, joined by '|' and ended by '\n'. The fixture points the
 * time base at the test clock, so the time field is always FIXED_TIME, and it puts the real base
 * back after each test. The time tests parse the time field and compare it with the wall clock
 * within two seconds.
 */
#include "CErrorMessage.h"
#include "FakeTimeBase.h"

#include <Platform/Text.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace
{

using BrimlowTest::FIXED_TIME;

// Turns printf-style arguments into the va_list that FormatTrace takes; the list is ended only
// after FormatTrace has used it.
std::string TraceLine(bool bLog, const char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line =
        CErrorMessage::FormatTrace(bLog, "PC1", "App", "Quorlan", "CClass", text, format, args);
    va_end(args);
    return line;
}

// Like TraceLine, but the computer name and the result code can vary; the code is the last
// argument of FormatLog.
std::string LogLine(bool bLog, const char* computer, int32_t code, const char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line =
        CErrorMessage::FormatLog(bLog, computer, "App", "Quorlan", "CClass", text, format, args, code);
    va_end(args);
    return line;
}

// For example, ("LOG", "TRACE", head, "T|") gives
// "LOG|45123.500000000|TRACE|PC1|App|Quorlan|CClass|T|\n".
std::string Expected(const char* marker, const char* kind, const char* head, const char* tail)
{
    return std::string(marker) + "|" + FIXED_TIME + "|" + kind + "|" + head + "|" + tail + "\n";
}

// The last field of a line, without its '\n'.
std::string LastField(const std::string& line)
{
    const auto bar = line.rfind('|');
    // The length skips the '|' and the final '\n': for "a|bc\n" (size 5, bar at 1) this is
    // substr(2, 2), which is "bc".
    return line.substr(bar + 1, line.size() - bar - 2);
}

// The time field as a date.
double TimeOf(const std::string& line)
{
    std::string rest = line;
    // The first split drops the marker; the second gives the time field. -2.0 marks text that does
    // not parse, so an EXPECT_NEAR against today's date fails.
    CErrorMessage::SplitField(rest);
    const auto date = Platform::ParseDouble(CErrorMessage::SplitField(rest));
    return date ? *date : -2.0;
}

// Now as an OLE date: UTC, or local time.
double OleNow(bool local)
{
    const time_t now = time(nullptr);
    tm broken{};
    localtime_r(&now, &broken);
    const double offset = local ? static_cast<double>(broken.tm_gmtoff) : 0.0;
    // OLE dates count days, and day 25569 is the Unix epoch, so now = 0 gives 25569.0; local time
    // adds the zone's offset in seconds first.
    return (static_cast<double>(now) + offset) / 86400.0 + 25569.0;
}

// One second in days; the time checks allow two of these.
constexpr double ONE_SECOND = 1.0 / 86400.0;

class ErrorMessageLines : public ::testing::Test
{
protected:
    void SetUp() override { BrimlowTest::UseFakeTimeBase(); }
    void TearDown() override { BrimlowTest::UseRealTimeBase(); }
};

TEST_F(ErrorMessageLines, EachBuilderGivesItsLineByteForByte)
{
    const char* head = "PC1|App|Quorlan|CClass";
    struct CCase
    {
        const char* what;
        std::function<std::string()> build;
        std::string expected;
    };
    // As the cases show, negative codes give ERROR and zero or positive codes give INFO_. Codes
    // are written in lowercase hex without leading zeros, so -1 comes out as 0xffffffff.
    const std::vector<CCase> cases = {
        {"UI writes the second text first",
         [] { return CErrorMessage::FormatUIChange(true, "PC1", "App", "Quorlan", "CClass", "A", "B"); },
         Expected("LOG", "UI___", head, "B|A")},
        {"STATE keeps the order, a null second text is an empty field",
         []
         { return CErrorMessage::FormatStateChange(true, "PC1", "App", "Quorlan", "CClass", "A", nullptr); },
         Expected("LOG", "STATE", head, "A|")},
        {"trace without a format", [] { return TraceLine(true, "T", nullptr); },
         Expected("LOG", "TRACE", head, "T|")},
        {"trace with a format", [] { return TraceLine(true, "T", "%s=%d", "x", 5); },
         Expected("LOG", "TRACE", head, "T|x=5")},
        {"failure code", [] { return LogLine(true, "PC1", -2147467259, "T", "%d", 3); },
         Expected("LOG", "ERROR", head, "T|3|0x80004005")},
        {"code written as the hexadecimal literal",
         [] { return LogLine(true, "PC1", static_cast<int32_t>(0x80004005u), "T", nullptr); },
         Expected("LOG", "ERROR", head, "T||0x80004005")},
        {"code 0", [] { return LogLine(true, "PC1", 0, "T", nullptr); },
         Expected("LOG", "INFO_", head, "T||0x0")},
        {"an empty format is an empty field", [] { return LogLine(true, "PC1", 26, "T", ""); },
         Expected("LOG", "INFO_", head, "T||0x1a")},
        {"logging off", [] { return LogLine(false, "PC1", 5, "T", nullptr); },
         Expected("NO_LOG", "INFO_", head, "T||0x5")},
        {"empty computer name", [] { return LogLine(true, "", -1, "T", nullptr); },
         Expected("LOG", "ERROR", "|App|Quorlan|CClass", "T||0xffffffff")},
        {"no names and no texts at all",
         [] {
             // Null names become empty fields, so the head is just three bars.
             return CErrorMessage::FormatStateChange(true, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr);
         },
         Expected("LOG", "STATE", "|||", "|")},
        {"CR and LF inside fields become blanks", [] { return TraceLine(true, "a\r\nb", "%s", "c\nd"); },
         Expected("LOG", "TRACE", head, "a  b|c d")},
        {"a '|' inside a text goes out as it is", [] { return TraceLine(true, "a|b", nullptr); },
         Expected("LOG", "TRACE", head, "a|b|")},
        {"failure as an exception, with a description",
         []
         {
             return CErrorMessage::FormatComError(true, "PC1", "App", "Quorlan", "CClass", "T",
                                                  ComError(static_cast<int32_t>(0x80004005u), "Desc"));
         },
         Expected("LOG", "ERROR", head, "T|Unspecified error.|0x80004005|Desc")},
        {"result as an exception, without a description",
         []
         { return CErrorMessage::FormatComError(true, "PC1", "App", "Quorlan", "CClass", "T", ComError(1)); },
         Expected("LOG", "INFO_", head, "T|The operation completed with a false result.|0x1|")},
        {"code missing from the message table",
         []
         {
             return CErrorMessage::FormatComError(true, "PC1", "App", "Quorlan", "CClass", nullptr,
                                                  ComError(0x12345678));
         },
         Expected("LOG", "INFO_", head, "|Unknown error 0x12345678|0x12345678|")},
    };
    // Each case is built inside the fixture, so its time field is fixed.
    for (const auto& c : cases)
        EXPECT_EQ(c.build(), c.expected) << c.what;
}

TEST_F(ErrorMessageLines, LongFormattedTextsAreKeptWholeUpToTheLimitThenCut)
{
    const std::string text5000(5000, 'x');
    // A second argument after the long one: read again from a used argument list it would be garbage.
    EXPECT_EQ(LastField(TraceLine(true, "T", "%s%d", text5000.c_str(), 42)), text5000 + "42");

    const std::string atLimit(CErrorMessage::MAX_FORMATTED_TEXT, 'y');
    EXPECT_EQ(LastField(TraceLine(true, "T", "%s", atLimit.c_str())), atLimit);

    const std::string text50000(50000, 'z');
    const std::string line = LastField(TraceLine(true, "T", "%s%d", text50000.c_str(), 42));
    // A text over the limit keeps only its first 43008 characters, so the 42 after it is lost.
    EXPECT_EQ(line, std::string(43008, 'z'));
}

TEST_F(ErrorMessageLines, NumbersIgnoreTheUserLocale)
{
    // Two spellings of the German locale name are tried. Under that locale "%.2f" would print a
    // decimal comma.
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (german == nullptr)
        german = std::setlocale(LC_ALL, "de_DE.utf8");
    if (german == nullptr)
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    const std::string line = TraceLine(true, "T", "%.2f", 1.5);
    // The locale is reset before the check, so the tests that follow run under "C".
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(line, Expected("LOG", "TRACE", "PC1|App|Quorlan|CClass", "T|1.50"));
}

// No fixture here: each step sets its own time base, and the real one is restored at the end.
TEST(ErrorMessageTime, TakesTheTimeBaseDateOrFallsBackToLocalTime)
{
    // The stand-in answers with its date; -1 from either entry point means "no clock".
    BrimlowTest::UseFakeTimeBase(1000.0, 45123.25);
    // The stamp is the date with nine decimals, followed by the bar that ends the field.
    EXPECT_EQ(CErrorMessage::GetTimeStamp(), "45123.250000000|");
    EXPECT_TRUE(Brimlow::IsTimeBaseLoaded());

    BrimlowTest::UseFakeTimeBase(1000.0, -1.0);
    // A date of -1 means no clock, so the time falls back to local time.
    EXPECT_NEAR(TimeOf(TraceLine(true, "T", nullptr)), OleNow(true), 2 * ONE_SECOND);

    BrimlowTest::UseFakeTimeBase(-1.0, 45123.25);
    EXPECT_NEAR(TimeOf(TraceLine(true, "T", nullptr)), OleNow(true), 2 * ONE_SECOND);

    // No library at all: local time, and the line is still whole.
    BrimlowTest::UseMissingTimeBase();
    const std::string line = TraceLine(true, "T", nullptr);
    EXPECT_FALSE(Brimlow::IsTimeBaseLoaded());
    EXPECT_NEAR(TimeOf(line), OleNow(true), 2 * ONE_SECOND);
    // The time varies, so only the part after the time field is compared, and it must be whole.
    EXPECT_EQ(line.substr(line.find("|TRACE|")), "|TRACE|PC1|App|Quorlan|CClass|T|\n");

    BrimlowTest::UseRealTimeBase();
}

TEST(ErrorMessageTime, RealTimeBaseBesideTheLibraryGivesUtc)
{
#ifndef BRIMLOW_TEST_WITH_SORBANE
    GTEST_SKIP() << "the time base is not part of this build";
#else
    BrimlowTest::UseRealTimeBase();
    const double date = TimeOf(TraceLine(true, "T", nullptr));
    ASSERT_TRUE(Brimlow::IsTimeBaseLoaded());
    // The time base's clock starts on a whole second, so it may lag the wall clock by up to one.
    EXPECT_NEAR(date, OleNow(false), 2 * ONE_SECOND);
#endif
}

TEST(ErrorMessageReader, SplitFieldAndLineKind)
{
    struct CCase
    {
        std::string line;
        std::string field;
        std::string rest;
    };
    // The cases cover these rules. Blanks around an unquoted field are trimmed. A quoted field
    // keeps its quotes and any '|' inside it. A last field loses its '\n' and blanks. A quote
    // inside an unquoted field gives an empty field and leaves the line as it was. An unclosed
    // quote takes all the rest.
    const std::vector<CCase> cases = {
        {"  abc  | def", "abc", " def"},          {"\"a|b\" |c", "\"a|b\"", "c"},
        {"last field \n", "last field", ""},      {"ab\"c|d", "", "ab\"c|d"},
        {"\"no closing|x", "\"no closing|x", ""}, {"|x", "", "x"},
    };
    for (const auto& c : cases)
    {
        std::string line = c.line;
        EXPECT_EQ(CErrorMessage::SplitField(line), c.field) << c.line;
        EXPECT_EQ(line, c.rest) << c.line;
    }
    // The kind is the third field, after the marker and the time.
    EXPECT_EQ(CErrorMessage::GetLineKind("LOG|45123.5|ERROR|PC1|App|M|C|T||0x80004005\n"), "ERROR");
}

} // namespace

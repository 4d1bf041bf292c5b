/*
 * Tests the UTC text helpers: ParseUtcTime over its three accepted forms (NMEA ZDA, "UTC " with
 * six two-digit fields, and "000" with a month name), MakeUtcMilliSecs at calendar limits and
 * rollover, and FormatUtcText against the parser. Expected values are milliseconds since
 * 2000-01-01 00:00:00 UTC, and -1.0 marks a refused text. CheckTexts is shared, so the same table
 * runs again under several TZ settings.
 */
#include "UtcText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

// Milliseconds from 2000-01-01 00:00:00 UTC.
double At(int year, int month, int day, int hour, int minute, int second)
{
    // MakeUtcMilliSecs counts from the Unix epoch (946684800000 for 2000-01-01, per
    // CalendarArithmetic), so subtracting GetUtcEpoch moves it to the 2000 base ParseUtcTime
    // returns; At(2000, 1, 1, 0, 0, 0) is 0.
    return MakeUtcMilliSecs(year, month, day, hour, minute, second, 0) - GetUtcEpoch();
}

struct CTextCase
{
    const char* text;
    double expected; // -1.0: not read
};

void CheckTexts()
{
    // The milliseconds for 2004-06-15 12:34:56, written as a number rather than built with At, so
    // the calendar code is checked against a value that does not come from it.
    const double zda = 140618096000.0;
    const CTextCase cases[] = {
        // Form 3: NMEA ZDA.
        {"$GPZDA,123456.78,15,06,2004,00,00*6A", zda},
        {"$GPZDA,123456,15,06,2004", zda},
        {"$IIZDA,000000,01,01,2000,00,00", 0.0},
        {"$GPZDA,235959.99,31,12,2099,00,00", At(2099, 12, 31, 23, 59, 59)},
        {"$GPZDA,123456.78,15,06,1999,00,00*6A", -1.0}, // before 2000
        {"$GPZDA,243456.78,15,06,2004,00,00*6A", -1.0}, // hour 24
        {"$GPZDA,126056,15,06,2004", -1.0},             // minute 60
        {"$GPZDA,123460,15,06,2004", -1.0},             // second 60
        {"$GPZDA,123459.999,15,06,2004", At(2004, 6, 15, 12, 34, 59)},
        {"$GPZDA,123456,31,06,2004", At(2004, 7, 1, 12, 34, 56)}, // day 31 of June rolls over
        {"$GPZDA,123456,32,06,2004", -1.0},
        {"$GPZDA,123456,00,06,2004", -1.0},
        {"$GPZDA,123456,15,13,2004", -1.0},
        {"$GPZDA,123456,15,06", -1.0},                    // no year
        {"$GPZDA,,15,06,2004", At(2004, 6, 15, 0, 0, 0)}, // an empty time field reads as 0
        {"$GPZDA,12,15,06,2004", -1.0},                   // a time too short to hold hour and minute
        {"$GPZDA,123", -1.0},
        {"$GPZDA", -1.0},
        {"$GPZDA,1234ab,15,06,2004", At(2004, 6, 15, 12, 34, 0)},
        // Form 2: "UTC " and six two-digit numbers, any separator.
        {"UTC 04/06/15 12:34:56", zda},
        {"UTC 04-06-15T12.34.56 trailing", zda},
        {"UTC 00 01 01 00 00 00", 0.0},
        {"UTC04/06/15 12:34:56", -1.0}, // no blank
        {"UTC 04/06/15 12:34:5", -1.0}, // one character short
        {"UTC 04/06/15 12:34", -1.0},
        {"UTC ", -1.0},
        {"UTC", -1.0},
        {"UTC 04/06/15 24:00:00", -1.0},
        {"UTC 04/06/15 12:34:60", -1.0},
        {"UTC 04/02/30 00:00:00", At(2004, 3, 1, 0, 0, 0)}, // 30 February rolls over
        {"UTC 4/06/15 12:34:56x", -1.0},                    // not two digits
        {"UTC ab/06/15 12:34:56", -1.0},
        // Form 1: "000", year, month name and day, time.
        {"000,2004,Jly04,010203.9", At(2004, 7, 4, 1, 2, 3)},
        {"000,2004,Jun15,123456", zda},
        {"000,2004,Jul04,010203.9", -1.0}, // July is "Jly"
        {"000,2004,jly04,010203.9", -1.0},
        {"000,2004,Dec31,235959", At(2004, 12, 31, 23, 59, 59)},
        {"000,2004,Feb30,000000", At(2004, 3, 1, 0, 0, 0)},
        {"000,1999,Jan01,000000", -1.0},
        {"000,2004,Jly,010203", -1.0}, // no day
        {"000,2004,Jl,010203", -1.0},  // month name cut short
        {"000,2004,Jly04,0102", At(2004, 7, 4, 1, 2, 0)},
        {"000,2004,Jly04,010", -1.0},
        {"000,2004,Jly04", At(2004, 7, 4, 0, 0, 0)},
        {"000,2004", -1.0},
        {"000", -1.0},
        // No form.
        {"", -1.0},
        {"00", -1.0},
        {"$GPGGA,123456,15,06,2004", -1.0},
        {"ZDA,123456,15,06,2004", -1.0},
    };
    // Exact double equality holds because fractions of a second are dropped, not rounded: .78 and
    // .999 still land on a whole second.
    for (const CTextCase& c : cases)
        EXPECT_EQ(ParseUtcTime(c.text), c.expected) << c.text;

    // The text ends at a NUL, as a C text does.
    EXPECT_EQ(ParseUtcTime(std::string("UTC 04/06/15\0 12:34:56", 22)), -1.0);
    // The NUL hides "garbage"; the 24 bytes before it are a complete ZDA text without checksum, so
    // it reads as zda.
    EXPECT_EQ(ParseUtcTime(std::string("$GPZDA,123456,15,06,2004\0garbage", 32)), zda);
}

TEST(UtcText, EveryFormWithGoodAndBadTexts)
{
    CheckTexts();
}

// No local time zone enters: the same texts give the same milliseconds in any zone.
TEST(UtcText, IndependentOfTheTimeZone)
{
    // The caller's TZ is copied first, since setenv may invalidate the pointer getenv returned; a
    // missing TZ is remembered as null and unset again afterwards.
    const char* previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Kathmandu", "America/St_Johns"})
    {
        SCOPED_TRACE(zone);
        // tzset makes the C library reread TZ; the zones include half- and quarter-hour offsets,
        // so any local-time step would shift the results.
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(GetUtcEpoch(), 946684800000.0);
        CheckTexts();
    }
    if (previous != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The restored TZ is reread too, so later tests do not run in the loop's last zone.
    tzset();
}

TEST(UtcText, CalendarArithmetic)
{
    struct CCase
    {
        int year, month, day, hour, minute, second, hundredths;
        double unixMs;
    };
    const CCase cases[] = {
        {2000, 1, 1, 0, 0, 0, 0, 946684800000.0},
        {2000, 2, 29, 0, 0, 0, 0, 951782400000.0},
        {2000, 1, 31, 23, 59, 59, 99, 949363199990.0},
        {2038, 1, 19, 3, 14, 8, 0, 2147483648000.0}, // past the 32-bit limit
        {2100, 3, 1, 0, 0, 0, 0, 4107542400000.0},
        {2001, 2, 31, 0, 0, 0, 0, 983577600000.0}, // 2001-03-03
        {1999, 12, 31, 23, 59, 59, 0, -1.0},
        {2000, 0, 1, 0, 0, 0, 0, -1.0},
        {2000, 13, 1, 0, 0, 0, 0, -1.0},
        {2000, 1, 0, 0, 0, 0, 0, -1.0},
        {2000, 1, 32, 0, 0, 0, 0, -1.0},
        {2000, 1, 1, -1, 0, 0, 0, -1.0},
        {2000, 1, 1, 0, 60, 0, 0, -1.0},
        {2000, 1, 1, 0, 0, -1, 0, -1.0},
        {2000, 1, 1, 0, 0, 0, 100, -1.0},
    };
    // Rows give Unix milliseconds; day 31 of February 2001 rolls over to 2001-03-03 instead of
    // failing, while day 32 of January and hundredths of 100 are refused.
    for (const CCase& c : cases)
        EXPECT_EQ(MakeUtcMilliSecs(c.year, c.month, c.day, c.hour, c.minute, c.second, c.hundredths),
                  c.unixMs)
            << c.year << "-" << c.month << "-" << c.day;
}

TEST(UtcText, FormatsWhatItReads)
{
    const std::pair<double, const char*> rows[] = {
        {140618096000.0, "123456.00,15,06,2004"},
        {140618096780.0, "123456.78,15,06,2004"},
        {0.0, "000000.00,01,01,2000"},
        {-1.0, "235959.99,31,12,1999"},
        {At(2099, 12, 31, 23, 59, 59) + 999.0, "235959.99,31,12,2099"},
    };
    // Hundredths are truncated: 780 ms prints .78, 999 ms prints .99, and -1.0, one millisecond
    // before the epoch, prints the last hundredth of 1999.
    for (const auto& [ms, text] : rows)
        EXPECT_EQ(FormatUtcText(ms), text) << ms;
    // The parser keeps whole seconds, so 140618096780 comes back as 140618096000.
    EXPECT_EQ(ParseUtcTime("$GPZDA," + FormatUtcText(140618096780.0)), 140618096000.0);
    // A value that is not finite, or too large for the calendar, formats as an empty text.
    EXPECT_EQ(FormatUtcText(NAN), "");
    EXPECT_EQ(FormatUtcText(1e300), "");
}

} // namespace

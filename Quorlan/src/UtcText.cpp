#include "UtcText.h"

#include <Platform/OleDate.h>
#include <Platform/Text.h>
#include <Vantrel/VantrelSyntax.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace
{

// July is "Jly" in the receivers' texts.
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jly", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int64_t kMsPerDay = 86400000;

// The comma-separated fields of a text; a missing field is empty (its value then reads as 0).
std::array<std::string_view, 5> Fields(std::string_view text)
{
    std::array<std::string_view, 5> fields;
    for (std::string_view& field : fields)
    {
        const CParameterToken token = VantrelSyntax::ChompParameter(text);
        if (token.bHasValue)
            field = token.value;
        text = token.rest;
    }
    return fields;
}

// hhmmss[.f]: hour and minute from the first four characters, seconds (truncated) from the rest.
// An empty field is 00:00:00; a shorter one is no time.
bool ReadTime(std::string_view field, int& hour, int& minute, int& second)
{
    hour = minute = second = 0;
    if (field.empty())
        return true;
    if (field.size() < 4)
        return false;
    hour = static_cast<int>(Platform::AtoI(field.substr(0, 2)));
    minute = static_cast<int>(Platform::AtoI(field.substr(2, 2)));
    const double seconds = Platform::AtoF(field.substr(4));
    // Truncated first, as the calendar check then sees it; NaN and infinities are no seconds.
    if (!(seconds > -1.0 && seconds < 60.0))
        return false;
    second = static_cast<int>(seconds);
    return true;
}

// A field's number as atoi reads it, cut to the range the calendar checks can refuse.
int Number(std::string_view field)
{
    const int64_t value = Platform::AtoI(field);
    return value < -1 || value > 100000 ? -1 : static_cast<int>(value);
}

double FromFields(int year, int month, int day, int hour, int minute, int second)
{
    const double ms = MakeUtcMilliSecs(year, month, day, hour, minute, second, 0);
    return ms < 0.0 ? -1.0 : ms - GetUtcEpoch();
}

double ParseMonthForm(std::string_view text)
{
    const auto fields = Fields(text);
    const std::string_view monthDay = fields[2];
    int month = 0;
    for (int i = 0; i < 12 && monthDay.size() >= 3; ++i)
    {
        if (monthDay.substr(0, 3) == kMonthNames[i])
            month = i + 1;
    }
    if (month == 0)
        return -1.0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!ReadTime(fields[3], hour, minute, second))
        return -1.0;
    return FromFields(Number(fields[1]), month, Number(monthDay.substr(3)), hour, minute, second);
}

double ParseUtcForm(std::string_view text)
{
    // "UTC " then six two-digit numbers, one character of any kind between them.
    constexpr size_t kFirst = 4;
    constexpr size_t kLength = kFirst + 6 * 3 - 1;
    if (text.size() < kLength || text[3] != ' ')
        return -1.0;
    int values[6] = {};
    for (int i = 0; i < 6; ++i)
    {
        const size_t at = kFirst + static_cast<size_t>(i) * 3;
        const char tens = text[at];
        const char units = text[at + 1];
        if (tens < '0' || tens > '9' || units < '0' || units > '9')
            return -1.0;
        values[i] = (tens - '0') * 10 + (units - '0');
    }
    return FromFields(2000 + values[0], values[1], values[2], values[3], values[4], values[5]);
}

double ParseZdaForm(std::string_view text)
{
    const auto fields = Fields(text);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!ReadTime(fields[1], hour, minute, second))
        return -1.0;
    return FromFields(Number(fields[4]), Number(fields[3]), Number(fields[2]), hour, minute, second);
}

} // namespace

double MakeUtcMilliSecs(int year, int month, int day, int hour, int minute, int second, int hundredths)
{
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59 || hundredths < 0 || hundredths > 99)
        return -1.0;
    const int64_t seconds =
        Platform::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return static_cast<double>(seconds) * 1000.0 + hundredths * 10.0;
}

double GetUtcEpoch()
{
    static const double epoch = MakeUtcMilliSecs(2000, 1, 1, 0, 0, 0, 0);
    return epoch;
}

double ParseUtcTime(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    if (text.starts_with("000"))
        return ParseMonthForm(text);
    if (text.starts_with("UTC"))
        return ParseUtcForm(text);
    if (text.size() >= 6 && text.substr(3, 3) == "ZDA")
        return ParseZdaForm(text);
    return -1.0;
}

std::string FormatUtcText(double utcMilliSecs)
{
    const double total = GetUtcEpoch() + utcMilliSecs;
    // Far beyond any calendar date a receiver can name; keeps the conversions defined.
    if (!(std::fabs(total) < 1.0e17))
        return {};
    const int64_t wholeMs = static_cast<int64_t>(std::floor(total));
    const int64_t days = (wholeMs >= 0 ? wholeMs : wholeMs - (kMsPerDay - 1)) / kMsPerDay;
    const int64_t msOfDay = wholeMs - days * kMsPerDay;
    int64_t year = 0;
    int month = 0;
    int day = 0;
    Platform::CivilFromDays(days, year, month, day);
    const int secondOfDay = static_cast<int>(msOfDay / 1000);
    const int hundredths = static_cast<int>((msOfDay % 1000) / 10);
    return Platform::StrFormat("%02d%02d%02d.%02d,%02d,%02d,%04lld", secondOfDay / 3600,
                               secondOfDay / 60 % 60, secondOfDay % 60, hundredths, day, month,
                               static_cast<long long>(year));
}

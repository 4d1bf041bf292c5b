// Locale-independent formatting and parsing of numbers and printf-style texts.
//
// Qt sets the user's locale at start-up; every number that crosses a wire, a file or a log
// line goes through these helpers so that it always has a '.' decimal point.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform
{

// printf-style formatting in the "C" locale, of any length.
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StrFormatV(const char* format, va_list args);

// Whole text must be a number (no blanks, no trailing characters).
std::optional<int64_t> ParseInt(std::string_view text, int base = 10);
std::optional<double> ParseDouble(std::string_view text);
// Like atoi/atof in the "C" locale: leading blanks skipped, reads the longest prefix, 0 on failure.
int64_t AtoI(std::string_view text);
double AtoF(std::string_view text);

// ASCII-only case-insensitive comparison (names are compared this way everywhere).
int CompareNoCase(std::string_view a, std::string_view b);
inline bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return CompareNoCase(a, b) == 0;
}

} // namespace Platform

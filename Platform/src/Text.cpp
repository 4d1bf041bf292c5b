/*
 * Formats and parses text independently of the process locale. StrFormat and StrFormatV switch the
 * calling thread to the C locale while vsnprintf runs, so a decimal point stays '.'. ParseInt and
 * ParseDouble accept only text that is entirely a number, while AtoI and AtoF read a leading
 * number and ignore the rest. CompareNoCase folds only ASCII letters.
 */
#include <Platform/Text.h>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <locale.h>
#include <vector>

namespace Platform
{

namespace
{

locale_t CLocale()
{
    // Created once and never freed, so it stays valid for every thread.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// Switches the calling thread to the "C" locale for the scope; other threads are untouched.
class CCLocaleScope
{
public:
    CCLocaleScope() : m_previous(uselocale(CLocale())) {}
    // Restores the thread's previous locale on every return path.
    ~CCLocaleScope() { uselocale(m_previous); }

private:
    locale_t m_previous;
};

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Output under 256 characters comes from the stack buffer; longer output is measured by the first
// pass and written again into n + 1 bytes, so a 300-character result needs 301. args is copied for
// each pass because vsnprintf consumes a va_list. A format error gives an empty string.
std::string StrFormatV(const char* format, va_list args)
{
    CCLocaleScope scope;
    va_list copy;
    va_copy(copy, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string StrFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = StrFormatV(format, args);
    va_end(args);
    return text;
}

namespace
{

// The whole text must be the number: an optional '+' or '-', then digits, nothing after.
template <typename T, typename... Options>
std::optional<T> ParseWhole(std::string_view text, Options... options)
{
    if (text.empty())
        return std::nullopt;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no leading '+', so it is skipped here, and a sign after it, as in "+-5", is
    // refused.
    if (*first == '+')
    {
        ++first;
        if (first == last || *first == '-')
            return std::nullopt;
    }
    T value{};
    const auto result = std::from_chars(first, last, value, options...);
    // Leading spaces and trailing characters both fail, because from_chars stops at them.
    if (result.ec != std::errc() || result.ptr != last)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int64_t> ParseInt(std::string_view text, int base)
{
    return ParseWhole<int64_t>(text, base);
}

std::optional<double> ParseDouble(std::string_view text)
{
    return ParseWhole<double>(text);
}

// Skips leading whitespace, takes one sign and the digits after it, and ignores the rest; text
// without digits gives 0.
int64_t AtoI(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // Saturates instead of overflowing on absurdly long digit runs.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        // Keeping value at most (INT64_MAX - 9) / 10 guarantees value * 10 + 9 fits; beyond that
        // it is clamped to INT64_MAX, so a negative overflow gives -INT64_MAX.
        if (value > (INT64_MAX - 9) / 10)
        {
            value = INT64_MAX;
            continue;
        }
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Trailing text is ignored, and text that is not a number gives 0.0.
double AtoF(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    bool negative = false;
    if (first < last && (*first == '+' || *first == '-'))
        negative = *first++ == '-';
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}

// When one text is a prefix of the other, the shorter sorts first, so "com" is before "COM1".
int CompareNoCase(std::string_view a, std::string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char ca = static_cast<unsigned char>(LowerAscii(a[i]));
        const unsigned char cb = static_cast<unsigned char>(LowerAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace Platform

/*
 * Splits and builds comma-separated property lists such as name(params),name and the
 * comma-separated parameter lists inside them. ChompProperty and ChompParameter return
 * string_views into the text, stopping at its first NUL, with the rest ready for the next call.
 * The psz variants run the same parsing on a writable C string, cutting it in place with NULs over
 * the separators and returning pointers into it; vUnChompProperty restores the parentheses of one
 * cut property. FormProperty, FormParameter and their psz versions append one entry, with a
 * leading comma when asked.
 */
#include <Vantrel/VantrelSyntax.h>

#include <cstring>

namespace
{

// A view may hold a NUL before its end; parsing stops there, as it would for a C string.
std::string_view UpToNul(std::string_view text)
{
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

size_t Length(const char* text)
{
    return text == nullptr ? 0 : std::strlen(text);
}

} // namespace

CPropertyToken VantrelSyntax::ChompProperty(std::string_view text)
{
    text = UpToNul(text);
    const size_t end = text.size();
    CPropertyToken token;
    size_t i = 0;
    // A leading ',' marks an empty entry: it has no name, and that comma is consumed as the
    // separator.
    token.bHasName = end > 0 && text[0] != ',';
    while (i < end && text[i] != ',' && text[i] != '(')
        ++i;
    if (token.bHasName)
        token.name = text.substr(0, i);
    if (i == end)
    {
        // substr(end) keeps the empty rest pointing at the end of the same text, which the psz
        // variants need for their offset arithmetic.
        token.rest = text.substr(end);
        return token;
    }
    if (text[i] == ',')
    {
        token.rest = text.substr(i + 1);
        return token;
    }
    // At '(': the parameter text runs to the ')' at depth 0, or to the end when unclosed.
    ++i;
    // A '(' as the last character gives no parameter text at all, so bHasParams stays false.
    if (i == end)
    {
        token.rest = text.substr(end);
        return token;
    }
    const size_t start = i;
    int depth = 0;
    // Nested parentheses are counted, so "a(b(c),d),e" yields params "b(c),d" and rest "e".
    for (; i < end; ++i)
    {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')')
        {
            if (depth == 0)
                break;
            --depth;
        }
    }
    token.bHasParams = true;
    token.params = text.substr(start, i - start);
    if (i < end)
    {
        token.bClosed = true;
        ++i;
    }
    // The ',' after a closed property is taken too, so the rest starts at the next name.
    if (i < end && text[i] == ',')
        ++i;
    token.rest = text.substr(i);
    return token;
}

CParameterToken VantrelSyntax::ChompParameter(std::string_view text)
{
    text = UpToNul(text);
    CParameterToken token;
    const size_t comma = text.find(',');
    token.bHasValue = !text.empty() && text[0] != ',';
    const size_t valueEnd = comma == std::string_view::npos ? text.size() : comma;
    if (token.bHasValue)
        token.value = text.substr(0, valueEnd);
    token.rest = comma == std::string_view::npos ? text.substr(text.size()) : text.substr(comma + 1);
    return token;
}

char* VantrelSyntax::pszChompProperty(char* text, char** name, char** params, bool* closed)
{
    char* dummyName = nullptr;
    char* dummyParams = nullptr;
    if (name == nullptr)
        name = &dummyName;
    if (params == nullptr)
        params = &dummyParams;
    *name = nullptr;
    *params = nullptr;
    if (closed != nullptr)
        *closed = false;
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    const CPropertyToken token = ChompProperty(std::string_view(text, length));
    // separator is the index of the ',' or '(' after the name, or 0 when the entry starts with
    // ','; rest is the offset where the next entry begins.
    const size_t separator = token.bHasName ? token.name.size() : 0;
    const size_t rest = static_cast<size_t>(token.rest.data() - text);
    if (token.bHasName)
        *name = text;
    if (token.bHasParams)
    {
        const size_t start = static_cast<size_t>(token.params.data() - text);
        const size_t stop = start + token.params.size();
        *params = text + start;
        if (token.bClosed)
        {
            text[stop] = '\0';
            // For "a(b),c" the ')' at 3 becomes NUL and rest is 5, so the ',' at 4 is cleared too;
            // with index 1 cleared below, name is "a", params "b" and the return is "c".
            if (rest == stop + 2)
                text[stop + 1] = '\0';
        }
        if (closed != nullptr)
            *closed = token.bClosed;
    }
    // The ',' or '(' that ended the name.
    if (separator < length)
        text[separator] = '\0';
    return text + rest;
}

char* VantrelSyntax::pszChompParameter(char* text, char** value)
{
    char* dummy = nullptr;
    if (value == nullptr)
        value = &dummy;
    *value = nullptr;
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    const CParameterToken token = ChompParameter(std::string_view(text, length));
    if (token.bHasValue)
        *value = text;
    const size_t rest = static_cast<size_t>(token.rest.data() - text);
    // Only the comma that ended the value is cleared, so "5,6" leaves value "5" and returns "6";
    // without a comma the return is the terminator.
    if (rest > 0 && rest <= length && text[rest - 1] == ',')
        text[rest - 1] = '\0';
    return text + rest;
}

void VantrelSyntax::vUnChompProperty(char* name, char* params, bool closed)
{
    // Acts only on a property cut by pszChompProperty, whose '(' slot just before params holds
    // NUL; anything else is left untouched.
    if (name == nullptr || params == nullptr || params <= name || params[-1] != '\0')
        return;
    // Measure first: the ')' goes over the NUL that ends the parameter text, which for an
    // unclosed list is the terminator itself and must stay.
    const size_t length = std::strlen(params);
    params[-1] = '(';
    if (closed)
        params[length] = ')';
}

void VantrelSyntax::FormProperty(std::string& out, bool comma, std::string_view name, std::string_view params)
{
    if (comma)
        out += ',';
    out += name;
    out += '(';
    out += params;
    out += ')';
}

void VantrelSyntax::FormParameter(std::string& out, bool comma, std::string_view value)
{
    if (comma)
        out += ',';
    out += value;
}

char* VantrelSyntax::pszFormProperty(char* buffer, size_t size, bool comma, const char* name,
                                     const char* params)
{
    const size_t nameLength = Length(name);
    const size_t paramsLength = Length(params);
    // Counts the comma, name, '(', params, ')' and terminator: comma with "a" and "b" needs 6
    // bytes for ",a(b)".
    const size_t needed = (comma ? 1 : 0) + nameLength + 1 + paramsLength + 1 + 1;
    // Nothing is written when the buffer is null or too small.
    if (buffer == nullptr || needed > size)
        return nullptr;
    char* p = buffer;
    if (comma)
        *p++ = ',';
    if (nameLength > 0)
        std::memmove(p, name, nameLength);
    p += nameLength;
    *p++ = '(';
    if (paramsLength > 0)
        std::memmove(p, params, paramsLength);
    p += paramsLength;
    *p++ = ')';
    *p = '\0';
    // Returns the terminating NUL, so the next call can append there with the size reduced by what
    // was written.
    return p;
}

char* VantrelSyntax::pszFormParameter(char* buffer, size_t size, bool comma, const char* value)
{
    const size_t valueLength = Length(value);
    // Comma, value and terminator; like pszFormProperty it returns the end for chaining.
    const size_t needed = (comma ? 1 : 0) + valueLength + 1;
    if (buffer == nullptr || needed > size)
        return nullptr;
    char* p = buffer;
    if (comma)
        *p++ = ',';
    if (valueLength > 0)
        std::memmove(p, value, valueLength);
    p += valueLength;
    *p = '\0';
    return p;
}

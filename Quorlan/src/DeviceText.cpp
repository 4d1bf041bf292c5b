/*
 * Walks property and parameter lists by chomping one token at a time with VantrelSyntax, and reads
 * integers the way atoi does but clamped to int. Each walk ends at the end of the text or at a
 * NUL, whichever comes first. It also ends when a chomp consumes nothing, so it cannot loop on a
 * token the parser cannot advance past. FirstProperty chomps a single token without walking.
 */
#include "DeviceText.h"

#include <Vantrel/VantrelSyntax.h>

#include <climits>

bool ForEachProperty(std::string_view text,
                     const std::function<bool(const std::string&, const std::string&, bool)>& fn)
{
    std::string_view rest = text;
    while (!rest.empty() && rest.front() != '\0')
    {
        const CPropertyToken token = VantrelSyntax::ChompProperty(rest);
        if (token.bHasName && !token.name.empty())
        {
            // The bool tells a property with empty parentheses apart from one with none; the
            // params text is empty in both cases.
            if (!fn(std::string(token.name), token.bHasParams ? std::string(token.params) : std::string(),
                    token.bHasParams))
                return false;
        }
        // If the parser returns the same or a longer rest, the loop would spin forever, so the
        // walk stops instead.
        if (token.rest.size() >= rest.size())
            break;
        rest = token.rest;
    }
    return true;
}

void ForEachParameter(std::string_view text, const std::function<void(const std::string&)>& fn)
{
    std::string_view rest = text;
    while (!rest.empty() && rest.front() != '\0')
    {
        const CParameterToken token = VantrelSyntax::ChompParameter(rest);
        if (token.bHasValue && !token.value.empty())
            fn(std::string(token.value));
        if (token.rest.size() >= rest.size())
            break;
        rest = token.rest;
    }
}

int ReadInt(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    {
        value = value * 10 + (text[i++] - '0');
        // The value is checked after each digit, so it saturates before the long long can
        // overflow. For example, "99999999999" gives INT_MAX and "-3000000000" gives INT_MIN;
        // "-2147483648" also reaches this line and gives INT_MIN.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

bool FirstProperty(std::string_view text, std::string& name, std::string& params)
{
    const CPropertyToken token = VantrelSyntax::ChompProperty(text);
    if (!token.bHasName || token.name.empty())
        return false;
    name = std::string(token.name);
    params = token.bHasParams ? std::string(token.params) : std::string();
    return true;
}

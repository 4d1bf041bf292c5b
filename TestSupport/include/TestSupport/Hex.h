// Bytes as upper-case hex pairs separated by blanks ("10 02 81"), for comparing wire bytes.
#pragma once

#include <string>

namespace TestSupport
{

inline std::string HexBytes(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char c : bytes)
    {
        if (!text.empty())
            text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

} // namespace TestSupport

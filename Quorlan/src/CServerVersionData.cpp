/*
 * Reads the controller's version reply, of the form "Va.b.c.d,Vp,Vu,Vs", into four integer parts
 * and three decimal versions, using a small scanner that follows sscanf's number rules. The
 * record's getters and two helpers turn these values back into text. CheckVersionCompatibility
 * compares each text, byte by byte, with a fixed minimum and returns a code for the last check
 * that falls short, or 0 when every check passes.
 */
#include <Quorlan/CServerVersionData.h>

#include "VersionCheck.h"

#include <Platform/Text.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{

// A scanner with the rules of sscanf's %d and %lf in the "C" locale: leading white space is
// skipped, a sign may follow; a literal must match exactly.
class CScanner
{
public:
    explicit CScanner(std::string_view text) : m_text(text) {}

    // Literal does not skip white space, unlike the number readers, so a space before ',' or 'V'
    // ends the parse.
    bool Literal(char c)
    {
        if (m_pos >= m_text.size() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    // The sign is read here and the digits are read as an int64 magnitude, so values run from
    // -INT_MAX to INT_MAX. A second '-', as in "--5", gives a negative magnitude and is refused.
    // For example, " -7" yields -7.
    bool Int(int& value)
    {
        SkipSpace();
        size_t pos = m_pos;
        bool negative = false;
        if (pos < m_text.size() && (m_text[pos] == '+' || m_text[pos] == '-'))
            negative = m_text[pos++] == '-';
        int64_t magnitude = 0;
        const char* begin = m_text.data() + pos;
        const auto [end, error] = std::from_chars(begin, m_text.data() + m_text.size(), magnitude);
        if (error != std::errc() || end == begin || magnitude < 0 ||
            magnitude > std::numeric_limits<int>::max())
            return false;
        value = static_cast<int>(negative ? -magnitude : magnitude);
        m_pos = static_cast<size_t>(end - m_text.data());
        return true;
    }

    bool Double(double& value)
    {
        SkipSpace();
        size_t pos = m_pos;
        bool negative = false;
        if (pos < m_text.size() && (m_text[pos] == '+' || m_text[pos] == '-'))
            negative = m_text[pos++] == '-';
        // from_chars for floating point reads a leading '-' by itself, so "--1" would be accepted
        // without this check.
        if (pos < m_text.size() && (m_text[pos] == '+' || m_text[pos] == '-'))
            return false;
        double magnitude = 0.0;
        const char* begin = m_text.data() + pos;
        const auto [end, error] =
            std::from_chars(begin, m_text.data() + m_text.size(), magnitude, std::chars_format::general);
        if (error != std::errc() || end == begin)
            return false;
        value = negative ? -magnitude : magnitude;
        m_pos = static_cast<size_t>(end - m_text.data());
        return true;
    }

private:
    void SkipSpace()
    {
        // strchr also finds the string's terminating NUL, so a NUL byte would count as white space
        // without the second test.
        while (m_pos < m_text.size() && std::strchr(" \t\n\v\f\r", m_text[m_pos]) != nullptr &&
               m_text[m_pos] != 0)
            ++m_pos;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

} // namespace

CServerVersionData::CServerVersionData(std::string_view reply)
{
    Parse(reply);
}

CServerVersionData::~CServerVersionData() = default;

void CServerVersionData::Parse(std::string_view reply)
{
    // The reply is a text: it ends at a NUL.
    reply = reply.substr(0, reply.find('\0'));
    // Every field is cleared before scanning. The scan stops at the first mismatch, so fields
    // after that point stay 0 while parts read before it are kept.
    for (int& part : m_anVersion)
        part = 0;
    m_dProtocol = m_dUartFpga = m_dSdcFpga = 0.0;

    CScanner scan(reply);
    if (!scan.Literal('V'))
        return;
    for (int i = 0; i < 4; ++i)
    {
        if ((i > 0 && !scan.Literal('.')) || !scan.Int(m_anVersion[i]))
            return;
    }
    double* versions[] = {&m_dProtocol, &m_dUartFpga, &m_dSdcFpga};
    for (double* version : versions)
    {
        if (!scan.Literal(',') || !scan.Literal('V') || !scan.Double(*version))
            return;
    }
}

std::string CServerVersionData::GetVersion() const
{
    return Platform::StrFormat("%d.%02d.%02d.%02d", m_anVersion[0], m_anVersion[1], m_anVersion[2],
                               m_anVersion[3]);
}

std::string FormatVersionNumber(double version)
{
    return Platform::StrFormat("%.2f", version);
}

bool IsVersionTextBelow(const std::string& text, const char* minimum)
{
    // char_traits<char> compares as unsigned bytes, like strcmp.
    return text.compare(minimum) < 0;
}

// Every check can overwrite result, so the last one that fails decides the code. For example,
// protocol 0.99 together with SDC FPGA 1.01 returns 15.
int CheckVersionCompatibility(const CServerVersionData& version)
{
    int result = 0;
    if (IsVersionTextBelow(version.GetVersion(), "1.00.00.30"))
        result = 12;
    if (IsVersionTextBelow(FormatVersionNumber(version.GetProtocol()), "1.00"))
        result = 13;
    if (IsVersionTextBelow(FormatVersionNumber(version.GetUartFpgaVersion()), "1.02"))
        result = 14;
    if (IsVersionTextBelow(FormatVersionNumber(version.GetSdcFpgaVersion()), "1.02"))
        result = 15;
    return result;
}

#include "CSearchReplace.h"
#include "CDList.h"

namespace Mendrel
{

namespace
{

// ASCII only: the process locale (set by the GUI toolkit) must not change what matches.
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsWordPattern(std::string_view pattern)
{
    for (char c : pattern)
        if (!CSearchReplace::IsWordChar(c))
            return false;
    return true;
}

} // namespace

bool CSearchReplace::IsWordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t CSearchReplace::FindNext(std::string_view pattern, size_t from, bool caseSensitive,
                                bool wholeWords) const
{
    if (pattern.empty() || pattern.size() > m_text.size())
        return std::string_view::npos;
    const bool wordTest = wholeWords && IsWordPattern(pattern);
    const size_t last = m_text.size() - pattern.size();
    for (size_t pos = from; pos <= last; ++pos)
    {
        size_t i = 0;
        for (; i < pattern.size(); ++i)
        {
            const char a = m_text[pos + i];
            const char b = pattern[i];
            if (caseSensitive ? a != b : FoldAscii(a) != FoldAscii(b))
                break;
        }
        if (i != pattern.size())
            continue;
        if (wordTest)
        {
            const bool before = pos > 0 && IsWordChar(m_text[pos - 1]);
            const size_t end = pos + pattern.size();
            const bool after = end < m_text.size() && IsWordChar(m_text[end]);
            if (before || after)
                continue;
        }
        return pos;
    }
    return std::string_view::npos;
}

CSearchPattern::CSearchPattern(std::string_view pattern, bool caseSensitive, bool wholeWords, bool regex)
    : m_sPattern(pattern), m_bCaseSensitive(caseSensitive), m_bWholeWords(wholeWords), m_bRegex(regex)
{
    if (!regex || pattern.empty())
        return;
    try
    {
        const boost::regex::flag_type flags =
            caseSensitive ? boost::regex::perl : (boost::regex::perl | boost::regex::icase);
        m_pRegex = std::make_shared<const boost::regex>(pattern.begin(), pattern.end(), flags);
    }
    catch (const std::runtime_error& error)
    {
        throw CInvalidPattern(error.what());
    }
}

std::vector<CSearchReplace::Match> CSearchReplace::FindAll(std::string_view pattern, bool caseSensitive,
                                                           bool wholeWords, bool regex) const
{
    return FindAll(CSearchPattern(pattern, caseSensitive, wholeWords, regex));
}

std::vector<CSearchReplace::Match> CSearchReplace::FindAll(const CSearchPattern& pattern) const
{
    std::vector<Match> matches;
    if (pattern.m_sPattern.empty())
        return matches;
    if (!pattern.m_bRegex)
    {
        const std::string_view text = pattern.m_sPattern;
        size_t pos = FindNext(text, 0, pattern.m_bCaseSensitive, pattern.m_bWholeWords);
        while (pos != std::string_view::npos)
        {
            matches.emplace_back(pos, text.size());
            pos = FindNext(text, pos + text.size(), pattern.m_bCaseSensitive, pattern.m_bWholeWords);
        }
        return matches;
    }
    try
    {
        using Iterator = boost::regex_iterator<std::string_view::const_iterator>;
        for (Iterator it(m_text.begin(), m_text.end(), *pattern.m_pRegex), end; it != end; ++it)
        {
            const auto& m = (*it)[0];
            matches.emplace_back(static_cast<size_t>(m.first - m_text.begin()),
                                 static_cast<size_t>(m.length()));
        }
    }
    catch (const std::runtime_error& error) // the engine's complexity limit
    {
        throw CInvalidPattern(error.what());
    }
    return matches;
}

bool CListItem::Find(std::string_view pattern, bool caseSensitive, bool wholeWords, bool regex) const
{
    return !CSearchReplace(m_sText).FindAll(pattern, caseSensitive, wholeWords, regex).empty();
}

} // namespace Mendrel

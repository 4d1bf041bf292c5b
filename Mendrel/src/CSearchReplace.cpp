/*
 * Matches patterns against one line's text, either as plain bytes with optional ASCII case folding
 * and a whole-word check, or with a Perl-style boost regular expression. CSearchPattern is built
 * once per search. It compiles the expression and extracts up to three literal runs that every
 * match must contain, so Matches can reject most lines with a byte scan before the engine runs.
 * CSearchReplace wraps a text view and offers FindNext for plain text and FindAll for both kinds.
 * Engine errors, at compile time or at run time, reach callers as CInvalidPattern.
 */
#include "CSearchReplace.h"
#include "CDList.h"

#include <algorithm>
#include <cstring>

namespace Mendrel
{

namespace
{

// ASCII only: the process locale (set by the GUI toolkit) must not change what matches.
char FoldAscii(char c)
{
    // Only 'A' to 'Z' change; bytes of 0x80 and above come back as they are.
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
    // An empty pattern would match everywhere, so it finds nothing. The size check also keeps
    // 'last' below from wrapping around.
    if (pattern.empty() || pattern.size() > m_text.size())
        return std::string_view::npos;
    // For a pattern holding a non-word byte, such as "a.b", the whole-word option has no effect.
    const bool wordTest = wholeWords && IsWordPattern(pattern);
    const size_t last = m_text.size() - pattern.size();
    // 'from' past 'last' returns npos at once; otherwise every start position is compared byte by
    // byte.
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
            // Example: "cat" in "concat here" matches at 3, but the 'n' before it is a word
            // character, so the scan goes on.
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
    // Plain text and empty patterns keep m_pRegex null and have no literals. Matches and FindAll
    // handle those cases before they use the expression.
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
        // boost::regex_error derives from std::runtime_error, so a malformed expression leaves
        // here as CInvalidPattern.
        throw CInvalidPattern(error.what());
    }
    for (std::string& text : RequiredLiterals(pattern, caseSensitive))
    {
        if (text.size() < 2)
            continue; // a single byte sorts out too few lines to pay for the look
        // Example: "abc1x" gets anchor 3 (the '1'). "error" gets anchor 5, its size, which makes
        // Holds test the first letter in both cases instead of using memchr.
        size_t anchor = text.size();
        for (size_t i = 0; i < text.size(); ++i)
            if (!((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
            {
                anchor = i;
                break;
            }
        m_literals.push_back({std::move(text), anchor});
    }
    // Stable, so runs of equal length keep pattern order. Only the three longest are kept, since
    // each costs a scan of every line.
    std::stable_sort(m_literals.begin(), m_literals.end(),
                     [](const SLiteral& a, const SLiteral& b) { return a.text.size() > b.text.size(); });
    if (m_literals.size() > 3)
        m_literals.resize(3);
}

namespace
{

bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Past the class that opens at 'i' ('['); npos when it does not close.
size_t SkipClass(std::string_view p, size_t i)
{
    size_t j = i + 1;
    if (j < p.size() && p[j] == '^')
        ++j;
    if (j < p.size() && p[j] == ']')
        ++j; // a ']' first is a member
    while (j < p.size())
    {
        // An escape skips the next byte whatever it is, so "\]" does not close the class. If j
        // passes the end, the loop stops and npos follows.
        if (p[j] == '\\')
            j += 2;
        else if (p[j] == '[' && j + 1 < p.size() && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '='))
        {
            const char kind = p[j + 1];
            // POSIX forms such as "[:alpha:]" end with the same kind character followed by ']'.
            const size_t close = p.find(std::string{kind, ']'}, j + 2);
            if (close == std::string_view::npos)
                return std::string_view::npos;
            j = close + 2;
        }
        else if (p[j] == ']')
            return j + 1;
        else
            ++j;
    }
    return std::string_view::npos;
}

// Past the group that opens at 'i' ('('); npos when it does not close.
size_t SkipGroup(std::string_view p, size_t i)
{
    // Counts parentheses from the one at i. Escapes and whole classes are skipped, so a
    // parenthesis after '\' or inside "[()]" does not count.
    int depth = 0;
    size_t j = i;
    while (j < p.size())
    {
        const char c = p[j];
        if (c == '\\')
            j += 2;
        else if (c == '[')
        {
            j = SkipClass(p, j);
            if (j == std::string_view::npos)
                return j;
        }
        else
        {
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return j + 1;
            ++j;
        }
    }
    return std::string_view::npos;
}

} // namespace

std::vector<std::string> CSearchPattern::RequiredLiterals(std::string_view p, bool caseSensitive)
{
    // Mode switches and quoting change how the rest reads: no literal is certain then.
    if (p.find("(?") != std::string_view::npos || p.find("\\Q") != std::string_view::npos)
        return {};
    std::vector<std::string> runs;
    std::string run;
    const auto endRun = [&]
    {
        if (!run.empty())
            runs.push_back(std::move(run));
        run.clear();
    };
    // A plain character 'c' whose atom ends before 'next': a quantifier after it decides whether
    // it is certain.
    const auto literal = [&](char c, size_t next)
    {
        // Past the end, '\0' acts as no quantifier.
        const char after = next < p.size() ? p[next] : '\0';
        if (after == '*' || after == '?' || after == '{' ||
            (!caseSensitive && static_cast<unsigned char>(c) >= 0x80))
        {
            endRun(); // may be absent (or, ignoring case, may match another byte)
            return;
        }
        run.push_back(caseSensitive ? c : FoldAscii(c));
        // Example: "ab+c" gives runs "ab" and "c", because what follows the 'b' is not certain to
        // be next to it.
        if (after == '+')
            endRun(); // once for certain, then maybe again
    };
    size_t i = 0;
    while (i < p.size())
    {
        const char c = p[i];
        switch (c)
        {
        case '\\':
        {
            // A trailing lone backslash leaves the expression incomplete, so no literal is
            // claimed.
            if (i + 1 >= p.size())
                return {};
            const char e = p[i + 1];
            if (IsAsciiAlnum(e))
            {
                // Classes, assertions and control characters without an argument end a run;
                // escapes with arguments (codes, back-references, properties) end the search.
                if (std::string_view("dDwWsSbBAzZGhHvVRXKCnrtfaelLuUE").find(e) == std::string_view::npos)
                    return {};
                endRun();
                i += 2;
                continue;
            }
            if (e == '<' || e == '>' || e == '`' || e == '\'')
            {
                endRun(); // word and buffer assertions
                i += 2;
                continue;
            }
            // Any other escaped byte, such as "\." or "\(", stands for itself and joins the run.
            literal(e, i + 2);
            i += 2;
            continue;
        }
        case '[':
            endRun();
            i = SkipClass(p, i);
            // An unclosed class or group ends the scan and keeps only the runs finished before it;
            // endRun has already closed the current one.
            if (i == std::string_view::npos)
                return runs;
            continue;
        case '(':
            endRun();
            i = SkipGroup(p, i);
            if (i == std::string_view::npos)
                return runs;
            continue;
        case '|':
        case ')':
            return {}; // an alternative at the top: nothing is certain
        // The whole "{m,n}" bound is skipped. When it follows a plain character, literal has
        // already ended the run for it.
        case '{':
        {
            endRun();
            const size_t close = p.find('}', i);
            if (close == std::string_view::npos)
                return runs;
            i = close + 1;
            continue;
        }
        // Example: "foo.*bar" yields "foo" and "bar".
        case '.':
        case '^':
        case '$':
        case '*':
        case '+':
        case '?':
        case ']':
        case '}':
            endRun();
            ++i;
            continue;
        default:
            literal(c, i + 1);
            ++i;
            continue;
        }
    }
    endRun();
    return runs;
}

bool CSearchPattern::Holds(const SLiteral& wanted, std::string_view text) const
{
    const std::string_view literal = wanted.text;
    if (text.size() < literal.size())
        return false;
    if (m_bCaseSensitive)
        return memmem(text.data(), text.size(), literal.data(), literal.size()) != nullptr;
    // Ignoring case: look for a byte that has no other case with memchr, then compare around it.
    const auto equalFrom = [&](size_t pos)
    {
        for (size_t k = 0; k < literal.size(); ++k)
            if (FoldAscii(text[pos + k]) != literal[k])
                return false;
        return true;
    };
    if (wanted.anchor < literal.size())
    {
        const char anchor = literal[wanted.anchor];
        const char* data = text.data();
        // 'end' limits where the anchor byte may sit so that the whole literal still fits. With a
        // text of 10 bytes, a literal of 4 and anchor 2, anchors are sought at 2 to 8, so literal
        // starts run from 0 to 6.
        const char* end = data + (text.size() - literal.size()) + wanted.anchor + 1;
        for (const char* at = data + wanted.anchor; at < end;)
        {
            // The anchor is not a letter and folding leaves it as it is, so searching for that one
            // byte finds every candidate.
            const void* hit = std::memchr(at, anchor, static_cast<size_t>(end - at));
            if (!hit)
                return false;
            const char* found = static_cast<const char*>(hit);
            if (equalFrom(static_cast<size_t>(found - data) - wanted.anchor))
                return true;
            at = found + 1;
        }
        return false;
    }
    // Every byte here is a letter that RequiredLiterals folded to lower case, so the first can
    // appear as either case in the text.
    const char lower = literal[0];
    const char upper = static_cast<char>(lower - 'a' + 'A');
    for (size_t pos = 0; pos + literal.size() <= text.size(); ++pos)
        if ((text[pos] == lower || text[pos] == upper) && equalFrom(pos))
            return true;
    return false;
}

bool CSearchPattern::Matches(std::string_view text) const
{
    if (m_sPattern.empty())
        return false;
    // This uses the same byte scan as FindAll, so both give the same answer for plain text.
    if (!m_bRegex)
        return CSearchReplace(text).FindNext(m_sPattern, 0, m_bCaseSensitive, m_bWholeWords) !=
               std::string_view::npos;
    // A missing required literal rules the line out without running the engine. m_literals is
    // empty when nothing is certain.
    for (const SLiteral& literal : m_literals)
        if (!Holds(literal, text))
            return false;
    try
    {
        return boost::regex_search(text.begin(), text.end(), *m_pRegex);
    }
    catch (const std::runtime_error& error) // the engine's complexity limit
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
            // Restarting past the whole match keeps matches from overlapping: "aa" in "aaaa" gives
            // 0 and 2.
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
    // This compiles the pattern on each call and collects every match only to test for one.
    return !CSearchReplace(m_sText).FindAll(pattern, caseSensitive, wholeWords, regex).empty();
}

} // namespace Mendrel

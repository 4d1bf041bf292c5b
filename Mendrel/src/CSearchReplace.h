// Matching over one line's text: plain text (optionally as a whole word) or a regular expression.
#pragma once

#include <boost/regex.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Mendrel
{

// Thrown for a pattern that the regular-expression engine refuses, or one too complex to run.
class CInvalidPattern : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A search pattern prepared once for a walk over many lines.
class CSearchPattern
{
public:
    // Throws CInvalidPattern for a bad regular expression.
    CSearchPattern(std::string_view pattern, bool caseSensitive, bool wholeWords, bool regex);

    // True when the text holds at least one match: the same answer as a non-empty FindAll.
    // A regular expression runs only on texts that hold its required literal.
    bool Matches(std::string_view text) const;

    // Runs of plain characters that every match of the expression contains, found outside
    // groups, classes and optional parts, in the order they stand; none when nothing is certain.
    // Folded to lower case when the search ignores case.
    static std::vector<std::string> RequiredLiterals(std::string_view regex, bool caseSensitive);

    std::string m_sPattern;
    bool m_bCaseSensitive;
    bool m_bWholeWords;
    bool m_bRegex;
    std::shared_ptr<const boost::regex> m_pRegex; // null for plain text

private:
    struct SLiteral
    {
        std::string text;
        size_t anchor; // its first byte that is not a letter; its size when there is none
    };
    bool Holds(const SLiteral& literal, std::string_view text) const;
    std::vector<SLiteral> m_literals; // the longest first
};

class CSearchReplace
{
public:
    using Match = std::pair<size_t, size_t>; // offset and length in bytes

    explicit CSearchReplace(std::string_view text) : m_text(text) {}
    virtual ~CSearchReplace() = default;

    // Every non-overlapping match, left to right. Plain text folds ASCII case when not case
    // sensitive; the whole-word test applies only to a pattern made of word characters.
    // Throws CInvalidPattern for a bad regular expression.
    std::vector<Match> FindAll(std::string_view pattern, bool caseSensitive, bool wholeWords,
                               bool regex) const;
    std::vector<Match> FindAll(const CSearchPattern& pattern) const;

    // The first plain-text match at or after 'from'; npos when none.
    size_t FindNext(std::string_view pattern, size_t from, bool caseSensitive, bool wholeWords) const;

    static bool IsWordChar(char c);

private:
    std::string_view m_text;
};

} // namespace Mendrel

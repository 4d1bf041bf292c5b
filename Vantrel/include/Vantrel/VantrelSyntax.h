// The property-string syntax: list := property {',' property};
// property := name ['(' text-with-balanced-parentheses ')']. No blanks are skipped, no quoting,
// no escapes. A NUL ends the text as the end of the view does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One property split off a list. A null name or parameter text (no name before ',' or at the
// end; no text after '(') is marked by the has-flags; an empty one by an empty view.
struct CPropertyToken
{
    bool bHasName = false;
    std::string_view name;
    bool bHasParams = false;
    std::string_view params;
    bool bClosed = false; // the parameter text ended with its ')'
    std::string_view rest;
};

struct CParameterToken
{
    bool bHasValue = false;
    std::string_view value;
    std::string_view rest;
};

class VantrelSyntax
{
public:
    // Non-mutating tokenizers: the views point into text.
    static CPropertyToken ChompProperty(std::string_view text);
    static CParameterToken ChompParameter(std::string_view text);

    // In place on a writable NUL-terminated text: separators are overwritten with NUL and the
    // result is where the rest of the list begins. *closed (if given) tells whether the
    // parameter text was closed by ')'; vUnChompProperty needs it.
    static char* pszChompProperty(char* text, char** name, char** params, bool* closed = nullptr);
    static char* pszChompParameter(char* text, char** value);
    // Puts back the cut '(' and, when the parameter text was closed, the ')'. The ',' that
    // followed stays cut.
    static void vUnChompProperty(char* name, char* params, bool closed);

    // Writers: "name(params)" or "value", with ',' in front when comma is set.
    static void FormProperty(std::string& out, bool comma, std::string_view name, std::string_view params);
    static void FormParameter(std::string& out, bool comma, std::string_view value);
    // Bounded forms: size is the room from buffer to the end of the caller's array. They return
    // the position of the NUL they wrote, so calls chain; nullptr (buffer untouched) when the
    // text would not fit. A null name, parameter text or value counts as empty.
    static char* pszFormProperty(char* buffer, size_t size, bool comma, const char* name, const char* params);
    static char* pszFormParameter(char* buffer, size_t size, bool comma, const char* value);
};

/*
 * Tests the text syntax of comma-separated properties, each a name with an optional parenthesised
 * parameter list that may nest. The pszChomp functions split a writable C string in place: they
 * write NULs into it and hand back pointers into it plus the rest of the text. vUnChompProperty
 * puts those separators back. ChompProperty and ChompParameter split a string_view without writing
 * and must agree with the in-place forms. The pszForm writers append into a bounded buffer and
 * return the new end or null, while FormProperty and FormParameter append to a std::string.
 */
#include <Vantrel/VantrelSyntax.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

using OptText = std::optional<std::string>;

// One table row: the input, the expected name and parameter text (nullopt where the pointer must
// be null), whether the closing parenthesis was found, and the text left over.
struct CChompCase
{
    const char* text;
    OptText name;
    OptText params;
    bool closed;
    const char* rest;
};

// Maps a null pointer to nullopt, so an absent field compares differently from an empty one.
std::optional<std::string> Text(const char* p)
{
    return p == nullptr ? std::nullopt : std::optional<std::string>(p);
}

TEST(VantrelSyntaxTest, ChompPropertyTable)
{
    // One leading comma is skipped and yields no name. "A(" has a name but null params, while
    // "A()" has empty params. Nesting is balanced, so the inner ")" of Frequency(100) does not
    // close Receive. Text right after ")" needs no comma. Only one comma is consumed, so ",B" and
    // " B(y)" stay in the rest. A ")" before any "(" is part of the name.
    const CChompCase cases[] = {
        {"", std::nullopt, std::nullopt, false, ""},
        {"Break(100)", "Break", "100", true, ""},
        {",Break(100)", std::nullopt, std::nullopt, false, "Break(100)"},
        {"A,B", "A", std::nullopt, false, "B"},
        {"A()", "A", "", true, ""},
        {"A(", "A", std::nullopt, false, ""},
        {"(x)", "", "x", true, ""},
        {"Receive(Nmea(Frequency(100)),Ascii)", "Receive", "Nmea(Frequency(100)),Ascii", true, ""},
        {"A(b(c", "A", "b(c", false, ""},
        {"A(b,", "A", "b,", false, ""},
        {"A(x)B(y)", "A", "x", true, "B(y)"},
        {"A(x), B(y)", "A", "x", true, " B(y)"},
        {"A(x),,B", "A", "x", true, ",B"},
        {"A)x,B", "A)x", std::nullopt, false, "B"},
    };
    for (const CChompCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The copy includes the terminator, since the in-place chomp writes into the buffer and
        // may stop on it.
        std::vector<char> buffer(c.text, c.text + std::strlen(c.text) + 1);
        // Sentinel pointers and an inverted flag show that every output is written on every input,
        // nulls included.
        char* name = reinterpret_cast<char*>(1);
        char* params = reinterpret_cast<char*>(1);
        bool closed = !c.closed;
        char* rest = VantrelSyntax::pszChompProperty(buffer.data(), &name, &params, &closed);
        EXPECT_EQ(Text(name), c.name);
        EXPECT_EQ(Text(params), c.params);
        EXPECT_EQ(closed, c.closed);
        // The rest must point into the buffer, at most at its terminator.
        ASSERT_GE(rest, buffer.data());
        ASSERT_LT(rest, buffer.data() + buffer.size());
        EXPECT_STREQ(rest, c.rest);

        // The non-mutating tokenizer splits the same way.
        const CPropertyToken token = VantrelSyntax::ChompProperty(c.text);
        EXPECT_EQ(token.bHasName ? OptText(std::string(token.name)) : std::nullopt, c.name);
        EXPECT_EQ(token.bHasParams ? OptText(std::string(token.params)) : std::nullopt, c.params);
        EXPECT_EQ(token.bClosed, c.closed);
        EXPECT_EQ(token.rest, c.rest);
    }
}

TEST(VantrelSyntaxTest, ChompAListAndNestedParameters)
{
    char text[] = "Transmit(Ascii),Receive(Nmea(Frequency(100)),Ascii)";
    std::vector<std::pair<OptText, OptText>> seen;
    char* receive = nullptr;
    for (char* p = text;;)
    {
        char *name = nullptr, *params = nullptr;
        // Each call consumes one property and its comma; a null name means the text is used up.
        p = VantrelSyntax::pszChompProperty(p, &name, &params);
        if (name == nullptr)
            break;
        seen.emplace_back(Text(name), Text(params));
        if (std::strcmp(name, "Receive") == 0)
            receive = params;
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(OptText("Transmit"), OptText("Ascii")));
    EXPECT_EQ(seen[1], std::make_pair(OptText("Receive"), OptText("Nmea(Frequency(100)),Ascii")));

    ASSERT_NE(receive, nullptr);
    char *name = nullptr, *params = nullptr;
    char* rest = VantrelSyntax::pszChompProperty(receive, &name, &params);
    EXPECT_STREQ(name, "Nmea");
    EXPECT_STREQ(params, "Frequency(100)");
    rest = VantrelSyntax::pszChompProperty(rest, &name, &params);
    EXPECT_STREQ(name, "Ascii");
    // A property without parentheses reports null params, and the rest then sits on the
    // terminator.
    EXPECT_EQ(params, nullptr);
    EXPECT_EQ(*rest, '\0');
}

TEST(VantrelSyntaxTest, ChompParameterCountsNoNesting)
{
    // Parameter chomping splits on every comma with no parenthesis counting, so "a(b,c)" breaks
    // inside its parentheses.
    char text[] = "a(b,c),d";
    std::vector<std::string> values;
    char* p = text;
    for (;;)
    {
        char* value = nullptr;
        p = VantrelSyntax::pszChompParameter(p, &value);
        if (value == nullptr)
            break;
        values.emplace_back(value);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"a(b", "c)", "d"}));
    // Once the text is used up, the pointer rests on the terminating NUL.
    EXPECT_EQ(p, text + sizeof(text) - 1);

    char empty[] = ",x";
    // An empty field gives a null value, yet its comma is consumed and the rest is "x".
    char* value = reinterpret_cast<char*>(1);
    EXPECT_STREQ(VantrelSyntax::pszChompParameter(empty, &value), "x");
    EXPECT_EQ(value, nullptr);

    const CParameterToken token = VantrelSyntax::ChompParameter("115200,8");
    EXPECT_TRUE(token.bHasValue);
    EXPECT_EQ(token.value, "115200");
    EXPECT_EQ(token.rest, "8");
}

TEST(VantrelSyntaxTest, UnChompRestoresTheProperty)
{
    const struct
    {
        const char* text;
        const char* restored; // as the buffer reads afterwards
    } cases[] = {
        {"Receive(Nmea(Frequency(100)),Ascii),Next", "Receive(Nmea(Frequency(100)),Ascii)"},
        {"A()", "A()"},
        {"A(b(c", "A(b(c"}, // unclosed: only the '(' comes back, the terminator stays
        {"A(", "A"},        // no parameter text: nothing to restore
        {"A,B", "A"},
    };
    // The comma after a property is not put back, so ",Next" and ",B" stay cut off.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<char> buffer(c.text, c.text + std::strlen(c.text) + 1);
        char *name = nullptr, *params = nullptr;
        bool closed = false;
        VantrelSyntax::pszChompProperty(buffer.data(), &name, &params, &closed);
        VantrelSyntax::vUnChompProperty(name, params, closed);
        EXPECT_STREQ(buffer.data(), c.restored);
        // Unchomping must not write past the terminator.
        EXPECT_EQ(buffer.back(), '\0');
    }
}

TEST(VantrelSyntaxTest, WritersChainAndStayInBounds)
{
    // Filling with 'x' behind a leading NUL makes any unterminated write visible.
    char buffer[32];
    std::memset(buffer, 'x', sizeof(buffer));
    buffer[0] = '\0';
    char* end = VantrelSyntax::pszFormProperty(buffer, sizeof(buffer), false, "Break", "100");
    ASSERT_NE(end, nullptr);
    // Chaining passes the returned end and the room left after it; true puts a comma first.
    end = VantrelSyntax::pszFormProperty(end, sizeof(buffer) - (end - buffer), true, "EnableCTS", "No");
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(buffer, "Break(100),EnableCTS(No)");
    // The returned end points at the new terminator, ready for the next write.
    EXPECT_EQ(end, buffer + std::strlen(buffer));

    // ",Baud" needs 6 bytes with its NUL: 5 are refused and nothing is written.
    const size_t left = sizeof(buffer) - (end - buffer);
    char* more = VantrelSyntax::pszFormParameter(end, 5, true, "Baud");
    EXPECT_EQ(more, nullptr);
    EXPECT_STREQ(buffer, "Break(100),EnableCTS(No)");
    more = VantrelSyntax::pszFormParameter(end, 6, true, "Baud");
    ASSERT_NE(more, nullptr);
    EXPECT_STREQ(buffer, "Break(100),EnableCTS(No),Baud");
    EXPECT_GE(left, 6u);
    // "Config(115200)" needs 15 bytes; the rest of the buffer holds 3.
    EXPECT_EQ(
        VantrelSyntax::pszFormProperty(more, sizeof(buffer) - (more - buffer), true, "Config", "115200"),
        nullptr);
    char exact[15];
    EXPECT_NE(VantrelSyntax::pszFormProperty(exact, sizeof(exact), false, "Config", "115200"), nullptr);
    EXPECT_STREQ(exact, "Config(115200)");
    // "Config(115200)" is 14 characters, so 14 bytes leave no room for the NUL and the write is
    // refused.
    EXPECT_EQ(VantrelSyntax::pszFormProperty(exact, 14, false, "Config", "115200"), nullptr);
    // Null name and params are written as empty, leaving just "()".
    EXPECT_NE(VantrelSyntax::pszFormProperty(exact, sizeof(exact), false, nullptr, nullptr), nullptr);
    EXPECT_STREQ(exact, "()");

    std::string text;
    VantrelSyntax::FormProperty(text, false, "Break", "100");
    VantrelSyntax::FormProperty(text, true, "EnableCTS", "No");
    VantrelSyntax::FormParameter(text, true, "8");
    EXPECT_EQ(text, "Break(100),EnableCTS(No),8");
}

// Random texts of the syntax's own characters (and NUL): every chomp loop ends, stays inside
// the buffer and moves forwards. Run under the sanitizers this also checks the bounds.
TEST(VantrelSyntaxTest, RandomTextsTerminateInBounds)
{
    // NUL is one of the seven picks, so a text can end before its length; its end is found with
    // strlen.
    const char alphabet[] = {'(', ')', ',', 'a', 'Z', ' ', '\0'};
    // A fixed seed makes every round repeatable.
    std::mt19937 random(20240601);
    for (int round = 0; round < 20000; ++round)
    {
        const size_t length = random() % 24;
        std::vector<char> text(length + 1, '\0');
        for (size_t i = 0; i < length; ++i)
            text[i] = alphabet[random() % sizeof(alphabet)];
        // The in-place chomps below write into text, so the untouched copy feeds the string_view
        // tokenizer.
        std::vector<char> copy = text;
        const char* end = text.data() + std::strlen(text.data());

        int steps = 0;
        for (char* p = text.data(); *p != '\0';)
        {
            char *name = nullptr, *params = nullptr;
            char* rest = VantrelSyntax::pszChompProperty(p, &name, &params);
            // Each step must move strictly forward and stay at or before the end. With under 24
            // characters, 64 steps is a safe bound on the loop.
            ASSERT_GT(rest, p);
            ASSERT_LE(rest, end);
            if (params != nullptr)
            {
                // Nested parameters are taken apart the same way.
                for (char* q = params; *q != '\0';)
                {
                    // name is reused as the parameter output; only the advance is checked here.
                    char* next = VantrelSyntax::pszChompParameter(q, &name);
                    ASSERT_GT(next, q);
                    ASSERT_LE(next, end);
                    q = next;
                }
            }
            p = rest;
            ASSERT_LE(++steps, 64);
        }
        const char* copyEnd = copy.data() + std::strlen(copy.data());
        for (std::string_view view(copy.data(), copyEnd - copy.data()); !view.empty();)
        {
            const CPropertyToken token = VantrelSyntax::ChompProperty(view);
            // The remaining view must shrink on every step, which guarantees the loop ends.
            ASSERT_LT(token.rest.size(), view.size());
            view = token.rest;
        }
    }
}

} // namespace

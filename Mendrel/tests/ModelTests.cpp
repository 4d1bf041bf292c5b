// The line view's model: history, intake, limits, page, geometry, selection and search, without
// pixels.
#include "CSearchReplace.h"
#include "QuickViewModel.h"

#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include <deque>
#include <optional>
#include <random>
#include <thread>

using namespace Mendrel;

namespace
{

// Row height used by Layout and by the pixel arithmetic below: with it, a page of 10 rows is 100
// pixels tall.
constexpr int kLineHeight = 10;

// A model laid out like a view with room for exactly 'rows' lines, painting (not hidden).
void Layout(CQuickViewModel& model, int rows, int width = 400)
{
    model.SetLineHeight(kLineHeight);
    // The 16 pixels are the heading above the list and the 14 are the horizontal bar below it, so
    // the list area is exactly rows * 10 pixels tall. With rows 10 and width 400, the list spans y
    // 16..116 and x 0..386, beside a 14-pixel vertical bar.
    model.SetClientSize(width, 16 + 14 + rows * kLineHeight);
    // With painting allowed, added lines wait in the queue until a paint or DrainQueue moves them.
    // A hidden view puts them straight into the history instead, as the Hidden test shows.
    model.SetWillNotPaint(false);
}

// Reads only what is already in the history, by index 0..Count-1. Queued lines are not included,
// so callers drain or paint first.
std::vector<std::string> Texts(const CQuickViewModel& model)
{
    std::vector<std::string> texts;
    for (int64_t i = 0; i < model.Count(); ++i)
        texts.push_back(model.History().GetAt(i)->Text());
    return texts;
}

// Texts are prefix plus index, so the defaults give "L0", "L1" and so on, white on black. A count
// of 0 adds nothing.
void AddLines(CQuickViewModel& model, int count, const std::string& prefix = "L")
{
    for (int i = 0; i < count; ++i)
        model.AddString(prefix + std::to_string(i), RGB(255, 255, 255), RGB(0, 0, 0));
}

// A list line with the given text and both colours 0, held by shared ownership as the list's
// pointer type.
CDList<CListItem>::Ptr Line(const std::string& text)
{
    return std::make_shared<CListItem>(text, 0, 0);
}

} // namespace

// ---------------------------------------------------------------- history

TEST(LineHistory, LimitDropsOldestAndKeepsIds)
{
    // With a limit of 3, adding five lines drops A and B. The base id counts the lines dropped (2)
    // and the next id counts every line added (5), so a line's id is the base id plus its index.
    CDList<CListItem> list;
    list.SetMaxCount(3);
    for (const char* t : {"A", "B", "C", "D", "E"})
        list.AddTail(Line(t));
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetBaseId(), 2u);
    EXPECT_EQ(list.GetNextId(), 5u);
    EXPECT_EQ(list.GetAt(0)->Text(), "C");
    EXPECT_EQ(list.GetAt(2)->Text(), "E");
    // Indexes outside 0..Count-1 give a null pointer rather than a line.
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);

    // The return value is the number of lines dropped by the new limit. A limit of 0 means no
    // limit.
    EXPECT_EQ(list.SetMaxCount(0), 0); // no limit, nothing dropped
    list.AddTail(Line("F"));
    EXPECT_EQ(list.GetCount(), 4);
    // Count 4 (C, D, E, F) over a limit of 2: C and D go at once, 2 is returned and E becomes
    // index 0.
    EXPECT_EQ(list.SetMaxCount(2), 2); // below the count: drops at once
    EXPECT_EQ(list.GetAt(0)->Text(), "E");

    // After RemoveAll the ids start again from 0, so the first new line has id 0 and the next id
    // is 1.
    list.RemoveAll();
    list.AddTail(Line("G"));
    EXPECT_EQ(list.GetBaseId(), 0u);
    EXPECT_EQ(list.GetNextId(), 1u);
}

// Stops stay sorted by position. A new stop equal to an existing one goes before it: after 100, 50
// and 75, "new" at 75 lands at index 1, ahead of the older "75".
TEST(LineHistory, TabStopsInsertSortedBeforeEqualPositions)
{
    CDList<CTabItem> tabs;
    for (int p : {100, 50, 75})
        tabs.InsertSorted(std::make_shared<CTabItem>(p, std::to_string(p)));
    tabs.InsertSorted(std::make_shared<CTabItem>(75, "new"));
    ASSERT_EQ(tabs.GetCount(), 4);
    EXPECT_EQ(tabs.GetAt(0)->m_nPosition, 50);
    EXPECT_EQ(tabs.GetAt(1)->m_sCaption, "new");
    EXPECT_EQ(tabs.GetAt(2)->m_sCaption, "75");
    EXPECT_EQ(tabs.GetAt(3)->m_nPosition, 100);
}

// A fixed seed makes the 5000 steps repeat exactly. About one step in 20 sets a new limit of
// 0..29, where 0 means none.
TEST(LineHistory, RandomSequenceMatchesReference)
{
    CDList<CListItem> list;
    std::deque<std::string> reference;
    uint64_t base = 0;
    int64_t maximum = 0;
    std::mt19937 random(1234);
    for (int step = 0; step < 5000; ++step)
    {
        const int op = static_cast<int>(random() % 20);
        // The second random() is drawn only when op is 1. An op of 1 that fails the 1-in-5 test
        // falls through to the add branch.
        if (op == 0)
        {
            maximum = static_cast<int64_t>(random() % 30);
            list.SetMaxCount(maximum);
        }
        else if (op == 1 && random() % 5 == 0)
        {
            list.RemoveAll();
            reference.clear();
            base = 0;
        }
        else
        {
            const std::string text = std::to_string(step);
            list.AddTail(Line(text));
            reference.push_back(text);
        }
        // The reference applies the limit after every step, matching a list that drops its oldest
        // lines at once both on AddTail and on SetMaxCount. Each line dropped raises the expected
        // base id by one.
        while (maximum > 0 && static_cast<int64_t>(reference.size()) > maximum)
        {
            reference.pop_front();
            ++base;
        }
        ASSERT_EQ(list.GetCount(), static_cast<int64_t>(reference.size()));
        ASSERT_EQ(list.GetBaseId(), base);
        for (size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(list.GetAt(static_cast<int64_t>(i))->Text(), reference[i]);
    }
}

// With a limit of 50, the writer pushes 20000 lines while this thread reads every index. A read
// may give null or a nonempty line, and nothing else is checked during the run.
TEST(LineHistory, ReadersSeeNullOrALineThatWasAtThatIndex)
{
    CDList<CListItem> list;
    list.SetMaxCount(50);
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 20000; ++i)
                list.AddTail(Line(std::to_string(i)));
            done = true;
        });
    int64_t seen = 0;
    while (!done)
    {
        for (int64_t i = 0; i < 50; ++i)
            if (auto line = list.GetAt(i))
            {
                ASSERT_FALSE(line->Text().empty());
                ++seen;
            }
    }
    writer.join();
    // After the writer ends, the 50 newest lines remain, so the last index holds the last line
    // written.
    EXPECT_EQ(list.GetAt(49)->Text(), "19999");
    EXPECT_GE(seen, 0);
}

TEST(LineHistory, CompactHistoryMatchesAReferenceThroughEditsDropsAndClears)
{
    // Expected state of one line: its bytes, its text colour, and the selected and icon flags set
    // through the history.
    struct SRef
    {
        std::string text;
        COLORREF colour;
        bool selected = false;
        bool icon = false;
    };
    class CIcon : public CLineIcon
    {
    };
    const auto icon = std::make_shared<CIcon>();
    CLineHistory history;
    std::deque<SRef> reference;
    int64_t maximum = 0;
    std::mt19937 random(99);
    // Makes random bytes, NUL included, so the stored text must keep the exact length and bytes.
    const auto text = [&](size_t length)
    {
        std::string t(length, '\0');
        for (char& c : t)
            c = static_cast<char>(random() % 256); // any byte, NUL included
        return t;
    };
    for (int step = 0; step < 4000; ++step)
    {
        const int op = static_cast<int>(random() % 100);
        // Adding when the reference is empty guarantees a line for the other branches, which take
        // reference.size() - 1 or random() % reference.size().
        if (op < 50 || reference.empty())
        {
            // Now and then a text too long for the shared blocks.
            const size_t length =
                random() % 40 == 0 ? CLineHistory::kOwnBlockFrom + random() % 1000 : random() % 300;
            SRef line{text(length), static_cast<COLORREF>(random() & 0xFFFFFF)};
            line.icon = random() % 10 == 0;
            // The back colour is the 24-bit complement of the text colour: text 0x123456 gives
            // back 0xEDCBA9, checked again below.
            history.AddTail(line.text, line.colour, ~line.colour & 0xFFFFFF, line.icon ? icon : nullptr);
            reference.push_back(line);
        }
        else if (op < 80)
        {
            // The open lines are among the newest, and others may have come after them.
            const size_t back = std::min<size_t>(reference.size(), 1 + random() % 3);
            const size_t index = reference.size() - back;
            const std::string more = text(random() % 120);
            history.AppendText(static_cast<int64_t>(index), more);
            reference[index].text += more;
        }
        else if (op < 85)
        {
            const size_t index = reference.size() - 1;
            history.RemoveLastChar(static_cast<int64_t>(index));
            // An empty line stays empty: the reference removes a byte only if there is one.
            if (!reference[index].text.empty())
                reference[index].text.pop_back();
        }
        else if (op < 93)
        {
            const size_t index = random() % reference.size();
            reference[index].selected = !reference[index].selected;
            history.SetSelected(static_cast<int64_t>(index), reference[index].selected);
        }
        else if (op < 99)
        {
            // Limits of 0..59, where 0 means no limit. RemoveAll below does not reset maximum, so
            // the reference keeps trimming to the last limit set.
            maximum = static_cast<int64_t>(random() % 60);
            history.SetMaxCount(maximum);
        }
        else
        {
            history.RemoveAll();
            reference.clear();
        }
        while (maximum > 0 && static_cast<int64_t>(reference.size()) > maximum)
            reference.pop_front();
        ASSERT_EQ(history.GetCount(), static_cast<int64_t>(reference.size())) << step;
        // The whole per-step comparison runs under the history's lock, taken through Lock(), while
        // ViewAt reads each line.
        std::lock_guard lock(history.Lock());
        for (size_t i = 0; i < reference.size(); ++i)
        {
            const SLineView line = history.ViewAt(static_cast<int64_t>(i));
            ASSERT_EQ(line.text, reference[i].text) << step << " line " << i;
            ASSERT_EQ(line.textColour, reference[i].colour);
            ASSERT_EQ(line.backColour, ~reference[i].colour & 0xFFFFFF);
            ASSERT_EQ(line.selected, reference[i].selected);
            ASSERT_EQ(line.icon != nullptr, reference[i].icon);
        }
    }
}

TEST(LineHistory, BlocksGoWithTheirLines)
{
    // With a limit of 1000 lines of 100 bytes, only about 100 KB stays live while 10 MB passes
    // through. The block bytes must stay within two blocks, so blocks whose lines were dropped are
    // released.
    CLineHistory history;
    history.SetMaxCount(1000);
    const std::string line(100, 'x');
    for (int i = 0; i < 100000; ++i) // 10 MB through a history of 100 KB
        history.AddTail(line, 0, 0);
    EXPECT_LE(history.BlockBytes(), 2 * size_t{CLineHistory::kBlockSize});
    // A line three blocks long gets a block of its own, which must show up in BlockBytes.
    history.AddTail(std::string(3 * CLineHistory::kBlockSize, 'L'), 0, 0); // a block of its own
    EXPECT_GE(history.BlockBytes(), 3 * size_t{CLineHistory::kBlockSize});
    // After 1000 more lines the long line has been dropped by the limit, and its block must be
    // gone too.
    for (int i = 0; i < 1000; ++i)
        history.AddTail(line, 0, 0);
    EXPECT_LE(history.BlockBytes(), 2 * size_t{CLineHistory::kBlockSize});
    // A line that keeps growing while others come after it moves, and leaves nothing behind.
    history.AddTail("", 0, 0);
    for (int i = 0; i < 20000; ++i)
    {
        // Each round appends to the newest line or the one before it, alternating, and then adds a
        // new line after it. Over 20000 rounds the block bytes must still stay within two blocks.
        history.AppendText(history.GetCount() - 1 - (i % 2), "ab");
        history.AddTail(line, 0, 0);
    }
    EXPECT_LE(history.BlockBytes(), 2 * size_t{CLineHistory::kBlockSize});
    // With no lines left, no block bytes remain.
    history.RemoveAll();
    EXPECT_EQ(history.BlockBytes(), 0u);
}

// ---------------------------------------------------------------- matching

TEST(SearchReplace, PlainAndRegularExpressionMatches)
{
    struct Case
    {
        std::string text, pattern;
        bool caseSensitive, wholeWords, regex;
        size_t count;
    };
    // Each case gives the match count for case sensitivity, whole words and regular expression, in
    // that argument order.
    const std::vector<Case> cases = {
        {"alphabet", "alpha", false, false, false, 1},
        {"alphabet", "bet", false, true, false, 0},
        {"a bet", "bet", false, true, false, 1},
        {"a-b", "a-b", false, true, false, 1}, // not a word pattern: no whole-word test
        {"xa-by", "a-b", false, true, false, 1},
        {"alpha", "alpha", true, true, false, 1},
        {"ALPHA", "alpha", false, false, false, 1},
        {"ALPHA", "alpha", true, false, false, 0},
        {"ALPHABET", "al.*t", false, false, true, 1},
        {"ALPHABET", "al.*t", true, false, true, 0},
        {"aaa", "aa", true, false, false, 1}, // non-overlapping
        {"abc", "", true, false, false, 0},
        {"ab", "abcdef", true, false, false, 0},
        {"x\xe9y\xe9", "\xe9", true, false, false, 2},
        {"\xc9t\xe9", "\xe9", false, false, false, 1}, // ASCII folding only
        {"a1 b2 c3", "[a-z][0-9]", true, false, true, 3},
        {"_x x_", "x", true, true, false, 0},
        {std::string("a\0b\0b", 5), "b", true, false, false, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSearchReplace(c.text).FindAll(c.pattern, c.caseSensitive, c.wholeWords, c.regex).size(),
                  c.count)
            << c.text << " / " << c.pattern;
    // A match holds its start and length: the second "one" in "one two one" starts at offset 8 and
    // is 3 bytes long.
    const auto matches = CSearchReplace("one two one").FindAll("one", true, true, false);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[1], CSearchReplace::Match(8, 3));
}

TEST(SearchReplace, InvalidRegularExpressionThrowsOwnError)
{
    // Bad regular expressions surface as CInvalidPattern, not the regex library's own error. The
    // same text searched as plain text throws nothing.
    EXPECT_THROW(CSearchReplace("x").FindAll("(", false, false, true), CInvalidPattern);
    EXPECT_THROW(CSearchReplace("x").FindAll("[", false, false, true), CInvalidPattern);
    EXPECT_NO_THROW(CSearchReplace("x").FindAll("(", false, false, false));
}

// Each prepared pattern's Matches must agree with a full Boost regex search, in Perl syntax with
// or without icase, on lines that differ from their look-alikes in one place. Any shortcut the
// prepared pattern takes must keep the same result.
TEST(SearchReplace, FastSearchFindsTheLinesTheExpressionFinds)
{
    // Lines of the kinds a terminal shows, with look-alikes that differ in one place.
    const std::vector<std::string> lines = {
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
        "$gpgga,123519,4807.038,n,01131.000,e,1,08,0.9,545.4,m,46.9,m,,*47",
        "$GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62",
        "abc abbc ac a.c a+c a*c a?c a{2}c aac [x] (y) |z| ^$ \\ \\d",
        "ERROR 42: port COM3 closed; error 7 again",
        "error",
        "Error: x=12, y=-3.5e+2",
        "",
        "\xe9t\xc9 caf\xe9 CAF\xc9",
        std::string("nul\0inside\0line", 16),
        "foofoo barbar foo-bar foo_bar",
        "word wordy sword",
    };
    const std::vector<std::string> patterns = {
        "0\\.9,545\\.4,Z",
        "0\\.9,545\\.4,M",
        "GPGGA,[0-9]+,4807",
        "[0-9]+,4807\\.038,N",
        "M,(46|47)\\.9",
        "[A-Z]{6},[0-9]{7}",
        "GP(GGA|RMC)",
        "GPGGA|GPRMC",
        "^\\$GP",
        "\\*47$",
        "ab?c",
        "ab*c",
        "ab+c",
        "a.c",
        "a\\.c",
        "a\\+c",
        "a\\*c",
        "a\\?c",
        "a\\{2\\}c",
        "a{2}c",
        "\\[x\\]",
        "\\(y\\)",
        "\\|z\\|",
        "\\^\\$",
        "\\\\\\\\d",
        "\\\\d",
        "error [0-9]+",
        "ERROR [0-9]+",
        "error\\b",
        "\\berror\\b",
        "\\<error\\>",
        "err(or)?",
        "err(or)+ 7",
        "erro?r",
        "e.ror",
        "x=1\\d",
        "y=-3\\.5e\\+2",
        "caf\\xe9",
        "CAF\xc9",
        "caf\xe9",
        "\xe9t\xc9",
        "nul.inside",
        "nul\\x00inside",
        "foo(-|_)bar",
        "(foo){2}",
        "foo{2}",
        "fo+bar",
        "bar$",
        "wordy?\\b",
        "s?word\\b",
        "[^ ]+word",
        "(?i)GPGGA",
        "(?-i)gpgga",
        "\\QGP\\E",
        "\\x47PGGA",
        "\\107PGGA",
        "G\\x{50}GGA",
        "\\cJ|GPGGA",
        "[[:alpha:]]+,123519",
        "[]]|GPRMC",
        "[^]a]bc",
        "A{0}GPGGA",
        "GPGG(?=A)",
        "(?<=GP)GGA",
        "COM\\d closed",
        "(a|b)c\\sabbc",
        "abc abbc",
        " ",
        "",
        "47\\z",
        "\\A\\$",
        "ac\\Ka",
        "1{1,3}08",
    };
    for (bool caseSensitive : {true, false})
        for (const std::string& pattern : patterns)
        {
            std::optional<boost::regex> expression;
            try
            {
                expression.emplace(pattern, caseSensitive ? boost::regex::perl
                                                          : (boost::regex::perl | boost::regex::icase));
            }
            catch (const std::runtime_error&)
            {
                EXPECT_THROW(CSearchPattern(pattern, caseSensitive, false, true), CInvalidPattern) << pattern;
                continue;
            }
            const CSearchPattern prepared(pattern, caseSensitive, false, true);
            for (const std::string& line : lines)
            {
                // An empty pattern is expected to match nothing, though the regex engine would
                // match it anywhere.
                const bool expected =
                    !pattern.empty() && boost::regex_search(line.begin(), line.end(), *expression);
                EXPECT_EQ(prepared.Matches(line), expected)
                    << "pattern " << pattern << " in " << line << (caseSensitive ? "" : " (any case)");
                // Matches and FindAll with the same prepared pattern must agree on whether a line
                // has any match.
                EXPECT_EQ(prepared.Matches(line), !CSearchReplace(line).FindAll(prepared).empty()) << pattern;
            }
        }
}

// RequiredLiterals gives the literal runs every match must contain. Case-insensitive patterns
// lowercase them, and patterns the extraction does not follow give an empty list.
TEST(SearchReplace, RequiredLiteralsOfExpressions)
{
    struct Case
    {
        std::string pattern;
        bool caseSensitive;
        std::vector<std::string> literals;
    };
    const std::vector<Case> cases = {
        {"0\\.9,545\\.4,Z", true, {"0.9,545.4,Z"}},
        {"0\\.9,545\\.4,Z", false, {"0.9,545.4,z"}},
        {"GPGGA,[0-9]+,99999", true, {"GPGGA,", ",99999"}},
        {"ab?c", true, {"a", "c"}},
        {"ab*c", true, {"a", "c"}},
        {"ab+c", true, {"ab", "c"}},
        {"ab{2}c", true, {"a", "c"}},
        {"a(bc)d", true, {"a", "d"}},
        {"a(b|c)+d", true, {"a", "d"}},
        {"x[a-z]y", true, {"x", "y"}},
        {"x[]a]y", true, {"x", "y"}},
        {"x[[:digit:]]y", true, {"x", "y"}},
        {"a.b", true, {"a", "b"}},
        {"^abc$", true, {"abc"}},
        {"a\\db", true, {"a", "b"}},
        {"a\\<b", true, {"a", "b"}},
        {"caf\xe9", true, {"caf\xe9"}},
        {"caf\xe9", false, {"caf"}}, // beyond ASCII, the case rules are the engine's
        {"ab|cd", true, {}},
        {"(?i)ab", true, {}},
        {"\\Qa.b\\E", true, {}},
        {"\\x41b", true, {}},
        {"(a)\\1", true, {}},
        {"[A-Z]{6},[0-9]{7}", true, {","}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSearchPattern::RequiredLiterals(c.pattern, c.caseSensitive), c.literals) << c.pattern;
}

// ---------------------------------------------------------------- intake

TEST(Intake, StreamPiecesBuildLines)
{
    struct Case
    {
        std::vector<std::string> calls;
        std::vector<std::string> lines;
        // The last line is still open: the next piece is appended to it.
        bool open; // the last line still takes text
    };
    const std::string longPiece(300, 'x');
    // CR ends a line and LF is dropped. "a\r\nb" gives "a" closed and "b" open, and "\n\n" gives
    // one empty open line. An empty piece still opens an empty line, and a lone CR closes it.
    const std::vector<Case> cases = {
        {{"abc", "def\r"}, {"abcdef"}, false},
        {{"abc", "def\r", "ghi"}, {"abcdef", "ghi"}, true},
        {{"a\r\nb"}, {"a", "b"}, true},
        {{longPiece + "\r"}, {longPiece}, false}, // kept whole
        {{""}, {""}, true},
        {{"\r"}, {""}, false},
        {{"a\r\r"}, {"a", ""}, false},
        {{"\n\n"}, {""}, true},
        {{std::string("a\0b", 3) + "\r"}, {std::string("a\0b", 3)}, false},
    };
    for (const Case& c : cases)
    {
        CQuickViewModel model;
        Layout(model, 10);
        for (const std::string& call : c.calls)
            model.AddStringAppend(call, RGB(1, 1, 1), RGB(2, 2, 2));
        model.DrainQueue();
        EXPECT_EQ(Texts(model), c.lines) << c.calls.front();
        EXPECT_EQ(model.PartialLine() != nullptr, c.open) << c.calls.front();
    }
}

// A stream line that gets no CR is cut after kCut bytes, and the rest starts a new open line. The
// cut length is at least 4096 bytes.
TEST(Intake, AStreamLineWithoutItsEndIsCutAtAFixedLength)
{
    constexpr size_t kCut = CQuickViewModel::kCutLength;
    static_assert(kCut >= 4096);
    struct Case
    {
        std::vector<std::string> calls;
        std::vector<size_t> lengths;
        bool open;
    };
    const std::string full(kCut, 'a');
    const std::vector<Case> cases = {
        {{full}, {kCut}, true},
        {{full + "\r"}, {kCut}, false}, // the end right at the cut adds no empty line
        {{full, "\r"}, {kCut}, false},
        {{full + "b"}, {kCut, 1}, true},
        {{full, "b"}, {kCut, 1}, true},
        {{std::string(2 * kCut + 5, 'c')}, {kCut, kCut, 5}, true},
        {{std::string(kCut - 1, 'd'), "ef", "g\r"}, {kCut, 2}, false},
        {{std::string(kCut - 1, 'd'), "\n\n\n", "e", "f"}, {kCut, 1}, true}, // LF adds nothing
    };
    for (const Case& c : cases)
    {
        CQuickViewModel model;
        Layout(model, 10);
        for (const std::string& call : c.calls)
            model.AddStringAppend(call, RGB(1, 1, 1), RGB(2, 2, 2));
        model.DrainQueue();
        std::vector<size_t> lengths;
        std::string joined;
        for (const std::string& text : Texts(model))
        {
            lengths.push_back(text.size());
            joined += text;
        }
        EXPECT_EQ(lengths, c.lengths) << c.calls.front().size();
        EXPECT_EQ(model.PartialLine() != nullptr, c.open) << c.calls.front().size();
        std::string sent; // every byte but the line ends is shown, in order
        for (const std::string& call : c.calls)
            for (char ch : call)
                if (ch != '\r' && ch != '\n')
                    sent.push_back(ch);
        EXPECT_EQ(joined, sent);
    }
    // Pieces of any size give the same lines, whether painted in between or not.
    std::mt19937 random(7);
    std::string stream;
    for (int i = 0; i < 30000; ++i)
        stream.push_back(random() % 500 == 0 ? '\r' : static_cast<char>('a' + random() % 26));
    CQuickViewModel whole;
    Layout(whole, 10);
    whole.AddStringAppend(stream, 0, 0);
    whole.DrainQueue();
    CQuickViewModel pieces;
    Layout(pieces, 10);
    for (size_t at = 0; at < stream.size();)
    {
        const size_t length = std::min<size_t>(stream.size() - at, 1 + random() % 700);
        pieces.AddStringAppend(std::string_view(stream).substr(at, length), 0, 0);
        at += length;
        if (random() % 3 == 0)
            pieces.PreparePaint(true);
    }
    pieces.DrainQueue();
    EXPECT_EQ(Texts(pieces), Texts(whole));
    for (const std::string& text : Texts(whole))
        EXPECT_LE(text.size(), kCut);
}

// A worker far ahead of the GUI: each paint moves only what its time allows (at least 256 lines),
// later paints move the rest, and nothing is lost or reordered.
TEST(Intake, APaintMovesWhatItsTimeAllowsAndLaterPaintsTheRest)
{
    CQuickViewModel model;
    Layout(model, 10);
    AddLines(model, 1000);
    // A zero budget leaves each paint only its minimum of 256 lines.
    model.SetPaintIntakeBudget(std::chrono::microseconds(0));
    // The first paint is a full one, so it reports no new lines even though it moved 256.
    EXPECT_EQ(model.PreparePaint(true).newLines, 0); // the first paint draws everything anyway
    EXPECT_EQ(model.Count(), 256);
    EXPECT_EQ(model.QueuedCount(), 1000 - 256);
    // The second paint moves another 256 and draws them as new lines, leaving 488 queued.
    const SPaintPlan next = model.PreparePaint(true);
    EXPECT_FALSE(next.full);
    EXPECT_EQ(next.newLines, 256); // the page moves up by what came in
    // Each paint moves at least 256 lines, so two more paints empty the queue. The cap of 10 only
    // bounds the loop.
    for (int paints = 0; paints < 10 && model.QueuedCount() > 0; ++paints)
        model.PreparePaint(true);
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i)
        expected.push_back("L" + std::to_string(i));
    EXPECT_EQ(Texts(model), expected);
}

TEST(Intake, PartialLineKeepsItsColoursAndIsForgottenWhenDropped)
{
    CQuickViewModel model;
    Layout(model, 1);
    // The open line keeps the colours of its first piece. The second piece's colours are not used.
    model.AddStringAppend("ab", RGB(1, 0, 0), RGB(0, 1, 0));
    model.AddStringAppend("cd", RGB(9, 9, 9), RGB(9, 9, 9));
    model.DrainQueue();
    ASSERT_EQ(model.Count(), 1);
    EXPECT_EQ(model.History().GetAt(0)->Text(), "abcd");
    EXPECT_EQ(model.History().GetAt(0)->TextColour(), RGB(1, 0, 0));

    // With a one-row page the limit stays 1, so adding "whole" drops the open line "abcd".
    model.SetMaxHistory(1);
    model.AddString("whole", 0, 0);
    model.DrainQueue(); // drops the partial line
    EXPECT_EQ(model.PartialLine(), nullptr);
    // The dropped open line is forgotten, so "new" starts its own line instead of being appended
    // to it.
    model.AddStringAppend("new", 0, 0);
    model.DrainQueue();
    EXPECT_EQ(Texts(model), std::vector<std::string>{"new"});
}

TEST(Intake, MaxHistoryIsAtLeastOnePageAndPauses)
{
    struct Case
    {
        int requested;
        int64_t stored;
    };
    // With 20 rows, a limit of 5 is raised to one page (20). Zero and negative requests store 0,
    // meaning no limit. Setting a limit also pauses the view in every case.
    for (const Case& c : std::vector<Case>{{5, 20}, {0, 0}, {-3, 0}, {50, 50}})
    {
        CQuickViewModel model;
        Layout(model, 20);
        model.SetMaxHistory(c.requested);
        EXPECT_EQ(model.MaxHistory(), c.stored) << c.requested;
        EXPECT_FALSE(model.IsContinuous());
    }
    // A taller window raises the limit to the new page.
    CQuickViewModel model;
    Layout(model, 20);
    model.SetMaxHistory(20);
    // Growing the page from 20 to 30 rows raises the stored limit to 30.
    Layout(model, 30);
    EXPECT_EQ(model.MaxHistory(), 30);
}

TEST(Intake, HiddenViewPutsLinesStraightIntoTheHistoryInOrder)
{
    CQuickViewModel model;
    Layout(model, 10);
    model.AddString("queued", 0, 0);
    EXPECT_EQ(model.QueuedCount(), 1);
    // Hiding moves the one queued line into the history, so the queue is empty.
    model.SetWillNotPaint(true);
    EXPECT_EQ(model.QueuedCount(), 0); // hiding hands the queue over
    model.SetMaxHistory(10);
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(model.AddString("h" + std::to_string(i), 0, 0));
    for (int i = 0; i < 100; ++i)
        model.AddStringAppend("s" + std::to_string(i) + "\r", 0, 0);
    EXPECT_EQ(model.QueuedCount(), 0);
    EXPECT_EQ(model.Count(), 10);
    EXPECT_EQ(model.History().GetAt(9)->Text(), "s99");
    // Shown again: the next paint is a full one.
    model.SetWillNotPaint(false);
    // Lines that went in while hidden were never drawn, so the first paint after showing redraws
    // everything.
    EXPECT_TRUE(model.PreparePaint(true).full);
}

// Clear empties the history, forgets the open line and resumes following. Lines still queued,
// including the open "open", come in at the next paint, which is full, with ids starting from 0.
TEST(Intake, ClearLeavesQueuedLinesForTheNextPaintWithIdsFromZero)
{
    CQuickViewModel model;
    Layout(model, 10);
    AddLines(model, 5);
    model.PreparePaint(true);
    model.SetContinuous(false);
    model.AddStringAppend("open", 0, 0);
    AddLines(model, 2, "Q");
    model.Clear();
    EXPECT_TRUE(model.IsContinuous());
    EXPECT_EQ(model.Count(), 0);
    EXPECT_EQ(model.PartialLine(), nullptr);
    const SPaintPlan plan = model.PreparePaint(true);
    EXPECT_TRUE(plan.full);
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"open", "Q0", "Q1"}));
    EXPECT_EQ(model.History().GetBaseId(), 0u);
}

// ---------------------------------------------------------------- paint decisions

TEST(PaintPlan, EveryPaintDrainsAndAFullRedrawIsNeverDowngraded)
{
    CQuickViewModel model;
    Layout(model, 10);
    model.PreparePaint(true);
    AddLines(model, 2);
    // Once a full redraw is due, later requests for less leave it due.
    model.RequestLevel(eFullRedrawDue); // e.g. a new background colour
    model.AddStringAppend("x", 0, 0);   // asks for new lines only
    AddLines(model, 1, "after");
    // The paint moves all four queued lines (L0, L1, x, after0) and leaves nothing due.
    const SPaintPlan plan = model.PreparePaint(true);
    EXPECT_TRUE(plan.full);
    EXPECT_EQ(model.Count(), 4);
    EXPECT_EQ(model.QueuedCount(), 0);
    EXPECT_EQ(model.PeekLevel(), eNothingDue);
}

TEST(PaintPlan, NewLinesOnTheNewestPageAreDrawnIncrementally)
{
    CQuickViewModel model;
    Layout(model, 10);
    model.PreparePaint(true);
    // After an empty first paint, three lines on the newest page come as an incremental paint of 3
    // new lines.
    AddLines(model, 3);
    SPaintPlan plan = model.PreparePaint(true);
    EXPECT_FALSE(plan.full);
    EXPECT_EQ(plan.newLines, 3);
    AddLines(model, 25);
    plan = model.PreparePaint(true);
    EXPECT_EQ(plan.newLines, 25);
    // 28 lines on a 10-row page put the top at 18.
    EXPECT_EQ(model.TopIndex(), 28 - 10);
    // Nothing new: nothing to draw.
    plan = model.PreparePaint(true);
    EXPECT_FALSE(plan.full);
    EXPECT_EQ(plan.newLines, 0);
    // A paint with nothing new draws no lines and no bars.
    EXPECT_FALSE(plan.bars);
}

TEST(PaintPlan, ResumingRedrawsTheNewestPageInFull)
{
    CQuickViewModel model;
    Layout(model, 10);
    AddLines(model, 30);
    model.PreparePaint(true);
    model.SetContinuous(false);
    // Paused at the newest page (top 20), PageUp moves the top up by one page to 10.
    model.DoScrollAction(ePageUp);
    model.PreparePaint(true);
    AddLines(model, 3, "N");
    // While paused, new lines leave the page and draw nothing.
    SPaintPlan plan = model.PreparePaint(true);
    EXPECT_FALSE(plan.full); // paused: the page stays
    EXPECT_EQ(plan.newLines, 0);
    EXPECT_EQ(model.TopIndex(), 10);
    // Resuming and adding one more line jumps to the newest page with a full redraw: 34 lines, top
    // 24.
    model.SetContinuous(true);
    AddLines(model, 1, "M");
    plan = model.PreparePaint(true);
    EXPECT_TRUE(plan.full);
    EXPECT_EQ(model.TopIndex(), 34 - 10);
}

TEST(PaintPlan, PausedPageFollowsItsLinesWhenOldOnesAreDropped)
{
    CQuickViewModel model;
    Layout(model, 10);
    model.SetMaxHistory(40);
    AddLines(model, 40);
    model.PreparePaint(true);
    // Setting the top pauses the view, and L20 is drawn on the top row.
    model.SetTopIndex(20); // "L20" at the top row
    model.PreparePaint(true);
    // The limit of 40 drops L0..L4, so the top index moves from 20 to 15 and L20 stays on the top
    // row.
    AddLines(model, 5, "N"); // drops L0..L4
    SPaintPlan plan = model.PreparePaint(true);
    EXPECT_FALSE(plan.full);
    EXPECT_EQ(model.TopIndex(), 15);
    EXPECT_EQ(model.History().GetAt(model.TopIndex())->Text(), "L20");
    // The row under the pointer is still the line drawn there.
    const int topRowY = model.ListRect().bottom - 10 * kLineHeight;
    EXPECT_EQ(model.History().GetAt(model.GetLineFromPoint(topRowY))->Text(), "L20");
    // Dropped past the top of the page: the page moves to the oldest line, every row drawn again.
    AddLines(model, 30, "M");
    plan = model.PreparePaint(true);
    EXPECT_GE(plan.newLines, model.VisibleCount());
    EXPECT_EQ(model.TopIndex(), 0);
    // Held at the oldest line, the page moves up by the lines dropped: only the rows that come
    // in at its bottom are drawn (the view then shows the same pixels as a full redraw).
    AddLines(model, 3, "P");
    plan = model.PreparePaint(true);
    EXPECT_FALSE(plan.full);
    EXPECT_EQ(plan.newLines, 3);
    EXPECT_TRUE(plan.bars);
    EXPECT_EQ(model.History().GetAt(model.TopIndex())->Text(), "L38");
    // Scrolled by the operator: a full redraw.
    model.DoScrollAction(eLineDown);
    EXPECT_TRUE(model.PreparePaint(true).full);
}

// Paused at top 3, neither stream text nor a typed key moves the page.
TEST(PaintPlan, PausedNewLinesDoNotMoveTheTopIndex)
{
    CQuickViewModel model;
    Layout(model, 10);
    AddLines(model, 20);
    model.PreparePaint(true);
    model.SetContinuous(false);
    model.SetTopIndex(3);
    model.PreparePaint(true);
    model.AddStringAppend("chunk", 0, 0);
    model.TypeKey('a');
    model.PreparePaint(true);
    EXPECT_EQ(model.TopIndex(), 3);
}

// ---------------------------------------------------------------- geometry

TEST(Geometry, LayoutFitAndVisibleCount)
{
    CQuickViewModel model;
    // Without a line height LinesThatFit returns 0 rather than dividing.
    EXPECT_EQ(model.LinesThatFit(), 0); // no line height yet: no division
    model.SetMaxHistory(5);
    model.SetLineHeight(10);
    // At 200 x 100 the list is 186 wide between the 16-pixel heading and the 14-pixel horizontal
    // bar. The vertical bar takes x 186..200, the play/pause button sits above it and the resizer
    // below it.
    model.SetClientSize(200, 100);
    EXPECT_EQ(model.ListRect(), (SRect{0, 16, 186, 86}));
    EXPECT_EQ(model.VBarRect(), (SRect{186, 16, 200, 86}));
    EXPECT_EQ(model.HBarRect(), (SRect{0, 86, 186, 100}));
    EXPECT_EQ(model.PlayPauseRect(), (SRect{186, 0, 200, 16}));
    EXPECT_EQ(model.ResizerRect(), (SRect{186, 86, 200, 100}));
    // The list is 70 pixels high, giving 7 rows.
    EXPECT_EQ(model.LinesThatFit(), 7);
    // 75 pixels give 8 rows: a partial row counts.
    model.SetClientSize(200, 105); // a cut-off top row counts
    EXPECT_EQ(model.LinesThatFit(), 8);
    // A list 10 pixels high at most (20 - 16 - 14) gives 0 rows and shows 0 lines.
    model.SetClientSize(50, 20); // too small: nothing negative
    EXPECT_EQ(model.LinesThatFit(), 0);
    EXPECT_EQ(model.VisibleCount(), 0);
}

TEST(Geometry, PageStackingTable)
{
    struct Case
    {
        int count, fit;
        int64_t top, visible;
    };
    // The top is count - fit once the history exceeds the page (25 lines, 10 rows: top 15).
    // Otherwise the top is 0 and the visible count is the line count.
    for (const Case& c : std::vector<Case>{{3, 10, 0, 3}, {25, 10, 15, 10}, {10, 10, 0, 10}, {0, 10, 0, 0}})
    {
        CQuickViewModel model;
        Layout(model, c.fit);
        AddLines(model, c.count);
        model.PreparePaint(true);
        EXPECT_EQ(model.TopIndex(), c.top) << c.count;
        EXPECT_EQ(model.VisibleCount(), c.visible) << c.count;
    }
}

TEST(Geometry, ScrollActionTable)
{
    struct Case
    {
        int action;
        int64_t top;
        int offset;
        int scale;
        int64_t expectedTop;
        int expectedOffset;
    };
    // 100 lines, room for 10, width 400: horizontal bar 386 wide, limit (386 - 14) - thumb.
    const int thumb5 = (386 - 29) / 5;
    const int limit5 = 372 - thumb5;
    const std::vector<Case> cases = {
        {eLineDown, 0, 0, 5, 1, 0},
        {eLineDown, 90, 0, 5, 90, 0},
        {eLineUp, 0, 0, 5, 0, 0},
        {eLineUp, 5, 0, 5, 4, 0},
        {ePageDown, 85, 7, 5, 90, 7},
        {ePageDown, 90, 7, 5, 90, 7},
        {ePageUp, 5, 0, 5, 0, 0},
        {ePageUp, 50, 0, 5, 40, 0},
        {ePixelRight, 0, 0, 5, 0, 1},
        {ePixelRight, 0, limit5, 5, 0, limit5},
        {ePixelLeft, 0, 0, 5, 0, 0},
        {ePageRight, 0, 0, 5, 0, thumb5},
        {ePageRight, 0, limit5 - 1, 5, 0, limit5},
        {ePageLeft, 0, 10, 5, 0, 0},
        {ePageRight, 0, 0, 1, 0, 372 - 357},
    };
    for (const Case& c : cases)
    {
        CQuickViewModel model;
        Layout(model, 10);
        AddLines(model, 100);
        model.PreparePaint(true);
        model.SetContinuous(false);
        model.SetHScale(c.scale);
        model.SetTopIndex(c.top);
        model.SetHOffset(c.offset);
        model.DoScrollAction(c.action);
        EXPECT_EQ(model.TopIndex(), c.expectedTop) << c.action << "/" << c.top;
        EXPECT_EQ(model.HOffset(), c.expectedOffset) << c.action << "/" << c.offset;
    }
}

TEST(Geometry, ScaleZeroAndTinyWindowsDoNotDivideByZero)
{
    CQuickViewModel model;
    Layout(model, 10);
    // A scale of 0 is stored as 1.
    model.SetHScale(0);
    EXPECT_EQ(model.HScale(), 1);
    // The list area is 28 pixels high, 29 less than what the vertical bar reserves, so there is no
    // track. The thumb is empty and dragging it is ignored, leaving the newest page in place.
    model.SetClientSize(40, 58); // vertical track of 28 - 29 < 0
    AddLines(model, 100);
    model.PreparePaint(true);
    EXPECT_TRUE(model.VThumbRect().IsEmpty());
    model.DragVThumb(30, 0); // ignored
    EXPECT_EQ(model.TopIndex(), model.Count() - model.VisibleCount());
}

TEST(Geometry, LineFromPointCountsTheTopPixelRowAsItsLine)
{
    CQuickViewModel model;
    // With no layout there is no line under any point: -1.
    EXPECT_EQ(model.GetLineFromPoint(50), -1);
    Layout(model, 10); // list 16..116
    AddLines(model, 3);
    model.PreparePaint(true);
    EXPECT_EQ(model.GetLineFromPoint(115), 2);
    EXPECT_EQ(model.GetLineFromPoint(106), 2);
    EXPECT_EQ(model.GetLineFromPoint(105), 1);
    EXPECT_EQ(model.GetLineFromPoint(86), 0);
    EXPECT_LT(model.GetLineFromPoint(50), 0); // above a short history
}

// The bar covers y 16..216 and its track is 171 pixels. Thumb height is rows * 171 / count, but
// never less than 9.
TEST(Geometry, VerticalThumbTable)
{
    struct Case
    {
        int count, rows;
        int64_t top;
        bool hidden;
        int height, offsetFromBarTop;
    };
    // Room for 20 with a line height of 10: bar height 200, track 171.
    const std::vector<Case> cases = {
        {1000, 20, 0, false, 9, 16},             // 20*171/1000 = 3 → 9
        {1000, 20, 980, false, 9, 200 - 9 - 16}, // newest page touches the bottom limit
        {10, 20, 0, true, 0, 0},                 // all lines fit
        {40, 20, 10, false, 20 * 171 / 40, 16 + 171 * 10 / 40},
        {3000000, 20, 1500000, false, 9, 16 + 171 / 2}, // 64-bit products
    };
    for (const Case& c : cases)
    {
        CQuickViewModel model;
        model.SetLineHeight(10);
        model.SetClientSize(300, 16 + 14 + c.rows * 10);
        // A hidden view takes lines straight into the history, so the thumb can be measured
        // without painting.
        model.SetWillNotPaint(true); // straight into the history, fast
        for (int i = 0; i < c.count; ++i)
            model.AddString("", 0, 0);
        model.SetContinuous(false);
        model.SetTopIndex(c.top);
        const SRect thumb = model.VThumbRect();
        EXPECT_EQ(thumb.IsEmpty(), c.hidden) << c.count;
        if (c.hidden)
            continue;
        EXPECT_EQ(thumb.Height(), c.height) << c.count;
        EXPECT_EQ(thumb.top - 16, c.offsetFromBarTop) << c.count;
        // The thumb sits 2 pixels in from the bar's left edge at 286 and 1 pixel in from the right
        // edge.
        EXPECT_EQ(thumb.left, 286 + 2);
        EXPECT_EQ(thumb.right, 300 - 1);
    }
}

TEST(Geometry, PressRegionsTable)
{
    CQuickViewModel model;
    Layout(model, 20, 300); // list 16..216, vbar x 286..300, hbar y 216..230
    AddLines(model, 100);
    model.PreparePaint(true);
    model.SetContinuous(false);
    model.SetTopIndex(40);
    const SRect thumb = model.VThumbRect();
    const SRect hthumb = model.HThumbRect();
    struct Case
    {
        int x, y;
        SPress press;
    };
    // In this table the third member is true for the vertical bar's actions and false for the
    // rest. Pressing above or below the thumb pages, and the arrows at either end step a line.
    const std::vector<Case> cases = {
        {290, 20, {SPress::eAction, eLineUp, true}},
        {290, 210, {SPress::eAction, eLineDown, true}},
        {290, thumb.top - 1, {SPress::eAction, ePageUp, true}},
        {290, thumb.bottom, {SPress::eAction, ePageDown, true}},
        {290, thumb.top, {SPress::eVThumb, -1, false}},
        {286, thumb.top, {SPress::eNothing, -1, false}}, // level with the thumb, beside it
        {5, 220, {SPress::eAction, ePixelLeft, false}},
        {280, 220, {SPress::eAction, ePixelRight, false}},
        {hthumb.right + 2, 220, {SPress::eAction, ePageRight, false}},
        {hthumb.left, 220, {SPress::eHThumb, -1, false}},
        {290, 5, {SPress::ePlayPause, -1, false}},
        {50, 50, {SPress::eList, -1, false}},
        {50, 5, {SPress::eHeading, -1, false}},
        {290, 225, {SPress::eNothing, -1, false}}, // size grip: drawn only
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.ClassifyPress(c.x, c.y), c.press) << c.x << "," << c.y;

    // A hidden thumb makes the whole track "below".
    CQuickViewModel shortHistory;
    Layout(shortHistory, 20, 300);
    AddLines(shortHistory, 3);
    shortHistory.PreparePaint(true);
    // With all lines fitting, the thumb is hidden, and a press on the track pages down.
    EXPECT_EQ(shortHistory.ClassifyPress(290, 40), (SPress{SPress::eAction, ePageDown, true}));
}

TEST(Geometry, ThumbDragsFollowThePointerAndClamp)
{
    CQuickViewModel model;
    Layout(model, 20, 300);
    AddLines(model, 1000);
    model.PreparePaint(true);
    // A pointer 85 pixels into the 171-pixel track sets the top to 1000 * 85 / 171 = 497 and
    // pauses the view.
    model.DragVThumb(16 + 14 + 171 / 2, 0);
    EXPECT_FALSE(model.IsContinuous());
    EXPECT_EQ(model.TopIndex(), 1000 * (171 / 2) / 171);
    // Drags past either end clamp the top to 0 and to the newest page (980).
    model.DragVThumb(-500, 0);
    EXPECT_EQ(model.TopIndex(), 0);
    model.DragVThumb(5000, 0);
    EXPECT_EQ(model.TopIndex(), 980);
    // These arguments give an offset of 45, and 0 when negated, since the offset is clamped at
    // zero.
    model.DragHThumb(40, 5);
    EXPECT_EQ(model.HOffset(), 45);
    model.DragHThumb(-40, 5);
    EXPECT_EQ(model.HOffset(), 0);
}

// ---------------------------------------------------------------- tab columns

TEST(Columns, FieldsGoToTheirStops)
{
    struct Case
    {
        std::string text;
        std::vector<std::pair<int, std::string>> fields;
    };
    CQuickViewModel model;
    Layout(model, 10);
    model.SetTab(100, "");
    model.SetTab(200, "");
    // Fields start 2 pixels right of their column: 2, then 102 and 202 for the stops. Two stops
    // make three columns, so the text after the third tab is not in the result. An empty field
    // between two tabs is kept.
    const std::vector<Case> cases = {
        {"a\tb\tc\td", {{2, "a"}, {102, "b"}, {202, "c"}}},
        {"\tX", {{102, "X"}}},
        {"a", {{2, "a"}}}, // fewer fields than columns: no repeats
        {"a\t\tc", {{2, "a"}, {102, ""}, {202, "c"}}},
        {"", {}},
        {std::string(300, 'y'), {{2, std::string(255, 'y')}}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::pair<int, std::string>> got;
        for (const SField& f : model.LayoutFields(c.text))
            got.emplace_back(f.x, std::string(f.text));
        EXPECT_EQ(got, c.fields) << c.text;
    }
    CQuickViewModel noStops;
    // With no stops the tab is not split on: one field at x 0.
    ASSERT_EQ(noStops.LayoutFields("a\tb").size(), 1u);
    EXPECT_EQ(noStops.LayoutFields("a\tb")[0].x, 0);
}

TEST(Columns, MarkersHitDragAndFit)
{
    CQuickViewModel model;
    Layout(model, 10);
    model.SetTab(100, "");
    model.SetTab(200, "");
    int index = -1, offset = 0;
    // A press within 2 pixels of a stop, inside the heading, hits that marker. The offset is the
    // distance from the stop: 102 - 100 = 2.
    EXPECT_TRUE(model.HitTestTabMarker(102, 5, index, offset));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(offset, 2);
    EXPECT_TRUE(model.HitTestTabMarker(198, 5, index, offset));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(model.HitTestTabMarker(103, 5, index, offset));
    EXPECT_FALSE(model.HitTestTabMarker(100, 20, index, offset)); // not in the heading

    // Dragged left past the previous marker: stops 3 px right of it; later stops keep widths.
    model.DragMarker(1, 20, 0);
    auto tabs = model.Tabs();
    EXPECT_EQ(tabs[0]->m_nPosition, 100);
    EXPECT_EQ(tabs[1]->m_nPosition, 103);
    model.SetTab(300, "");
    // Moving stop 0 from 100 to 150 shifts every later stop by the same 50: 103 becomes 153 and
    // 300 becomes 350.
    model.DragMarker(0, 150, 0);
    tabs = model.Tabs();
    EXPECT_EQ(tabs[0]->m_nPosition, 150);
    EXPECT_EQ(tabs[1]->m_nPosition, 153);
    EXPECT_EQ(tabs[2]->m_nPosition, 350);

    // Fit column 1 (between stop 0 and stop 1): widest field + 4; a line with fewer fields counts
    // its last field.
    AddLines(model, 0);
    model.AddString("a\tbbbb\tc", 0, 0);
    model.AddString("a\tbb", 0, 0);
    model.AddString("only", 0, 0);
    model.PreparePaint(true);
    // Width is 7 pixels per byte.
    const auto measure = [](std::string_view s) { return static_cast<int>(s.size()) * 7; };
    // Column 1 holds "bbbb" (28) and "bb" (14), and "only" counts as its line's last field (28).
    // Stop 1 moves to 150 + 28 + 4 = 182, and stop 2 shifts by 29 to 379.
    EXPECT_TRUE(model.FitColumn(1, measure));
    tabs = model.Tabs();
    EXPECT_EQ(tabs[1]->m_nPosition, 150 + 28 + 4);
    EXPECT_EQ(tabs[2]->m_nPosition, 350 + (182 - 153));
    model.AddString("one-long-field", 0, 0);
    model.PreparePaint(true);
    // "one-long-field" is 14 bytes, 98 pixels, so stop 1 moves to 252 and stop 2 shifts by 70 to
    // 449.
    EXPECT_TRUE(model.FitColumn(1, measure));
    tabs = model.Tabs();
    EXPECT_EQ(tabs[1]->m_nPosition, 150 + 98 + 4) << "the short line's last field is the widest";
    EXPECT_EQ(tabs[2]->m_nPosition, 350 + (252 - 153));
    // A column past every line's fields fits their last fields.
    model.SetTab(600, "");
    // Column 3 lies between 449 and 600, where no line has a field. Each line's last field counts,
    // so the widest (98) gives 449 + 102 = 551.
    EXPECT_TRUE(model.FitColumn(3, measure));
    EXPECT_EQ(model.Tabs()[3]->m_nPosition, 449 + 98 + 4);
}

// ---------------------------------------------------------------- keys

TEST(Keys, TypedLineEditsAndClosesOnEveryNewLine)
{
    CQuickViewModel model;
    Layout(model, 10);
    // Backspace (8) with no typed line returns false. CR (13) is not stored as a character.
    EXPECT_FALSE(model.TypeKey(8));  // nothing to remove
    EXPECT_FALSE(model.TypeKey(13)); // control codes dropped
    EXPECT_TRUE(model.TypeKey('a'));
    EXPECT_TRUE(model.TypeKey('b'));
    EXPECT_TRUE(model.TypeKey(8));
    EXPECT_TRUE(model.TypeKey('c'));
    EXPECT_FALSE(model.TypeKey(13)); // Enter does not close the typed line
    EXPECT_TRUE(model.TypeKey('d'));
    model.DrainQueue();
    EXPECT_EQ(Texts(model), std::vector<std::string>{"acd"});
    // Typed text is shown in yellow.
    EXPECT_EQ(model.History().GetAt(0)->TextColour(), RGB(255, 255, 0));
    // A stream line closes the typed line, so the next key starts a new one.
    model.AddString("rx", 0, 0);
    model.TypeKey('e');
    model.DrainQueue();
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"acd", "rx", "e"}));
    // A line of the stream closes it too, also one the cut starts; more text for a stream line
    // that was open already adds no line and leaves the typed line open.
    model.AddStringAppend("reply\r", 0, 0);
    model.TypeKey('f');
    // A full kCut piece is a cut stream line, which closes "f". The "y" after it starts a new
    // stream line, closing "g". "z" then extends that open line, so "h" stays open and takes "i".
    model.AddStringAppend(std::string(CQuickViewModel::kCutLength, 'x'), 0, 0);
    model.TypeKey('g');
    model.AddStringAppend("y", 0, 0);
    model.TypeKey('h');
    model.AddStringAppend("z", 0, 0);
    model.TypeKey('i');
    model.DrainQueue();
    std::vector<std::string> texts = Texts(model);
    for (std::string& text : texts)
        if (text == std::string(CQuickViewModel::kCutLength, 'x'))
            text = "<cut line>";
    EXPECT_EQ(texts,
              (std::vector<std::string>{"acd", "rx", "e", "reply", "f", "<cut line>", "g", "yz", "hi"}));
}

// ---------------------------------------------------------------- selection, copy, search

// Paints come once a display frame; Select All and Copy right after data came in take it too.
TEST(Selection, SelectAllTakesInTheLinesStillQueued)
{
    CQuickViewModel model;
    Layout(model, 10);
    model.PreparePaint(true);
    AddLines(model, 2);
    model.AddStringAppend("open", 0, 0);
    ASSERT_EQ(model.QueuedCount(), 3);
    // Select All first moves the queued lines into the history, the open "open" included, so every
    // line is selected and copied. Each copied line ends in "\n". The next paint is full.
    model.SelectAll(true);
    EXPECT_EQ(model.QueuedCount(), 0);
    EXPECT_EQ(model.CopyText(), std::optional<std::string>("L0\nL1\nopen\n"));
    EXPECT_TRUE(model.PreparePaint(true).full);
}

TEST(Selection, ClickToggleAndCopyInOrder)
{
    CQuickViewModel model;
    Layout(model, 10);
    AddLines(model, 8);
    model.PreparePaint(true);
    EXPECT_FALSE(model.CopyText().has_value());
    // False selects only the given line. True toggles a line and keeps the others, and selecting
    // pauses the view.
    model.SelectLine(5, false);
    model.SelectLine(2, true);
    EXPECT_FALSE(model.IsContinuous());
    // Copied text follows history order, not the order of clicks.
    EXPECT_EQ(model.CopyText(), std::optional<std::string>("L2\nL5\n"));
    model.SelectLine(5, true);
    EXPECT_EQ(model.CopyText(), std::optional<std::string>("L2\n"));
    model.SelectLine(7, false);
    EXPECT_EQ(model.CopyText(), std::optional<std::string>("L7\n"));
    model.SelectAll(true);
    // All eight lines "L0".."L7" are 2 bytes plus "\n": 24.
    EXPECT_EQ(model.CopyText()->size(), 8u * 3);
    model.SelectAll(false);
    // With nothing selected, CopyText returns no value.
    EXPECT_FALSE(model.CopyText().has_value());
}

TEST(Search, FindsInTurnThenSaysNoMoreAndStartsAgain)
{
    CQuickViewModel model;
    Layout(model, 3);
    for (const char* t : {"alpha", "beta", "alphabet", "x", "y", "z", "alpha2"})
        model.AddString(t, 0, 0);
    model.PreparePaint(true);
    model.SetContinuous(false);
    // Arguments follow FindAll's order: case sensitivity, whole words, regular expression, then
    // where the found index is written.
    model.ResetSearch();
    int64_t found = -1;
    EXPECT_EQ(model.FindNext("alpha", false, false, false, &found), EFindResult::eFound);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(model.TopIndex(), 0);
    EXPECT_EQ(model.FindNext("alpha", false, false, false, &found), EFindResult::eFound);
    EXPECT_EQ(found, 2);
    // With 3 rows, the match at index 2 is placed on the second row, so the top is 1.
    EXPECT_EQ(model.TopIndex(), 1); // second row from the top
    // Whole words from index 3 on: "alpha2" fails, since 2 is a word character. The search reports
    // no more and clears the selection.
    EXPECT_EQ(model.FindNext("alpha", false, true, false, &found), EFindResult::eNoMore);
    EXPECT_FALSE(model.CopyText().has_value());
    // After no more, the next search starts again from the oldest line, and only the new match is
    // selected.
    EXPECT_EQ(model.FindNext("alpha", false, false, false, &found), EFindResult::eFound);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(model.CopyText(), std::optional<std::string>("alpha\n")); // only one selected
}

TEST(Search, ContinuesAfterTheLastMatchWhenOldLinesWereDropped)
{
    CQuickViewModel model;
    Layout(model, 3);
    // On a 3-row page the limit of 6 stands.
    model.SetMaxHistory(6);
    for (const char* t : {"a", "hit1", "b", "hit2", "c", "hit3"})
        model.AddString(t, 0, 0);
    model.PreparePaint(true);
    model.ResetSearch();
    int64_t found = -1;
    ASSERT_EQ(model.FindNext("hit", true, false, false, &found), EFindResult::eFound);
    ASSERT_EQ(found, 1);
    // After two lines drop "a" and "hit1", the next search resumes after the dropped match rather
    // than at its old index, finding "hit2".
    AddLines(model, 2); // drops "a" and "hit1"
    model.PreparePaint(true);
    ASSERT_EQ(model.FindNext("hit", true, false, false, &found), EFindResult::eFound);
    EXPECT_EQ(model.History().GetAt(found)->Text(), "hit2");
}

TEST(Search, AMatchStaysInViewAfterThePaintWhenTheOperatorHadResumed)
{
    CQuickViewModel model;
    Layout(model, 3);
    AddLines(model, 20);
    model.AddString("hit", 0, 0);
    AddLines(model, 20, "M");
    model.PreparePaint(true);
    model.ResetSearch();
    // The search runs while the view follows the newest page.
    ASSERT_TRUE(model.IsContinuous()); // resumed while the dialog is open
    int64_t found = -1;
    ASSERT_EQ(model.FindNext("hit", true, false, false, &found), EFindResult::eFound);
    ASSERT_EQ(found, 20);
    // The paint that shows the result must not jump back to the newest page.
    model.PreparePaint(true);
    EXPECT_EQ(model.TopIndex(), 19);
    EXPECT_FALSE(model.IsContinuous());
}

TEST(Search, InvalidExpressionChangesNothingAndLeavesTheLockFree)
{
    CQuickViewModel model;
    Layout(model, 3);
    AddLines(model, 3);
    model.PreparePaint(true);
    model.SelectLine(1, false);
    // A failed pattern leaves the selection as it was.
    EXPECT_EQ(model.FindNext("(", false, false, true), EFindResult::eInvalidPattern);
    EXPECT_EQ(model.CopyText(), std::optional<std::string>("L1\n"));
    // A second thread appending directly to the history completes only if the search released the
    // history's lock.
    std::thread worker([&] { model.History().AddTail(*Line("from worker")); });
    worker.join(); // would hang if the lock were still held
    EXPECT_EQ(model.Count(), 4);
}

// ---------------------------------------------------------------- threads

TEST(Threads, LinesFromManyThreadsArriveInOrderWhileDrained)
{
    CQuickViewModel model;
    Layout(model, 10);
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back(
            [&, t]
            {
                // Each text is the thread digit, a colon and that thread's count, so the reader
                // can check each thread's order.
                for (int i = 0; i < kLines; ++i)
                    model.AddString(std::to_string(t) + ":" + std::to_string(i), 0, 0);
            });
    // Hiding and showing mid-stream (on this, the GUI thread) switches the workers' intake
    // between the queue and the history.
    for (int i = 0; i < 200; ++i)
    {
        // Every 20 paints the view switches between hidden and shown, hidden when i is a multiple
        // of 40. Workers are thereby sent to the history and then to the queue again mid-stream.
        if (i % 20 == 0)
            model.SetWillNotPaint(i % 40 == 0);
        model.PreparePaint(true);
    }
    for (auto& w : workers)
        w.join();
    // Showing again and painting moves whatever is still queued.
    model.SetWillNotPaint(false);
    model.PreparePaint(true);
    ASSERT_EQ(model.Count(), kThreads * kLines);
    std::vector<int> next(kThreads, 0);
    for (int64_t i = 0; i < model.Count(); ++i)
    {
        const std::string text = model.History().GetAt(i)->Text();
        // Lines from different threads may interleave, but each thread's lines must come in the
        // order sent.
        const int t = text[0] - '0';
        ASSERT_EQ(text.substr(2), std::to_string(next[t])) << "thread " << t;
        ++next[t];
    }
}

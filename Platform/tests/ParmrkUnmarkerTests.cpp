/*
 * Feeds CParmrkUnmarker a byte stream with embedded 0xFF marks, cut into reads in different ways.
 * It then checks the data left over and the break and line-error counts gathered in a CLineEvents.
 * Unmark rewrites each buffer in place and returns how many data bytes remain at its front, so
 * only that prefix is appended. A mark cut between reads is finished by the next call, so a single
 * instance carries its state across the whole stream.
 */
#include <Platform/ParmrkUnmarker.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace
{

// One stream, the data expected from it, and how many breaks and line errors it must report.
struct UnmarkCase
{
    const char* name;
    std::vector<std::string> reads; // the stream as the reads deliver it
    std::string data;               // what the caller gets, all reads together
    uint32_t breaks;
    uint32_t lineErrors;
};

class UnmarkTest : public ::testing::TestWithParam<UnmarkCase>
{
};

} // namespace

TEST_P(UnmarkTest, MarksAreTakenOutAcrossReads)
{
    const auto& c = GetParam();
    CParmrkUnmarker unmarker;
    CLineEvents events;
    std::string got;
    for (const std::string& read : c.reads)
    {
        // Exactly the bytes read, so a write past them shows under the address sanitizer.
        std::vector<uint8_t> buffer(read.begin(), read.end());
        const size_t n = unmarker.Unmark(buffer.data(), buffer.size(), events);
        // Unmarking only removes bytes, so the count can never exceed what was read.
        ASSERT_LE(n, buffer.size()) << c.name;
        got.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    EXPECT_EQ(got, c.data) << c.name;
    EXPECT_EQ(events.breaks, c.breaks) << c.name;
    EXPECT_EQ(events.lineErrors, c.lineErrors) << c.name;
}

using S = std::string;
// The rows show the rules. 0xFF 0xFF gives one 0xFF, and 0xFF 0x00 0x00 is a break that leaves
// nothing. 0xFF 0x00 with a following byte keeps that byte and counts a line error. 0xFF followed
// by anything else also counts a line error and keeps the next byte. The explicit lengths 5, 3 and
// 1 keep the NUL bytes in the strings.
INSTANTIATE_TEST_SUITE_P(
    Table, UnmarkTest,
    ::testing::Values(UnmarkCase{"plain data", {S("AB")}, S("AB"), 0, 0},
                      UnmarkCase{"doubled 0xFF",
                                 {S("A\xff\xff"
                                    "B")},
                                 S("A\xff"
                                   "B"),
                                 0,
                                 0},
                      UnmarkCase{"doubled 0xFF split",
                                 {S("A\xff"), S("\xff"
                                                "B")},
                                 S("A\xff"
                                   "B"),
                                 0,
                                 0},
                      UnmarkCase{"break",
                                 {S("A\xff\x00\x00"
                                    "B",
                                    5)},
                                 S("AB"),
                                 1,
                                 0},
                      UnmarkCase{
                          "break split three ways", {S("\xff"), S("\x00", 1), S("\x00", 1)}, S(""), 1, 0},
                      UnmarkCase{"marked byte kept",
                                 {S("\xff\x00"
                                    "C",
                                    3)},
                                 S("C"),
                                 0,
                                 1},
                      UnmarkCase{"stray 0xFF at the end of a read", {S("\xff"), S("Q")}, S("Q"), 0, 1},
                      UnmarkCase{"stray 0xFF inside a read",
                                 {S("A\xff"
                                    "QB")},
                                 S("AQB"),
                                 0,
                                 1}));

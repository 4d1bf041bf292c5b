/*
 * Checks the telegram filters byte by byte: each byte is fed through Filter on its own, and each
 * completed frame is recorded with the index of the byte that finished it. A table of cases, each
 * filter made by MakeTelegramFilter from a type number, pins down framing for the EM1000, EM3000,
 * NMEA, SKR80 and XIO types. Further tests cover the RDIPD5 and RDIPD0 filters and
 * CCircularBuffer. A replay cut at random points checks that a filter keeps its state across
 * separate feeds.
 */
#include <Comms/TelegramFilter.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

// One reported frame; the defaulted == lets EXPECT_EQ compare whole vectors of them.
struct CFrameOut
{
    size_t index; // of the completing byte
    std::string bytes;
    bool operator==(const CFrameOut&) const = default;
};

// Builds each frame's string from the length Filter returns rather than stopping at a terminator,
// so frames holding 0x00 bytes keep their full length.
std::vector<CFrameOut> FeedFilter(CTelegramFilter& filter, const std::string& input)
{
    std::vector<CFrameOut> out;
    for (size_t i = 0; i < input.size(); ++i)
    {
        // Reset before every call, so a pointer left over from an earlier byte is never taken as a
        // new frame.
        char* frame = nullptr;
        const int n = filter.Filter(&input[i], &frame);
        if (frame != nullptr)
            out.push_back({i, std::string(frame, static_cast<size_t>(n))});
    }
    return out;
}

// Lets byte strings hold 0x00 and values above 0x7F: each int is narrowed to char, so {0x00, 0x90}
// gives two bytes with a leading zero.
std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// One table row: the filter type number, a label for failure messages, the input, and the frames
// expected in order.
struct CCase
{
    int type;
    const char* name;
    std::string input;
    std::vector<CFrameOut> frames;
};

} // namespace

TEST(Filters, FrameTables)
{
    const std::string em = B({0x00, 0x90, 1, 2, 3, 4, 5, 6, 7, 8});
    // Worked indices: after twelve bytes of noise, the ten-byte frame ends at 12 + 9 = 21. In
    // "start taken by the previous frame", the 00 at index 9 ends the first frame and also begins
    // the second, which ends at 18. For NMEA, "xx$GP,1*4F" ends at index 9 and is reported with
    // "\n\r" appended. SKR80 reports the newest byte first, then the three before it in reverse:
    // 1..5, 36 gives 36 05 04 03.
    const CCase cases[] = {
        {3, "EM1000 clean", em, {{9, em}}},
        {3,
         "EM1000 needs 00 90 first, none at the tenth byte",
         B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x55, 0x90, 1, 2, 3, 4, 5, 6, 7, 8}),
         {}},
        {3,
         "EM1000 after noise reports the ten newest",
         B({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}) + em,
         {{21, em}}},
        {3, "EM1000 back to back", em + em, {{9, em}, {19, em}}},
        {3, "EM1000 a 90 as the very first byte is no start", B({0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9}), {}},
        {3,
         "EM1000 start taken by the previous frame",
         B({0x00, 0x90, 1, 2, 3, 4, 5, 6, 7, 0x00, 0x90, 1, 2, 3, 4, 5, 6, 7, 8}),
         {{9, B({0x00, 0x90, 1, 2, 3, 4, 5, 6, 7, 0x00})}, {18, B({0x00, 0x90, 1, 2, 3, 4, 5, 6, 7, 8})}}},
        {4,
         "EM3000 any 90 starts",
         B({0x90, 0x90, 1, 2, 3, 4, 5, 6, 7, 8}),
         {{9, B({0x90, 0x90, 1, 2, 3, 4, 5, 6, 7, 8})}}},
        {4, "EM3000 nothing before a 90", B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), {}},
        {12, "NMEA", "xx$GP,1*4Fy", {{9, std::string("$GP,1*4F\n\r")}}},
        // A '$' always starts a sentence: what was open goes on as it is, the next one whole.
        {12,
         "NMEA two sentences and a second $",
         "$A$B*12$C*34",
         {{2, std::string("$A")}, {6, std::string("$B*12\n\r")}, {11, std::string("$C*34\n\r")}}},
        {12,
         "NMEA a sentence cut off before its '*' does not swallow the next",
         "$GPGGA,1234$GPZDA,1*4F",
         {{11, std::string("$GPGGA,1234")}, {21, std::string("$GPZDA,1*4F\n\r")}}},
        {12,
         "NMEA cut off between '*' and the checksum",
         "$GP*4$GP*4F",
         {{5, std::string("$GP*4")}, {10, std::string("$GP*4F\n\r")}}},
        {12,
         "NMEA a '$' inside binary data",
         B({0x01, 0x24, 0xB5, 0x62, 0x00, 0x0D, 0x0A}) + "$GPZDA,1*4F",
         {{7, B({0x24, 0xB5, 0x62, 0x00, 0x0D, 0x0A})}, {17, std::string("$GPZDA,1*4F\n\r")}}},
        {7, "SKR80", B({1, 2, 3, 4, 5, 0x36}), {{5, B({0x36, 5, 4, 3})}}},
        {7, "SKR80 bits", B({0x30, 0x20, 0x10}), {{0, B({0, 0, 0, 0})}}},
        {7, "SKR80 at the start is zero-filled", B({0x41, 0x72}), {{1, B({0x72, 0, 0, 0})}}},
        {66, "XIO never frames", "$GP*12" + em, {}},
    };
    for (const auto& c : cases)
    {
        // A fresh filter for every row, so no state carries over from the row before; ASSERT stops
        // the test if a type has no filter.
        auto filter = MakeTelegramFilter(c.type);
        ASSERT_TRUE(filter) << c.name;
        EXPECT_EQ(FeedFilter(*filter, c.input), c.frames) << c.name;
    }
}

TEST(Filters, Rdipd5CollectsEightyNine)
{
    CTelegramFilter_RDIPD5 filter;
    // The '}' at index 2 plus the 88 'q' bytes make 89 bytes, completed at index 2 + 88 = 90; the
    // trailing "zz" completes nothing.
    std::string input = "ab}" + std::string(88, 'q') + "zz";
    const auto frames = FeedFilter(filter, input);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].index, 90u);
    EXPECT_EQ(frames[0].bytes, "}" + std::string(88, 'q'));
    CTelegramFilter_RDIPD0 none;
    EXPECT_TRUE(FeedFilter(none, input).empty());
}

TEST(Filters, CircularBufferModes)
{
    // Capacity 7: ten puts leave only the newest seven, "defghij".
    CCircularBuffer ring(7);
    for (char c : std::string("abcdefghij"))
        ring.Put(&c);
    EXPECT_EQ(ring.Count(), 7);
    // Get(1) returns four bytes, newest first, without removing any, so Count stays 7.
    char* out = ring.Get(1);
    EXPECT_EQ(std::string(out, 4), "jihg");
    EXPECT_EQ(ring.Count(), 7);
    // Get(0) returns everything oldest first, with Copied giving the length, and empties the ring;
    // a later Get(5) on the empty ring copies nothing.
    out = ring.Get(0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(ring.Copied())), "defghij");
    EXPECT_EQ(ring.Count(), 0);
    ring.Get(5);
    EXPECT_EQ(ring.Copied(), 0);
}

// A recorded-style stream of every framed format, re-split at random read boundaries, gives the
// same frames as one whole read: the filters keep their state across reads.
TEST(Filters, GoldenStreamsSurviveAnySplit)
{
    const std::string nmea =
        "\r\n$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
        "noise$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r\n$GPZDA,201530.00,04,07,2002,00,00*60\r\n";
    std::string em1000;
    for (int f = 0; f < 5; ++f)
        em1000 += B({0x00, 0x90, f, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x7F}) + B({0x11, 0x22});
    std::string skr;
    for (int f = 0; f < 6; ++f)
        skr += B({0x01 + f, 0x42, 0x05, 0x3A - f % 3});
    // The EM1000 stream goes through both type 3 and type 4.
    const std::pair<int, std::string> streams[] = {{12, nmea}, {3, em1000}, {4, em1000}, {7, skr}};
    // The fixed seed makes the splits repeatable. Each piece is 1 to 17 bytes long and is cut
    // short at the end of the stream.
    std::mt19937 random(42);
    for (const auto& [type, stream] : streams)
    {
        auto whole = MakeTelegramFilter(type);
        const auto expected = FeedFilter(*whole, stream);
        // The stream must produce frames; otherwise the equality below would hold with nothing
        // checked.
        EXPECT_FALSE(expected.empty()) << type;
        for (int trial = 0; trial < 20; ++trial)
        {
            auto filter = MakeTelegramFilter(type);
            std::vector<CFrameOut> got;
            size_t position = 0;
            while (position < stream.size())
            {
                const size_t n = std::min<size_t>(1 + random() % 17, stream.size() - position);
                for (const auto& f : FeedFilter(*filter, stream.substr(position, n)))
                    got.push_back({f.index + position, f.bytes});
                position += n;
            }
            EXPECT_EQ(got, expected) << type;
        }
    }
}

#include <Comms/ByteStuffing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

std::vector<CTelegram> ParseAll(CByteStuffParser& parser, const std::vector<std::string>& buffers,
                                double time = 5.0)
{
    std::vector<CTelegram> out;
    for (const auto& b : buffers)
        parser.Parse(b.data(), b.size(), time, "COM3", [&](CTelegram& t) { out.push_back(t); });
    return out;
}

} // namespace

TEST(ByteStuffing, FramesExactly)
{
    const std::tuple<int, std::string, std::string> cases[] = {
        {2, B({0x41, 0x10, 0x42}), B({0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x03})},
        {17, "A", B({0x10, 0x02, 0x41, 0x10, 0x03, 0x0D, 0x0A})},
        {2, "", B({0x10, 0x02, 0x10, 0x03})},
        {54, "", B({0x10, 0x02, 0x10, 0x03})},
        {55, "", B({0x10, 0x05, 0x10, 0x03})},
        {56, "", B({0x10, 0x07, 0x10, 0x03})},
        {58, "", B({0x10, 0x12, 0x10, 0x03})},
        {63, "", B({0x10, 0x1E, 0x10, 0x03})},
        {2, B({0x03, 0x02, 0x1E}), B({0x10, 0x02, 0x03, 0x02, 0x1E, 0x10, 0x03})},
        {1, "A", ""},
        {12, "A", ""},
    };
    for (const auto& [type, data, framed] : cases)
        EXPECT_EQ(ByteStuffFrame(type, data), framed) << type;
}

TEST(ByteStuffing, ParsesTheDocumentedCases)
{
    {
        CByteStuffParser p;
        const auto t = ParseAll(p, {B({0x10, 0x1D, 0x01, 0x10, 0x03})});
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].m_eType, 62);
        EXPECT_EQ(t[0].m_sData, B({0x01}));
        EXPECT_EQ(t[0].m_eError, 0u);
        EXPECT_EQ(t[0].m_oTimeTag.oGetPortTimeStamp().m_sSource, "COM3");
        EXPECT_EQ(t[0].m_oTimeTag.oGetPortTimeStamp().m_dAccuracy, 10.0);
        EXPECT_EQ(t[0].m_oTimeTag.oGetApplicationTimeStamp().m_dTime, 5.0);
    }
    {
        CByteStuffParser p;
        EXPECT_TRUE(ParseAll(p, {B({0x10, 0x02, 0x41})}).empty());
        const auto t = ParseAll(p, {B({0x42, 0x10, 0x03})});
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].m_sData, "AB");
    }
    {
        CByteStuffParser p;
        const auto t = ParseAll(p, {B({0x10, 0x02, 0x41, 0x10, 0x02, 0x42, 0x10, 0x03})});
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].m_eType, eNoType);
        EXPECT_EQ(t[0].m_eError, kRxIncomplete);
        EXPECT_EQ(t[0].m_sData, "A");
        EXPECT_EQ(t[1].m_eType, eByteStuffed);
        EXPECT_EQ(t[1].m_sData, "B");
    }
    {
        // Garbage before the frame, a stray DLE ETX, a bad start code and the CR LF of type 17
        // produce nothing; two frames in one buffer both arrive.
        CByteStuffParser p;
        const auto t = ParseAll(p, {"junk" + B({0x10, 0x03, 0x10, 0x04, 0x41, 0x10, 0x03}) +
                                    ByteStuffFrame(17, "one") + ByteStuffFrame(55, "two")});
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].m_sData, "one");
        EXPECT_EQ(t[0].m_eType, eByteStuffed);
        EXPECT_EQ(t[1].m_sData, "two");
        EXPECT_EQ(t[1].m_eType, 55);
    }
}

// Random data rich in DLE, ETX and STX, every stuffed type, split at every position and at
// random cuts (always also after each ETX): exactly one telegram with the data and the type.
TEST(ByteStuffing, RoundTripAtEverySplit)
{
    std::mt19937 random(7);
    const int types[] = {2, 17, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};
    const char rich[] = {0x10, 0x03, 0x02, 0x10, 'a', 0x1C, 0x00};
    for (int type : types)
    {
        std::string data;
        for (int i = 0; i < 24; ++i)
            data += rich[random() % sizeof rich];
        const std::string framed = ByteStuffFrame(type, data);
        const int expectedType = (type == 17 || type == 54) ? 2 : type;
        auto check = [&](const std::vector<std::string>& buffers)
        {
            CByteStuffParser p;
            const auto t = ParseAll(p, buffers);
            ASSERT_EQ(t.size(), 1u) << type;
            EXPECT_EQ(t[0].m_sData, data) << type;
            EXPECT_EQ(t[0].m_eType, expectedType);
            EXPECT_FALSE(p.IsFrameOpen());
        };
        for (size_t cut = 0; cut <= framed.size(); ++cut)
            check({framed.substr(0, cut), framed.substr(cut)});
        for (int trial = 0; trial < 30; ++trial)
        {
            std::vector<std::string> buffers(1);
            for (char c : framed)
            {
                buffers.back() += c;
                if (c == 0x03 || random() % 4 == 0)
                    buffers.emplace_back();
            }
            check(buffers);
        }
    }
}

// A received telegram carries the time of the buffer that held its DLE and start code, also when
// a data byte 0x03 (at which the device cuts buffers) or a full buffer split the frame, so a reply
// time is measured to the start of the reply. A frame cut short keeps the time of its start too.
TEST(ByteStuffing, StampedWithTheBufferOfItsStart)
{
    struct CCase
    {
        const char* name;
        std::vector<std::pair<double, std::string>> buffers;
        std::vector<double> times;
    };
    const CCase cases[] = {
        {"one buffer", {{10.0, B({0x10, 0x02, 0x41, 0x10, 0x03})}}, {10.0}},
        {"cut at a data 0x03", {{10.0, B({0x10, 0x02, 0x03})}, {25.0, B({0x41, 0x10, 0x03})}}, {10.0}},
        {"three buffers",
         {{10.0, B({0x10, 0x1C, 0x03})}, {20.0, B({0x03})}, {30.0, B({0x10, 0x03})}},
         {10.0}},
        {"start after bytes outside a frame",
         {{5.0, B({0x41, 0x03})}, {15.0, B({0x10, 0x02, 0x42, 0x10, 0x03})}},
         {15.0}},
        {"DLE at the end of a buffer, start code in the next",
         {{10.0, B({0x10})}, {20.0, B({0x02, 0x41, 0x10, 0x03})}},
         {20.0}},
        {"cut short",
         {{10.0, B({0x10, 0x02, 0x03})}, {20.0, B({0x10, 0x05, 0x41, 0x10, 0x03})}},
         {10.0, 20.0}},
    };
    for (const auto& c : cases)
    {
        CByteStuffParser p;
        std::vector<double> application;
        std::vector<double> port;
        for (const auto& [time, bytes] : c.buffers)
            p.Parse(bytes.data(), bytes.size(), time, "COM3",
                    [&](CTelegram& t)
                    {
                        application.push_back(t.m_oTimeTag.oGetApplicationTimeStamp().m_dTime);
                        port.push_back(t.m_oTimeTag.oGetPortTimeStamp().m_dTime);
                    });
        EXPECT_EQ(application, c.times) << c.name;
        EXPECT_EQ(port, c.times) << c.name;
    }
}

namespace
{

struct CFrame
{
    int type;
    CTelegram::EErrorCode error;
    std::string data;
    double time;
    bool operator==(const CFrame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CFrame& f)
{
    os << "{type " << f.type << ", error " << f.error << ", time " << f.time << ", data";
    for (unsigned char c : f.data)
        os << ' ' << static_cast<int>(c);
    return os << '}';
}

// One byte at a time, the plainest reading of the framing: what the parser must hand on however
// it walks the bytes.
class CReferenceUnstuffer
{
public:
    void Feed(const std::string& bytes, double time, std::vector<CFrame>& out)
    {
        for (char c : bytes)
        {
            const auto b = static_cast<unsigned char>(c);
            const int type = ByteStuffReceivedType(b);
            if (m_dle && type != 0)
            {
                if (m_open)
                    out.push_back({eNoType, kRxIncomplete, m_data, m_time});
                m_open = true;
                m_type = type;
                m_time = time;
                m_data.clear();
                m_dle = false;
            }
            else if (m_dle && b == kETX)
            {
                if (m_open)
                    out.push_back({m_type, 0, m_data, m_time});
                m_open = false;
                m_dle = false;
            }
            else if (m_dle && b == kDLE)
            {
                if (m_open)
                    m_data += c;
                m_dle = false;
            }
            else if (!m_dle && b == kDLE)
                m_dle = true;
            else if (m_open)
                m_data += c; // After a DLE any other byte is data and the DLE stays pending.
        }
    }

private:
    bool m_open = false;
    bool m_dle = false;
    int m_type = 0;
    double m_time = 0;
    std::string m_data;
};

} // namespace

// The same byte streams, cut into two and three buffers at every position, each buffer with its
// own time: the parser hands on exactly the frames, data, errors and stamps of the reference.
TEST(ByteStuffing, SameFramesAsTheByteByByteReference)
{
    const std::pair<const char*, std::string> streams[] = {
        {"one frame", ByteStuffFrame(2, "plain data")},
        {"two frames", ByteStuffFrame(2, "first") + ByteStuffFrame(62, "second")},
        {"doubled DLEs", ByteStuffFrame(2, B({0x10, 'a', 0x10, 0x10, 'b', 0x10}))},
        {"DLE STX inside a frame", B({0x10, 0x02, 'a', 'b', 0x10, 0x02, 'c', 0x10, 0x03})},
        {"garbage between frames", "junk" + ByteStuffFrame(17, "one") +
                                       B({'x', 0x03, 0x02, 0x10, 0x03, 0x10, 0x04, 'y'}) +
                                       ByteStuffFrame(55, "two") + "tail"},
        {"DLE before a plain byte", B({0x10, 0x02, 'a', 0x10, 'b', 'c', 0x10, 0x03, 'd', 0x10, 0x03})},
        {"DLE before a plain byte outside", B({0x10, 'z', 0x02, 'a', 0x10, 0x03})},
        {"ETX and start codes as data", ByteStuffFrame(63, B({0x03, 0x02, 0x1E, 0x05, 0x03}))},
        {"open at the end", ByteStuffFrame(2, "done") + B({0x10, 0x07, 'o', 'p', 'e', 0x10})},
        {"only DLEs", B({0x10, 0x10, 0x10, 0x02, 0x10, 0x10, 0x10, 0x10, 0x10, 0x03})},
    };
    for (const auto& [name, stream] : streams)
    {
        for (size_t a = 0; a <= stream.size(); ++a)
            for (size_t b = a; b <= stream.size(); ++b)
            {
                const std::string parts[] = {stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)};
                CReferenceUnstuffer reference;
                CByteStuffParser parser;
                std::vector<CFrame> expected;
                std::vector<CFrame> got;
                double time = 10.0;
                for (const auto& part : parts)
                {
                    reference.Feed(part, time, expected);
                    parser.Parse(part.data(), part.size(), time, "COM3",
                                 [&](CTelegram& t)
                                 {
                                     EXPECT_EQ(t.m_oTimeTag.oGetPortTimeStamp().m_dTime,
                                               t.m_oTimeTag.oGetApplicationTimeStamp().m_dTime);
                                     got.push_back({t.m_eType, t.m_eError, t.m_sData,
                                                    t.m_oTimeTag.oGetApplicationTimeStamp().m_dTime});
                                 });
                    time += 10.0;
                }
                ASSERT_EQ(got, expected) << name << " cut at " << a << " and " << b;
            }
    }
}

// A peer that sends DLE STX and never DLE ETX: 100 MB later the parser holds no more than one
// capped frame. The frame went on cut at the cap, the rest was counted as dropped, and the
// next frame comes through whole.
TEST(ByteStuffing, AStartWithoutAnEndIsCutAtTheCap)
{
    constexpr size_t kMax = CByteStuffParser::kMaxFrameBytes;
    constexpr size_t kTotal = size_t{100} << 20;
    std::string chunk(kMax, 'a');
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>('a' + i % 26);
    std::vector<CTelegram> got;
    CByteStuffParser p;
    const auto feed = [&](const std::string& bytes)
    { p.Parse(bytes.data(), bytes.size(), 5.0, "COM3", [&](CTelegram& t) { got.push_back(t); }); };
    feed(B({0x10, 0x02}));
    size_t maxHeld = 0;
    for (size_t fed = 0; fed < kTotal; fed += chunk.size())
    {
        feed(chunk);
        maxHeld = std::max(maxHeld, p.GetHeldBytes());
    }
    // What a string grows by on its way to the cap, and no more.
    EXPECT_LE(maxHeld, 2 * kMax);
    EXPECT_FALSE(p.IsFrameOpen());
    EXPECT_TRUE(p.IsDroppingCutFrame());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].m_eType, eNoType);
    EXPECT_EQ(got[0].m_eError, kRxIncomplete);
    EXPECT_TRUE(got[0].m_sData == chunk); // the first kMax bytes; not printed
    EXPECT_EQ(got[0].m_oTimeTag.oGetApplicationTimeStamp().m_dTime, 5.0);
    EXPECT_EQ(p.GetCutFrames(), 1u);
    EXPECT_EQ(p.GetCutBytes(), kTotal - kMax);

    feed(ByteStuffFrame(2, "next"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].m_eType, eByteStuffed);
    EXPECT_EQ(got[1].m_eError, 0u);
    EXPECT_EQ(got[1].m_sData, "next");
    EXPECT_FALSE(p.IsDroppingCutFrame());
    EXPECT_EQ(p.GetCutBytes(), kTotal - kMax);
}

// Where a frame is cut and where the parser finds the next one, fed whole and in pieces of
// several sizes: a frame of exactly the cap is whole; the first data byte over it (a plain one
// or a doubled DLE) cuts; the rest is dropped and counted as data up to the cut frame's DLE ETX
// or the next start, and a data DLE before a start code in the rest starts nothing.
TEST(ByteStuffing, CutFramesAreCountedAndTheNextFrameIsFound)
{
    constexpr size_t kMax = CByteStuffParser::kMaxFrameBytes;
    const std::string full(kMax, 'f');
    const std::string dle = B({0x10});
    struct CCase
    {
        const char* name;
        std::string stream;
        std::vector<CFrame> frames; // time is always 5
        uint64_t cutFrames;
        uint64_t cutBytes;
    };
    const CCase cases[] = {
        {"exactly the cap",
         ByteStuffFrame(2, full) + ByteStuffFrame(55, "next"),
         {{2, 0, full, 5.0}, {55, 0, "next", 5.0}},
         0,
         0},
        {"one byte over, then its end",
         ByteStuffFrame(2, full + "x") + ByteStuffFrame(55, "next"),
         {{eNoType, kRxIncomplete, full, 5.0}, {55, 0, "next", 5.0}},
         1,
         1},
        {"a doubled DLE over the cap",
         ByteStuffFrame(62, full + dle + "bc") + ByteStuffFrame(2, "next"),
         {{eNoType, kRxIncomplete, full, 5.0}, {2, 0, "next", 5.0}},
         1,
         3},
        {"a data DLE and STX in the dropped rest",
         ByteStuffFrame(2, full + std::string(10, 'x') + dle + B({0x02}) + "zz") + ByteStuffFrame(2, "next"),
         {{eNoType, kRxIncomplete, full, 5.0}, {2, 0, "next", 5.0}},
         1,
         14},
        {"no end, then the next start",
         B({0x10, 0x02}) + full + std::string(100, 'x') + ByteStuffFrame(62, "next"),
         {{eNoType, kRxIncomplete, full, 5.0}, {62, 0, "next", 5.0}},
         1,
         100},
        {"bytes after the cut frame's end are not counted",
         ByteStuffFrame(2, full + "xy") + "noise" + ByteStuffFrame(2, "next"),
         {{eNoType, kRxIncomplete, full, 5.0}, {2, 0, "next", 5.0}},
         1,
         2},
        {"two cut frames",
         ByteStuffFrame(2, full + "x") + ByteStuffFrame(56, full + "yz") + ByteStuffFrame(2, "n"),
         {{eNoType, kRxIncomplete, full, 5.0}, {eNoType, kRxIncomplete, full, 5.0}, {2, 0, "n", 5.0}},
         2,
         3},
    };
    for (const CCase& c : cases)
        for (const size_t piece : {size_t{1}, size_t{3}, size_t{256}, kMax, c.stream.size()})
        {
            CByteStuffParser p;
            std::vector<CFrame> got;
            for (size_t at = 0; at < c.stream.size(); at += piece)
                p.Parse(c.stream.data() + at, std::min(piece, c.stream.size() - at), 5.0, "COM3",
                        [&](CTelegram& t) {
                            got.push_back({t.m_eType, t.m_eError, t.m_sData,
                                           t.m_oTimeTag.oGetApplicationTimeStamp().m_dTime});
                        });
            EXPECT_TRUE(got == c.frames)
                << c.name << ", pieces of " << piece << ": " << got.size() << " frames";
            EXPECT_EQ(p.GetCutFrames(), c.cutFrames) << c.name << ", pieces of " << piece;
            EXPECT_EQ(p.GetCutBytes(), c.cutBytes) << c.name << ", pieces of " << piece;
            EXPECT_FALSE(p.IsFrameOpen()) << c.name;
            EXPECT_FALSE(p.IsDroppingCutFrame()) << c.name;
        }
}

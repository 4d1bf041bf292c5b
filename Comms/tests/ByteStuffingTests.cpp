#include <Comms/ByteStuffing.h>

#include <gtest/gtest.h>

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

/*
 * Tests the time tag, which keeps one stamp per time frame (validity, source, time and accuracy),
 * and the offset found by subtracting two tags. MakeTag builds tags from stamp lists, so the
 * offset table can state each case as data. The other tests check the initial state, replacement
 * by setters, the frame each named accessor addresses, and that getters return copies.
 */
#include <Vantrel/CTimeTag.h>

#include <Platform/AppName.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

struct CStampSpec
{
    ETimeFrame frame;
    std::string source;
    double time;
    double accuracy;
};

// One subtraction case: the left and right stamps, then the frame number, source, offset and
// accuracy the result must hold. A frame of -1 with an empty source means no frame was common.
struct COffsetCase
{
    const char* what;
    std::vector<CStampSpec> a;
    std::vector<CStampSpec> b;
    int frame;
    std::string source;
    double offset;
    double accuracy;
};

// Stamps are applied in list order, so a later stamp in the same frame replaces an earlier one.
CTimeTag MakeTag(const std::vector<CStampSpec>& stamps)
{
    CTimeTag tag;
    for (const CStampSpec& s : stamps)
        tag.SetTimeStamp(s.frame, s.source, s.time, s.accuracy);
    return tag;
}

TEST(TimeTagTest, OffsetTakesTheMostSpecificCommonFrame)
{
    const std::string app = Platform::GetAppName();
    // When a frame's sources differ, as COM1 and COM2 or Ctl and CTL, the result comes from
    // another frame valid in both tags with matching sources. Worked: COM1 at 510 minus COM1 at
    // 500 gives 10, and the accuracy is 7, the larger of 3 and 7.
    const COffsetCase cases[] = {
        {"same port, same time",
         {{ePortFrame, "COM1", 500.0, 3.0}},
         {{ePortFrame, "COM1", 500.0, 7.0}},
         4,
         "COM1",
         0.0,
         0.0},
        {"same port, different time",
         {{ePortFrame, "COM1", 510.0, 3.0}},
         {{ePortFrame, "COM1", 500.0, 7.0}},
         4,
         "COM1",
         10.0,
         7.0},
        {"equal times in the common frame keep the larger accuracy",
         {{eCommonTavroFrame, "Common", 100.0, 0.5}},
         {{eCommonTavroFrame, "Common", 100.0, 2.0}},
         2,
         "Common",
         0.0,
         2.0},
        {"different ports fall back to the application frame",
         {{ePortFrame, "COM1", 500.0, 3.0}, {eApplicationFrame, app, 1000.0, 10.0}},
         {{ePortFrame, "COM2", 400.0, 3.0}, {eApplicationFrame, app, 900.0, 10.0}},
         0,
         app,
         100.0,
         10.0},
        {"source names compare with case",
         {{eLocalTavroFrame, "Ctl", 1.0, 0.001}, {eUtcFrame, "UTC", 50.0, 0.001}},
         {{eLocalTavroFrame, "CTL", 1.0, 0.001}, {eUtcFrame, "UTC", 20.0, 0.002}},
         1,
         "UTC",
         30.0,
         0.002},
        {"a frame valid in one tag only is skipped",
         {{eLocalTavroFrame, "Ctl", 5.0, 0.001}, {eUtcFrame, "UTC", 50.0, 0.001}},
         {{eUtcFrame, "UTC", 60.0, 0.001}},
         1,
         "UTC",
         -10.0,
         0.001},
        {"no common frame",
         {{ePortFrame, "COM1", 1.0, 1.0}},
         {{eUtcFrame, "UTC", 1.0, 1.0}},
         -1,
         "",
         0.0,
         0.0},
        {"empty tags", {}, {}, -1, "", 0.0, 0.0},
    };
    for (const COffsetCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const CTimeTagOffset offset = MakeTag(c.a) - MakeTag(c.b);
        EXPECT_EQ(offset.m_eFrame, c.frame);
        EXPECT_EQ(offset.m_sSource, c.source);
        EXPECT_DOUBLE_EQ(offset.m_dOffset, c.offset);
        EXPECT_DOUBLE_EQ(offset.m_dAccuracy, c.accuracy);
    }
}

TEST(TimeTagTest, NewTagIsInvalidAndSettersReplace)
{
    CTimeTag tag;
    // Every frame of a new tag starts invalid, with an empty source and zero time and accuracy.
    for (int frame = 0; frame < CTimeTag::kFrameCount; ++frame)
    {
        const CTimeStamp stamp = tag.oGetTimeStamp(static_cast<ETimeFrame>(frame));
        EXPECT_FALSE(stamp.m_bValid);
        EXPECT_EQ(stamp.m_sSource, "");
        EXPECT_EQ(stamp.m_dTime, 0.0);
        EXPECT_EQ(stamp.m_dAccuracy, 0.0);
    }

    tag.SetPortTimeStamp("COM1", 1.0, 2.0);
    // The second port stamp replaces the first one entirely, source included.
    tag.SetPortTimeStamp("COM3", 10.0, 0.5);
    CTimeStamp port = tag.oGetPortTimeStamp();
    EXPECT_TRUE(port.m_bValid);
    EXPECT_EQ(port.m_sSource, "COM3");
    EXPECT_EQ(port.m_dTime, 10.0);
    EXPECT_EQ(port.m_dAccuracy, 0.5);

    // The named setters and getters address their own frames.
    tag.SetUtcTimeStamp("UTC", 1.0, 0.001);
    tag.SetCommonTavroTimeStamp("Common", 2.0, 0.001);
    tag.SetLocalTavroTimeStamp("Ctl", 3.0, 0.001);
    // The application setter takes no source; the stamp's source is Platform::GetAppName().
    tag.SetApplicationTimeStamp(4.0, 10.0);
    EXPECT_EQ(tag.oGetUtcTimeStamp().m_dTime, 1.0);
    EXPECT_EQ(tag.oGetCommonTavroTimeStamp().m_sSource, "Common");
    EXPECT_EQ(tag.oGetLocalTavroTimeStamp().m_dTime, 3.0);
    EXPECT_EQ(tag.oGetApplicationTimeStamp().m_sSource, Platform::GetAppName());
    EXPECT_EQ(tag.oGetTimeStamp(eApplicationFrame).m_dAccuracy, 10.0);

    // The getters hand out copies.
    port.m_dTime = 99.0;
    EXPECT_EQ(tag.oGetPortTimeStamp().m_dTime, 10.0);
}

#ifdef NDEBUG
// Built only when NDEBUG is defined. Frames 5 and -1 are dropped without touching any stored
// stamp, and reading frame 5 gives an invalid stamp.
TEST(TimeTagTest, OutOfRangeFrameIsIgnored)
{
    CTimeTag tag;
    tag.SetTimeStamp(static_cast<ETimeFrame>(5), "X", 1.0, 1.0);
    tag.SetTimeStamp(static_cast<ETimeFrame>(-1), "X", 1.0, 1.0);
    EXPECT_FALSE(tag.oGetTimeStamp(static_cast<ETimeFrame>(5)).m_bValid);
    for (int frame = 0; frame < CTimeTag::kFrameCount; ++frame)
        EXPECT_FALSE(tag.oGetTimeStamp(static_cast<ETimeFrame>(frame)).m_bValid);
}
#endif

} // namespace

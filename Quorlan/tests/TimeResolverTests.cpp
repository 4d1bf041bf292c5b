/*
 * Tests of the controller time resolver. UpdateSync feeds it sync pairs (a controller counter with
 * an application stamp) and 1 pps pairs (a counter with a UTC stamp), and each pair is kept or
 * refused by comparison with the last kept one. eResolve and ResolveTavroTimeToAppTime then map
 * later counter readings to application and UTC time by their distance from the kept pair.
 * Refusals and far-off resolutions send error lines to a UDP listener that the fixture points the
 * error log at. Further tests cover the static FormatTimeStamp, which uses the first resolver
 * built, and the frame list kept by AddTavro and RemoveTavro. They also cover concurrent use, the
 * 24-bit timer extension and the frame chain's offset filter.
 */
#include <Quorlan/CTavroTimeResolver.h>

#include <Platform/AppName.h>
#include <Sorbane/CSorbane.h>
#include <TestSupport/UdpListener.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A controller counter reading as the devices keep it: signed 32-bit microseconds in ms.
double TavroMs(uint32_t counter)
{
    // The signed cast makes counters from 0x80000000 up negative: 0x80000000 gives -2147483.648
    // ms, 0x7FFFFF00 gives 2147483.392.
    return static_cast<int32_t>(counter) * 0.001;
}

// A tag holding only a local controller stamp with source Tavro1 and accuracy 0.001 ms.
CTimeTag Tag(double tavroMs)
{
    CTimeTag tag;
    tag.SetLocalTavroTimeStamp("Tavro1", tavroMs, 0.001);
    return tag;
}

// Local stamp plus an application stamp at accuracy 10: what UpdateSync takes as a sync pair.
CTimeTag SyncTag(double tavroMs, double appMs)
{
    CTimeTag tag = Tag(tavroMs);
    tag.SetApplicationTimeStamp(appMs, 10.0);
    return tag;
}

// Local stamp plus a UTC stamp from Gps: what UpdateSync takes as a 1 pps pair.
CTimeTag PpsTag(double tavroMs, double utcMs)
{
    CTimeTag tag = Tag(tavroMs);
    tag.SetUtcTimeStamp("Gps", utcMs, 0.001);
    return tag;
}

// Error lines of the resolver arrive at a listener of the test's own.
class TimeResolver : public ::testing::Test
{
protected:
    // The log is set up through a temporary instance, so its address and port must be held beyond
    // that instance for the resolver's lines to reach the listener on loopback.
    void SetUp() override
    {
        ASSERT_TRUE(m_listener.IsOpen());
        CErrorLog log;
        log.SetIPAddress(0x7F000001);
        log.SetPortNumber(m_listener.Port());
    }

    bool Logged(const std::string& source, const std::string& message)
    {
        // A line feed inside a message goes out as a blank.
        const std::string field = "|Quorlan|CTavroTimeResolver|" + source + "|" + message + " |0x80004005\n";
        // Matching only the line's end skips the leading fields, which these tests do not check.
        return m_listener.WaitFor([&](const std::string& line) { return line.ends_with(field); });
    }

    TestSupport::CUdpListener m_listener;
    CTavroTimeResolver m_resolver;
};

TEST_F(TimeResolver, SyncPairsAreAcceptedOnlyWhenTheyAgree)
{
    struct CStep
    {
        const char* name;
        double tavro, app;
        bool synced;         // afterwards
        double resolvedAt1s; // ResolveTavroTimeToAppTime one second after the pair's controller time
    };
    // Each pair is judged against the last kept one: controller and application deltas that
    // disagree by 1.5 s are refused, while deltas that match are taken. After a refusal there is
    // no kept pair, which is why the next pair is taken as it comes.
    const CStep steps[] = {
        {"the first pair is taken whatever it is", 1000.0, 5000.0, true, 6000.0},
        {"+1.5 s on both clocks", 2500.0, 6500.0, true, 7500.0},
        {"application jumps 2.5 s in 1 s: refused", 3500.0, 9000.0, false, 0.0},
        {"the next pair is taken as it comes", 20000.0, 30000.0, true, 31000.0},
        {"controller jumps 2.5 s in 1 s: refused", 22500.0, 31000.0, false, 0.0},
        {"taken again", 40000.0, 50000.0, true, 51000.0},
        {"both jump 1.999 s: accepted", 41999.0, 51999.0, true, 52999.0},
    };
    for (const CStep& step : steps)
    {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(m_resolver.UpdateSync(SyncTag(step.tavro, step.app)), 0);
        // One second after the pair, in microseconds. For the first step, 1000 ms + 1000 = 2000 ms
        // resolves to 5000 + 1000 = 6000.
        const uint32_t at = TavroMilliSecsToMicroSecs(step.tavro + 1000.0);
        // A refused pair leaves nothing kept, so resolving gives 0.0, not a value from the pair
        // before it.
        EXPECT_DOUBLE_EQ(m_resolver.ResolveTavroTimeToAppTime(at), step.resolvedAt1s);
    }
    // The logged figures are the application delta in ms with the controller delta in µs in
    // brackets, then each pair's application time with its counter. For the first refusal: 9000 -
    // 6500 = 2500 against 3500000 - 2500000 = 1000000.
    EXPECT_TRUE(Logged("nSync", "Time since last sync=2500.000(1000000), Last Sync=6500.000(2500000), "
                                "This Sync=9000.000(3500000)"));
    EXPECT_TRUE(Logged("nSync", "Time since last sync=1000.000(2500000), Last Sync=30000.000(20000000), "
                                "This Sync=31000.000(22500000)"));

    // Without a local controller stamp a tag is no pair.
    CTimeTag noLocal;
    noLocal.SetApplicationTimeStamp(1.0, 10.0);
    // A tag with no local stamp changes nothing, so the pair 41999 to 51999 still resolves.
    m_resolver.UpdateSync(noLocal);
    EXPECT_DOUBLE_EQ(m_resolver.ResolveTavroTimeToAppTime(TavroMilliSecsToMicroSecs(41999.0)), 51999.0);
}

TEST_F(TimeResolver, OnePpsPairsAreAcceptedOnlyWhenTheyAgree)
{
    const double u = 140618096000.0;
    // The first 1 pps pair is taken whatever it is.
    m_resolver.UpdateSync(PpsTag(2000.0, u));
    // The UTC second moves 3 s while the controller moves 1 s: refused and logged.
    m_resolver.UpdateSync(PpsTag(3000.0, u + 3000.0));
    EXPECT_TRUE(Logged("nSync",
                       "Time since last 1pps=3000.000(1000000), Last 1pps=140618096000.000(2000000), "
                       "This 1pps=140618099000.000(3000000)"));
    // The refusal drops the 1 pps pair, so no UTC stamp is set.
    CTimeTag tag = Tag(3500.0);
    m_resolver.eResolve(tag);
    EXPECT_FALSE(tag.oGetUtcTimeStamp().m_bValid);
    // Taken as it comes after the refusal.
    m_resolver.UpdateSync(PpsTag(3000.0, u + 3000.0));
    m_resolver.eResolve(tag);
    EXPECT_DOUBLE_EQ(tag.oGetUtcTimeStamp().m_dTime, u + 3500.0);
    // No sync pair: no application stamp.
    EXPECT_FALSE(tag.oGetApplicationTimeStamp().m_bValid);
}

TEST_F(TimeResolver, ResolvesApplicationTime)
{
    m_resolver.UpdateSync(SyncTag(1000.0, 5000.0));
    struct CCase
    {
        const char* name;
        double tavro;
        int result;
        double app; // the application stamp afterwards
    };
    const CCase cases[] = {
        {"250 ms after the pair", 1250.0, 0, 5250.0}, {"before the pair", 400.0, 0, 4400.0},
        {"exactly 10 s after", 11000.0, 0, 15000.0},  {"a microsecond more than 10 s", 11000.001, 2, 777.0},
        {"11 s after: kept", 12000.0, 2, 777.0},      {"11 s before: kept", -10000.0, 2, 777.0},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTimeTag tag = SyncTag(c.tavro, 777.0);
        EXPECT_EQ(m_resolver.eResolve(tag), c.result);
        const CTimeStamp app = tag.oGetApplicationTimeStamp();
        EXPECT_NEAR(app.m_dTime, c.app, 1e-6);
        EXPECT_DOUBLE_EQ(app.m_dAccuracy, 10.0);
        EXPECT_EQ(app.m_sSource, Platform::GetAppName());
        EXPECT_FALSE(tag.oGetUtcTimeStamp().m_bValid);
    }
    // Only the last refused case is checked in the log: 12000 ms is 11000 ms past the pair's
    // 1000000 µs.
    EXPECT_TRUE(Logged("eResolve", "AppTime unchanged @ 777.000. Time since last sync=11000.000, "
                                   "TavroSyncTime=1000000, TavroTelTime=12000000"));

    // A tag without a controller stamp is left alone.
    CTimeTag empty;
    // With no local stamp there is nothing to resolve, and that still counts as success.
    EXPECT_EQ(m_resolver.eResolve(empty), 0);
    EXPECT_FALSE(empty.oGetApplicationTimeStamp().m_bValid);
}

TEST_F(TimeResolver, ResolvesUtcAndDropsAStalePpsPair)
{
    const double u = 140618096000.0;
    // Only a 1 pps pair, so UTC can resolve but application time cannot.
    m_resolver.UpdateSync(PpsTag(2000.0, u));

    CTimeTag tag = Tag(2500.5);
    EXPECT_EQ(m_resolver.eResolve(tag), 0);
    const CTimeStamp utc = tag.oGetUtcTimeStamp();
    EXPECT_TRUE(utc.m_bValid);
    // UTC is the pair's UTC plus the counter distance, 2500.5 - 2000 = 500.5 ms. It is stamped
    // with source UTC and the pair's own accuracy.
    EXPECT_DOUBLE_EQ(utc.m_dTime, u + 500.5);
    EXPECT_EQ(utc.m_sSource, "UTC");
    EXPECT_DOUBLE_EQ(utc.m_dAccuracy, 0.001);
    // No sync pair: the application stamp is not touched.
    EXPECT_FALSE(tag.oGetApplicationTimeStamp().m_bValid);

    // 20 s later: no UTC stamp, but the pair stays.
    CTimeTag late = Tag(22000.0);
    EXPECT_EQ(m_resolver.eResolve(late), 0);
    EXPECT_FALSE(late.oGetUtcTimeStamp().m_bValid);
    EXPECT_TRUE(Logged("eResolve", "UtcTime. Time since last 1pps=20000.000"));
    CTimeTag again = Tag(2600.0);
    m_resolver.eResolve(again);
    EXPECT_DOUBLE_EQ(again.oGetUtcTimeStamp().m_dTime, u + 600.0);

    // More than 30 minutes: the pair is dropped, so nothing near it resolves any more.
    CTimeTag stale = Tag(2000.0 + 1800000.001);
    m_resolver.eResolve(stale);
    CTimeTag near = Tag(2600.0);
    m_resolver.eResolve(near);
    EXPECT_FALSE(near.oGetUtcTimeStamp().m_bValid);
}

TEST_F(TimeResolver, AcrossTheControllerCounterWrap)
{
    struct CCase
    {
        const char* name;
        uint32_t pair;
        uint32_t telegram;
        double offsetMs;
    };
    // Each pair and telegram straddle a wrap of the counter, read unsigned or signed, and the
    // offset is the short way round. 0xFFFFFF00 to 0x00000100 is 0x200 = 512 µs = 0.512 ms.
    // 0x7FFFFFFF - 499999 to 0x80000000 + 1000000 is 500000 + 1000000 µs = 1500 ms.
    const CCase cases[] = {
        {"unsigned wrap, telegram after", 0xFFFFFF00u, 0x00000100u, 0.512},
        {"unsigned wrap, telegram before", 0x00000100u, 0xFFFFFF00u, -0.512},
        {"signed wrap, telegram after", 0x7FFFFF00u, 0x80000100u, 0.512},
        {"signed wrap, telegram before", 0x80000100u, 0x7FFFFF00u, -0.512},
        {"signed wrap, 1.5 s after", 0x7FFFFFFFu - 499999u, 0x80000000u + 1000000u, 1500.0},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh resolver per case, so no pair from an earlier case judges this one.
        CTavroTimeResolver resolver;
        resolver.UpdateSync(SyncTag(TavroMs(c.pair), 5000.0));
        resolver.UpdateSync(PpsTag(TavroMs(c.pair), 100000.0));
        CTimeTag tag = Tag(TavroMs(c.telegram));
        EXPECT_EQ(resolver.eResolve(tag), 0);
        EXPECT_NEAR(tag.oGetApplicationTimeStamp().m_dTime, 5000.0 + c.offsetMs, 1e-6);
        EXPECT_NEAR(tag.oGetUtcTimeStamp().m_dTime, 100000.0 + c.offsetMs, 1e-6);
        EXPECT_NEAR(resolver.ResolveTavroTimeToAppTime(c.telegram), 5000.0 + c.offsetMs, 1e-6);
        // A pair just across the wrap agrees with the one before it.
        resolver.UpdateSync(SyncTag(TavroMs(c.telegram), 5000.0 + c.offsetMs));
        // The new pair matches the old line, so it is accepted. One second later, counted in
        // unsigned arithmetic even if it wraps again, resolves 1000 ms further on.
        EXPECT_NEAR(resolver.ResolveTavroTimeToAppTime(c.telegram + 1000000u), 6000.0 + c.offsetMs, 1e-6);
    }

    // Half the counter away: the largest difference there is, refused without overflow.
    CTimeTag far = SyncTag(TavroMs(0x80000000u), 1.0);
    m_resolver.UpdateSync(SyncTag(0.0, 5000.0));
    EXPECT_EQ(m_resolver.eResolve(far), 2);
}

TEST_F(TimeResolver, ControllerTimesKeepTheirWholeMicroseconds)
{
    // Every counter value read as ms converts back to the same count.
    for (uint32_t counter = 0; counter < 3000000u; counter += 997)
    {
        for (const uint32_t value : {counter, 0xFFFFFFFFu - counter, 0x80000000u + counter})
            ASSERT_EQ(TavroMilliSecsToMicroSecs(TavroMs(value)), value) << value;
    }
    // Differences are taken modulo 2^32 and read signed: 5 - 0xFFFFFFFB = 5 - (-5) = 10. A NaN
    // time converts to counter 0.
    EXPECT_EQ(TavroMicroSecsDiff(5, 0xFFFFFFFBu), 10);
    EXPECT_EQ(TavroMicroSecsDiff(0x80000000u, 0), INT32_MIN);
    EXPECT_EQ(TavroMilliSecsToMicroSecs(NAN), 0u);
}

TEST_F(TimeResolver, FarFromTheSyncPairIsLoggedButStillResolved)
{
    // 3500000 µs is 2.5 s past the pair. That is logged with its µs difference yet still resolves
    // to 5000 + 2500 = 7500.
    m_resolver.UpdateSync(SyncTag(1000.0, 5000.0));
    EXPECT_DOUBLE_EQ(m_resolver.ResolveTavroTimeToAppTime(3500000u), 7500.0);
    EXPECT_TRUE(
        Logged("ResolveTavroTimeToAppTime", "Diff=2500000, TavroSyncTime=1000000, TavroTelTime=3500000"));
    EXPECT_DOUBLE_EQ(m_resolver.ResolveTavroTimeToAppTime(3000000u), 7000.0);
}

TEST_F(TimeResolver, BeforeAnyPairNothingResolves)
{
    // With no pair, ResolveTavroTimeToAppTime gives 0.0, FormatTimeStamp gives an empty string,
    // and eResolve succeeds without setting a stamp.
    EXPECT_EQ(m_resolver.ResolveTavroTimeToAppTime(1234567u), 0.0);
    EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1234567u), "");
    CTimeTag tag = Tag(1000.0);
    EXPECT_EQ(m_resolver.eResolve(tag), 0);
    EXPECT_FALSE(tag.oGetApplicationTimeStamp().m_bValid);
    EXPECT_FALSE(tag.oGetUtcTimeStamp().m_bValid);
}

TEST_F(TimeResolver, FormatTimeStampUsesTheFirstResolver)
{
    // 2000-01-01 12:34:56.789 in PC milliseconds.
    const double app = ((12 * 60 + 34) * 60 + 56) * 1000.0 + 789.0;
    m_resolver.UpdateSync(SyncTag(1000.0, app));
    EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1000000u), "12:34:56.789");
    // 1250000 µs is 250 ms past the pair, so 56.789 s becomes 57.039.
    EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1250000u), "12:34:57.039");
    {
        // A second resolver neither takes over nor, when it goes, takes the first one with it.
        CTavroTimeResolver second;
        second.UpdateSync(SyncTag(1000.0, 0.5));
        EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1000000u), "12:34:56.789");
    }
    EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1000000u), "12:34:56.789");
}

// A plain test with no fixture, so no resolver exists on entry.
TEST(TimeResolverInstance, NoResolverFormatsNothing)
{
    EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1000000u), "");
    {
        CTavroTimeResolver first;
        first.UpdateSync(SyncTag(1000.0, 1000.0));
        EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1000000u), "00:00:01.000");
    }
    // Once the first resolver is gone, formatting yields nothing until another one is built.
    EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1000000u), "");
    // The next one built becomes the class-wide resolver.
    CTavroTimeResolver next;
    next.UpdateSync(SyncTag(1000.0, 2000.0));
    EXPECT_EQ(CTavroTimeResolver::FormatTimeStamp(1000000u), "00:00:02.000");
}

TEST(TimeResolverFrames, ControllersGetFramesOfTheirOwn)
{
    CTavroTimeResolver resolver;
    // A new resolver holds only the application frame, named after the application.
    EXPECT_EQ(resolver.GetFrameCount(), 1u);
    EXPECT_NE(resolver.FindFrame(eApplicationFrame, Platform::GetAppName()), nullptr);

    // The first controller adds three frames (UTC, Common TAVRO and its own), and returns 1.
    // Adding the same name again returns 0 and adds nothing.
    EXPECT_EQ(resolver.AddTavro("T1"), 1);
    EXPECT_EQ(resolver.AddTavro("T1"), 0);
    EXPECT_EQ(resolver.GetFrameCount(), 4u);
    const CTavroTimeFrameResolver* utc = resolver.FindFrame(eUtcFrame, "UTC");
    const CTavroTimeFrameResolver* common = resolver.FindFrame(eCommonTavroFrame, "Common TAVRO");
    const CTavroTimeFrameResolver* t1 = resolver.FindFrame(eLocalTavroFrame, "T1");
    ASSERT_NE(utc, nullptr);
    ASSERT_NE(common, nullptr);
    ASSERT_NE(t1, nullptr);
    // The chain runs from the controller to Common TAVRO to UTC to the application frame. Ids
    // count from 0 at UTC.
    EXPECT_EQ(utc->m_pParent, resolver.FindFrame(eApplicationFrame, Platform::GetAppName()));
    EXPECT_EQ(common->m_pParent, utc);
    EXPECT_EQ(t1->m_pParent, common);
    EXPECT_EQ(t1->m_nId, 1);
    EXPECT_EQ(utc->m_nId, 0);
    EXPECT_DOUBLE_EQ(t1->m_dProcessNoise, 4.0e-10);

    // A second controller adds only its own frame; names are compared exactly.
    EXPECT_EQ(resolver.AddTavro("T2"), 1);
    EXPECT_EQ(resolver.AddTavro("t1"), 1);
    EXPECT_EQ(resolver.GetFrameCount(), 6u);
    EXPECT_EQ(resolver.FindFrame(eLocalTavroFrame, "T2")->m_nId, 2);

    // Removing a controller removes only its frame, and the shared UTC and Common frames stay. A
    // re-added T1 gets the next id, 4, so ids are not reused.
    resolver.RemoveTavro("T1");
    EXPECT_EQ(resolver.FindFrame(eLocalTavroFrame, "T1"), nullptr);
    EXPECT_EQ(resolver.GetFrameCount(), 5u);
    EXPECT_NE(resolver.FindFrame(eUtcFrame, "UTC"), nullptr);
    EXPECT_EQ(resolver.AddTavro("T1"), 1);
    EXPECT_EQ(resolver.FindFrame(eLocalTavroFrame, "T1")->m_nId, 4);

    // A reset forgets both pairs.
    resolver.UpdateSync(SyncTag(1000.0, 5000.0));
    // ResetSync returns 1 for a known controller, after which resolving gives 0.0.
    EXPECT_EQ(resolver.ResetSync("T1"), 1);
    EXPECT_EQ(resolver.ResolveTavroTimeToAppTime(1000000u), 0.0);
}

// Pump threads, transmit paths and the decoder use one resolver at once, and a second resolver
// comes and goes; run under ThreadSanitizer.
TEST(TimeResolverThreads, ConcurrentUseIsSerialised)
{
    CTavroTimeResolver resolver;
    resolver.AddTavro("T1");
    // Set by the resolving thread if any resolved time leaves the line that all pairs lie on.
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                // Thread 0 feeds pairs on app = controller + 4000. Thread 1 resolves against them.
                // Thread 2 formats and resolves by counter. The last thread builds and drops a
                // second resolver and adds and removes frames on the shared one.
                for (int i = 0; i < 2000; ++i)
                {
                    const double tavro = 1000.0 + i;
                    switch (t)
                    {
                    case 0:
                        resolver.UpdateSync(SyncTag(tavro, tavro + 4000.0));
                        break;
                    case 1:
                    {
                        CTimeTag tag = Tag(tavro);
                        resolver.eResolve(tag);
                        const CTimeStamp app = tag.oGetApplicationTimeStamp();
                        // Every pair lies on one line: any resolved time is on it too.
                        if (app.m_bValid && std::fabs(app.m_dTime - (tavro + 4000.0)) > 1e-6)
                            wrong = true;
                        break;
                    }
                    case 2:
                        CTavroTimeResolver::FormatTimeStamp(1000000u + static_cast<uint32_t>(i));
                        resolver.ResolveTavroTimeToAppTime(1000000u + static_cast<uint32_t>(i));
                        break;
                    default:
                    {
                        CTavroTimeResolver other;
                        other.AddTavro("T2");
                        resolver.AddTavro("T" + std::to_string(i % 3));
                        resolver.RemoveTavro("T0");
                        break;
                    }
                    }
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(wrong);
}

// A timer whose 32-bit microsecond clock stands still at the value it was built with.
class TestTimer : public CTimer
{
public:
    explicit TestTimer(uint32_t now) : m_nNow(now) {}
    uint32_t GetMicroSecs() override { return m_nNow; }

private:
    uint32_t m_nNow;
};

TEST(Timer, Extend24Bit)
{
    struct CCase
    {
        uint32_t now;
        uint32_t count;
        uint32_t result;
    };
    // Extend24Bit returns the latest time at or before now whose low 24 bits are the count.
    // 0xFFFFF0 against now 0x12000010 lies in the previous block, giving 0x11FFFFF0. 0x000010
    // against 0x12FFFFF0 stays in the current block. Near zero, the previous block wraps to
    // 0xFF000020.
    const CCase cases[] = {
        {0x12000010u, 0xFFFFF0u, 0x11FFFFF0u},
        {0x12FFFFF0u, 0x000010u, 0x12000010u},
        {0x12345678u, 0x345678u, 0x12345678u},
        {0x00000010u, 0x000020u, 0xFF000020u},  // before the first 2^24 us: wraps like the counter
        {0x12000010u, 0x1FFFFF0u, 0x11FFFFF0u}, // only 24 bits count
    };
    for (const CCase& c : cases)
    {
        TestTimer timer(c.now);
        EXPECT_EQ(timer.Extend24Bit(c.count), c.result) << std::hex << c.now << " " << c.count;
        EXPECT_EQ(timer.Get24Bit(), c.now & 0xFFFFFFu);
        EXPECT_EQ(timer.Get32Bit(), c.now);
    }

    CPcTimer pc;
    const double before = pc.GetMilliSecs();
    EXPECT_GT(before, 0.0);
    // The microsecond reading is taken between two ms readings. Unsigned differences from the
    // first keep the check valid even if the low 32 bits wrap.
    const uint32_t us = pc.GetMicroSecs();
    const double after = pc.GetMilliSecs();
    const uint32_t low = static_cast<uint32_t>(static_cast<int64_t>(before * 1000.0));
    const uint32_t high = static_cast<uint32_t>(static_cast<int64_t>(after * 1000.0));
    EXPECT_LE(us - low, high - low);
    // The PC clock itself, in which the sync pairs are kept: not a count cut to 32 bits.
    const double pcBefore = CSorbane::GetPCMilliSecs();
    const double ms = pc.GetMilliSecs();
    const double pcAfter = CSorbane::GetPCMilliSecs();
    EXPECT_LE(pcBefore, ms);
    EXPECT_LE(ms, pcAfter);
}

} // namespace

namespace
{

// The frame chain application <- UTC <- Common TAVRO <- controller, and its offset filter.
class FrameChain : public ::testing::Test
{
protected:
    // Learns from a tag carrying a local and a UTC stamp, with the common frame as the
    // controller's parent.
    CTimeTag Learned(double tavro, double utc, double utcAccuracy)
    {
        CTimeTag tag = Tag(tavro);
        tag.SetUtcTimeStamp("Gps", utc, utcAccuracy);
        m_tavro.Learn(tag, &m_common);
        return tag;
    }

    // Resolves a tag holding only a local stamp through the controller frame and its parents.
    CTimeTag Resolved(double tavro)
    {
        CTimeTag tag = Tag(tavro);
        m_tavro.Resolve(tag);
        return tag;
    }

    CTavroTimeFrameResolver m_app{eApplicationFrame, "App", nullptr};
    CTavroTimeFrameResolver m_utc{eUtcFrame, "UTC", &m_app};
    CTavroTimeFrameResolver m_common{eCommonTavroFrame, "Common TAVRO", &m_utc};
    CTavroTimeFrameResolver m_tavro{eLocalTavroFrame, "Tavro1", nullptr};
};

TEST_F(FrameChain, LearnsOffsetsAndResolvesUpTheChain)
{
    // Nothing learned: nothing resolves.
    CTimeTag none = Resolved(1000.0);
    EXPECT_FALSE(none.oGetCommonTavroTimeStamp().m_bValid);

    // Learning links the controller frame under the common one. The common frame's offset becomes
    // 5000 - 1000 = 4000 and its variance the square of the 0.001 accuracy.
    Learned(1000.0, 5000.0, 0.001);
    EXPECT_EQ(m_tavro.m_pParent, &m_common);
    EXPECT_TRUE(m_common.m_bLearned);
    EXPECT_DOUBLE_EQ(m_common.m_dOffset, 4000.0);
    EXPECT_DOUBLE_EQ(m_common.m_dVariance, 1e-6);
    EXPECT_FALSE(m_utc.m_bLearned); // the tag had no application stamp

    const CTimeTag tag = Resolved(1500.0);
    const CTimeStamp common = tag.oGetCommonTavroTimeStamp();
    const CTimeStamp utc = tag.oGetUtcTimeStamp();
    EXPECT_EQ(common.m_sSource, "Common TAVRO");
    EXPECT_DOUBLE_EQ(common.m_dTime, 1500.0);
    // 500 ms after learning, the accuracy combines the process noise over the elapsed time with
    // the learned variance: sqrt(500 * 4e-10 + 1e-6) = sqrt(1.2e-6).
    EXPECT_DOUBLE_EQ(common.m_dAccuracy, std::sqrt(500.0 * 4.0e-10 + 1e-6));
    EXPECT_EQ(utc.m_sSource, "UTC");
    EXPECT_DOUBLE_EQ(utc.m_dTime, 5500.0);
    // UTC is 1500 + 4000 = 5500. Its accuracy builds further on the common stamp's own.
    EXPECT_DOUBLE_EQ(utc.m_dAccuracy,
                     std::sqrt(500.0 * 4.0e-10 + common.m_dAccuracy * common.m_dAccuracy + 1e-6));
    EXPECT_FALSE(tag.oGetApplicationTimeStamp().m_bValid);
}

TEST_F(FrameChain, FilterWeighsPredictionAgainstTheParentStamp)
{
    struct CStep
    {
        double tavro, utc, accuracy;
        double offset; // of the Common TAVRO frame afterwards
    };
    // A second later the UTC stamp says 1 ms more than predicted. The prior variance is
    // 1000 * 4e-10 + 1e-6 = 1.4e-6; with an accuracy of 1e-3 the gain is 1.4e-6 / 2.4e-6.
    const CStep steps[] = {
        {1000.0, 5000.0, 0.001, 4000.0},
        {2000.0, 6001.0, 0.001, 4000.0 + 1.4e-6 / 2.4e-6},
        // An exact stamp wins outright; then no time has passed and nothing is uncertain: the
        // stamp still wins (no 0/0).
        {2000.0, 6003.0, 0.0, 4003.0},
        {2000.0, 6004.0, 0.0, 4004.0},
    };
    for (const CStep& step : steps)
    {
        Learned(step.tavro, step.utc, step.accuracy);
        // An exact stamp (accuracy 0) sets the offset to 6003 - 2000 = 4003 outright. The variance
        // must stay finite for each step after it.
        EXPECT_NEAR(m_common.m_dOffset, step.offset, 1e-9) << step.utc;
        EXPECT_TRUE(std::isfinite(m_common.m_dVariance));
    }
}

TEST_F(FrameChain, FollowsTheControllerCounterWrap)
{
    // Across the signed wrap TavroMs jumps from about +2147483 to about -2147483 ms, though the
    // counter moved only 512 µs.
    const double beforeWrap = TavroMs(0x7FFFFF00u);
    const double afterWrap = TavroMs(0x80000100u);
    Learned(beforeWrap, 5000.0, 0.001);
    CTimeTag tag = Tag(afterWrap);
    m_tavro.Learn(tag, &m_common);
    // Learning across the wrap gives the controller frame an offset of kCounterWrapMs.
    EXPECT_DOUBLE_EQ(m_tavro.m_dOffset, CTavroTimeFrameResolver::kCounterWrapMs);
    const CTimeStamp utc = Resolved(afterWrap).oGetUtcTimeStamp();
    // With that offset, time carries on past the wrap: 5000 plus the 512 µs, so 5000.512.
    EXPECT_NEAR(utc.m_dTime, 5000.512, 1e-6);
}

} // namespace

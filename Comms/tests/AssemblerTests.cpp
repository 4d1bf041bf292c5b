#include <Comms/ReceiveAssembler.h>
#include <Comms/ReceiveFormats.h>
#include <Comms/TelegramFilter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct COut
{
    std::string bytes;
    TGM_QUAL status;
    double time;
};

struct CRead
{
    double time;
    std::string bytes;
    TGM_QUAL quality;
};

class CAssemblerFixture : public ::testing::Test
{
protected:
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    unsigned queue = pool->QGet();
    CReceiveAssembler assembler{pool.get(), 3};

    void SetUp() override { assembler.SetReader({queue, 1, Platform::CreateEvent(false, false)}); }

    std::vector<COut> Drain()
    {
        std::vector<COut> out;
        while (Buffer* b = pool->GetBuf(queue))
        {
            out.push_back({std::string(b->data, b->length), b->status, b->time});
            pool->PutBuf(0, b);
        }
        return out;
    }

    std::vector<COut> Feed(const CAssemblerConfig& config, const std::vector<CRead>& reads)
    {
        assembler.SetConfig(config);
        for (const auto& r : reads)
            EXPECT_TRUE(assembler.Read(r.time, reinterpret_cast<const uint8_t*>(r.bytes.data()),
                                       r.bytes.size(), r.quality));
        return Drain();
    }
};

CAssemblerConfig Config(unsigned char end, bool textLine = false, bool hex = false, int baud = 115200)
{
    CAssemblerConfig c;
    c.endChar = end;
    c.textLine = textLine;
    c.hexDump = hex;
    c.baud = baud;
    return c;
}

} // namespace

TEST_F(CAssemblerFixture, CutsAtEndCharactersAndKeepsTheRest)
{
    auto out = Feed(Config('\n'), {{1000.0, "AB\nCD", TGM_COMPLETE}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, "AB\n");
    EXPECT_EQ(out[0].status, TGM_COMPLETE);
    out = Feed(Config('\n'), {{1010.0, "E", TGM_TIMEOUT}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, "CDE");
    EXPECT_EQ(out[0].status, TGM_TIMEOUT);
}

TEST_F(CAssemblerFixture, Table)
{
    struct CCase
    {
        const char* name;
        CAssemblerConfig config;
        std::vector<CRead> reads;
        std::vector<std::pair<size_t, TGM_QUAL>> sizes; // length and status of each buffer
    };
    const CCase cases[] = {
        {"text line drops CR LF", Config('\r', true), {{0, "AB\r\n", TGM_COMPLETE}}, {{2, TGM_COMPLETE}}},
        {"300 bytes without end",
         Config('\n'),
         {{0, std::string(256, 'x'), TGM_FULL}, {0, std::string(44, 'y'), TGM_TIMEOUT}},
         {{256, TGM_FULL}, {44, TGM_TIMEOUT}}},
        {"hex dump", Config('\n', false, true), {{0, std::string(200, '\x1f'), TGM_FULL}}, {{254, TGM_FULL}}},
    };
    for (const auto& c : cases)
    {
        const auto out = Feed(c.config, c.reads);
        assembler.Release(); // what a case leaves behind does not reach the next
        ASSERT_EQ(out.size(), c.sizes.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i)
        {
            EXPECT_EQ(out[i].bytes.size(), c.sizes[i].first) << c.name << " " << i;
            EXPECT_EQ(out[i].status, c.sizes[i].second) << c.name << " " << i;
        }
    }
    const auto hex = Feed(Config('\n', false, true), {{0, "\x1f", TGM_TIMEOUT}});
    ASSERT_EQ(hex.size(), 1u);
    EXPECT_EQ(hex[0].bytes, "1F");
}

TEST_F(CAssemblerFixture, BackDatesTenBitTimesPerByte)
{
    auto out = Feed(Config('\n', false, false, 9600), {{1000.0, "0123456789", TGM_TIMEOUT}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].time, 990.0);
    out = Feed(Config('\n', false, false, 115200), {{1500.0, "A", TGM_TIMEOUT}});
    EXPECT_DOUBLE_EQ(out[0].time, 1500.0);
    out = Feed(Config('\n', false, false, 0), {{1600.0, "AAAA", TGM_TIMEOUT}}); // no division by zero
    EXPECT_DOUBLE_EQ(out[0].time, 1600.0);
    // With ETX as end character a buffer carries the arrival of its ETX: 5 bytes behind it at
    // 1200 baud are 41 ms.
    out = Feed(Config(0x03, false, false, 1200), {{2000.0,
                                                   std::string("\x10\x02"
                                                               "A\x10\x03"
                                                               "BCDEF",
                                                               10),
                                                   TGM_COMPLETE}});
    ASSERT_GE(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].time, 2000.0 - 41.0);
}

TEST_F(CAssemblerFixture, DryPoolQueuesAnEndMarker)
{
    std::vector<Buffer*> taken;
    while (pool->Empties() > 1)
        taken.push_back(pool->GetBuf(0));
    // One free buffer: the read takes it, and no current buffer can be started.
    assembler.SetConfig(Config('\n'));
    EXPECT_TRUE(assembler.Read(0, reinterpret_cast<const uint8_t*>("AB\nCD"), 5, TGM_COMPLETE));
    auto out = Drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, TGM_END);
    EXPECT_EQ(out[0].bytes, "");
    for (Buffer* b : taken)
        pool->PutBuf(0, b);
    assembler.Release();
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

// A partial line left over from end-character framing must not run into the first frame of a
// filter chosen afterwards: each frame is handed on by itself, the partial line before it.
TEST_F(CAssemblerFixture, FilterFramesNeverMergeWithALeftoverLine)
{
    struct CCase
    {
        const char* name;
        std::string before; // read under LF framing
        std::string frame;
        std::vector<std::string> expected;
    };
    const std::string nmea = "$GP,1*4F\n\r";
    const std::string big(300, 'f');
    const CCase cases[] = {
        {"nothing left over", "abc\n", nmea, {"abc\n", nmea}},
        {"a partial line", "abc\nwor", nmea, {"abc\n", "wor", nmea}},
        {"a long partial line and a long frame",
         "x\n" + std::string(250, 'p'),
         big,
         {"x\n", std::string(250, 'p'), big.substr(0, 256), big.substr(256)}},
    };
    for (const auto& c : cases)
    {
        auto got = Feed(Config('\n'), {{1000.0, c.before, TGM_COMPLETE}});
        CAssemblerConfig filtered = Config(0);
        filtered.filterSet = true;
        assembler.SetConfig(filtered);
        EXPECT_TRUE(assembler.Frame(1010.0, c.frame.data(), c.frame.size())) << c.name;
        for (const auto& o : Drain())
            got.push_back(o);
        std::vector<std::string> bytes;
        for (const auto& o : got)
            bytes.push_back(o.bytes);
        EXPECT_EQ(bytes, c.expected) << c.name;
        assembler.Release();
    }
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

namespace
{

// Lines, NULs, a text longer than one telegram and a line without its end; at 10,000 baud a
// byte takes exactly one millisecond, so stamps come out whole.
const std::string kStream =
    std::string("\0\0$GPZDA,1*4F\n", 14) + std::string(300, 'L') + "\n" + std::string("ab\0c\n", 5) + "tail";

struct CTelegramSeen
{
    std::string bytes;
    TGM_QUAL status;
    double time;
    bool continued;
    bool operator==(const CTelegramSeen&) const = default;
};

void PrintTo(const CTelegramSeen& t, std::ostream* os)
{
    *os << "{\"" << t.bytes << "\", status " << t.status << ", at " << t.time
        << (t.continued ? ", continued}" : "}");
}

} // namespace

// The bytes as the driver cut them into reads change neither the telegrams nor their stamps:
// each read is stamped when its last byte came, and each telegram carries its first byte's
// arrival (or its end's, under ETX framing), so stamps within a read increase. At 10,000 baud
// a byte takes exactly one millisecond, so stamps come out whole.
TEST_F(CAssemblerFixture, ReadsCutAnywhereGiveTheSameTelegramsAndStamps)
{
    const double t0 = 5000.0;
    const auto with = [](unsigned char end, bool textLine, bool hex, bool filter)
    {
        CAssemblerConfig config = Config(end, textLine, hex, 10000);
        config.filterSet = filter;
        return config;
    };
    struct CCase
    {
        const char* name;
        CAssemblerConfig config;
        std::string stream;
        std::vector<CTelegramSeen> whole; // stamps as offsets from t0
    };
    const CCase cases[] = {
        // The line without its end waits; the long line is cut at 256 and goes on.
        {"lines, NULs, a long line",
         with('\n', false, false, false),
         kStream,
         {{std::string("\0\0$GPZDA,1*4F\n", 14), TGM_COMPLETE, 0, false},
          {std::string(256, 'L'), TGM_FULL, 14, false},
          {std::string(44, 'L') + "\n", TGM_COMPLETE, 14 + 256, true},
          {std::string("ab\0c\n", 5), TGM_COMPLETE, 315, false}}},
        // CR and LF are left out; a line starts at its first byte that is kept.
        {"text lines",
         with('\r', true, false, false),
         "AB\r\nCD\r\n\n\nEF\rG",
         {{"AB", TGM_COMPLETE, 0, false}, {"CD", TGM_COMPLETE, 4, false}, {"EF", TGM_COMPLETE, 10, false}}},
        // The stamp is the end of the ETX.
        {"ETX framing",
         with(0x03, false, false, false),
         "\x02"
         "AB\x03\x02"
         "CD\x03\x02",
         {{"\x02"
           "AB\x03",
           TGM_COMPLETE, 4, false},
          {"\x02"
           "CD\x03",
           TGM_COMPLETE, 8, false}}},
        {"a filter: the end character does not cut",
         with('\n', false, false, true),
         "ab\ncd" + std::string(300, 'x'),
         {{("ab\ncd" + std::string(300, 'x')).substr(0, 256), TGM_FULL, 0, false}}},
        {"hex dump",
         with('\n', false, true, false),
         std::string(130, '\n'),
         {{[]
           {
               std::string h;
               for (int i = 0; i < 127; ++i)
                   h += "0A";
               return h;
           }(),
           TGM_FULL, 0, false}}},
    };
    for (const auto& c : cases)
    {
        const auto run = [&](const std::vector<size_t>& cuts)
        {
            // A port's stamps never go back: each run starts on an assembler of its own.
            CReceiveAssembler assembler{pool.get(), 3};
            assembler.SetReader({queue, 1, Platform::CreateEvent(false, false)});
            assembler.SetConfig(c.config);
            size_t from = 0;
            for (size_t to : cuts)
            {
                EXPECT_EQ(assembler.Feed(t0 + static_cast<double>(to),
                                         reinterpret_cast<const uint8_t*>(c.stream.data()) + from, to - from),
                          to - from);
                from = to;
            }
            std::vector<CTelegramSeen> seen;
            while (Buffer* b = pool->GetBuf(queue))
            {
                seen.push_back({std::string(b->data, b->length), b->status, b->time - t0, b->continued});
                pool->PutBuf(0, b);
            }
            assembler.Release();
            return seen;
        };
        const auto whole = run({c.stream.size()});
        EXPECT_EQ(whole, c.whole) << c.name;
        for (size_t cut = 1; cut < c.stream.size(); ++cut)
            EXPECT_EQ(run({cut, c.stream.size()}), whole) << c.name << ": cut at " << cut;
        std::vector<size_t> bytewise;
        for (size_t i = 1; i <= c.stream.size(); ++i)
            bytewise.push_back(i);
        EXPECT_EQ(run(bytewise), whole) << c.name << ": byte by byte";
    }
}

namespace
{

// A receiver's log as it comes off the line: NMEA sentences of different lengths (one cut short
// by a restart), a binary frame of each framing filter, a DLE-stuffed frame and a line longer
// than a telegram.
std::string RecordedStream()
{
    std::string s = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
                    "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r\n"
                    "$GPZDA,201530.00,04,07,2002,00,00*60\r\n"
                    "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\r\n"
                    "$GPRMC,123519,A,48";
    for (char c : {'1', '2', '3'})
    {
        s += std::string("\0\x90\x01\x02\x03\x04\x05\x06\x07", 9) + c;
        s += "}" + std::string(88, c);
    }
    s += "\x10\x02stuffed\x10\x03\r\n";
    s += "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n";
    s += std::string(300, 'L') + "\n";
    s += "$GPZDA,201531.00,04,07,2002,00,00*61\r\n";
    return s;
}

} // namespace

// The stamps of one port never decrease, however the driver cut the bytes into reads and however
// much faster than the line's rate a read took them: within a read they rise with each telegram's
// position, and a read's first telegram is never stamped before the last one of the read before.
// Every framing: end characters, text lines, ETX, no end character, hex dump, whole reads (the
// hold-off) and each framing filter; at 4,800 baud a 300-byte burst read 1 ms after the last one
// back-dates its first bytes 625 ms, far before the telegrams already handed on.
TEST_F(CAssemblerFixture, StampsOfOnePortNeverGoBack)
{
    const std::string stream = RecordedStream();
    enum class EPath
    {
        Feed,
        Read,
        Filter
    };
    struct CMode
    {
        std::string name;
        EPath path;
        CAssemblerConfig config;
        const Comms::CReceiveFormat* filter;
    };
    std::vector<CMode> modes;
    const auto line = [](unsigned char end, bool textLine, bool hex, bool endFraming)
    {
        CAssemblerConfig c = Config(end, textLine, hex, 4800);
        c.endFraming = endFraming;
        return c;
    };
    modes.push_back({"LF lines", EPath::Feed, line('\n', false, false, true), nullptr});
    modes.push_back({"CR text lines", EPath::Feed, line('\r', true, false, true), nullptr});
    modes.push_back({"ETX", EPath::Feed, line(0x03, false, false, true), nullptr});
    modes.push_back({"no end character", EPath::Feed, line(0, false, false, false), nullptr});
    modes.push_back({"hex dump", EPath::Feed, line('\n', false, true, true), nullptr});
    modes.push_back({"whole reads", EPath::Read, line('\n', false, false, true), nullptr});
    for (const Comms::CReceiveFormat& format : Comms::ReceiveFormats())
        if (format.makeFilter != nullptr && (format.flags & Comms::eRxNotSupported) == 0)
        {
            CAssemblerConfig c = line(0, false, false, true);
            c.filterSet = true;
            modes.push_back({"filter " + std::to_string(format.filterType), EPath::Filter, c, &format});
        }

    struct CSeen
    {
        std::vector<std::string> telegrams;
        std::vector<double> stamps;
    };
    // Reads of the stream ending at 'cuts', read k at 1,000 ms + k ms.
    const auto run = [&](const CMode& mode, const std::vector<size_t>& cuts)
    {
        CReceiveAssembler assembler{pool.get(), 3};
        assembler.SetReader({queue, 1, Platform::CreateEvent(false, false)});
        assembler.SetConfig(mode.config);
        std::unique_ptr<CTelegramFilter> filter = mode.filter ? mode.filter->makeFilter() : nullptr;
        size_t from = 0;
        double time = 1000.0;
        for (size_t to : cuts)
        {
            const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data()) + from;
            if (mode.path == EPath::Feed)
                EXPECT_EQ(assembler.Feed(time, bytes, to - from), to - from);
            else if (mode.path == EPath::Filter)
                assembler.Filter(time, *filter, bytes, to - from);
            else
                for (size_t at = from; at < to; at += Buffer::kMaxPayload)
                {
                    const size_t n = std::min<size_t>(to - at, Buffer::kMaxPayload);
                    const double part =
                        time - CReceiveAssembler::Backdate(static_cast<uint32_t>(to - at - n), 4800);
                    EXPECT_TRUE(assembler.Read(part, bytes + (at - from), n, TGM_TIMEOUT));
                }
            from = to;
            time += 1.0;
        }
        assembler.Flush(time, TGM_TIMEOUT);
        CSeen seen;
        for (const auto& o : Drain())
        {
            seen.telegrams.push_back(o.bytes);
            seen.stamps.push_back(o.time);
        }
        assembler.Release();
        return seen;
    };
    const auto joined = [](const std::vector<std::string>& parts)
    {
        std::string all;
        for (const auto& p : parts)
            all += p;
        return all;
    };
    for (const CMode& mode : modes)
    {
        const CSeen whole = run(mode, {stream.size()});
        EXPECT_GE(whole.telegrams.size(), 3u) << mode.name;
        const auto check = [&](const std::vector<size_t>& cuts, const std::string& how)
        {
            const CSeen seen = run(mode, cuts);
            // Whole reads hand on what each read held; every other framing cuts the same
            // telegrams however the bytes came.
            if (mode.path == EPath::Read)
                EXPECT_EQ(joined(seen.telegrams), joined(whole.telegrams)) << mode.name << ", " << how;
            else
                EXPECT_EQ(seen.telegrams, whole.telegrams) << mode.name << ", " << how;
            for (size_t i = 1; i < seen.stamps.size(); ++i)
                if (seen.stamps[i] < seen.stamps[i - 1])
                {
                    ADD_FAILURE() << mode.name << ", " << how << ": telegram " << i << " stamped "
                                  << seen.stamps[i - 1] - seen.stamps[i] << " ms before the one before";
                    break;
                }
        };
        for (size_t cut = 1; cut < stream.size(); ++cut)
            check({cut, stream.size()}, "cut at " + std::to_string(cut));
        for (size_t burst : {64u, 300u})
        {
            std::vector<size_t> cuts;
            for (size_t to = burst; to < stream.size(); to += burst)
                cuts.push_back(to);
            cuts.push_back(stream.size());
            check(cuts, "bursts of " + std::to_string(burst));
        }
    }
}

// Frames a filter completes in one read are stamped with the arrival of their first byte,
// counted back by their length from the byte that completed them: at 10,000 baud (a byte a
// millisecond) the two sentences of a 19-byte read began 21 and 14 ms before it (each frame counts
// the LF CR the filter puts behind it), not both a frame's length before its end.
TEST_F(CAssemblerFixture, FramesOfOneReadRiseWithTheirPosition)
{
    CAssemblerConfig config = Config(0, false, false, 10000);
    config.filterSet = true;
    assembler.SetConfig(config);
    CTelegramFilter_NMEA nmea;
    const std::string read = "$A*00\r\n$BBBBBB*00\r\n";
    assembler.Filter(1000.0, nmea, reinterpret_cast<const uint8_t*>(read.data()), read.size());
    const auto out = Drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, "$A*00\n\r");
    EXPECT_DOUBLE_EQ(out[0].time, 1000.0 - 21);
    EXPECT_EQ(out[1].bytes, "$BBBBBB*00\n\r");
    EXPECT_DOUBLE_EQ(out[1].time, 1000.0 - 14);
}

// A time-out hands on the line that waits (an empty one for a telegram time-out), and a pool
// that runs dry takes nothing more: the rest is fed again later, nothing is lost.
TEST_F(CAssemblerFixture, FlushAndDryPool)
{
    assembler.SetConfig(Config('\n', false, false, 10000));
    EXPECT_EQ(assembler.Feed(100.0, reinterpret_cast<const uint8_t*>("abc"), 3), 3u);
    EXPECT_TRUE(assembler.HasPartial());
    EXPECT_TRUE(assembler.Flush(200.0, TGM_TIMEOUT));
    EXPECT_TRUE(assembler.Flush(300.0, TGM_TIMEOUT));
    auto out = Drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, "abc");
    EXPECT_DOUBLE_EQ(out[0].time, 97.0);
    EXPECT_EQ(out[1].bytes, "");
    EXPECT_DOUBLE_EQ(out[1].time, 300.0);

    std::vector<Buffer*> taken;
    while (pool->Empties() > 2)
        taken.push_back(pool->GetBuf(0));
    const std::string lines = "1\n2\n3\n4\n";
    const size_t first = assembler.Feed(400.0, reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
    EXPECT_EQ(first, 4u); // two buffers: "1\n" and "2\n"
    out = Drain();
    for (Buffer* b : taken)
        pool->PutBuf(0, b);
    EXPECT_EQ(
        assembler.Feed(410.0, reinterpret_cast<const uint8_t*>(lines.data()) + first, lines.size() - first),
        lines.size() - first);
    for (const auto& o : Drain())
        out.push_back(o);
    std::string all;
    for (const auto& o : out)
        all += o.bytes;
    EXPECT_EQ(all, lines);
    assembler.Release();
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
}

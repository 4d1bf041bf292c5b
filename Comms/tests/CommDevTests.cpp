#include <Comms/CCommDev.h>

#include <TestSupport/FakeSerialLine.h>
#include <TestSupport/Wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using TestSupport::WaitUntil;

namespace
{

// A device on a fake line with a clock the test moves; the reader's rounds are counted, so the
// test waits for rounds to pass instead of sleeping.
class CFakeDevice : public ::testing::Test
{
protected:
    std::shared_ptr<TestSupport::CFakeLine> line = std::make_shared<TestSupport::CFakeLine>();
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::atomic<double> now{1000.0};
    CCommDev device{[this](const std::string&, std::string*) { return line->MakeLine(); }};
    unsigned queue = 0;

    void SetUp() override
    {
        device.SetClock([this] { return now.load(); });
        CDCB dcb;
        std::strcpy(dcb.name, "COM3");
        dcb.port = 3;
        dcb.baud = 115200;
        dcb.pool = pool.get();
        ASSERT_EQ(device.Initialise(&dcb), 1);
        queue = pool->QGet();
        ReplyMechanism reader{queue, 1, Platform::CreateEvent(false, false)};
        device.AdviseRead(&reader);
    }
    void TearDown() override
    {
        device.Kill();
        pool->Drain(queue);
        EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
    }

    void Rounds(uint64_t count)
    {
        const uint64_t start = device.GetRoundCount();
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                device.WakeReader();
                return device.GetRoundCount() > start + count;
            }));
    }

    std::vector<std::pair<std::string, TGM_QUAL>> Take()
    {
        std::vector<std::pair<std::string, TGM_QUAL>> out;
        while (Buffer* b = pool->GetBuf(queue))
        {
            out.emplace_back(std::string(b->data, b->length), b->status);
            pool->PutBuf(0, b);
        }
        return out;
    }
};

using Got = std::vector<std::pair<std::string, TGM_QUAL>>;

} // namespace

// With the hold-off an end character still makes the reader read at once; end characters that
// follow within the hold-off wait until it has run out, and a hold-off that runs out with no
// end character waiting reads nothing.
TEST_F(CFakeDevice, EndCharacterHoldOff)
{
    device.SetComm(eCommEndChar, '\n');
    device.SetComm(eCommTextLine, 'F');
    device.SetComm(eCommHoldOff, 50);
    struct CStep
    {
        double time;
        const char* received;
        Got expected;
    };
    const CStep steps[] = {
        {1000.0, "AB\n", {{"AB\n", TGM_COMPLETE}}},
        {1010.0, "CD\n", {}},                     // 10 ms after the pending end character: held
        {1050.0, "", {}},                         // exactly the hold-off: still held
        {1051.0, "", {{"CD\n", TGM_COMPLETE}}},   // past it: read
        {1200.0, "", {}},                         // nothing waits: no empty buffer
        {1210.0, "EF", {}},                       // no end character, no time-out: waits
        {1220.0, "\n", {{"EF\n", TGM_COMPLETE}}}, // the hold-off ran out long ago
    };
    for (const auto& s : steps)
    {
        now = s.time;
        Rounds(1); // no round still goes with the clock as it was
        line->Receive(s.received);
        Rounds(3);
        EXPECT_EQ(Take(), s.expected) << "at " << s.time;
    }
}

// A device that vanishes right after data came in still hands on every byte it had read, not
// just the first two buffers' worth.
TEST_F(CFakeDevice, BytesReadBeforeTheLineVanishedAreAllHandedOn)
{
    std::string sent;
    for (int i = 0; i < 3000; ++i)
        sent += static_cast<char>('A' + i % 26);
    line->ReceiveThenVanish(sent);
    ASSERT_TRUE(WaitUntil([&] { return device.LineLost(); }));
    std::string got;
    for (const auto& [bytes, status] : Take())
        got += bytes;
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

// The reader's time-outs, driven by the clock: the inter-character time-out counts from the
// last growth of the waiting bytes, the telegram time-out from the last read; both must be
// exceeded, not just reached.
TEST_F(CFakeDevice, TimeOutsAreExceededNotReached)
{
    struct CStep
    {
        double time;
        const char* received;
        Got expected;
    };
    struct CCase
    {
        const char* name;
        eCommProp property;
        unsigned value;
        std::vector<CStep> steps;
    };
    const CCase cases[] = {
        {"inter-character",
         eCommCharMsecs,
         80,
         {{2000.0, "xyz", {}}, {2080.0, "", {}}, {2081.0, "", {{"xyz", TGM_TIMEOUT}}}}},
        {"telegram",
         eCommTgmMsecs,
         100,
         // The first read runs out the time-out left from the case before (an empty buffer).
         {{3000.0, "", {{"", TGM_TIMEOUT}}},
          {3050.0, "ab", {}},
          {3100.0, "", {}},
          {3101.0, "", {{"ab", TGM_TIMEOUT}}}}},
    };
    for (const auto& c : cases)
    {
        device.SetComm(c.property, c.value);
        for (const auto& s : c.steps)
        {
            now = s.time;
            Rounds(1); // no round still goes with the clock as it was
            line->Receive(s.received);
            Rounds(3);
            EXPECT_EQ(Take(), s.expected) << c.name << " at " << s.time;
        }
        device.SetComm(c.property, 0);
    }
}

// Through the reader: the same bytes handed to the line in two pieces, cut anywhere, give the
// same telegrams with the same stamps as in one piece (the clock stands where the last byte of
// each piece came; at 10,000 baud a byte takes one millisecond).
TEST_F(CFakeDevice, BytesCutAnywhereGiveTheSameTelegramsAndStamps)
{
    ASSERT_EQ(device.SetBaud(10000), 1);
    device.SetComm(eCommEndChar, '\n');
    device.SetComm(eCommTextLine, 'F');
    const std::string stream = std::string("$GPZDA,1*4F\n", 12) + std::string(300, 'L') + "\nab\ncd\n";
    // Each run starts later than the last ended: a port's stamps never go back.
    double t0 = 20000.0;
    using Stamped = std::vector<std::tuple<std::string, TGM_QUAL, double>>;
    const auto run = [&](size_t cut)
    {
        t0 += 1000.0;
        for (const auto& [from, to] : {std::pair<size_t, size_t>{0, cut}, {cut, stream.size()}})
        {
            if (from == to)
                continue;
            now = t0 + static_cast<double>(to);
            Rounds(1); // no round still goes with the clock as it was
            line->Receive(stream.substr(from, to - from));
            Rounds(2);
        }
        Stamped seen;
        while (Buffer* b = pool->GetBuf(queue))
        {
            seen.emplace_back(std::string(b->data, b->length), b->status, b->time - t0);
            pool->PutBuf(0, b);
        }
        return seen;
    };
    const Stamped whole = run(stream.size());
    const Stamped expected = {{"$GPZDA,1*4F\n", TGM_COMPLETE, 0},
                              {std::string(256, 'L'), TGM_FULL, 12},
                              {std::string(44, 'L') + "\n", TGM_COMPLETE, 12 + 256},
                              {"ab\n", TGM_COMPLETE, 313},
                              {"cd\n", TGM_COMPLETE, 316}};
    EXPECT_EQ(whole, expected);
    for (size_t cut = 1; cut < stream.size(); cut += 7)
        EXPECT_EQ(run(cut), expected) << "cut at " << cut;
}

// An idle open port does not go round: the reader sleeps until the line or a setting wakes it.
TEST_F(CFakeDevice, AnIdlePortSleeps)
{
    device.SetComm(eCommEndChar, '\n');
    device.SetComm(eCommTextLine, 'F');
    Rounds(1); // the settings are in force before the data comes
    line->Receive("x\n");
    Got got;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            for (auto& t : Take())
                got.push_back(t);
            return !got.empty();
        }));
    EXPECT_EQ(got, (Got{{"x\n", TGM_COMPLETE}}));
    const uint64_t rounds = device.GetRoundCount();
    // A bounded wait for something that must not happen: in 50 ms at most the one round that a
    // wake left from the settings may still give, not one a millisecond.
    EXPECT_FALSE(WaitUntil([&] { return device.GetRoundCount() > rounds + 1; }, 50));
}

// Through the reader at 4,800 baud: a receiver's sentences in 300-byte bursts, each read 1 ms
// after the one before (far faster than the line's rate, as a USB adapter's packets or a late
// wake bring them), under end-character framing, the hold-off's whole reads and the NMEA filter.
// No stamp of the port is ever before the one handed on before it, and nothing is lost.
TEST_F(CFakeDevice, StampsNeverGoBackInBursts)
{
    ASSERT_EQ(device.SetBaud(4800), 1);
    std::string log;
    for (int s = 0; s < 8; ++s)
        log += "$GPGGA,1235" + std::to_string(10 + s) +
               ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
               "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r\n$GPZDA,201530.00,04,07,2002,00,00*60\r\n";
    struct CMode
    {
        const char* name;
        std::function<void()> choose;
        bool sentences; // the filter hands on sentences (with LF CR), not the bytes as they came
    };
    const CMode modes[] = {
        {"end character",
         [&]
         {
             device.SetComm(eCommEndChar, '\n');
             device.SetComm(eCommTextLine, 'F');
         },
         false},
        {"hold-off", [&] { device.SetComm(eCommHoldOff, 5); }, false},
        {"NMEA filter", [&] { device.SetFilterType(12); }, true},
    };
    double last = 0.0;
    for (const CMode& mode : modes)
    {
        mode.choose();
        Rounds(1);
        std::string got;
        for (size_t from = 0; from < log.size(); from += 300)
        {
            now = now.load() + 1.0;
            Rounds(1); // no round still goes with the clock as it was
            line->Receive(log.substr(from, 300));
            Rounds(2);
            while (Buffer* b = pool->GetBuf(queue))
            {
                EXPECT_GE(b->time, last) << mode.name << ": \"" << std::string(b->data, b->length) << "\"";
                last = b->time;
                got.append(b->data, b->length);
                pool->PutBuf(0, b);
            }
        }
        if (mode.sentences)
            EXPECT_EQ(std::count(got.begin(), got.end(), '$'), 24) << mode.name;
        else
            EXPECT_EQ(got, log) << mode.name;
    }
}

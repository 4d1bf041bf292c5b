#include <Comms/CCommDev.h>

#include <TestSupport/FakeSerialLine.h>
#include <TestSupport/Wait.h>

#include <atomic>
#include <cstring>
#include <string>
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
        EXPECT_TRUE(WaitUntil([&] { return device.GetRoundCount() > start + count; }));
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
            line->Receive(s.received);
            Rounds(3);
            EXPECT_EQ(Take(), s.expected) << c.name << " at " << s.time;
        }
        device.SetComm(c.property, 0);
    }
}

/*
 * Tests the telegram value type and its queue through their public members. A CTelegram carries
 * data bytes, a type code, a mode, a packed error word and a time tag. The tests check that
 * copying and assignment carry all of these, that each error setter owns one byte of the error
 * word, and that type codes and names map both ways. CTelegramQueue is used as a FIFO that is
 * topped up and drained one at a time, or emptied in one batch into a reader's vector.
 */
#include <Vantrel/CTelegram.h>
#include <Vantrel/CTelegramQueue.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace
{

TEST(TelegramTest, DataWithNulBytesSurvivesCopyAndAssignment)
{
    // The embedded NULs show the data is held by length: a copy that stopped at the first NUL
    // would keep one byte, not five.
    const char bytes[] = {'A', '\0', 'B', '\0', 'C'};
    CTelegram telegram(eByteStuffed, bytes, 5);
    ASSERT_EQ(telegram.m_sData.size(), 5u);
    EXPECT_EQ(telegram.m_sData, std::string(bytes, 5));
    EXPECT_EQ(telegram.m_eType, eByteStuffed);

    const CTelegram copy(telegram);
    EXPECT_EQ(copy.m_sData, std::string(bytes, 5));
    CTelegram assigned;
    assigned = telegram;
    EXPECT_EQ(assigned.m_sData, std::string(bytes, 5));
    // Assigns the telegram to itself through a reference; the five bytes must come out unchanged.
    CTelegram& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.m_sData, std::string(bytes, 5));

    // A null pointer with a positive length and a negative length with valid bytes each leave the
    // data empty.
    EXPECT_TRUE(CTelegram(eAscii, nullptr, 5).m_sData.empty());
    EXPECT_TRUE(CTelegram(eAscii, bytes, -1).m_sData.empty());
    EXPECT_EQ(CTelegram(eNmea, std::string("$GP")).m_sData, "$GP");
    EXPECT_EQ(CTelegram(eNmea).m_eType, eNmea);
}

TEST(TelegramTest, AssigningADefaultTelegramClearsEverything)
{
    CTelegram used(eNmea, "abc", 3);
    used.m_eMode = eModeInbound;
    used.SetSysError(CTelegram::eSysHeldNotSupported);
    used.m_oTimeTag.SetPortTimeStamp("COM1", 1.0, 1.0);
    // Assigning a default telegram must reset every field the used one set, including mode, error
    // and the time tag's port stamp.
    used = CTelegram();
    EXPECT_TRUE(used.m_sData.empty());
    EXPECT_EQ(used.m_eType, eNoType);
    EXPECT_EQ(used.m_eMode, eModeUnset);
    EXPECT_EQ(used.m_eError, 0u);
    EXPECT_FALSE(used.m_oTimeTag.oGetPortTimeStamp().m_bValid);
}

TEST(TelegramTest, ErrorBytesPerOrigin)
{
    CTelegram telegram;
    // The traced values show a byte per origin. Transmit 0x01 and device 0x01 give 0x10001,
    // eRxTimeout puts 0x02 in the receive byte for 0x10201, and eRxTypeNotConfigured then replaces
    // it with 0x01, giving 0x10101.
    telegram.m_eError = CTelegram::eDevNoConnection | CTelegram::eTxTypeNotAllowed;
    telegram.SetRxError(CTelegram::eRxTimeout);
    EXPECT_EQ(telegram.m_eError, 0x10201u);
    telegram.SetRxError(CTelegram::eRxTypeNotConfigured);
    EXPECT_EQ(telegram.m_eError, 0x10101u);
    EXPECT_EQ(telegram.GetRxError(), 0x100u);
    EXPECT_EQ(telegram.GetTxError(), 0x1u);
    EXPECT_EQ(telegram.GetDevError(), 0x10000u);
    EXPECT_EQ(telegram.GetSysError(), 0u);

    // The full 32 bits, and the value is not masked: a receive setter given a transmit bit
    // sets that bit too.
    telegram.SetSysError(CTelegram::eSysHeldNotSupported);
    EXPECT_EQ(telegram.GetSysError(), 0x80000000u);
    telegram.SetTxError(0);
    // The transmit byte was just cleared, so the stray bit shows up there and GetRxError stays 0.
    telegram.SetRxError(0x1);
    EXPECT_EQ(telegram.GetRxError(), 0u);
    EXPECT_EQ(telegram.GetTxError(), 0x1u);
    telegram.SetDevError(0);
    telegram.SetSysError(CTelegram::eSysNotConnected);
    // SetSysError replaces 0x80000000 instead of OR-ing with it, so only the stray transmit bit
    // and the new system byte remain.
    EXPECT_EQ(telegram.m_eError, 0x02000001u);
}

TEST(TelegramTest, TypeNames)
{
    int known = 0;
    // Codes 1 to 67 are checked with 5 and 46 as the only gaps, so 65 names must be known.
    for (int code = 1; code <= 67; ++code)
    {
        const std::string name = TelegramTypeName(code);
        if (code == 5 || code == 46)
        {
            EXPECT_EQ(name, "Unknown") << code;
            continue;
        }
        ASSERT_NE(name, "Unknown") << code;
        ++known;
        // ePortList has a name, but name lookup does not return it, as the "PortList" check below
        // shows.
        if (code != ePortList)
        {
            EXPECT_EQ(TelegramTypeFromName(name.c_str()), code) << name;
        }
    }
    EXPECT_EQ(known, 65);
    for (int code : {0, 5, 46, 68, -1})
        EXPECT_STREQ(TelegramTypeName(code), "Unknown") << code;

    const struct
    {
        int code;
        const char* name;
    } names[] = {{1, "Ascii"},    {17, "ByteStuffedCrLf"},    {45, "TAVRO Status"},       {49, "HPR309"},
                 {52, "Tx Held"}, {54, "ByteStuffed02Lusbl"}, {63, "ByteStuffed1EModem"}, {66, "iMAR XIO"},
                 {67, "Raw"}};
    for (const auto& n : names)
        EXPECT_STREQ(TelegramTypeName(n.code), n.name);

    // Lookup ignores case but nothing else. A trailing space, a NUL within the given length, an
    // empty or null name and "Unknown" itself all give eNoType.
    EXPECT_EQ(TelegramTypeFromName("nmea"), eNmea);
    EXPECT_EQ(TelegramTypeFromName("NoBreak"), eNoBreak);
    EXPECT_EQ(TelegramTypeFromName("tx held"), eTxHeld);
    EXPECT_EQ(TelegramTypeFromName("IMAR xio"), eImarXio);
    EXPECT_EQ(TelegramTypeFromName("PortList"), eNoType);
    EXPECT_EQ(TelegramTypeFromName(""), eNoType);
    EXPECT_EQ(TelegramTypeFromName("Unknown"), eNoType);
    EXPECT_EQ(TelegramTypeFromName(static_cast<const char*>(nullptr)), eNoType);
    EXPECT_EQ(TelegramTypeFromName("Nmea "), eNoType);
    EXPECT_EQ(TelegramTypeFromName(std::string_view("Nmea\0x", 6)), eNoType);
}

} // namespace

// The queue under the unsolicited and log paths: order is kept whichever way it is emptied,
// also past the point where the taken places are dropped.
TEST(TelegramQueue, KeepsOrderWhateverWayItIsTaken)
{
    CTelegramQueue queue;
    int next = 0;
    int expected = 0;
    // Each telegram's data is the next counter value, so front() must always read the oldest
    // number not yet taken.
    auto push = [&](int n)
    {
        for (int i = 0; i < n; ++i)
            queue.push_back(CTelegram(eAscii, std::to_string(next++)));
    };
    // One at a time from a queue that never runs empty, well past the compaction point.
    push(10);
    for (int round = 0; round < 5000; ++round)
    {
        push(1);
        ASSERT_EQ(queue.front().m_sData, std::to_string(expected)) << round;
        queue.pop_front();
        ++expected;
    }
    EXPECT_EQ(queue.size(), 10u);
    EXPECT_EQ(std::distance(queue.begin(), queue.end()), 10);

    // Everything at once, appended after what the reader already holds.
    std::vector<CTelegram> out;
    out.push_back(CTelegram(eAscii, "held"));
    // After 5000 rounds the front is "5000". Popping it leaves "5001" to "5009", which follow
    // "held" for ten in all.
    queue.pop_front();
    ++expected;
    queue.TakeAll(out);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0].m_sData, "held");
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i].m_sData, std::to_string(expected++));
    EXPECT_TRUE(queue.empty());

    // An empty reader's vector is swapped in; its room serves the next batch.
    out.clear();
    push(3);
    queue.TakeAll(out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].m_sData, std::to_string(next - 1));
    EXPECT_TRUE(queue.empty());
    // The queue must still accept telegrams after its contents went to the reader.
    push(1);
    EXPECT_EQ(queue.back().m_sData, std::to_string(next - 1));
    EXPECT_EQ(queue.size(), 1u);
}

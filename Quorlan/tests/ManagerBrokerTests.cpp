// The brokers the manager hands out outlive their controller only while the application holds
// them: one given back before the removal is freed with its controller, one still held is kept,
// detached, and freed when its last holder gives it back.
#include "FakeTavro.h"

#include <Quorlan/CQuorlan.h>
#include <Quorlan/CVantrelTavro.h>

#include <gtest/gtest.h>

using QuorlanTest::CFakeTavro;

namespace
{

constexpr CTelegram::EErrorCode kNoDevice = 0x2000000;
const char* const kSerial = "\\\\Alpha\\Serial 1";

TEST(ManagerBrokers, AreKeptAfterRemovalOnlyWhileHeld)
{
    CFakeTavro link(QuorlanTest::SmallController());
    CQuorlan manager;

    // Opened and given back, round after round: nothing piles up.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(manager.AddTavro("Alpha", &link), eTavroOk) << round;
        CVantrel* serial = manager.GetPort(kSerial);
        ASSERT_NE(serial, nullptr);
        EXPECT_EQ(manager.ReleasePort(serial), 1);
        ASSERT_EQ(manager.RemoveTavro("Alpha"), eTavroOk);
        EXPECT_EQ(manager.GetKeptBrokerCount(), 0u) << round;
    }

    // Two holders of one broker, one of them gone before the removal: the other still has a
    // broker that answers "No device" until it gives it back.
    ASSERT_EQ(manager.AddTavro("Alpha", &link), eTavroOk);
    auto* first = dynamic_cast<CVantrelTavro*>(manager.GetPort(kSerial));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(manager.GetPort(kSerial), first);
    EXPECT_EQ(manager.ReleasePort(first), 1);
    ASSERT_EQ(manager.RemoveTavro("Alpha"), eTavroOk);
    EXPECT_EQ(manager.GetKeptBrokerCount(), 1u);
    std::string text;
    EXPECT_EQ(first->eGetDataConfiguration(text), kNoDevice);
    EXPECT_EQ(manager.ReleasePort(first), 1);
    EXPECT_EQ(manager.GetKeptBrokerCount(), 0u);
}

} // namespace

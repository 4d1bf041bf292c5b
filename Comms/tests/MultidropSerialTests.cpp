// Several multidrop clients on one serial broker, over a fake serial line.
#include <Comms/CCommsManager.h>

#include <Vantrel/CMultidrop.h>
#include <Vantrel/CPortManager.h>

#include <TestSupport/FakeSerialLine.h>
#include <TestSupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

using TestSupport::WaitUntil;

namespace
{

constexpr uint32_t kWaitMs = 5000;

// COM1 on a fake line, under a port manager that holds the multidrop agent before the serial
// agent (so the multidrop ports go before the serial port they wrap).
class MultidropSerial : public ::testing::Test
{
protected:
    MultidropSerial()
    {
        manager.AddPortAgent(std::unique_ptr<CPortAgent>(new CMultidropManager(&manager)));
        serial = new CCommsManager([this](const std::string&, std::string*) { return line->MakeLine(); },
                                   [] { return std::vector<int>{1}; });
        manager.AddPortAgent(std::unique_ptr<CPortAgent>(serial));
    }

    CMultidropBroker* Client()
    {
        auto* client = dynamic_cast<CMultidropBroker*>(manager.GetPort("*COM1"));
        EXPECT_NE(client, nullptr);
        return client;
    }

    std::shared_ptr<TestSupport::CFakeLine> line = std::make_shared<TestSupport::CFakeLine>();
    CPortManager manager;
    CCommsManager* serial = nullptr;
};

std::vector<std::string> Lines(CVantrel& broker, size_t count)
{
    std::vector<std::string> lines;
    WaitUntil(
        [&]
        {
            CTelegram t;
            while (broker.bGetUnsolicitedTelegram(t, false))
                lines.push_back(t.m_sData);
            return lines.size() >= count;
        });
    return lines;
}

} // namespace

TEST_F(MultidropSerial, EveryClientHearsTheLineAndTheAskerTakesItsReply)
{
    CMultidropBroker* a = Client();
    CMultidropBroker* b = Client();
    CMultidropBroker* c = Client();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(line->LinesMade(), 1);
    ASSERT_EQ(a->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    ASSERT_EQ(b->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    std::string config;
    EXPECT_EQ(c->eGetDeviceConfiguration(config), 0u);
    EXPECT_EQ(config, "CONFIG(9600,8,78,1)");
    b->EnableUnsolicitedTelegrams();
    c->EnableUnsolicitedTelegrams();

    line->Receive("$first\n");
    EXPECT_EQ(Lines(*b, 1), std::vector<std::string>{"$first\n"});
    EXPECT_EQ(Lines(*c, 1), std::vector<std::string>{"$first\n"});

    // A asks; the instrument answers once the question is on the line.
    auto asking = std::async(std::launch::async,
                             [&]
                             {
                                 CTelegram tx(eAscii, "ASK"), rx(eAscii);
                                 const auto result = a->eLockedTelegramSend(tx, kWaitMs, rx);
                                 return std::make_pair(result, rx.m_sData);
                             });
    ASSERT_TRUE(WaitUntil([&] { return line->Written().find("ASK") != std::string::npos; }));
    line->Receive("ANSWER\n");
    const auto [result, reply] = asking.get();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(reply, "ANSWER\n");
    EXPECT_EQ(line->Written(), "ASK");
    EXPECT_EQ(Lines(*b, 1), std::vector<std::string>{"ANSWER\n"});
    EXPECT_EQ(Lines(*c, 1), std::vector<std::string>{"ANSWER\n"});

    EXPECT_EQ(manager.ReleasePort(a), 1);
    EXPECT_EQ(manager.ReleasePort(b), 1);
    EXPECT_NE(serial->GetActualBroker("COM1"), nullptr);
    EXPECT_EQ(manager.ReleasePort(c), 1);
    EXPECT_EQ(serial->GetActualBroker("COM1"), nullptr);
}

TEST_F(MultidropSerial, ClientsGoWhileTheLineFloods)
{
    CMultidropBroker* a = Client();
    CMultidropBroker* b = Client();
    ASSERT_TRUE(a && b);
    a->EnableUnsolicitedTelegrams();
    b->EnableUnsolicitedTelegrams();
    b->EnableLogging();
    std::atomic<bool> flooding{true};
    auto flood = std::async(std::launch::async,
                            [&]
                            {
                                while (flooding.load())
                                    line->Receive("$flood,1,2,3\n");
                            });
    // The flood ends however the test does, so a failure cannot hang it.
    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> stop(
        &flooding, [](std::atomic<bool>* f) { *f = false; });
    EXPECT_FALSE(Lines(*a, 1).empty());
    EXPECT_EQ(manager.ReleasePort(a), 1);
    EXPECT_EQ(manager.ReleasePort(b), 1);
    EXPECT_EQ(serial->GetActualBroker("COM1"), nullptr);
}

// The device behind the shared port is unplugged: every client tells why, as the real port does.
TEST_F(MultidropSerial, EveryClientReportsTheLostLine)
{
    CMultidropBroker* a = Client();
    CMultidropBroker* b = Client();
    ASSERT_TRUE(a && b);
    CVantrel* real = serial->GetActualBroker("COM1");
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(a->sGetPortError(), "");
    line->Vanish();
    ASSERT_TRUE(WaitUntil([&] { return !real->sGetPortError().empty(); }));
    EXPECT_EQ(real->sGetPortError().rfind("the line was lost", 0), 0u) << real->sGetPortError();
    EXPECT_EQ(a->sGetPortError(), real->sGetPortError());
    EXPECT_EQ(b->sGetPortError(), real->sGetPortError());
}

TEST_F(MultidropSerial, TheManagerTakesEverythingDownInOrder)
{
    CMultidropBroker* a = Client();
    ASSERT_NE(a, nullptr);
    a->EnableUnsolicitedTelegrams();
    line->Receive("$x\n");
    EXPECT_FALSE(Lines(*a, 1).empty());
    // The fixture's manager goes with the client still held: the multidrop agent first stops its
    // dispatcher, then the serial agent closes COM1.
}

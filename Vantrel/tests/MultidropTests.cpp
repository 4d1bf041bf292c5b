// Multidrop ports over fake real ports: the agent, the clients and the dispatcher.
#include <Vantrel/CMultidrop.h>
#include <Vantrel/CPortManager.h>

#include <TestSupport/FakePortAgent.h>
#include <TestSupport/FakePortDialogs.h>
#include <TestSupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

using TestSupport::CFakeBroker;
using TestSupport::CFakePortAgent;
using TestSupport::CJournal;
using TestSupport::WaitUntil;

namespace
{

constexpr uint32_t kWaitMs = 5000;

// A port manager with the multidrop agent first and a fake serial agent that offers COM1 and
// COM2 (the multidrop agent must go before the agent whose ports it wraps).
class Multidrop : public ::testing::Test
{
protected:
    Multidrop()
    {
        multidrop = new CMultidropManager(&manager);
        serial = new CFakePortAgent(ePortAgentSerial, "serial", journal);
        serial->AddPort({"COM1", "Serial", ePortTypeSerial});
        serial->AddPort({"COM2", "Serial", ePortTypeSerial});
        serial->AddPort({"COM9", "Serial", ePortTypeSerial, true, false});
        manager.AddPortAgent(std::unique_ptr<CPortAgent>(multidrop));
        manager.AddPortAgent(std::unique_ptr<CPortAgent>(serial));
    }

    CMultidropBroker* Client(const std::string& name)
    {
        return dynamic_cast<CMultidropBroker*>(manager.GetPort(name));
    }
    CFakeBroker& Real(const std::string& name = "COM1") { return *serial->OpenBroker(name); }

    std::shared_ptr<CJournal> journal = std::make_shared<CJournal>();
    CPortManager manager;
    CMultidropManager* multidrop = nullptr;
    CFakePortAgent* serial = nullptr;
};

std::vector<CTelegram> Drain(CVantrel& broker)
{
    std::vector<CTelegram> out;
    CTelegram t;
    while (broker.bGetUnsolicitedTelegram(t, false))
        out.push_back(t);
    return out;
}

std::vector<CTelegram> DrainLog(CVantrel& broker)
{
    std::vector<CTelegram> out;
    CTelegram t;
    while (broker.bGetDebugTelegram(t))
        out.push_back(t);
    return out;
}

} // namespace

TEST_F(Multidrop, ClientsShareOneRealPortUntilTheLastIsReleased)
{
    CMultidropBroker* a = Client("*COM1");
    CMultidropBroker* b = Client("*COM1");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->sGetName(), "*COM1");
    EXPECT_EQ(b->sGetName(), "*COM1");
    EXPECT_EQ(serial->GetPortCalls(), std::vector<std::string>{"COM1"});
    EXPECT_TRUE(Real().UnsolicitedEnabled());
    EXPECT_TRUE(Real().bIsLogging());

    std::vector<std::string> names, descriptions;
    multidrop->GetActualPorts(names, descriptions);
    EXPECT_EQ(names, (std::vector<std::string>{"*COM1(1)", "*COM1(2)", "*COM1"}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Unknown,Multidrop", "Unknown,Multidrop",
                                                      "Unknown,Multidrop,Available"}));
    names.clear();
    descriptions.clear();
    multidrop->GetAvailablePorts(names, descriptions);
    EXPECT_EQ(names, (std::vector<std::string>{"*COM1", "Multidrop..."}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Unknown,Multidrop,Available", "Multidrop"}));
    std::vector<tag_EPortType> types;
    names.clear();
    multidrop->GetActualPorts(names, types);
    EXPECT_TRUE(names.empty());

    // Names that give nothing: no '*', a real port that does not open, nothing after '*'.
    for (const char* name : {"COM7", "*COM9", "*COM7", "*", "Multidrop..."})
        EXPECT_EQ(multidrop->GetPort(name), nullptr) << name;

    EXPECT_EQ(manager.ReleasePort(a), 1);
    ASSERT_NE(serial->OpenBroker("COM1"), nullptr);
    EXPECT_TRUE(serial->ReleaseCalls().empty());
    EXPECT_EQ(multidrop->ReleasePort(a), 0);
    EXPECT_EQ(manager.ReleasePort(b), 1);
    // The real port went back to its agent with the dispatcher's logging already off.
    ASSERT_EQ(serial->ReleaseCalls().size(), 1u);
    EXPECT_EQ(serial->ReleaseCalls()[0].name, "COM1");
    EXPECT_TRUE(serial->ReleaseCalls()[0].ours);
    EXPECT_FALSE(serial->ReleaseCalls()[0].logging);
    EXPECT_EQ(serial->OpenBroker("COM1"), nullptr);
    names.clear();
    descriptions.clear();
    multidrop->GetActualPorts(names, descriptions);
    EXPECT_TRUE(names.empty());
}

TEST_F(Multidrop, TheDialogChoosesTheRealPortAmongEveryOtherKind)
{
    TestSupport::CScriptedPortDialogs dialogs;
    SetPortDialogs(&dialogs);
    EXPECT_EQ(manager.GetPort("Multidrop..."), nullptr); // Cancel
    dialogs.m_bAnswer = true;
    dialogs.m_sSelected = "COM2";
    CVantrel* client = manager.GetPort("Multidrop...");
    dialogs.m_sSelected = "COM9";
    EXPECT_EQ(manager.GetPort("Multidrop..."), nullptr);
    SetPortDialogs(nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->sGetName(), "*COM2");
    EXPECT_EQ(dialogs.m_lstCalls.size(), 3u);
    // A second request for the real port by its name joins the same shared port.
    CVantrel* other = manager.GetPort("*COM2");
    ASSERT_NE(other, nullptr);
    std::vector<std::string> names, descriptions;
    multidrop->GetActualPorts(names, descriptions);
    EXPECT_EQ(names, (std::vector<std::string>{"*COM2(1)", "*COM2(2)", "*COM2"}));
    EXPECT_EQ(Real("COM2").m_nReferences, 1);
}

// Each '*' opens the port named by the rest through the manager and this agent again: a shared
// port may wrap a shared port, a few levels deep, but a long run of '*' must not recurse without
// end.
TEST_F(Multidrop, NamesNestSharedPortsOnlyAFewLevelsDeep)
{
    const std::string deepest = std::string(CMultidropManager::kMaxNesting, '*') + "COM1";
    CMultidropBroker* nested = Client(deepest);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->sGetName(), deepest);
    EXPECT_EQ(serial->GetPortCalls(), std::vector<std::string>{"COM1"});

    for (const std::string& name :
         {"*" + deepest, std::string(100000, '*') + "COM1", std::string(100000, '*')})
        EXPECT_EQ(manager.GetPort(name), nullptr) << name.size() << " characters";
    TestSupport::CScriptedPortDialogs dialogs;
    SetPortDialogs(&dialogs);
    dialogs.m_bAnswer = true;
    dialogs.m_sSelected = deepest;
    EXPECT_EQ(manager.GetPort("Multidrop..."), nullptr);
    dialogs.m_sSelected = std::string(100000, '*') + "COM2";
    EXPECT_EQ(manager.GetPort("Multidrop..."), nullptr);
    SetPortDialogs(nullptr);
    // Nothing more was opened: one shared port a level, each with one client. They still go
    // back level by level.
    std::vector<std::string> names, descriptions;
    multidrop->GetActualPorts(names, descriptions);
    EXPECT_EQ(names.size(), 2 * CMultidropManager::kMaxNesting);
    EXPECT_EQ(Real("COM1").m_nReferences, 1);
    EXPECT_EQ(manager.ReleasePort(nested), 1);
    ASSERT_EQ(serial->ReleaseCalls().size(), 1u);
    EXPECT_EQ(serial->ReleaseCalls()[0].name, "COM1");
    names.clear();
    multidrop->GetActualPorts(names, descriptions);
    EXPECT_TRUE(names.empty());
}

TEST_F(Multidrop, EveryClientGetsItsOwnCopyOfWhatTheRealPortReceives)
{
    CMultidropBroker* a = Client("*COM1");
    CMultidropBroker* b = Client("*COM1");
    CMultidropBroker* c = Client("*COM1");
    ASSERT_TRUE(a && b && c);
    c->EnableUnsolicitedTelegrams();

    // A waits for a reply; B does not take unsolicited telegrams; C queues them.
    Real().SetOnTransmit([](CFakeBroker& real, const CTelegram&)
                         { real.Inject(CTelegram(eNoType, "reply"), 20); });
    CTelegram tx(eNoType, "ask"), rx;
    EXPECT_EQ(a->eTelegramSend(tx, kWaitMs, rx, 1), 0u);
    EXPECT_EQ(rx.m_sData, "reply");
    ASSERT_EQ(Real().Transmitted().size(), 1u);
    EXPECT_EQ(Real().Transmitted()[0].m_sData, "ask");

    std::vector<CTelegram> atC;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            auto more = Drain(*c);
            atC.insert(atC.end(), more.begin(), more.end());
            return !atC.empty();
        }));
    EXPECT_EQ(atC[0].m_sData, "reply");
    // B's mark (ignored) is on B's copy only.
    EXPECT_EQ(atC[0].m_eError, 0u);
    EXPECT_TRUE(Drain(*b).empty());
    EXPECT_TRUE(Drain(*a).empty());
}

TEST_F(Multidrop, ClientsSeeWhatTheRealPortSentButLogWhatTheyReceiveOnlyOnce)
{
    CMultidropBroker* a = Client("*COM1");
    CMultidropBroker* b = Client("*COM1");
    ASSERT_TRUE(a && b);
    a->EnableLogging();

    // Another holder of COM1 sends on it directly; then a telegram comes in.
    std::vector<CTelegram> logged;
    auto logUntil = [&](size_t count)
    {
        return WaitUntil(
            [&]
            {
                auto more = DrainLog(*a);
                logged.insert(logged.end(), more.begin(), more.end());
                return logged.size() >= count;
            });
    };
    CTelegram direct(eNoType, "direct");
    EXPECT_EQ(Real().eTelegramSend(direct), 0u);
    ASSERT_TRUE(logUntil(1));
    Real().Inject(CTelegram(eNoType, "incoming"));
    ASSERT_TRUE(logUntil(2));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].m_sData, "direct");
    EXPECT_EQ(logged[0].m_eMode, eModeOutbound);
    EXPECT_EQ(logged[1].m_sData, "incoming");
    EXPECT_EQ(logged[1].m_eMode, eModeInbound);
    // Nothing more arrives (the real port's own record of the inbound one is not forwarded).
    CTelegram extra(eNoType, "marker");
    EXPECT_EQ(Real().eTelegramSend(extra), 0u);
    ASSERT_TRUE(logUntil(3));
    EXPECT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged.back().m_sData, "marker");
    EXPECT_TRUE(DrainLog(*b).empty());
    a->DisableLogging();
}

TEST_F(Multidrop, ConfigurationReachesTheRealPortThenTheClient)
{
    CMultidropBroker* a = Client("*COM1");
    CMultidropBroker* b = Client("*COM1");
    ASSERT_TRUE(a && b);

    EXPECT_EQ(a->eSetDataConfiguration("Transmit(Ascii),Receive(Nmea)"), 0u);
    EXPECT_EQ(Real().TransmitType(), eAscii);
    std::string config;
    EXPECT_EQ(b->eGetDataConfiguration(config), 0u);
    EXPECT_EQ(config, "Transmit(Ascii),Receive(Nmea)");
    // A's own types are set; B's are not.
    CTelegram ascii(eAscii, "x");
    EXPECT_EQ(a->eTelegramSend(ascii), 0u);
    EXPECT_EQ(b->eTelegramSend(ascii), CTelegram::eTxTypeNotAllowed);
    // A refusal of the real port stops there: the client keeps its own types.
    EXPECT_EQ(a->eSetDataConfiguration("Transmit(Bogus)"), CTelegram::eTxTypeNotAllowed);
    EXPECT_EQ(a->eTelegramSend(ascii), 0u);

    EXPECT_EQ(b->eSetDeviceConfiguration("Config(1)"), 0u);
    EXPECT_EQ(a->eGetDeviceConfiguration(config), 0u);
    EXPECT_EQ(config, "Config(1)");
    EXPECT_EQ(a->eReset(0), 0u);
    EXPECT_EQ(Real().ResetCount(), 1);
}

TEST_F(Multidrop, ALockedSendKeepsOtherClientsConfigurationOut)
{
    CMultidropBroker* a = Client("*COM1");
    CMultidropBroker* b = Client("*COM1");
    ASSERT_TRUE(a && b);
    auto sending = std::async(std::launch::async,
                              [&]
                              {
                                  CTelegram tx(eNoType, "ask"), rx;
                                  const auto result = a->eLockedTelegramSend(tx, kWaitMs, rx);
                                  return std::make_pair(result, rx.m_sData);
                              });
    ASSERT_TRUE(Real().WaitForTransmits(1));
    auto configuring =
        std::async(std::launch::async, [&] { return b->eSetDeviceConfiguration("Config(B)"); });
    auto deviceConfig = [&]
    {
        std::string config;
        Real().eGetDeviceConfiguration(config);
        return config;
    };
    // While A's exchange is open, B's configuration does not reach the port.
    EXPECT_FALSE(WaitUntil([&] { return deviceConfig() == "Config(B)"; }, 200));
    Real().Inject(CTelegram(eNoType, "answer"));
    const auto [result, reply] = sending.get();
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(reply, "answer");
    EXPECT_EQ(configuring.get(), 0u);
    EXPECT_EQ(deviceConfig(), "Config(B)");
}

TEST_F(Multidrop, TheLastClientGoesWhileTheRealPortIsFlooded)
{
    CMultidropBroker* a = Client("*COM1");
    CMultidropBroker* b = Client("*COM1");
    ASSERT_TRUE(a && b);
    a->EnableUnsolicitedTelegrams();
    b->EnableUnsolicitedTelegrams();
    b->EnableLogging();
    CFakeBroker& real = Real();
    // Another holder keeps COM1 open, so the flood may go on after the multidrop port has gone.
    ASSERT_EQ(manager.GetPort("COM1"), &real);
    std::atomic<bool> flooding{true};
    auto flood = std::async(std::launch::async,
                            [&]
                            {
                                while (flooding.load())
                                {
                                    for (int i = 0; i < 50; ++i)
                                        real.Inject(CTelegram(eNoType, "flood"));
                                    real.WaitUntilInjected(kWaitMs);
                                }
                            });
    ASSERT_TRUE(WaitUntil([&] { return !Drain(*a).empty(); }));
    EXPECT_EQ(manager.ReleasePort(a), 1);
    EXPECT_EQ(manager.ReleasePort(b), 1);
    EXPECT_EQ(serial->ReleaseCalls().size(), 1u);
    flooding = false;
    flood.get();
    EXPECT_EQ(manager.ReleasePort(&real), 1);
}

TEST_F(Multidrop, AddedAndRemovedByTheRealPort)
{
    class COpenAgent : public CMultidropManager
    {
    public:
        using CMultidropManager::AddMultidrop;
        using CMultidropManager::CMultidropManager;
        using CMultidropManager::RemoveMultidrop;
    };
    CFakeBroker real("COM5");
    {
        COpenAgent agent(&manager);
        EXPECT_EQ(agent.AddMultidrop(&real), 1);
        CVantrel* client = agent.GetPort("*COM5");
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(agent.RemoveMultidrop(&real), 1);
        EXPECT_EQ(agent.RemoveMultidrop(&real), 0);
        EXPECT_FALSE(real.bIsLogging());
        EXPECT_EQ(agent.AddMultidrop(&real), 1);
        // The agent goes with the shared port: the real port is not given back.
    }
    EXPECT_TRUE(serial->ReleaseCalls().empty());
}

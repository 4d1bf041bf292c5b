/*
 * Exercises CPortManager, CPortFactory and CPort against fake port agents and a journalling view
 * factory. Agents and views append to one shared CJournal, so a test can compare the exact order
 * of lookups, releases, view closes and destructions. The fixture installs the view factory before
 * each test and, since the view registry is reached through static members and outlives any
 * manager, deletes all views and removes the factory afterwards. Later tests go through the shared
 * manager that CPortFactory hands out and through CPort handles, including the operator dialog
 * installed with SetPortDialogs.
 */
#include <Vantrel/CPort.h>
#include <Vantrel/CPortManager.h>
#include <Vantrel/CVantrel.h>

#include <TestSupport/FakePortAgent.h>
#include <TestSupport/FakePortDialogs.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using TestSupport::CFakeBroker;
using TestSupport::CFakePortAgent;
using TestSupport::CJournal;
using TestSupport::CScriptedPortDialogs;

namespace
{

// Views that write what happens to them into the journal.
class CJournalView : public IPortView
{
public:
    CJournalView(std::shared_ptr<CJournal> journal, std::string name) : m_pJournal(journal), m_sName(name) {}
    // Records whether a decoder came along, which lets tests see that a second DisplayView reuses
    // the open view and passes its decoder through.
    void Show(CDebugDecoder* decoder) override
    {
        m_pJournal->Add("view:" + m_sName + ":show" + (decoder ? "+decoder" : ""));
    }
    // Recorded so tests can check that a view closes before agents release brokers or are
    // destroyed.
    void Close() override { m_pJournal->Add("view:" + m_sName + ":close"); }

private:
    std::shared_ptr<CJournal> m_pJournal;
    std::string m_sName;
};

class CJournalViewFactory : public IPortViewFactory
{
public:
    explicit CJournalViewFactory(std::shared_ptr<CJournal> journal) : m_pJournal(journal) {}
    // Records the name, the title as the manager composed it and the broker's name;
    // DisplayView("COM1", "Traffic", ...) shows up as view:COM1:open "Traffic on COM1" on COM1,
    // and without a title the title is the port name alone.
    std::unique_ptr<IPortView> CreateView(CVantrel& broker, const std::string& name, const std::string& title,
                                          CDebugDecoder*) override
    {
        m_pJournal->Add("view:" + name + ":open \"" + title + "\" on " + broker.sGetName());
        return std::make_unique<CJournalView>(m_pJournal, name);
    }

private:
    std::shared_ptr<CJournal> m_pJournal;
};

// Only ever checked against null by the journal views, so no real decoder object is needed.
CDebugDecoder* const kSomeDecoder = reinterpret_cast<CDebugDecoder*>(0x1000);

class PortManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { CPortManager::SetViewFactory(&m_oViews); }
    // Views are deleted first and the factory removed after, so no view or factory pointer from
    // this test reaches the next one.
    void TearDown() override
    {
        CPortManager::DeleteAllViews();
        CPortManager::SetViewFactory(nullptr);
    }

    // Returns a raw pointer taken before ownership moves into the manager; it stays valid only
    // while the manager keeps the agent.
    CFakePortAgent* AddAgent(CPortManager& manager, int kind, const std::string& label,
                             std::vector<CFakePortAgent::Port> ports)
    {
        auto agent = std::make_unique<CFakePortAgent>(kind, label, m_pJournal);
        for (const auto& port : ports)
            agent->AddPort(port);
        CFakePortAgent* added = agent.get();
        manager.AddPortAgent(std::move(agent));
        return added;
    }

    // Declared before m_oViews, which is built from it; members initialise in declaration order.
    std::shared_ptr<CJournal> m_pJournal = std::make_shared<CJournal>();
    CJournalViewFactory m_oViews{m_pJournal};
};

using Entries = std::vector<std::string>;

} // namespace

TEST_F(PortManagerTest, NoAgents)
{
    CPortManager manager;
    std::vector<std::string> names{"kept"}, descriptions{"kept"};
    std::vector<tag_EPortType> types{ePortTypeSerial};
    EXPECT_EQ(manager.GetPort("COM1"), nullptr);
    EXPECT_EQ(manager.GetPortType("COM1"), ePortTypeUnknown);
    EXPECT_EQ(manager.ReleasePort(nullptr), 0);
    // With no agents the listings leave the given vectors as they were, while GetPortAgents below
    // clears its vector.
    manager.GetAvailablePorts(names, descriptions, -1);
    manager.GetActualPorts(names, descriptions, 1);
    manager.GetActualPorts(names, types);
    EXPECT_EQ(names, Entries{"kept"});
    EXPECT_EQ(descriptions, Entries{"kept"});
    EXPECT_EQ(types.size(), 1u);
    std::vector<CPortAgent*> agents{nullptr};
    EXPECT_EQ(manager.GetPortAgents(agents), 0);
    EXPECT_TRUE(agents.empty());
}

// With nobody to take it back, a release changes nothing: the broker keeps its unsolicited
// telegrams and its logging, and the traffic view of its name stays open.
TEST_F(PortManagerTest, ReleaseWithoutAgentsLeavesTheBrokerAsItIs)
{
    // Another manager opens COM1 and shows its view, so a view named COM1 sits in the shared
    // registry.
    CPortManager other;
    AddAgent(other, ePortAgentSerial, "serial", {{"COM1", "Serial"}});
    ASSERT_NE(other.GetPort("COM1"), nullptr);
    ASSERT_TRUE(other.DisplayView("COM1", nullptr));
    m_pJournal->Clear();

    CPortManager manager;
    CFakeBroker stray("COM1");
    stray.EnableUnsolicitedTelegrams();
    stray.EnableLogging();
    // The empty manager returns 0 and neither silences the broker nor closes the COM1 view;
    // compare the case with an agent further down.
    EXPECT_EQ(manager.ReleasePort(&stray), 0);
    EXPECT_TRUE(stray.UnsolicitedEnabled());
    EXPECT_TRUE(stray.bIsLogging());
    EXPECT_TRUE(m_pJournal->Entries().empty()) << "the view of COM1 stays open";
    stray.DisableLogging(); // nobody reads this log
}

TEST_F(PortManagerTest, AgentsAreAskedInOrderAndTheFirstWins)
{
    CPortManager manager;
    auto* serial = AddAgent(manager, ePortAgentSerial, "serial", {{"COM1", "Serial"}});
    auto* tavro = AddAgent(manager, ePortAgentTavro, "tavro", {{"COM1", "Tavro"}, {"\\\\A\\P1", "Tavro"}});

    CVantrel* com1 = manager.GetPort("COM1");
    ASSERT_NE(com1, nullptr);
    // COM1 comes from the serial agent, added first, and tavro is never asked for it even though
    // it lists COM1 too.
    EXPECT_EQ(com1, serial->OpenBroker("COM1"));
    EXPECT_TRUE(tavro->GetPortCalls().empty());

    CVantrel* p1 = manager.GetPort("\\\\A\\P1");
    EXPECT_EQ(p1, tavro->OpenBroker("\\\\A\\P1"));
    EXPECT_EQ(manager.GetPort("nothing"), nullptr);
    // Each lookup asks agents in the order added and stops at the first answer; a name nobody has
    // is asked of every agent.
    EXPECT_EQ(m_pJournal->Entries(),
              (Entries{"serial:GetPort(COM1)", "serial:GetPort(\\\\A\\P1)", "tavro:GetPort(\\\\A\\P1)",
                       "serial:GetPort(nothing)", "tavro:GetPort(nothing)"}));

    std::vector<CPortAgent*> agents;
    EXPECT_EQ(manager.GetPortAgents(agents), 2);
    EXPECT_EQ(agents, (std::vector<CPortAgent*>{serial, tavro}));

    // A null broker: nothing is asked.
    m_pJournal->Clear();
    EXPECT_EQ(manager.ReleasePort(nullptr), 0);
    EXPECT_TRUE(m_pJournal->Entries().empty());
}

TEST_F(PortManagerTest, ReleaseSilencesAndClosesTheViewBeforeTheAgentTakesTheBroker)
{
    CPortManager manager;
    auto* serial = AddAgent(manager, ePortAgentSerial, "serial", {{"COM1", "Serial"}});
    auto* tavro = AddAgent(manager, ePortAgentTavro, "tavro", {{"T1", "Tavro"}});
    CVantrel* broker = manager.GetPort("T1");
    ASSERT_NE(broker, nullptr);
    broker->EnableUnsolicitedTelegrams();
    broker->EnableLogging();
    ASSERT_TRUE(manager.DisplayView("T1", nullptr));
    m_pJournal->Clear();

    // Release closes the view first, then asks every agent in order, not only the owner; tavro
    // sees its broker with unsolicited telegrams and logging already off, and its recorded call is
    // marked ours while serial's is not.
    EXPECT_EQ(manager.ReleasePort(broker), 1);
    EXPECT_EQ(m_pJournal->Entries(),
              (Entries{"view:T1:close", "serial:ReleasePort(T1)", "tavro:ReleasePort(T1)"}));
    ASSERT_EQ(tavro->ReleaseCalls().size(), 1u);
    const auto call = tavro->ReleaseCalls()[0];
    EXPECT_TRUE(call.ours);
    EXPECT_FALSE(call.unsolicitedEnabled);
    EXPECT_FALSE(call.logging);
    EXPECT_EQ(tavro->OpenBroker("T1"), nullptr);
    EXPECT_FALSE(serial->ReleaseCalls()[0].ours);
}

TEST_F(PortManagerTest, ReleaseOfABrokerNoAgentTakesStillSilencesIt)
{
    CPortManager manager;
    AddAgent(manager, ePortAgentSerial, "serial", {{"COM1", "Serial"}});
    CFakeBroker stray("X9");
    stray.EnableUnsolicitedTelegrams();
    stray.EnableLogging();
    // Here an agent exists but none takes the broker: 0 is returned, yet the broker is silenced
    // anyway, unlike the case with no agents at all.
    EXPECT_EQ(manager.ReleasePort(&stray), 0);
    EXPECT_FALSE(stray.UnsolicitedEnabled());
    EXPECT_FALSE(stray.bIsLogging());
}

TEST_F(PortManagerTest, ReleaseOfASharedBrokerLeavesItRunningForTheOtherHolder)
{
    CPortManager manager;
    auto* serial = AddAgent(manager, ePortAgentSerial, "serial", {{"COM1", "Serial"}});
    CVantrel* first = manager.GetPort("COM1");
    CVantrel* second = manager.GetPort("COM1");
    ASSERT_EQ(first, second);
    // Both lookups share one broker holding two references.
    EXPECT_EQ(first->m_nReferences, 2);
    first->EnableUnsolicitedTelegrams();
    first->EnableLogging();
    ASSERT_TRUE(manager.DisplayView("COM1", nullptr));
    m_pJournal->Clear();

    EXPECT_EQ(manager.ReleasePort(first), 1);
    // Giving up one of two references only reaches the agent: no view closes, and telegrams and
    // logging stay on for the other holder.
    EXPECT_EQ(m_pJournal->Entries(), (Entries{"serial:ReleasePort(COM1)"}));
    CFakeBroker* still = serial->OpenBroker("COM1");
    ASSERT_EQ(still, first);
    EXPECT_TRUE(still->UnsolicitedEnabled());
    EXPECT_TRUE(still->bIsLogging());
    EXPECT_EQ(still->m_nReferences, 1);

    // The last holder gives it up: now it is silenced and its view closed.
    m_pJournal->Clear();
    EXPECT_EQ(manager.ReleasePort(still), 1);
    EXPECT_EQ(m_pJournal->Entries(), (Entries{"view:COM1:close", "serial:ReleasePort(COM1)"}));
    EXPECT_FALSE(serial->ReleaseCalls().back().logging);
    EXPECT_EQ(serial->OpenBroker("COM1"), nullptr);
}

TEST_F(PortManagerTest, ListingsFollowKindMasksAndAgentOrder)
{
    CPortManager manager;
    // COM2 is built with false as its last field; it appears in no available listing below, only
    // in the actual listing.
    AddAgent(manager, ePortAgentSerial, "serial",
             {{"COM1", "Serial 1"}, {"COM2", "Serial 2", ePortTypeSerial, false}});
    AddAgent(manager, ePortAgentMultidrop, "multidrop", {{"Multidrop...", "Multidrop"}});
    AddAgent(manager, ePortAgentTavro, "tavro", {{"\\\\A\\P1", "Transceiver"}});
    // The kind 0 agent's port Z appears in none of the listings below.
    AddAgent(manager, 0, "kindless", {{"Z", "Nobody"}});

    struct Case
    {
        int mask;
        Entries names;
    };
    // Each mask picks agents by kind: 3 lists the serial and tavro ports, 4 only the multidrop
    // one, -5 all but the multidrop one, and 0 nothing; names keep the order the agents were
    // added, and descriptions match them in count.
    const Case cases[] = {
        {3, {"COM1", "\\\\A\\P1"}},
        {0, {}},
        {-1, {"COM1", "Multidrop...", "\\\\A\\P1"}},
        {-5, {"COM1", "\\\\A\\P1"}},
        {4, {"Multidrop..."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mask);
        std::vector<std::string> names, descriptions;
        manager.GetAvailablePorts(names, descriptions, c.mask);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(descriptions.size(), names.size());
    }

    std::vector<std::string> names, descriptions;
    // The last argument decides here: 0 lists nothing, while 1 lists every port of the three
    // agents with a kind, COM2 included, with their descriptions.
    manager.GetActualPorts(names, descriptions, 0);
    EXPECT_TRUE(names.empty());
    manager.GetActualPorts(names, descriptions, 1);
    EXPECT_EQ(names, (Entries{"COM1", "COM2", "Multidrop...", "\\\\A\\P1"}));
    EXPECT_EQ(descriptions, (Entries{"Serial 1", "Serial 2", "Multidrop", "Transceiver"}));
}

TEST_F(PortManagerTest, TypedListingStaysAlignedWhenAnAgentGivesTooFewTypes)
{
    CPortManager manager;
    auto* tavro = AddAgent(manager, ePortAgentTavro, "tavro", {});
    // Three names but one type: the manager pads with ePortTypeUnknown so types[i] still belongs
    // to names[i], and COM1 keeps its own type at index 3.
    tavro->SetTypedListing({"A", "B", "C"}, {ePortTypeSerial});
    auto* serial = AddAgent(manager, ePortAgentSerial, "serial", {});
    serial->SetTypedListing({"COM1"}, {ePortTypeSerial});
    std::vector<std::string> names;
    std::vector<tag_EPortType> types;
    manager.GetActualPorts(names, types);
    EXPECT_EQ(names, (Entries{"A", "B", "C", "COM1"}));
    EXPECT_EQ(types, (std::vector<tag_EPortType>{ePortTypeSerial, ePortTypeUnknown, ePortTypeUnknown,
                                                 ePortTypeSerial}));
}

TEST_F(PortManagerTest, PortTypeTable)
{
    CPortManager manager;
    auto* first = AddAgent(manager, ePortAgentTavro, "first", {});
    // Types pair with names by index: P at 0, Q at 1 and 2, R at 3 and 4, while Short at 5 and
    // Other at 6 have none.
    first->SetTypedListing(
        {"P", "Q", "Q", "R", "R", "Short", "Other"},
        {ePortTypeTransceiver, ePortTypeSerial, ePortTypeAnalogue, ePortTypeSync, ePortTypeUnknown});
    auto* second = AddAgent(manager, ePortAgentSerial, "second", {});
    // Here R, Short and p take indices 0 to 2, and Zero at 3 has no type.
    second->SetTypedListing({"R", "Short", "p", "Zero"}, {ePortTypeSdc, ePortTypeTrigger, ePortTypeSerial});

    struct Case
    {
        const char* name;
        tag_EPortType type;
    };
    const Case cases[] = {
        {"P", ePortTypeTransceiver}, // first agent answers
        {"Q", ePortTypeAnalogue},    // the last equal name decides
        {"R", ePortTypeSdc},         // last R of the first agent is 0: the next agent decides
        {"Short", ePortTypeTrigger}, // no type at that index in the first agent's list
        {"p", ePortTypeSerial},      // case counts: "P" does not answer "p"
        {"Zero", ePortTypeUnknown},  // beyond the second agent's types
        {"nowhere", ePortTypeUnknown},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager.GetPortType(c.name), c.type);
    }
}

TEST_F(PortManagerTest, AgentsAreDeletedInTheOrderAddedAfterTheirViewsClosed)
{
    {
        CPortManager manager;
        AddAgent(manager, ePortAgentSerial, "a", {{"COM1", ""}});
        auto* removed = AddAgent(manager, ePortAgentTcp, "removed", {});
        AddAgent(manager, ePortAgentTavro, "b", {});
        ASSERT_NE(manager.GetPort("COM1"), nullptr);
        manager.AddPortAgent(nullptr); // ignored
        std::unique_ptr<CPortAgent> handedBack = manager.RemovePortAgent(removed);
        EXPECT_EQ(handedBack.get(), removed);
        EXPECT_EQ(manager.RemovePortAgent(removed), nullptr); // not in the list any more
        // Destroyed before Clear, so its own destroyed entry is wiped and the journal afterwards
        // shows only what the manager's destructor did.
        handedBack.reset();
        ASSERT_TRUE(manager.DisplayView("COM1", nullptr));
        m_pJournal->Clear();
    }
    // The manager's destructor closes the view first, then deletes the remaining agents in the
    // order added.
    EXPECT_EQ(m_pJournal->Entries(), (Entries{"view:COM1:close", "a:destroyed", "b:destroyed"}));
}

TEST_F(PortManagerTest, ViewsOpenOnlyOnOpenPortsAndTakeNoHolder)
{
    CPortManager manager;
    auto* serial = AddAgent(manager, ePortAgentSerial, "serial", {{"COM1", ""}, {"COM2", ""}});
    // A port that is not open: nothing is opened for the view.
    EXPECT_FALSE(manager.DisplayView("COM2", "Traffic", nullptr));
    // DisplayView does not open a port for its view: COM2 was never asked of the agent.
    EXPECT_TRUE(serial->GetPortCalls().empty());

    CVantrel* broker = manager.GetPort("COM1");
    m_pJournal->Clear();
    EXPECT_TRUE(manager.DisplayView("COM1", "Traffic", nullptr));
    // The view holds no reference of its own.
    EXPECT_EQ(broker->m_nReferences, 1);
    EXPECT_TRUE(manager.DisplayView("COM1", kSomeDecoder)); // shown again
    EXPECT_EQ(m_pJournal->Entries(),
              (Entries{"view:COM1:open \"Traffic on COM1\" on COM1", "view:COM1:show+decoder"}));

    CPortManager::DeleteView("COM1");
    CPortManager::DeleteView("COM1"); // gone already: nothing
    m_pJournal->Clear();
    EXPECT_TRUE(manager.DisplayView("COM1", nullptr));
    EXPECT_EQ(m_pJournal->Entries(), (Entries{"view:COM1:open \"COM1\" on COM1"}));

    // A view the operator closed leaves the registry and is handed back.
    EXPECT_NE(CPortManager::DetachView("COM1"), nullptr);
    EXPECT_EQ(CPortManager::DetachView("COM1"), nullptr);

    // Without the user-interface layer there are no views.
    CPortManager::SetViewFactory(nullptr);
    EXPECT_FALSE(manager.DisplayView("COM1", nullptr));
}

// ---- The shared manager and port handles ----

TEST_F(PortManagerTest, FactoryCountsReferencesAndIgnoresAnExtraRelease)
{
    CPortFactory program;
    CPortManager* manager = program.GetManager();
    AddAgent(*manager, ePortAgentSerial, "serial", {});
    {
        CPortFactory other;
        // Every factory hands out the same manager, and each GetManager call adds one reference.
        EXPECT_EQ(other.GetManager(), manager);
        EXPECT_EQ(manager->m_nReferences, 2);
        other.Release();
        other.Release(); // holds nothing any more: must not take the program's reference
        EXPECT_EQ(manager->m_nReferences, 1);
        // Two GetManager calls on one factory take two references, both given back when it goes
        // out of scope.
        CPortFactory temporary;
        temporary.GetManager();
        temporary.GetManager();
        EXPECT_EQ(manager->m_nReferences, 3);
    } // the temporary gives back both of its references
    EXPECT_EQ(manager->m_nReferences, 1);
    EXPECT_TRUE(m_pJournal->Entries().empty());

    // Moving hands over the reference; the moved-from factory holds none, so its Release changes
    // nothing.
    CPortFactory moved(std::move(program));
    program.Release(); // moved-from: nothing
    EXPECT_EQ(manager->m_nReferences, 1);
    moved.Release(); // the last reference: the manager and its agents go
    EXPECT_EQ(m_pJournal->Entries(), (Entries{"serial:destroyed"}));
    // A factory made after the last release gets a new manager with a single reference.
    CPortFactory fresh;
    EXPECT_EQ(fresh.GetManager()->m_nReferences, 1);
}

TEST_F(PortManagerTest, PortOpensAndGivesBackThroughTheSharedManager)
{
    CPortFactory program;
    auto* serial = AddAgent(*program.GetManager(), ePortAgentSerial, "serial", {{"COM1", ""}, {"COM2", ""}});

    CPort empty;
    // A CPort without a name holds nothing: release returns 0 and GetPort(false) finds no port.
    EXPECT_EQ(empty.ReleasePort(), 0);
    EXPECT_EQ(empty.GetPort(false), nullptr);

    {
        CPort port("COM1");
        CVantrel* broker = port.GetPort(false);
        ASSERT_NE(broker, nullptr);
        EXPECT_EQ(port.GetPortName(), "COM1");
        EXPECT_EQ(serial->OpenBroker("COM1"), broker);

        // Switching to another port gives the first back.
        EXPECT_NE(port.GetPort(std::string("COM2")), nullptr);
        EXPECT_EQ(serial->OpenBroker("COM1"), nullptr);
        EXPECT_EQ(port.GetPortName(), "COM2");

        CPort moved(std::move(port));
        // The moved-from port is left empty, with no broker and no name, so COM2 is not given back
        // through it.
        EXPECT_EQ(port.GetPort(false), nullptr);
        EXPECT_EQ(port.GetPortName(), "");
        EXPECT_EQ(moved.GetPortName(), "COM2");
        EXPECT_EQ(port.ReleasePort(), 0);
        EXPECT_NE(serial->OpenBroker("COM2"), nullptr);
    } // moved goes: COM2 is given back once
    EXPECT_EQ(serial->OpenBroker("COM2"), nullptr);
    size_t com2Releases = 0;
    for (const auto& call : serial->ReleaseCalls())
        com2Releases += call.name == "COM2" ? 1 : 0;
    EXPECT_EQ(com2Releases, 1u);

    // An unknown name yields no broker and clears the port's name.
    CPort unknown("COM9");
    EXPECT_EQ(unknown.GetPort(false), nullptr);
    EXPECT_EQ(unknown.GetPortName(), "");
}

TEST_F(PortManagerTest, PortWithoutAProgramManagerKeepsNoBroker)
{
    {
        // Nobody holds the shared manager: the port's own temporary factory creates and deletes it.
        CPort port("COM1");
        EXPECT_EQ(port.GetPort(false), nullptr);
    }
    {
        // The program's manager goes while a port still holds a broker of it.
        auto program = std::make_unique<CPortFactory>();
        AddAgent(*program->GetManager(), ePortAgentSerial, "serial", {{"COM1", ""}});
        CPort port("COM1");
        ASSERT_NE(port.GetPort(false), nullptr);
        program.reset(); // deletes the manager, the agent and its broker
        EXPECT_EQ(m_pJournal->Entries().back(), "serial:destroyed");
    } // the port must not touch the deleted broker
}

TEST_F(PortManagerTest, PortAsksTheOperatorThroughTheInstalledDialog)
{
    CPortFactory program;
    AddAgent(*program.GetManager(), ePortAgentSerial, "serial", {{"COM1", ""}});
    CScriptedPortDialogs dialogs;

    CPort port;
    EXPECT_EQ(port.GetPort(true), nullptr); // no dialogs installed: as if cancelled
    SetPortDialogs(&dialogs);
    EXPECT_EQ(port.GetPort(true), nullptr); // Cancel
    dialogs.m_bAnswer = true;
    dialogs.m_sSelected = "COM1";
    CVantrel* broker = port.GetPort(true);
    ASSERT_NE(broker, nullptr);
    EXPECT_EQ(port.GetPortName(), "COM1");
    EXPECT_EQ(port.GetPort(true), broker); // held: no dialog
    // The call made with no dialogs installed reaches no dialog, and the held port asks none,
    // leaving only the cancelled and the accepted calls.
    EXPECT_EQ(dialogs.m_lstCalls, (Entries{"SelectPort(-1)", "SelectPort(-1)"}));
    // The dialog pointer is process-wide and dialogs is about to be destroyed, so it is cleared.
    SetPortDialogs(nullptr);
}

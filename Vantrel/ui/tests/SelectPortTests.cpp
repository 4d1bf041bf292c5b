#include <VantrelUi/CPortDialogs.h>
#include <VantrelUi/CSelectPortDlg.h>

#include <Vantrel/CPort.h>
#include <Vantrel/CPortManager.h>

#include <TestSupport/FakePortAgent.h>

#include <QLineEdit>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestSupport::CFakePortAgent;

namespace
{

QStringList Items(const QComboBox& combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}

// A serial agent with COM3, COM1 (not available now) and com2, and a second agent of kind 2.
void AddAgents(CPortManager& manager)
{
    auto* serial = new CFakePortAgent(ePortAgentSerial, "serial");
    serial->AddPort({"COM3", "Serial", ePortTypeSerial});
    serial->AddPort({"COM1", "Serial", ePortTypeSerial, false});
    serial->AddPort({"com2", "Serial", ePortTypeSerial});
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(serial));
    auto* tavro = new CFakePortAgent(ePortAgentTavro, "tavro");
    tavro->AddPort({"\\\\Nav\\P1", "Transceiver", ePortTypeUnknown});
    tavro->AddPort({"Aux", "Transceiver", ePortTypeUnknown});
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(tavro));
}

// Opening the dialog lists the available ports of the kinds asked for, sorted without regard to
// case, and selects the first; nothing is chosen before OK.
TEST(SelectPortDlg, ListsTheAvailablePortsOfTheKindsSortedAndSelectsTheFirst)
{
    CPortManager manager;
    AddAgents(manager);
    struct Case
    {
        int mask;
        QStringList items;
    };
    const Case cases[] = {
        {-1, {"\\\\Nav\\P1", "Aux", "com2", "COM3"}},
        {ePortAgentSerial, {"com2", "COM3"}},
        {ePortAgentSerial | ePortAgentTavro, {"\\\\Nav\\P1", "Aux", "com2", "COM3"}},
        {ePortAgentTcp, {}},
        {0, {}},
    };
    for (const Case& c : cases)
    {
        CSelectPortDlg dialog(&manager, c.mask);
        EXPECT_EQ(dialog.windowTitle(), "Select Port");
        dialog.show();
        EXPECT_EQ(Items(*dialog.GetCombo()), c.items) << c.mask;
        EXPECT_EQ(dialog.GetCombo()->currentIndex(), c.items.isEmpty() ? -1 : 0) << c.mask;
        EXPECT_EQ(dialog.m_sSelectedPort, "") << c.mask;
    }

    CSelectPortDlg none(nullptr, -1);
    none.show();
    EXPECT_EQ(none.GetCombo()->count(), 0);
}

TEST(SelectPortDlg, OkTakesTheComboTextAndCancelNothing)
{
    CPortManager manager;
    AddAgents(manager);
    {
        CSelectPortDlg dialog(&manager, ePortAgentSerial);
        dialog.show();
        dialog.GetCombo()->setCurrentIndex(1);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.m_sSelectedPort, "COM3");
    }
    {
        // The combo takes a typed name too: it is a drop-down, not a fixed list.
        CSelectPortDlg dialog(&manager, ePortAgentSerial);
        dialog.show();
        dialog.GetCombo()->lineEdit()->setText("COM9");
        dialog.accept();
        EXPECT_EQ(dialog.m_sSelectedPort, "COM9");
    }
    {
        CSelectPortDlg dialog(&manager, ePortAgentSerial);
        dialog.show();
        dialog.reject();
        EXPECT_EQ(dialog.m_sSelectedPort, "");
    }
}

// The combo lists the shared manager's available ports in agent order, an empty entry, and its
// own name when it has one; it selects the first entry equal to the name, case counting.
TEST(SelectPortCombo, ListsThePortsAnEmptyEntryAndItsName)
{
    CPortFactory program;
    AddAgents(*program.GetManager());
    struct Case
    {
        std::string name;
        int mask;
        QStringList items;
        int selected;
    };
    const Case cases[] = {
        {"", -1, {"COM3", "com2", "\\\\Nav\\P1", "Aux", ""}, 4},
        {"com2", ePortAgentSerial, {"COM3", "com2", "", "com2"}, 1},
        {"COM2", ePortAgentSerial, {"COM3", "com2", "", "COM2"}, 3},
        {"COM7", ePortAgentTavro, {"\\\\Nav\\P1", "Aux", "", "COM7"}, 3},
        {"", 0, {""}, 0},
    };
    for (const Case& c : cases)
    {
        CSelectPortCombo combo;
        EXPECT_EQ(combo.m_nKindMask, -1);
        EXPECT_EQ(combo.m_sPortName, "");
        combo.m_sPortName = c.name;
        combo.m_nKindMask = c.mask;
        combo.addItem("stale");
        combo.FillPortList();
        EXPECT_EQ(Items(combo), c.items) << c.name << " " << c.mask;
        EXPECT_EQ(combo.currentIndex(), c.selected) << c.name << " " << c.mask;
    }
    EXPECT_EQ(program.GetManager()->m_nReferences, 2) << "the combo's own factory gave its reference back";
}

// "Select Port" through the port libraries' dialog interface: CPort::GetPort(true) asks the
// operator only when it holds no broker, and opens the chosen port of the shared manager.
TEST(PortDialogs, GetPortAsksThroughTheInstalledSelectPortDialog)
{
    CPortFactory program;
    auto* serial = new CFakePortAgent(ePortAgentSerial, "serial");
    serial->AddPort({"COM1", "Serial"});
    serial->AddPort({"COM2", "Serial"});
    program.GetManager()->AddPortAgent(std::unique_ptr<CPortAgent>(serial));

    std::vector<QStringList> shown;
    QString answer;
    bool ok = true;
    {
        CPortDialogs dialogs(
            [&](QDialog& dialog)
            {
                auto& select = dynamic_cast<CSelectPortDlg&>(dialog);
                select.show();
                shown.push_back(Items(*select.GetCombo()));
                select.GetCombo()->setCurrentText(answer);
                if (ok)
                    select.accept();
                else
                    select.reject();
                return select.result();
            });
        EXPECT_EQ(GetPortDialogs(), &dialogs);

        CPort port;
        ok = false;
        EXPECT_EQ(port.GetPort(true), nullptr) << "Cancel";
        EXPECT_EQ(port.GetPortName(), "");

        ok = true;
        answer = "COM9";
        EXPECT_EQ(port.GetPort(true), nullptr) << "a name nobody opens";

        answer = "COM2";
        CVantrel* broker = port.GetPort(true);
        ASSERT_NE(broker, nullptr);
        EXPECT_EQ(broker, serial->OpenBroker("COM2"));
        EXPECT_EQ(port.GetPortName(), "COM2");

        EXPECT_EQ(port.GetPort(true), broker) << "a held broker is returned without asking";
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0], (QStringList{"COM1", "COM2"}));
    }
    EXPECT_EQ(GetPortDialogs(), nullptr) << "the dialogs remove themselves when they go";
    CPort later;
    EXPECT_EQ(later.GetPort(true), nullptr);
}

} // namespace

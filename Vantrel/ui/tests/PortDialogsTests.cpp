/*
 * Tests the socket and multidrop port dialogs and the CPortDialogs front end that opens them. A
 * modal dialog blocks until it is closed, so each test queues a zero-delay timer before making the
 * blocking call. When the timer fires, it finds the active modal dialog, can fill in fields by
 * object name, and then accepts or rejects it. The socket dialog is judged by whether its OK
 * button is enabled for each address and port pair. The multidrop dialog is given a CPortManager
 * built from fake agents, and the order of its list and its first selection are checked.
 */
#include <VantrelUi/CPortDialogs.h>
#include <VantrelUi/PortDialogsUi.h>

#include <Vantrel/CPortManager.h>

#include <TestSupport/FakePortAgent.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using TestSupport::CFakePortAgent;

namespace
{

QPushButton* OkButton(QDialog& dialog)
{
    // The tests read validity from whether OK is enabled; this takes the first button box found
    // among the dialog's children.
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Closes the next modal dialog as soon as it runs: `act` fills it in, `accept` chooses OK or Cancel.
void AnswerNextDialog(bool accept, std::function<void(QDialog&)> act = {})
{
    // The zero delay lets the lambda run inside the event loop of the next modal exec, so this
    // must be called before the blocking bCreate... call.
    QTimer::singleShot(0,
                       [accept, act]
                       {
                           auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                           // ASSERT only returns from the lambda, so with no modal dialog it
                           // neither accepts nor rejects anything.
                           ASSERT_NE(dialog, nullptr);
                           if (act)
                               act(*dialog);
                           // Accepting ends exec as Accepted and rejecting ends it as Rejected,
                           // and these decide what the bCreate... call returns.
                           if (accept)
                               dialog->accept();
                           else
                               dialog->reject();
                       });
}

} // namespace

TEST(SocketDialog, StartsWithTheLoopbackClientAndReadsWhatIsEntered)
{
    CSocketDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Create Socket");
    EXPECT_EQ(dialog.sGetAddress(), "127.0.0.1");
    EXPECT_EQ(dialog.nGetPort(), 23);
    EXPECT_FALSE(dialog.bIsServer());
    EXPECT_TRUE(OkButton(dialog)->isEnabled());

    auto* address = dialog.findChild<QLineEdit*>("address");
    auto* port = dialog.findChild<QLineEdit*>("port");
    auto* server = dialog.findChild<QCheckBox*>("server");
    ASSERT_TRUE(address && port && server);
    struct Case
    {
        const char* address;
        const char* port;
        bool ok;
    };
    const Case cases[] = {
        {"10.0.0.5", "4001", true}, {"255.255.255.255", "65535", true},
        {"10.0.0", "23", false},    {"10.0.0.", "23", false},
        {"10.0.0.5", "", false},    {"10.0.0.5", "65536", false},
        {"0.0.0.0", "0", true},
    };
    for (const Case& c : cases)
    {
        address->setText(c.address);
        port->setText(c.port);
        // The address and port are streamed so a failing row names itself.
        EXPECT_EQ(OkButton(dialog)->isEnabled(), c.ok) << c.address << " " << c.port;
    }
    // What the validator refuses is never taken into the field.
    address->setText("10.0.0.5");
    address->setFocus();
    // end(false) moves the cursor to the end without selecting, so insert appends instead of
    // replacing.
    address->end(false);
    address->insert("9"); // 10.0.0.59 is still an address
    address->insert("9"); // 10.0.0.599 is not
    // The second insert was refused, so the field kept the text from after the first insert.
    EXPECT_EQ(dialog.sGetAddress(), "10.0.0.59");
    server->setChecked(true);
    port->setText("4001");
    EXPECT_EQ(dialog.nGetPort(), 4001);
    EXPECT_TRUE(dialog.bIsServer());
}

TEST(MultidropDialog, ListsEveryKindButMultidropSortedWithTheFirstSelected)
{
    CPortManager manager;
    auto* serial = new CFakePortAgent(ePortAgentSerial, "serial");
    serial->AddPort({"COM2", "Serial", ePortTypeSerial});
    serial->AddPort({"COM10", "Serial", ePortTypeSerial});
    auto* multidrop = new CFakePortAgent(ePortAgentMultidrop, "multidrop");
    // The multidrop agent's own entry must not be listed.
    multidrop->AddPort({"Multidrop...", "Multidrop"});
    auto* tcp = new CFakePortAgent(ePortAgentTcp, "tcp");
    tcp->AddPort({"Socket...", "TCP/IP"});
    tcp->AddPort({"aux", "TCP/IP"});
    // The manager takes ownership through unique_ptr; the raw pointers were only used to add ports
    // first.
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(serial));
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(multidrop));
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(tcp));

    CMultidropPortDlg dialog(manager);
    EXPECT_EQ(dialog.windowTitle(), "Create Multidrop Port");
    auto* ports = dialog.findChild<QComboBox*>("ports");
    ASSERT_NE(ports, nullptr);
    QStringList listed;
    for (int i = 0; i < ports->count(); ++i)
        listed << ports->itemText(i);
    // aux comes before COM10 and COM10 before COM2, so the list ignores case and compares digits
    // as characters. The TCP agent's "Socket..." entry is listed too.
    EXPECT_EQ(listed, (QStringList{"aux", "COM10", "COM2", "Socket..."}));
    EXPECT_EQ(dialog.sGetSelectedPort(), "aux");

    // With no ports at all, the selection is an empty string.
    CPortManager empty;
    CMultidropPortDlg none(empty);
    EXPECT_EQ(none.sGetSelectedPort(), "");
}

TEST(PortDialogs, InstalledDialogsAnswerTheAgents)
{
    CPortDialogs dialogs;
    std::string address;
    int port = 0;
    bool server = true;
    // Cancelling gives false.
    AnswerNextDialog(false);
    EXPECT_FALSE(dialogs.bCreateSocket(address, port, server));

    AnswerNextDialog(true,
                     [](QDialog& dialog)
                     {
                         dialog.findChild<QLineEdit*>("address")->setText("192.168.1.20");
                         dialog.findChild<QLineEdit*>("port")->setText("4001");
                         dialog.findChild<QCheckBox*>("server")->setChecked(true);
                     });
    ASSERT_TRUE(dialogs.bCreateSocket(address, port, server));
    EXPECT_EQ(address, "192.168.1.20");
    EXPECT_EQ(port, 4001);
    EXPECT_TRUE(server);

    CPortManager manager;
    auto* serial = new CFakePortAgent(ePortAgentSerial, "serial");
    serial->AddPort({"COM3", "Serial", ePortTypeSerial});
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(serial));
    std::string chosen;
    // Accepting without a change takes the first listed port, the only one here.
    AnswerNextDialog(true);
    ASSERT_TRUE(dialogs.bCreateMultidropPort(manager, chosen));
    EXPECT_EQ(chosen, "COM3");
    AnswerNextDialog(false);
    EXPECT_FALSE(dialogs.bCreateMultidropPort(manager, chosen));
    CPortManager empty;
    // Accepting still gives false when the manager has no port to choose.
    AnswerNextDialog(true);
    EXPECT_FALSE(dialogs.bCreateMultidropPort(empty, chosen));
}

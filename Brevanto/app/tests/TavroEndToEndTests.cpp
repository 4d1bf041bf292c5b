// The program with a navigation controller, end to end: the real controller manager and the real
// serial agent, whose link line is a pseudo-terminal with the simulated controller at its far end
// (offered as COM7 by the COM map). The serial agent's opener only wraps the line the program
// opens, so the controller sees the breaks the program drives.
#include "CBrevantoApp.h"
#include "CBrevantoDoc.h"
#include "CBrevantoView.h"
#include "CMainFrame.h"
#include "CPaneStatusBar.h"
#include "CPortSettingsDlg.h"
#include "DocumentArchive.h"
#include "DocumentFiles.h"
#include "TavroConnector.h"

#include <Comms/CCommsManager.h>
#include <Quorlan/CQuorlan.h>
#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/PtyPair.h>
#include <TestSupport/QuickViewText.h>
#include <TestSupport/SimController.h>
#include <Vantrel/CPortManager.h>
#include <Vantrel/CTelegram.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

using ::testing::IsSupersetOf;
using TestSupport::CMessageRecorder;
using TestSupport::CSimConfig;
using TestSupport::CSimController;
using TestSupport::PumpUntil;

namespace
{

// A connection costs a few seconds (break, prompt, pause, version, configuration read).
constexpr int kConnectMs = 20000;
// Data through the controller and back, on a busy machine.
constexpr int kExchangeMs = 10000;

// The program's serial agent, with its lines wrapped for the simulated controller.
CPortAgent* SerialAgentFor(CSimController& sim)
{
    auto opener = [&sim](const std::string& name,
                         std::string* error) -> std::unique_ptr<Platform::ISerialLine>
    {
        sim.AllowReopen();
        std::unique_ptr<Platform::ISerialLine> line = OpenComLine(name, error);
        return line ? TestSupport::WrapSimLine(std::move(line), sim.Seam()) : nullptr;
    };
    return new CCommsManager(opener);
}

// The simulated controller's serial port data the program sent to one port, in order.
std::string DataSentTo(const CSimController& sim, int port)
{
    std::string data;
    for (const TestSupport::CSimFrame& frame : sim.Frames())
        if (frame.valid && !frame.echo && frame.header.kind == 1 && frame.header.type == 0 &&
            frame.header.port == port)
            data += frame.payload;
    return data;
}

std::vector<std::string> AvailablePorts(CMainFrame& frame)
{
    std::vector<std::string> names, descriptions;
    frame.GetPortManager()->GetAvailablePorts(names, descriptions, -1);
    return names;
}

bool Lists(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

CBrevantoView* ViewOf(CMainFrame& frame, CBrevantoDoc* document)
{
    for (QMdiSubWindow* child : frame.GetMdiArea()->subWindowList())
        if (auto* view = qobject_cast<CBrevantoView*>(child->widget());
            view && view->GetDocument() == document)
            return view;
    return nullptr;
}

// Opens the port dialog of the active terminal through its toolbar command, chooses `name` there
// and gives back every name the dialog listed.
std::vector<std::string> ChoosePortInDialog(CMainFrame& frame, const char* name)
{
    std::vector<std::string> listed;
    SetDialogRunner(
        [&listed, name](QDialog& dialog)
        {
            QComboBox* names = dynamic_cast<CPortSettingsDlg&>(dialog).NameCombo();
            for (int i = 0; i < names->count(); ++i)
                listed.push_back(names->itemText(i).toStdString());
            names->setCurrentIndex(names->findText(name));
            dialog.accept();
            return dialog.result();
        });
    frame.GetAction(ID_TB_PORT)->trigger();
    return listed;
}

bool ViewShows(CBrevantoView* view, const char* text)
{
    return TestSupport::QuickViewText(view->GetLineView()).contains(text);
}

// The controller and its link, declared before the program so they outlast it.
struct CSimOnCom7
{
    CSimOnCom7() : m_com("COM7=" + m_sim.SlavePath()) {}
    ~CSimOnCom7() { SetDialogRunner({}); }
    // The program's frame with the serial agent on the simulated line and the controller agent.
    std::unique_ptr<CMainFrame> MakeFrame()
    {
        CMainFrameOptions options;
        options.splash = false;
        const std::string scripts = m_dir.filePath("scripts").toStdString();
        options.scriptFolder = [scripts] { return scripts; };
        options.makeSerialAgent = [this] { return SerialAgentFor(m_sim); };
        options.makeTavroAgent = [] { return new CQuorlan(); };
        auto frame = std::make_unique<CMainFrame>(options);
        frame->show();
        return frame;
    }

    CSimController m_sim{CSimConfig::Typical(), CSimController::ETransport::Pty};
    TestSupport::CScopedComPorts m_com;
    CMessageRecorder m_messages;
    QTemporaryDir m_dir;
};

TEST(TavroEndToEnd, TheDialogAddsTheControllerWhosePortsWorkAsTerminalsUntilTheProgramCloses)
{
    CSimOnCom7 s;
    ASSERT_TRUE(s.m_sim.IsReady());
    auto frame = s.MakeFrame();
    EXPECT_FALSE(Lists(AvailablePorts(*frame), "\\\\Deck\\Serial 1"));

    // The dialog, filled and accepted: the connection runs behind the window.
    int dialogs = 0;
    SetDialogRunner(
        [&dialogs](QDialog& dialog)
        {
            ++dialogs;
            auto& navigation = dynamic_cast<CNavigationControllerDlg&>(dialog);
            navigation.NameEdit()->setText("Deck");
            QComboBox* link = navigation.LinkPortCombo();
            link->setCurrentIndex(link->findText("COM7"));
            dialog.accept();
            return dialog.result();
        });

    // A controller that names no link port is refused, and its link is given back.
    s.m_sim.Configure([](CSimConfig& config) { config.ports[1].use = "Data Port"; });
    frame->GetAction(ID_SETTINGS_NAVIGATION)->trigger();
    EXPECT_EQ(frame->GetTavroSettings().m_sName, "Deck");
    EXPECT_EQ(frame->GetTavroSettings().m_sLinkPort, "COM7");
    EXPECT_TRUE(frame->IsConnectingTavros()) << "the connection ran on the GUI thread";
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsConnectingTavros(); }, kConnectMs));
    EXPECT_TRUE(frame->GetTavroConnector()->GetAdded().empty());
    EXPECT_EQ(frame->GetPortManager()->FindOpenPort("COM7"), nullptr);
    EXPECT_FALSE(Lists(AvailablePorts(*frame), "\\\\Deck\\Serial 1"));

    // Set right, the same command connects it.
    s.m_sim.Configure([](CSimConfig& config) { config.ports = CSimConfig::Typical().ports; });
    frame->GetAction(ID_TB_TAVRO)->trigger();
    EXPECT_TRUE(frame->IsConnectingTavros());
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsConnectingTavros(); }, kConnectMs));
    EXPECT_EQ(dialogs, 2);
    ASSERT_EQ(frame->GetTavroConnector()->GetAdded().size(), 1u) << "the controller was not added";
    EXPECT_EQ(s.m_sim.Phase(), CSimController::EPhase::Packet);

    // Its ports are listed beside the COM ports, by the manager and in the port dialog.
    const std::vector<std::string> controllerPorts = {"\\\\Deck\\Serial 1", "\\\\Deck\\Serial 2",
                                                      "\\\\Deck\\Serial 3"};
    EXPECT_THAT(AvailablePorts(*frame), IsSupersetOf(controllerPorts));
    EXPECT_FALSE(Lists(AvailablePorts(*frame), "\\\\Deck\\Link"));

    // A terminal bound to the first serial port through the port dialog.
    CBrevantoDoc* document = frame->NewDocument();
    CBrevantoView* view = ViewOf(*frame, document);
    ASSERT_NE(view, nullptr);
    const std::vector<std::string> listed = ChoosePortInDialog(*frame, "\\\\Deck\\Serial 1");
    EXPECT_THAT(listed, IsSupersetOf(controllerPorts));
    ASSERT_EQ(document->GetBoundPortName(), "\\\\Deck\\Serial 1") << document->GetPortError();

    // Typed keys reach the controller as data of its port 2; its data shows in the terminal.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QTest::keyClicks(view->GetLineView(), "ab");
    EXPECT_TRUE(PumpUntil([&] { return DataSentTo(s.m_sim, 2) == "ab"; }, kExchangeMs))
        << DataSentTo(s.m_sim, 2);
    s.m_sim.InjectData(2, 1, "FROM THE CONTROLLER\r\n");
    EXPECT_TRUE(PumpUntil([&] { return ViewShows(view, "FROM THE CONTROLLER"); }, kExchangeMs));
    EXPECT_TRUE(s.m_messages.Messages().empty());

    // Closing the program removes the controller (a break on its link) and gives the link back.
    const size_t breaks = s.m_sim.Breaks().size();
    ASSERT_TRUE(frame->close());
    EXPECT_TRUE(s.m_sim.WaitForBreaks(breaks + 1));
    EXPECT_EQ(frame->GetPortManager()->FindOpenPort("COM7"), nullptr);
    EXPECT_FALSE(Lists(AvailablePorts(*frame), "\\\\Deck\\Serial 1"));
    EXPECT_TRUE(frame->GetTavroConnector()->GetAdded().empty());
    frame.reset();
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
}

// Writes down the lines the document gives all its views, with their colour.
class CLineRecorder final : public ITerminalView
{
public:
    void OnDataReceived() override {}
    void AddTerminalLine(const std::string& text, COLORREF foreground, COLORREF) override
    {
        m_lines.emplace_back(text, foreground);
    }
    std::vector<std::pair<std::string, COLORREF>> m_lines;
};

// With a controller connected its link is never a terminal's: not listed, refused by name with the
// controller named, and the controller goes on answering. When the controller falls silent, its
// terminal says so as a lost line does and a key typed there is refused with the reason; once the
// controller speaks again the keys go out again.
TEST(TavroEndToEnd, TheLinkIsNeverATerminalsAndASilentControllerIsShownInItsTerminals)
{
    CSimOnCom7 s;
    ASSERT_TRUE(s.m_sim.IsReady());
    auto frame = s.MakeFrame();
    frame->GetTavroSettings().m_sName = "Pivra";
    frame->GetTavroSettings().m_sLinkPort = "COM7";
    std::optional<bool> added;
    frame->AddTavros([&added](ETavroAdd result) { added = result == ETavroAdd::Added; });
    ASSERT_TRUE(PumpUntil([&] { return added.has_value(); }, kConnectMs));
    ASSERT_TRUE(*added);

    // The port dialog offers the controller's ports and not its link.
    CBrevantoDoc* document = frame->NewDocument();
    CBrevantoView* view = ViewOf(*frame, document);
    ASSERT_NE(view, nullptr);
    const std::vector<std::string> listed = ChoosePortInDialog(*frame, "\\\\Pivra\\Serial 1");
    EXPECT_FALSE(Lists(listed, "COM7"));
    EXPECT_TRUE(Lists(listed, "\\\\Pivra\\Serial 1"));
    ASSERT_EQ(document->GetBoundPortName(), "\\\\Pivra\\Serial 1") << document->GetPortError();

    // Asked for by name, the link is refused and the message names the controller.
    CBrevantoDoc* other = frame->NewDocument();
    CPortSettings link;
    link.m_sName = "COM7";
    EXPECT_FALSE(other->ApplyPortSettings(link));
    EXPECT_EQ(s.m_messages.Messages(),
              std::vector<std::string>{"COM7 is the link of the navigation controller Pivra"});
    frame->CloseDocument(other);

    // The controller goes on answering: typed keys reach its port, its data reaches the terminal.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    frame->GetMdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(view->parentWidget()));
    QTest::keyClicks(view->GetLineView(), "ab");
    EXPECT_TRUE(PumpUntil([&] { return DataSentTo(s.m_sim, 2) == "ab"; }, kExchangeMs))
        << DataSentTo(s.m_sim, 2);
    s.m_sim.InjectData(2, 1, "STILL ANSWERING\r\n");
    EXPECT_TRUE(PumpUntil([&] { return ViewShows(view, "STILL ANSWERING"); }, kExchangeMs));

    // Silent: the terminal tells it once, in the error colour, and keys are refused with the reason.
    CLineRecorder recorder;
    document->AddView(&recorder);
    const std::string lost = "TAVRO Pivra is not answering on its link";
    s.m_sim.SetSilent(true);
    EXPECT_TRUE(PumpUntil([&] { return document->GetPortError() == lost; }, kExchangeMs))
        << document->GetPortError();
    const std::string said = "Port \\\\Pivra\\Serial 1: " + lost;
    EXPECT_TRUE(PumpUntil([&] { return ViewShows(view, said.c_str()); }));
    ASSERT_EQ(recorder.m_lines.size(), 1u);
    EXPECT_EQ(recorder.m_lines[0], std::make_pair(said, CBrevantoDoc::kErrorColour));
    QTest::keyClick(view->GetLineView(), 'c');
    EXPECT_TRUE(PumpUntil(
        [&] { return frame->GetPaneStatusBar()->currentMessage().toStdString() == "Key not sent: " + lost; }))
        << frame->GetPaneStatusBar()->currentMessage().toStdString();

    // Speaking again (its timer ticks come over the link), the port carries keys again.
    s.m_sim.SetSilent(false);
    EXPECT_TRUE(PumpUntil([&] { return document->GetPortError().empty(); }, kExchangeMs));
    QTest::keyClicks(view->GetLineView(), "d");
    EXPECT_TRUE(PumpUntil([&] { return DataSentTo(s.m_sim, 2) == "abd"; }, kExchangeMs))
        << DataSentTo(s.m_sim, 2);
    EXPECT_EQ(recorder.m_lines.size(), 1u) << "the loss was told once";
    document->RemoveView(&recorder);
    EXPECT_EQ(s.m_messages.Messages().size(), 1u);
    frame.reset();
}

TEST(TavroEndToEnd, ADocumentOnTheCommandLineConnectsItsControllerAndBindsItsPort)
{
    CSimOnCom7 s;
    ASSERT_TRUE(s.m_sim.IsReady());
    CTavroSettings tavro;
    tavro.m_sName = "Pivra";
    tavro.m_sLinkPort = "COM7";
    auto write = [&](const char* file, const char* port)
    {
        CPortSettings record;
        record.m_sName = port;
        const QString path = s.m_dir.filePath(file);
        std::ofstream(path.toStdString(), std::ios::binary)
            << EncodeDocumentFile(tavro, record, CTerminalSettings());
        return path;
    };
    const QString first = write("first.bvd", "\\\\Pivra\\Serial 2");
    const QString second = write("second.bvd", "\\\\Pivra\\Serial 3");

    CBrevantoApp app([&s](CMainFrameOptions& options)
                     { options.makeSerialAgent = [&s] { return SerialAgentFor(s.m_sim); }; });
    ASSERT_TRUE(app.InitInstance({"brevanto", "--no-splash", first}));
    CMainFrame& frame = *app.GetMainFrame();
    ASSERT_EQ(frame.GetDocuments().size(), 1u);
    CBrevantoDoc* document = frame.GetDocuments().front();
    ASSERT_TRUE(PumpUntil([&] { return !frame.IsConnectingTavros() && document->HasPort(); }, kConnectMs))
        << document->GetPortError();
    EXPECT_EQ(document->GetBoundPortName(), "\\\\Pivra\\Serial 2");
    EXPECT_EQ(frame.GetTavroSettings().m_sName, "Pivra");
    CBrevantoView* view = ViewOf(frame, document);
    ASSERT_NE(view, nullptr);
    s.m_sim.InjectData(3, 1, "ON SERIAL 2\r\n");
    EXPECT_TRUE(PumpUntil([&] { return ViewShows(view, "ON SERIAL 2"); }, kExchangeMs));
    ASSERT_TRUE(document->Transmit(CTelegram(eAscii, "to serial 2")));
    EXPECT_TRUE(PumpUntil([&] { return DataSentTo(s.m_sim, 3) == "to serial 2"; }, kExchangeMs));

    // A second document of the same set-up finds the controller running: no second handshake,
    // no failure message, and its port binds.
    const int versionRequests = s.m_sim.VersionRequests();
    CBrevantoDoc* other = app.OpenDocumentFile(second);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return other->HasPort(); }, kExchangeMs));
    EXPECT_EQ(other->GetBoundPortName(), "\\\\Pivra\\Serial 3");
    EXPECT_EQ(s.m_sim.VersionRequests(), versionRequests);
    EXPECT_EQ(frame.GetTavroConnector()->GetAdded().size(), 1u);
    EXPECT_TRUE(s.m_messages.Messages().empty());

    // Leaving the program removes the controller before the link goes.
    const size_t breaks = s.m_sim.Breaks().size();
    app.ExitInstance();
    EXPECT_TRUE(s.m_sim.WaitForBreaks(breaks + 1));
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
}

} // namespace

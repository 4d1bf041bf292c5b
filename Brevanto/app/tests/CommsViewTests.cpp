// The Comms View in the program: opened through the port manager beside a terminal, closed when
// the terminal gives its port up.
#include "CBrevantoDoc.h"
#include "CBrevantoView.h"
#include "CMainFrame.h"
#include "CScriptRunner.h"

#include <Sorbane/CSorbane.h>
#include <TestSupport/FakePortAgent.h>
#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/QuickViewText.h>
#include <Vantrel/CPortManager.h>
#include <VantrelUi/CDebugOutDlg.h>
#include <VantrelUi/CDebugThread.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using TestSupport::CFakePortAgent;
using TestSupport::PumpUntil;

namespace
{

// Returns the first visible top-level CDebugOutDlg, or null when none is shown; the test needs it
// because DisplayView reports only success, not the window it opened.
CDebugOutDlg* VisibleCommsView()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* view = qobject_cast<CDebugOutDlg*>(w); view && view->isVisible())
            return view;
    return nullptr;
}

TEST(CommsViewInProgram, OpensBesideATerminalAndClosesWithItsPort)
{
    QTemporaryDir dir;
    // Script logs go under the temporary folder, so they are removed with it when the test ends.
    CScriptRunner::SetLogFolderSource([logs = dir.filePath("logs").toStdString()] { return logs; });
    // The view factory is process-wide, so it is cleared again after the frame's scope ends; later
    // tests then see none.
    CPortManager::SetViewFactory(&CommsViewFactory());
    {
        CMainFrameOptions options;
        options.splash = false;
        options.scriptFolder = [scripts = dir.filePath("scripts").toStdString()] { return scripts; };
        // The frame builds its serial agent from this factory; the fake offers only COM1, which
        // the document binds below.
        options.makeSerialAgent = []
        {
            auto* agent = new CFakePortAgent(ePortAgentSerial, "serial");
            agent->AddPort({"COM1", "Serial port", ePortTypeSerial});
            return agent;
        };
        CMainFrame frame(options);
        frame.resize(640, 420);
        frame.show();
        CBrevantoDoc* document = frame.NewDocument();
        CPortSettings port;
        port.m_sName = "COM1";
        ASSERT_TRUE(document->ApplyPortSettings(port));
        // The cast holds because the fake agent makes the brokers; Inject lets the test feed in
        // telegrams as if they had been received.
        auto* broker = static_cast<TestSupport::CFakeBroker*>(document->GetBroker());
        ASSERT_NE(broker, nullptr);

        ASSERT_TRUE(frame.GetPortManager()->DisplayView("COM1", "Terminal", nullptr));
        QPointer<CDebugOutDlg> view = VisibleCommsView();
        ASSERT_NE(view, nullptr);
        // The title names the view and port that were passed to DisplayView, and shows that file
        // output starts off.
        EXPECT_EQ(view->windowTitle().toStdString(),
                  "Communications for [Terminal on COM1] - File Output [OFF]");
        // A command goes out (as a script sends it), replies come in.
        CBrevantoView* terminal = frame.GetActiveView();
        ASSERT_NE(terminal, nullptr);
        CTelegram command(eAscii, "$PING,1\r\n");
        EXPECT_EQ(broker->eTelegramSend(command), 0u);
        const char* replies[] = {"$PONG,1,OK\r\n", "$STATUS,UP\r\n", "$PONG,2,OK\r\n"};
        for (const char* reply : replies)
        {
            CTelegram telegram(eAscii, reply);
            telegram.m_oTimeTag.SetApplicationTimeStamp(CSorbane::GetPCMilliSecs(), 1.0);
            broker->Inject(telegram);
        }
        // Joins the first and third columns of every row; it is printed only when the wait below
        // fails.
        const auto rows = [&]
        {
            std::string text;
            for (int r = 0; r < view->Model()->rowCount(); ++r)
                text += view->Model()->Row(r).texts[0].toStdString() + "|" +
                        view->Model()->Row(r).texts[2].toStdString() + "\n";
            return text;
        };
        // One command and three replies give five rows: row 1 holds the command and row 4 the last
        // reply.
        ASSERT_TRUE(PumpUntil([&] { return view->Model()->rowCount() == 5; })) << rows();
        EXPECT_EQ(view->Model()->Row(1).texts[0].toStdString(), "Outbound-->");
        EXPECT_EQ(view->Model()->Row(1).texts[2].toStdString(), "$PING,1\r\n");
        EXPECT_EQ(view->Model()->Row(4).texts[0].toStdString(), "<--Inbound");
        EXPECT_EQ(view->Model()->Row(4).texts[2].toStdString(), "$PONG,2,OK\r\n");
        // The terminal's own line view still receives the replies, so the Comms View watches
        // beside the terminal without taking its input.
        ASSERT_TRUE(PumpUntil(
            [&] { return TestSupport::QuickViewText(terminal->GetLineView()).contains("$PONG,2,OK"); }));

        // Screenshots are taken only when BREVANTO_SHOTS names a folder: frame and view side by
        // side, 8 pixels apart on dark gray, as tall as the taller one.
        const QString shots = qEnvironmentVariable("BREVANTO_SHOTS");
        if (!shots.isEmpty())
        {
            view->resize(760, 220);
            QApplication::processEvents();
            const QPixmap terminal = frame.grab();
            const QPixmap monitor = view->grab();
            QImage both(terminal.width() + monitor.width() + 8, std::max(terminal.height(), monitor.height()),
                        QImage::Format_RGB32);
            both.fill(Qt::darkGray);
            QPainter painter(&both);
            painter.drawPixmap(0, 0, terminal);
            painter.drawPixmap(terminal.width() + 8, 0, monitor);
            painter.end();
            EXPECT_TRUE(both.save(shots + "/comms-view-beside-terminal.png"));
        }

        // Giving the port up closes the view before its broker goes.
        frame.CloseDocument(document);
        // Runs any deferred deletes now, so the QPointer check sees the view gone without an event
        // loop.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(view.isNull());
        // Once the document is closed, the port manager no longer shows a view for COM1.
        EXPECT_FALSE(frame.GetPortManager()->DisplayView("COM1", nullptr));
    }
    // The process-wide factory and log-folder source are reset here, after the frame is destroyed,
    // so no later test inherits them.
    CPortManager::SetViewFactory(nullptr);
    CScriptRunner::SetLogFolderSource({});
}

} // namespace

// The Comms View in the program: opened through the port manager beside a terminal, closed when
// the terminal gives its port up.
#include "AppTestSupport.h"
#include "CBrevantoDoc.h"
#include "CMainFrame.h"
#include "CScriptRunner.h"

#include <TestSupport/FakePortAgent.h>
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

namespace
{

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
    CScriptRunner::SetLogFolderSource([logs = dir.filePath("logs").toStdString()] { return logs; });
    CPortManager::SetViewFactory(&CommsViewFactory());
    {
        CMainFrameOptions options;
        options.splash = false;
        options.scriptFolder = [scripts = dir.filePath("scripts").toStdString()] { return scripts; };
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
        auto* broker = static_cast<TestSupport::CFakeBroker*>(document->GetBroker());
        ASSERT_NE(broker, nullptr);

        ASSERT_TRUE(frame.GetPortManager()->DisplayView("COM1", "Terminal", nullptr));
        QPointer<CDebugOutDlg> view = VisibleCommsView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->windowTitle().toStdString(),
                  "Communications for [Terminal on COM1] - File Output [OFF]");
        const char* replies[] = {"$PONG,1,OK\r", "$STATUS,UP\r", "$PONG,2,OK\r"};
        for (const char* reply : replies)
            broker->Inject(CTelegram(eAscii, reply));
        ASSERT_TRUE(PumpUntil([&] { return view->Model()->rowCount() == 4; }));
        EXPECT_EQ(view->Model()->Row(3).texts[2].toStdString(), "$PONG,2,OK\r");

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
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(view.isNull());
        EXPECT_FALSE(frame.GetPortManager()->DisplayView("COM1", nullptr));
    }
    CPortManager::SetViewFactory(nullptr);
    CScriptRunner::SetLogFolderSource({});
}

} // namespace

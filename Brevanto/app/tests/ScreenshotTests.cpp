// Pictures of the main frame's Edit bar, the Navigation Controller dialog and a timing window over
// the maximised frame, for a person to look at; written only when BREVANTO_SHOTS names a folder.
#include "CBrevantoDoc.h"
#include "CMainFrame.h"
#include "CPortSettingsDlg.h"
#include "CScriptRunner.h"

#include <Pallith/CPallith.h>
#include <TestSupport/FakePortAgent.h>
#include <TestSupport/FakeTerminalHost.h>

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace
{

// The window as a desktop shows it: a title bar above the dialog with the title cut where the
// window's icon and buttons leave it no room, as window managers cut it.
QImage WithTitleBar(QWidget& window)
{
    constexpr int kBar = 28;
    const QImage body = window.grab().toImage();
    QImage image(body.width(), body.height() + kBar, QImage::Format_ARGB32);
    image.fill(QColor(60, 63, 70));
    QPainter painter(&image);
    painter.drawImage(0, kBar, body);
    QFont title = window.font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.2);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.fillRect(QRect(6, 6, 16, 16), QColor(120, 160, 220)); // the window's icon
    for (int i = 0; i < 3; ++i)                                   // minimise, maximise, close
        painter.fillRect(QRect(body.width() - 30 * (i + 1), 6, 22, 16), QColor(110, 113, 120));
    const int room = body.width() - CNavigationControllerDlg::kTitleBarRoom;
    const QString text = painter.fontMetrics().elidedText(window.windowTitle(), Qt::ElideMiddle, room);
    painter.drawText(QRect(30, 0, room, kBar), Qt::AlignVCenter | Qt::AlignLeft, text);
    return image;
}

TEST(Screenshots, EditBarControllerDialogAndTimingWindow)
{
    const QString folder = qEnvironmentVariable("BREVANTO_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "BREVANTO_SHOTS not set";

    QTemporaryDir dir;
    const std::string logs = dir.filePath("logs").toStdString();
    CScriptRunner::SetLogFolderSource([logs] { return logs; });
    CMainFrameOptions options;
    options.splash = false;
    const std::string scripts = dir.filePath("scripts").toStdString();
    options.scriptFolder = [scripts] { return scripts; };
    options.makeSerialAgent = []
    {
        auto* agent = new TestSupport::CFakePortAgent(ePortAgentSerial, "serial");
        agent->AddPort({"COM1", "Serial port", ePortTypeSerial});
        return agent;
    };
    auto frame = std::make_unique<CMainFrame>(options);
    frame->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));

    // The Main bar as it is (Cut, Copy and Paste greyed until the part behind them exists), and
    // the three pictures enabled, at the sizes a bar uses.
    EXPECT_TRUE(frame->GetMainBar()->grab().save(folder + "/edit-bar.png"));
    QImage icons(3 * 60, 60, QImage::Format_ARGB32);
    icons.fill(QColor(239, 239, 239));
    {
        QPainter painter(&icons);
        int x = 4;
        for (QAction* action : frame->GetMainBar()->actions())
        {
            if (action->text() != "Cu&t" && action->text() != "&Copy" && action->text() != "&Paste")
                continue;
            painter.drawPixmap(x, 4, action->icon().pixmap(16, 16));
            painter.drawPixmap(x + 4, 8, action->icon().pixmap(48, 48));
            x += 60;
        }
    }
    EXPECT_TRUE(icons.save(folder + "/edit-icons.png"));

    {
        CTavroSettings record;
        CNavigationControllerDlg navigation(&record, frame->GetPortManager(), frame.get());
        navigation.show();
        QApplication::processEvents();
        EXPECT_TRUE(WithTitleBar(navigation).save(folder + "/navigation-controller.png"));
        navigation.hide();
    }

    // A run's timing window over the maximised frame.
    long uid = 0;
    CScript* script = frame->GetScriptStore()->AddScript(uid);
    script->SetScriptName("Survey");
    script->SetRepeatCount(1);
    script->AddItem("Ascii", "$PING", 1, 50, 0, 0, "", false);
    frame->GetScriptStore()->AddScript(uid, script);
    CBrevantoDoc* document = frame->NewDocument();
    CPortSettings port;
    port.m_sName = "COM1";
    ASSERT_TRUE(document->ApplyPortSettings(port));
    CScriptRunner* runner = frame->GetScriptRunner(document);
    runner->RunScript(uid);
    QPointer<QWidget> timing = runner->GetTimingWindow();
    ASSERT_NE(timing, nullptr);
    timing->move(frame->width() / 3, frame->height() / 4);
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return !runner->IsRunning(); }));
    QApplication::processEvents();
    EXPECT_TRUE(frame->screen()->grabWindow(0).save(folder + "/timing-over-frame.png"));

    frame.reset();
    CScriptRunner::SetLogFolderSource({});
}

} // namespace

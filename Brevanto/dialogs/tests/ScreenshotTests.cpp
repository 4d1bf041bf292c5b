// Pictures of the timing page, the script editor and the keyboard map for a person to look at; written only
// when BREVANTO_SHOTS names a folder.
#include "ScriptCommands.h"

#include <Pallith/CPallith.h>

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Replies, time-outs and a refused send: the failures listed as such and marked apart in the plot.
TEST(Screenshots, TimingPageWithTimeOutsAndAnError)
{
    // Without the variable the test is skipped, so ordinary runs write no pictures.
    const QString folder = qEnvironmentVariable("BREVANTO_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "BREVANTO_SHOTS not set";

    CTimingGeneralPage page;
    page.setWindowTitle("Survey running on [COM7]");
    page.show();
    // A whole number of days plus ten hours in PC milliseconds, so the times of day are the same
    // on every run.
    const double t0 = 86400000.0 * 9000 + 3600000.0 * 10;
    for (int i = 0; i < 8; ++i)
    {
        CTimingRecord r;
        r.m_dSent = t0 + i * 20000;
        r.m_sSent = "$PING," + std::to_string(i);
        // The fourth and fifth records time out, with a measured duration equal to the 500 ms
        // wait.
        if (i == 3 || i == 4)
        {
            r.m_bTimedOut = true;
            r.m_nTimeoutMs = 500;
            r.m_dReceived = r.m_dSent + 500;
        }
        else if (i == 6)
        {
            // The seventh is a refused send that failed 1 ms after it started.
            r.m_nError = 0x20000;
            r.m_sErrorText = "the line was lost: Input/output error";
            r.m_dReceived = r.m_dSent + 1;
        }
        else
        {
            // Replies take 100 + 40 * i ms; for example, i = 5 gives 300 ms.
            r.m_dReceived = r.m_dSent + 100 + 40 * i;
            r.m_sReceived = "$PONG," + std::to_string(i);
        }
        // Passing the receive time as the point's time keeps the X axis on this fixed clock
        // instead of the machine's own.
        page.AddRecordAt(r, r.m_dReceived);
    }
    QApplication::processEvents();
    EXPECT_TRUE(page.grab().save(folder + "/timing-page-failures.png"));
}

TEST(Screenshots, TimingPageAndScriptEditor)
{
    const QString folder = qEnvironmentVariable("BREVANTO_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "BREVANTO_SHOTS not set";

    CTimingGeneralPage page;
    page.setWindowTitle("Survey running on [COM7]");
    page.show();
    const double t0 = 86400000.0 * 9000 + 3600000.0 * 10;
    const double durations[] = {120, 340, 95, 410, 260, 180};
    for (int i = 0; i < 6; ++i)
    {
        CTimingRecord r;
        r.m_dSent = t0 + i * 20000;
        r.m_dReceived = r.m_dSent + durations[i];
        r.m_sSent = "$PING," + std::to_string(i);
        r.m_sReceived = "$PONG," + std::to_string(i);
        page.AddRecordAt(r, r.m_dReceived);
    }
    // The received point nearest t0 + 60000 is the fourth record's at t0 + 60410 (410 ms), not the
    // third's at t0 + 40095.
    page.GetChartView()->SetCursorAt(CTimingGeneralPage::PlotX(t0 + 60000));
    QApplication::processEvents();
    EXPECT_TRUE(page.grab().save(folder + "/timing-page.png"));

    QTemporaryDir dir;
    // The store lives in a temporary folder, so the pictures never touch stored scripts.
    CPallith store((dir.path() + "/Scripts").toStdString().c_str());
    long uid = 0;
    // AddScript(uid) hands out a script to fill, and AddScript(uid, s) then enters it into the
    // store.
    CScript* s = store.AddScript(uid);
    s->SetScriptName("Survey");
    s->SetRepeatCount(3);
    // Modifier 1 with key 65 is shown as "Control + A".
    s->SetHotKey(1, 65);
    s->AddItem("Ascii (CR)", "$PING", 1, 10000.0, 0.0, 1, "ask the beacon", true);
    s->AddItem("Port", "CTS", 1, 500.0, 100.0, 1, "raise RTS", true);
    s->AddItem("ByteStuffed", "abc", 2, 2500.0, 0.0, 1, "", true);
    store.AddScript(uid, s);
    CScriptEditorDlg editor(nullptr, &store);
    editor.show();
    QApplication::processEvents();
    EXPECT_TRUE(editor.grab().save(folder + "/script-editor.png"));

    long other = 0;
    CScript* f3 = store.AddScript(other);
    f3->SetScriptName("Reset beacon");
    // Modifier 16 with key 114 is shown as "Function 3", while the script named Plain below has no
    // key and shows "Not Set".
    f3->SetHotKey(16, 114);
    store.AddScript(other, f3);
    long plain = 0;
    CScript* none = store.AddScript(plain);
    none->SetScriptName("Plain");
    store.AddScript(plain, none);
    CKeyboardMapDlg map(&store, nullptr);
    map.show();
    QApplication::processEvents();
    EXPECT_TRUE(map.grab().save(folder + "/keyboard-map.png"));
    // A second picture after widening shows how the map's columns follow the window.
    map.resize(map.width() + 80, map.height() + 40);
    QApplication::processEvents();
    EXPECT_TRUE(map.grab().save(folder + "/keyboard-map-wider.png"));
}

} // namespace

#include "CPaneStatusBar.h"

#include <QProgressBar>

#include <gtest/gtest.h>

TEST(PaneStatusBar, OffsetsTilesAndKinds)
{
    // Untiled: runs up to the limit, then restarts off the far edge.
    EXPECT_EQ(PaneLogic::AdvanceOffset(0, 10, -50), 1);
    EXPECT_EQ(PaneLogic::AdvanceOffset(10, 10, -50), -50);
    EXPECT_EQ(PaneLogic::AdvanceOffset(-50, 10, -50), -49);
    // Tiled: an endless band.
    EXPECT_EQ(PaneLogic::AdvanceOffset(20, 20, 1), 1);

    const QRect pane(0, 0, 100, 20);
    EXPECT_EQ(PaneLogic::TilePositions(pane, 40, 10, true, false, false).size(), 3u);  // x 0, 40, 80
    EXPECT_EQ(PaneLogic::TilePositions(pane, 40, 10, false, true, false).size(), 2u);  // y 0, 10
    EXPECT_EQ(PaneLogic::TilePositions(pane, 40, 10, true, true, false).size(), 6u);   // grid
    EXPECT_EQ(PaneLogic::TilePositions(pane, 40, 10, false, false, false).size(), 1u); // text: once
    EXPECT_EQ(PaneLogic::TilePositions(pane, 40, 10, false, false, true).size(), 6u);  // bitmap: grid
    EXPECT_TRUE(PaneLogic::TilePositions(pane, 0, 10, true, false, false).empty());    // no endless loop

    EXPECT_EQ(PaneLogic::KindOf(PANE_TEXT), EPaneKind::Text);
    EXPECT_EQ(PaneLogic::KindOf(PANE_TEXT2), EPaneKind::Text);
    EXPECT_EQ(PaneLogic::KindOf(PANE_BITMAP), EPaneKind::Bitmap);
    EXPECT_EQ(PaneLogic::KindOf(PANE_PROGRESS | PANE_TEXT), EPaneKind::Progress);
    EXPECT_TRUE(PaneLogic::IsAnimated(PANE_TEXT | PANE_HSCROLL));
    EXPECT_TRUE(PaneLogic::IsAnimated(0x08000000));
    EXPECT_FALSE(PaneLogic::IsAnimated(PANE_TEXT | PANE_TILE));
}

TEST(PaneStatusBar, ProgressChildSaveRestoreAndTimer)
{
    CPaneStatusBar bar;
    ASSERT_TRUE(bar.Create(nullptr, {0, 1}, SBPS_STRETCH));
    bar.resize(400, 22);
    CStatusPaneInfo* info = bar.GetPaneInfoRecord(1);
    ASSERT_NE(info, nullptr);

    info->SetStyle(PANE_PROGRESS | PANE_SMOOTH);
    ASSERT_NE(info->GetChild(), nullptr);
    EXPECT_EQ(info->GetChild()->parentWidget(), &bar);

    // The first save wins; a copy never takes the child; restore gives a progress pane a new bar.
    bar.SavePane(1);
    info->SetText("later", "later");
    bar.SavePane(1);
    info->SetStyle(PANE_TEXT);
    EXPECT_EQ(info->GetChild(), nullptr);
    bar.RestorePane(1);
    EXPECT_FALSE(bar.HasSavedPane(1));
    EXPECT_EQ(info->m_nStyle, PANE_PROGRESS | PANE_SMOOTH);
    EXPECT_EQ(info->m_sText[1], "");
    ASSERT_NE(info->GetChild(), nullptr);
    (void)bar.grab(); // paints the progress pane without a fault

    // Disabled panes use index 0; numbers are decimal.
    info->SetStyle(PANE_TEXT);
    info->SetNumber(12, -3);
    EXPECT_EQ(info->m_sText[1], "12");
    EXPECT_EQ(info->m_sText[0], "-3");

    // The timer runs only while a pane is animated, from its next paint on.
    (void)bar.grab();
    EXPECT_FALSE(bar.IsScrollTimerRunning());
    info->SetStyle(PANE_TEXT | PANE_HSCROLL);
    EXPECT_FALSE(bar.IsScrollTimerRunning());
    (void)bar.grab();
    EXPECT_TRUE(bar.IsScrollTimerRunning());
    EXPECT_EQ(info->m_nHScroll, 1);
    info->SetStyle(PANE_TEXT);
    (void)bar.grab();
    EXPECT_FALSE(bar.IsScrollTimerRunning());

    // New indicators reset every description and delete their children.
    info->SetStyle(PANE_PROGRESS);
    QPointer<QProgressBar> child = info->GetChild();
    ASSERT_TRUE(bar.SetIndicators({0}));
    EXPECT_TRUE(child.isNull());
    EXPECT_EQ(bar.GetCount(), 1);
    EXPECT_EQ(bar.HitTest(QPoint(5, 10)), 0);
    EXPECT_EQ(bar.HitTest(QPoint(399, 10)), -1); // the grip
}

TEST(PaneStatusBar, SizeGripSitsInTheCorner)
{
    // The grip's lines run from (right - i, bottom) to (right, bottom - i) of the window rectangle,
    // whose right and bottom lie just outside the bar: the corner pixel itself belongs to line 2,
    // which is not drawn, then come two shadow lines and a highlight one.
    CPaneStatusBar bar;
    ASSERT_TRUE(bar.Create(nullptr, {0}, SBPS_STRETCH));
    bar.resize(300, 24);
    const QImage image = bar.grab().toImage();
    const int w = image.width();
    const int h = image.height();
    const QRgb face = bar.palette().color(QPalette::Button).rgb();
    const QRgb shadow = bar.palette().color(QPalette::Dark).rgb();
    const QRgb highlight = bar.palette().color(QPalette::Light).rgb();
    ASSERT_NE(face, shadow);
    ASSERT_NE(face, highlight);
    // Pixel (w - 1, h - 1 - k) lies on line k + 2.
    EXPECT_EQ(image.pixel(w - 1, h - 1), face);       // line 2: no pen
    EXPECT_EQ(image.pixel(w - 1, h - 2), shadow);     // line 3
    EXPECT_EQ(image.pixel(w - 1, h - 3), shadow);     // line 4
    EXPECT_EQ(image.pixel(w - 1, h - 4), highlight);  // line 5
    EXPECT_EQ(image.pixel(w - 1, h - 5), face);       // line 6: no pen
    EXPECT_EQ(image.pixel(w - 1, h - 16), highlight); // line 17, the last
    EXPECT_EQ(image.pixel(w - 1, h - 17), face);      // nothing beyond it
}

#include "CGlobalTimingSheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTabWidget>

#include <gtest/gtest.h>

// Both constructors make a sheet of tabbed pages with OK, Cancel and Apply; the page asked for
// is current when the sheet first opens, and an index it does not have leaves the first.
TEST(GlobalTimingSheet, CaptionButtonsAndFirstPage)
{
    struct Case
    {
        int selectPage;
        int expected;
    };
    const Case cases[] = {{0, 0}, {2, 2}, {3, 0}, {-1, 0}};
    for (const Case& c : cases)
    {
        CGlobalTimingSheet sheet(QStringLiteral("Timing"), nullptr, c.selectPage);
        EXPECT_EQ(sheet.windowTitle(), "Timing");
        for (const char* title : {"One", "Two", "Three"})
            sheet.AddPage(new QLabel(title), title);
        sheet.show();
        EXPECT_EQ(sheet.GetTabControl()->currentIndex(), c.expected) << c.selectPage;
        sheet.GetTabControl()->setCurrentIndex(1);
        sheet.hide();
        sheet.show();
        EXPECT_EQ(sheet.GetTabControl()->currentIndex(), 1) << "only the first opening chooses the page";
    }

    CGlobalTimingSheet byId(57600u, nullptr, 0);
    EXPECT_EQ(byId.GetCaptionId(), 57600u);
    EXPECT_EQ(byId.windowTitle(), "");
    QDialogButtonBox* buttons = byId.GetButtons();
    for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Apply})
        EXPECT_NE(buttons->button(which), nullptr) << which;
    EXPECT_EQ(buttons->button(QDialogButtonBox::Help), nullptr);
    byId.show();
    EXPECT_EQ(byId.GetTabControl()->count(), 0);
}

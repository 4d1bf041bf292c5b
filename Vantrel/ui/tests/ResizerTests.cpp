/*
 * Tests CResizer, which moves and sizes registered child controls by percentage shares of the
 * change in a window's size. The cases cover ApplyShare's carry arithmetic, the checks in Add and
 * Remove, and the enable state and the window rectangle it records. They also cover layout on
 * resize, finding the resizer from its window, size grips and tracking sizes, and the helpers for
 * tab widgets and wizards. Create must come before any Add. On each axis, the move and size shares
 * must both be at least 0 and add up to at most 100.
 */
#include <VantrelUi/CResizer.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSizeGrip>
#include <QTabWidget>
#include <QWidget>
#include <QWizard>
#include <QWizardPage>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// One ApplyShare call: the pixel change and the value and remainder expected after it.
struct CarryStep
{
    int d;
    int expectedValue;
    int expectedRemainder;
};

// A sequence of calls on one value. share is out of 100, and isSize marks a width or height, which
// cannot go below zero.
struct CarryCase
{
    const char* what;
    int share;
    bool isSize;
    int start;
    std::vector<CarryStep> steps;
};

TEST(ResizerCarry, TableOfSequences)
{
    // The remainder gathers d*share, and each 100 of it becomes one whole unit. For the third
    // share, after four steps of 1 it holds 132, so one unit moves and 32 is kept. Under shortfall
    // repaid, 10 minus 30 would be -20, so the value stays 0 and -2000 is owed until later growth
    // pays it back.
    const std::vector<CarryCase> cases = {
        // Half a unit per pixel: the move alternates 0, 1, 0, 1.
        {"half share, growing", 50, false, 0, {{1, 0, 50}, {1, 1, 0}, {1, 1, 50}, {1, 2, 0}}},
        {"half share, shrinking", 50, false, 10, {{-1, 10, -50}, {-1, 9, 0}, {-1, 9, -50}, {-3, 7, 0}}},
        {"third share", 33, false, 0, {{1, 0, 33}, {1, 0, 66}, {1, 0, 99}, {1, 1, 32}}},
        {"zero share never moves", 0, false, 5, {{100, 5, 0}, {-7, 5, 0}}},
        {"full share follows", 100, true, 10, {{25, 35, 0}, {-5, 30, 0}}},
        // A width below zero stays at zero; the shortfall is paid back at once by later growth.
        {"shortfall repaid", 100, true, 10, {{-30, 0, -2000}, {10, 0, -1000}, {10, 0, 0}, {10, 10, 0}}},
        {"shortfall with half share", 50, true, 2, {{-10, 0, -300}, {2, 0, -200}, {4, 0, 0}, {2, 1, 0}}},
        {"no change", 50, false, 3, {{0, 3, 0}}},
    };
    for (const CarryCase& c : cases)
    {
        // The value and the remainder start fresh for each case and carry from step to step within
        // it.
        int v = c.start;
        int r = 0;
        int step = 0;
        for (const CarryStep& s : c.steps)
        {
            // Tracing half share, shrinking: d=-3 adds -150 to -50, giving -200, so the value
            // moves by two units from 9 to 7 and the remainder is 0.
            CResizer::ApplyShare(s.d, c.share, 100, v, r, c.isSize);
            EXPECT_EQ(v, s.expectedValue) << c.what << " step " << step;
            EXPECT_EQ(r, s.expectedRemainder) << c.what << " step " << step;
            ++step;
        }
    }
}

TEST(ResizerAdd, ValidationTable)
{
    QDialog dialog;
    auto* child = new QWidget(&dialog);
    child->setObjectName("child");
    QWidget stranger;
    CResizer resizer;
    // Add refuses before the resizer is attached to a window.
    EXPECT_EQ(resizer.Add(child, 0, 0, 100, 100), false) << "before Create";
    // Create answers 1 on the first attach and 0 on any further call.
    ASSERT_EQ(resizer.Create(&dialog), 1);
    EXPECT_EQ(resizer.Create(&dialog), 0) << "second Create";

    struct Case
    {
        int mx, my, sx, sy;
        bool ok;
    };
    // Rows are refused when a share is negative or a per-axis sum goes over 100, as in 60+50 and
    // 0+101. Three rows pass: 100/100 with no size, 50+50, and 0,0,100,100.
    const Case cases[] = {
        {60, 0, 50, 0, false}, {0, 60, 0, 50, false},  {0, 0, 100, 100, true}, {-1, 0, 0, 0, false},
        {0, 0, 0, 101, false}, {50, 50, 50, 50, true}, {100, 100, 0, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resizer.Add(child, c.mx, c.my, c.sx, c.sy), c.ok)
            << c.mx << "," << c.my << "," << c.sx << "," << c.sy;
    EXPECT_EQ(resizer.GetCount(), 3) << "every accepted Add makes an item, also for the same control";
    EXPECT_FALSE(resizer.Add(static_cast<QWidget*>(nullptr), 0, 0, 0, 0));
    // A widget outside the window's children is refused.
    EXPECT_FALSE(resizer.Add(&stranger, 0, 0, 0, 0)) << "not a child of the window";
    // The name form looks the child up by object name in the window.
    EXPECT_FALSE(resizer.Add(QStringLiteral("missing"), 0, 0, 0, 0));

    auto* a = new QWidget(&dialog);
    a->setObjectName("a");
    auto* b = new QWidget(&dialog);
    b->setObjectName("b");
    auto* c = new QWidget(&dialog);
    c->setObjectName("c");
    // The list ends at the entry with a null name. b fails because 70+40 is over 100.
    const CResizeInfo list[] = {
        {"a", 0, 0, 10, 10}, {"b", 70, 0, 40, 0}, {"c", 0, 0, 0, 0}, {nullptr, 0, 0, 0, 0}};
    EXPECT_FALSE(resizer.Add(list));
    // A count of 4 means a was kept and c, which comes after the failing b, was never added.
    EXPECT_EQ(resizer.GetCount(), 4) << "the entry before the failing one stays";
    EXPECT_TRUE(resizer.Remove(a));
    // A second Remove of the same control finds no item.
    EXPECT_FALSE(resizer.Remove(a));
    EXPECT_EQ(resizer.GetCount(), 3);

    // By name: the first item of that child goes; a child without items, an unknown or an empty
    // name removes nothing.
    EXPECT_FALSE(resizer.Remove(QStringLiteral("b")));
    // An unknown name removes nothing.
    EXPECT_FALSE(resizer.Remove(QStringLiteral("missing")));
    EXPECT_FALSE(resizer.Remove(QString()));
    // child had three items from the table; each call takes out one.
    EXPECT_TRUE(resizer.Remove(QStringLiteral("child")));
    EXPECT_EQ(resizer.GetCount(), 2);
    EXPECT_TRUE(resizer.Remove(QStringLiteral("child")));
    EXPECT_TRUE(resizer.Remove(QStringLiteral("child")));
    EXPECT_FALSE(resizer.Remove(QStringLiteral("child")));
    EXPECT_EQ(resizer.GetCount(), 0);
}

// SetEnabled answers whether the state changed; the window's rectangle is recorded when the
// resizer is created, enabled and disabled, and not followed in between.
TEST(ResizerWindow, EnableResultsAndTheRecordedRectangle)
{
    // Without Create, every call answers 0.
    CResizer unattached;
    EXPECT_EQ(unattached.SetEnabled(true), 0) << "not created";
    EXPECT_EQ(unattached.SetGripEnabled(true), 0);
    EXPECT_EQ(unattached.GetWindowRect(nullptr), 0);

    QWidget window;
    window.setGeometry(40, 50, 300, 200);
    CResizer resizer;
    // false here leaves the resizer disabled after it is attached.
    ASSERT_EQ(resizer.Create(&window, false), 1);
    QRect rect;
    ASSERT_EQ(resizer.GetWindowRect(&rect), 1);
    EXPECT_EQ(rect.size(), QSize(300, 200)) << "recorded by Create without enabling";
    EXPECT_EQ(resizer.GetWindowRect(nullptr), 0);

    window.resize(320, 210);
    // SetEnabled answers 1 only when the state actually flips.
    EXPECT_EQ(resizer.SetEnabled(false), 0) << "already disabled";
    ASSERT_EQ(resizer.GetWindowRect(&rect), 1);
    EXPECT_EQ(rect.size(), QSize(300, 200)) << "a call that changes nothing records nothing";
    EXPECT_EQ(resizer.SetEnabled(true), 1);
    EXPECT_EQ(resizer.SetEnabled(true), 0);
    resizer.GetWindowRect(&rect);
    EXPECT_EQ(rect.size(), QSize(320, 210)) << "recorded when enabled";

    window.resize(400, 250);
    resizer.GetWindowRect(&rect);
    EXPECT_EQ(rect.size(), QSize(320, 210)) << "a resize is not recorded";
    EXPECT_EQ(resizer.SetEnabled(false), 1);
    resizer.GetWindowRect(&rect);
    EXPECT_EQ(rect.size(), QSize(400, 250)) << "recorded when disabled";
    // The recorded corner is the frame's top-left, while the recorded size is the 400x250 given to
    // resize.
    EXPECT_EQ(rect.topLeft(), window.frameGeometry().topLeft());

    // SetGripEnabled answers 0 both ways here, yet IsGripEnabled follows the requested state.
    EXPECT_EQ(resizer.SetGripEnabled(true), 0);
    EXPECT_TRUE(resizer.IsGripEnabled());
    EXPECT_EQ(resizer.SetGripEnabled(false), 0);
    EXPECT_FALSE(resizer.IsGripEnabled());
}

// A control added twice has two items. On a resize both work from where the control was and the
// later one decides; Remove takes out the first, so the second then moves the control alone.
TEST(ResizerAdd, AControlAddedTwiceHasTwoItems)
{
    QDialog dialog;
    dialog.resize(200, 100);
    auto* ctrl = new QWidget(&dialog);
    ctrl->setGeometry(10, 10, 40, 20);
    CResizer resizer;
    ASSERT_EQ(resizer.Create(&dialog), 1);
    ASSERT_TRUE(resizer.Add(ctrl, 100, 0, 0, 0)); // follows the right edge
    ASSERT_TRUE(resizer.Add(ctrl, 0, 0, 100, 0)); // grows with the width
    EXPECT_EQ(resizer.GetCount(), 2);
    dialog.show();

    // Width grows by 20. The first item would move x from 10 to 30, but the second keeps x at 10
    // and widens 40 to 60, and that is what remains.
    dialog.resize(220, 100);
    EXPECT_EQ(ctrl->geometry(), QRect(10, 10, 60, 20)) << "the later item decides";

    EXPECT_TRUE(resizer.Remove(ctrl));
    EXPECT_EQ(resizer.GetCount(), 1);
    // Only the size item is left, so the 10-pixel growth widens 60 to 70.
    dialog.resize(230, 100);
    EXPECT_EQ(ctrl->geometry(), QRect(10, 10, 70, 20)) << "the second item stays";
    EXPECT_TRUE(resizer.Remove(ctrl));
    EXPECT_FALSE(resizer.Remove(ctrl));
}

TEST(ResizerWindow, ChildrenFollowTheDialog)
{
    QDialog dialog;
    dialog.resize(200, 100);
    auto* grow = new QWidget(&dialog);
    grow->setGeometry(10, 10, 100, 50);
    auto* half = new QWidget(&dialog);
    half->setGeometry(120, 10, 40, 20);
    auto* corner = new QPushButton("OK", &dialog);
    corner->setGeometry(150, 70, 40, 20);

    CResizer resizer;
    ASSERT_EQ(resizer.Create(&dialog, true, 100), 1);
    ASSERT_TRUE(resizer.Add(grow, 0, 0, 100, 100));
    ASSERT_TRUE(resizer.Add(half, 50, 0, 50, 0));
    ASSERT_TRUE(resizer.Add(corner, 100, 100, 0, 0));
    resizer.SetGripEnabled(true);
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    dialog.show();

    // The change is 60 by 40. grow becomes 160x90, and half moves 30 and widens 30. corner moves
    // from 150,70 to 210,110.
    dialog.resize(260, 140);
    EXPECT_EQ(grow->geometry(), QRect(10, 10, 160, 90));
    EXPECT_EQ(half->geometry(), QRect(150, 10, 70, 20));
    EXPECT_EQ(corner->geometry(), QRect(210, 110, 40, 20));

    // Going back by the same amounts restores every rectangle exactly, since each half share of 60
    // is a whole 30.
    dialog.resize(200, 100);
    EXPECT_EQ(grow->geometry(), QRect(10, 10, 100, 50));
    EXPECT_EQ(half->geometry(), QRect(120, 10, 40, 20));
    EXPECT_EQ(corner->geometry(), QRect(150, 70, 40, 20));

    // Disabled, the children stay where they are.
    resizer.SetEnabled(false);
    // While disabled, a resize moves nothing.
    dialog.resize(300, 200);
    EXPECT_EQ(grow->geometry(), QRect(10, 10, 100, 50));
}

TEST(ResizerWindow, LookUpAndTrackingSizes)
{
    QWidget plain;
    // The lookup answers null for a window with no resizer and for null.
    EXPECT_EQ(CResizer::GetResizeCtrl(&plain), nullptr);
    EXPECT_EQ(CResizer::GetResizeCtrl(nullptr), nullptr);

    QWidget window;
    window.resize(300, 200);
    {
        CResizer resizer;
        ASSERT_EQ(resizer.Create(&window), 1);
        EXPECT_EQ(CResizer::GetResizeCtrl(&window), &resizer);
        // With no argument, the minimum becomes the window's current 300x200.
        resizer.SetMinimumTrackingSize();
        EXPECT_EQ(resizer.GetMinimumTrackingSize(), QSize(300, 200));
        resizer.SetMaximumTrackingSize(QSize(800, 600));
        // The maximum tracking size is applied as the window's maximumSize.
        EXPECT_EQ(window.maximumSize(), QSize(800, 600));

        // A window that is not a dialog gets a grip of its own in the bottom-right corner.
        resizer.SetGripEnabled(true);
        window.show();
        window.resize(400, 300);
        auto* grip = window.findChild<QSizeGrip*>();
        ASSERT_NE(grip, nullptr);
        // In a 400x300 window the last pixel is 399,299, so the grip sits flush in the corner.
        EXPECT_EQ(grip->geometry().bottomRight(), QPoint(399, 299));
    }
    // Destroying the resizer detaches it from the window and removes the grip it made.
    EXPECT_EQ(CResizer::GetResizeCtrl(&window), nullptr) << "the resizer detaches when it goes";
    EXPECT_EQ(window.findChild<QSizeGrip*>(), nullptr);
}

// ---- Property sheets and wizards ----

// Every page other than the current one is shown once, in order, and the current page is current
// again afterwards (also when it is the last). Only a resizer that is not enabled yet prepares.
TEST(ResizerSheet, PrepareShowsEveryPageOnceAndKeepsTheCurrentOne)
{
    // Each case gives the number of tabs, the starting tab, the currentChanged indexes expected
    // and the return value.
    struct Case
    {
        int pages;
        int current;
        std::vector<int> shown; // the current index after each change
        int result;
    };
    // In the {3, 1} case, tab 0 and then tab 2 are shown, and tab 1 becomes current again. With no
    // tabs, the answer is 0 and nothing changes.
    const Case cases[] = {
        {3, 0, {1, 2, 0}, 1}, {3, 2, {0, 1, 2}, 1}, {3, 1, {0, 2, 1}, 1}, {1, 0, {}, 1}, {0, -1, {}, 0},
    };
    for (const Case& c : cases)
    {
        QDialog window;
        auto* sheet = new QTabWidget(&window);
        for (int i = 0; i < c.pages; ++i)
            sheet->addTab(new QLabel(QString::number(i)), QString::number(i));
        if (c.current >= 0)
            sheet->setCurrentIndex(c.current);
        std::vector<int> shown;
        // The connection is made after the setup, so the changes caused by adding tabs are not
        // counted.
        QObject::connect(sheet, &QTabWidget::currentChanged, [&](int index) { shown.push_back(index); });
        CResizer resizer;
        ASSERT_EQ(resizer.Create(&window, false), 1);
        EXPECT_EQ(resizer.PropertySheetPrepare(sheet), c.result) << c.pages << "/" << c.current;
        EXPECT_EQ(shown, c.shown) << c.pages << "/" << c.current;
        EXPECT_EQ(sheet->currentIndex(), c.current);
    }

    QDialog window;
    auto* sheet = new QTabWidget(&window);
    sheet->addTab(new QLabel("0"), "0");
    sheet->addTab(new QLabel("1"), "1");
    CResizer enabled;
    ASSERT_EQ(enabled.Create(&window, true), 1);
    // A resizer that is already enabled refuses to prepare and leaves the tabs alone.
    EXPECT_EQ(enabled.PropertySheetPrepare(sheet), 0);
    EXPECT_EQ(enabled.PropertySheetPrepare(static_cast<QTabWidget*>(nullptr)), 0);
    EXPECT_EQ(sheet->currentIndex(), 0);
}

// Buttons and pages go in with the same shares; the result is 1 only when every one went in.
TEST(ResizerSheet, ButtonsAndPagesOfASheet)
{
    struct Case
    {
        QDialogButtonBox::StandardButtons buttons;
        int result;
        int added;
    };
    // Without Help, the three buttons found are still added but the answer is 0.
    const Case cases[] = {
        {QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply | QDialogButtonBox::Help,
         1, 4},
        {QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, 0, 3},
        {QDialogButtonBox::NoButton, 0, 0},
    };
    for (const Case& c : cases)
    {
        QDialog window;
        window.resize(300, 200);
        auto* sheet = new QTabWidget(&window);
        sheet->setGeometry(10, 10, 280, 150);
        sheet->addTab(new QLabel("a"), "a");
        sheet->addTab(new QLabel("b"), "b");
        new QDialogButtonBox(c.buttons, &window);
        CResizer resizer;
        ASSERT_EQ(resizer.Create(&window), 1);
        EXPECT_EQ(resizer.PropertySheetAddButtons(sheet, 100, 100, 0, 0), c.result);
        EXPECT_EQ(resizer.GetCount(), c.added);
        EXPECT_EQ(resizer.PropertySheetAddPages(sheet, 0, 0, 100, 100), 1);
        // PropertySheetAddPages adds three items: the tab widget and one for each of its two
        // pages.
        EXPECT_EQ(resizer.GetCount(), c.added + 3) << "the tab control and both pages";
        // 60+50 on the x axis is over 100, so the answer is 0.
        EXPECT_EQ(resizer.PropertySheetAddPages(sheet, 60, 0, 50, 0), 0) << "shares over the scale";
    }

    QDialog window;
    CResizer resizer;
    ASSERT_EQ(resizer.Create(&window), 1);
    EXPECT_EQ(resizer.PropertySheetAddButtons(static_cast<QTabWidget*>(nullptr), 0, 0, 0, 0), 0);
    EXPECT_EQ(resizer.PropertySheetAddPages(static_cast<QTabWidget*>(nullptr), 0, 0, 0, 0), 0);
}

// A wizard: its five buttons and its pages; the margins between the wizard and its page are kept
// and the page is put back inside them.
TEST(ResizerSheet, WizardButtonsPagesAndMargins)
{
    QWizard wizard;
    wizard.setWizardStyle(QWizard::ClassicStyle);
    wizard.setOption(QWizard::HaveHelpButton, true);
    wizard.addPage(new QWizardPage);
    wizard.addPage(new QWizardPage);
    wizard.resize(500, 400);
    wizard.show();

    CResizer resizer;
    // Here the wizard is prepared before Create and the call still answers 1.
    EXPECT_EQ(resizer.PropertySheetPrepare(&wizard), 1);
    ASSERT_EQ(resizer.Create(&wizard, false), 1);
    EXPECT_EQ(resizer.PropertySheetAddButtons(&wizard, 100, 100, 0, 0), 1);
    EXPECT_EQ(resizer.GetCount(), 5);
    EXPECT_EQ(resizer.PropertySheetAddPages(&wizard, 0, 0, 100, 100), 1);
    // The two wizard pages add one item each; unlike the tab widget, no item is added for the
    // container.
    EXPECT_EQ(resizer.GetCount(), 7);
    EXPECT_EQ(resizer.WizardAddEtchedBar(&wizard, 0, 100, 100, 0), 1) << "the line above the buttons";
    EXPECT_EQ(resizer.GetCount(), 8);

    // WizardAdjustPage needs the margins saved by WizardSaveMargins first.
    EXPECT_EQ(resizer.WizardAdjustPage(&wizard), 0) << "no margins saved yet";
    EXPECT_EQ(resizer.WizardSaveMargins(nullptr), 0);
    QWizardPage* page = wizard.currentPage();
    ASSERT_NE(page, nullptr);
    // The page's rectangle in wizard coordinates, taken before the margins are saved.
    const QRect placed = QRect(page->mapTo(&wizard, QPoint(0, 0)), page->size());
    ASSERT_EQ(resizer.WizardSaveMargins(&wizard), 1);
    // The page is shrunk and shifted so WizardAdjustPage has something to put back.
    page->setGeometry(page->geometry().adjusted(5, 5, -20, -20));
    EXPECT_EQ(resizer.WizardAdjustPage(&wizard), 1);
    EXPECT_EQ(QRect(page->mapTo(&wizard, QPoint(0, 0)), page->size()), placed);
    EXPECT_EQ(resizer.WizardAdjustPage(nullptr), 0);

    QWizard empty;
    CResizer other;
    // A wizard without pages cannot be prepared.
    EXPECT_EQ(other.PropertySheetPrepare(&empty), 0) << "no pages";
    EXPECT_EQ(other.WizardSaveMargins(&empty), 0) << "no current page";
    EXPECT_EQ(other.WizardAddEtchedBar(nullptr, 0, 0, 0, 0), 0);
}

} // namespace

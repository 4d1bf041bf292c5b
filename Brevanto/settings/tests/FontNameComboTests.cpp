/*
 * Checks CFontNameCombo's list of font names and its block of recent names, and the
 * CFontPreviewTip that shows a name in its own font. Fonts come from a lister installed with
 * SetFontLister and read by FillFonts. The tests install fixed lists, so results do not depend on
 * the fonts installed here. The default locale is set to US English for each test and restored
 * afterwards, since the sorted order follows that locale's collation.
 */
#include "CFontNameCombo.h"

#include <TestSupport/Wait.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <gtest/gtest.h>

namespace
{

// Collects every item text in order, the recent entries at the top included.
QStringList Items(const QComboBox& combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items.push_back(combo.itemText(i));
    return items;
}

class FontNameComboTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oSavedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(m_oSavedLocale); }

    void Fill(CFontNameCombo& combo, std::vector<CFontInfo> fonts)
    {
        // The lister holds its own copy of fonts, so the vector may go out of scope after Fill.
        combo.SetFontLister([fonts] { return fonts; });
        combo.FillFonts();
    }

    QLocale m_oSavedLocale;
};

TEST_F(FontNameComboTest, ListsEachNameOnceSortedWithTheFirstKindFound)
{
    CFontNameCombo combo;
    int calls = 0;
    combo.SetFontLister(
        [&calls]
        {
            ++calls;
            // Repeated names and an empty name are in the list; only four distinct non-empty names
            // may appear.
            return std::vector<CFontInfo>{
                {"Zeta", eFontTrueType},  {"alpha", eFontOther}, {"Beta", eFontTrueType},
                {"alpha", eFontTrueType}, {"", eFontOther},      {"Plotter", eFontPrinter},
                {"Beta", eFontPrinter},
            };
        });
    combo.FillFonts();
    EXPECT_EQ(Items(combo), (QStringList{"alpha", "Beta", "Plotter", "Zeta"})) << "collated, not by bytes";
    // For a repeated name the kind seen first is kept: alpha stays eFontOther although a TrueType
    // entry follows.
    EXPECT_EQ(combo.FontMap().at("alpha").m_nKind, eFontOther);
    EXPECT_EQ(combo.FontMap().at("Beta").m_nKind, eFontTrueType) << "a screen font beats the printer";
    EXPECT_EQ(combo.FontMap().at("Plotter").m_nKind, eFontPrinter);
    for (int i = 0; i < combo.count(); ++i)
        EXPECT_EQ(combo.itemData(i, CFontNameCombo::kRecentRole).toInt(), 0);

    combo.FillFonts();
    // The lister ran only once, though FillFonts was called twice.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(combo.count(), 4) << "a second fill lists nothing twice";

    // Matching ignores case but must cover the whole name; a miss leaves no entry selected.
    EXPECT_TRUE(combo.SelectFontName("ZETA"));
    EXPECT_EQ(combo.currentText(), "Zeta");
    EXPECT_FALSE(combo.SelectFontName("Tahoma"));
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_FALSE(combo.SelectFontName("Zet")) << "whole names only";
}

TEST_F(FontNameComboTest, RecentBlockKeepsSixDistinctNames)
{
    CFontNameCombo combo;
    std::vector<CFontInfo> fonts;
    for (const char* name : {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"})
        fonts.push_back({name, eFontTrueType});
    Fill(combo, fonts);

    // Each distinct recent name adds one entry above the 8 sorted ones: 8 + 1 = 9.
    combo.AddRecent("A3");
    combo.AddRecent("A3");
    EXPECT_EQ(combo.RecentNames(), (QStringList{"A3"})) << "the same name twice stays once";
    EXPECT_EQ(combo.count(), 9);

    for (const char* name : {"A1", "A2", "A4", "A5", "A6", "A7"})
        combo.AddRecent(name);
    // Newest first. The seventh distinct name drops the oldest, A3, and clears its recent flag.
    EXPECT_EQ(combo.RecentNames(), (QStringList{"A7", "A6", "A5", "A4", "A2", "A1"})) << "A3 pushed out";
    EXPECT_EQ(combo.FontMap().at("A3").m_bInRecent, 0);
    EXPECT_EQ(combo.count(), 6 + 8) << "the sorted list keeps every name";
    EXPECT_EQ(Items(combo).mid(6), (QStringList{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"}));

    // Re-adding a name already in the block moves it to the top and selects it at index 0.
    combo.AddRecent("A1");
    EXPECT_EQ(combo.RecentNames(), (QStringList{"A1", "A7", "A6", "A5", "A4", "A2"}));
    EXPECT_EQ(combo.currentIndex(), 0);
    combo.AddRecent("A3");
    EXPECT_EQ(combo.RecentNames(), (QStringList{"A3", "A1", "A7", "A6", "A5", "A4"}));
    EXPECT_EQ(combo.FontMap().at("A2").m_bInRecent, 0);

    // A name not in the font list adds nothing: 6 recent + 8 names = 14.
    combo.AddRecent("Not listed");
    EXPECT_EQ(combo.count(), 14);
}

TEST_F(FontNameComboTest, NamesThatArePrefixesStayApart)
{
    CFontNameCombo combo;
    // One name being the start of another must not let them be taken for the same recent entry.
    Fill(combo, {{"Arial", eFontTrueType}, {"Arial Black", eFontTrueType}, {"Courier", eFontOther}});
    combo.AddRecent("Arial");
    combo.AddRecent("Arial Black");
    EXPECT_EQ(combo.RecentNames(), (QStringList{"Arial Black", "Arial"}));
    combo.AddRecent("Arial");
    EXPECT_EQ(combo.RecentNames(), (QStringList{"Arial", "Arial Black"}));
    EXPECT_EQ(combo.currentText(), "Arial");
    combo.AddRecent("Arial Black");
    EXPECT_EQ(combo.RecentNames(), (QStringList{"Arial Black", "Arial"}));
    EXPECT_EQ(Items(combo).mid(2), (QStringList{"Arial", "Arial Black", "Courier"}));
    EXPECT_EQ(combo.FontMap().at("Arial").m_bInRecent, 1);
    EXPECT_EQ(combo.FontMap().at("Arial Black").m_bInRecent, 1);
}

TEST_F(FontNameComboTest, ClosingTheListPutsTheNameOnTopAndHidesTheTip)
{
    QWidget window;
    auto* combo = new CFontNameCombo(&window);
    Fill(*combo,
         {{"DejaVu Sans", eFontTrueType}, {"Liberation Mono", eFontTrueType}, {"Liberation Serif", 1}});
    window.resize(300, 100);
    window.show();
    combo->setCurrentIndex(1);
    combo->showPopup();
    ASSERT_TRUE(combo->view()->isVisible());
    EXPECT_TRUE(combo->PreviewTip()->isVisible());
    EXPECT_EQ(combo->PreviewTip()->ShownName(), "Liberation Mono");
    // The tip is placed to the right of the list window's frame.
    EXPECT_GT(combo->PreviewTip()->x(), combo->view()->window()->frameGeometry().right());
    const QByteArray folder = qgetenv("BREVANTO_SCREENSHOT_DIR");
    if (!folder.isEmpty())
    {
        const QImage tip = combo->PreviewTip()->grab().toImage();
        EXPECT_TRUE(
            tip.scaled(tip.size() * 3).save(QDir(QString::fromLocal8Bit(folder)).filePath("font-tip.png")));
    }

    combo->hidePopup();
    EXPECT_FALSE(combo->PreviewTip()->isVisible());
    // The recent block is updated only after the list has closed, so the wait pumps events until
    // the name appears, for at most 5000 ms.
    EXPECT_TRUE(TestSupport::WaitUntil(
        [combo]
        {
            QApplication::processEvents();
            return combo->RecentNames() == QStringList{"Liberation Mono"};
        },
        5000));

    // Opening the list again on the same entry shows the tip again.
    combo->showPopup();
    EXPECT_TRUE(combo->PreviewTip()->isVisible());
    combo->hidePopup();
}

TEST_F(FontNameComboTest, TipSizeAndPosition)
{
    CFontPreviewTip tip;
    tip.ShowFontName(QPoint(100, 120), "Liberation Sans");
    QFont font("Liberation Sans");
    font.setPixelSize(18);
    const QFontMetrics metrics(font);
    // The tip is 8 pixels wider and taller than the name drawn in an 18-pixel font.
    EXPECT_EQ(tip.size(), QSize(metrics.horizontalAdvance("Liberation Sans") + 8, metrics.height() + 8));
    EXPECT_EQ(tip.geometry().topLeft(), QPoint(100, 120));
    EXPECT_EQ(tip.PreviewFont().pixelSize(), 18);
    EXPECT_TRUE(tip.isVisible());

    tip.ShowFontName(QPoint(300, 300), "Liberation Sans");
    EXPECT_EQ(tip.geometry().topLeft(), QPoint(100, 120)) << "the same name does not move the tip";

    tip.ShowFontName(QPoint(300, 300), "DejaVu Sans");
    EXPECT_EQ(tip.geometry().topLeft(), QPoint(300, 300));

    tip.HideTip();
    EXPECT_FALSE(tip.isVisible());
    tip.ShowFontName(QPoint(50, 60), "DejaVu Sans");
    EXPECT_TRUE(tip.isVisible()) << "after hiding, the same name shows again";
    EXPECT_EQ(tip.geometry().topLeft(), QPoint(50, 60));
}

} // namespace

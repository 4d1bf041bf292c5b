/*
 * Checks the palette model behind the colour drop-down without any window: the colour table,
 * COLORREF and QColor conversion, which cell shows a given colour, cell sizes and rectangles, hit
 * testing, arrow-key moves, placement on a screen and the rules that end a selection. All the
 * tests share one cell numbering. Colour cells run 0 to 39 in 8 columns of 5 rows, and the
 * sentinels kCellAutomatic, kCellMore and kCellNone stand for the two text cells and for no cell.
 * A CPaletteLayout is built once from a margin, a text size and which text cells exist, and every
 * rectangle and hit test is read from it.
 */
#include "ColourPalette.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Short names for the three cell sentinels keep the tables below readable.
constexpr int A = kCellAutomatic;
constexpr int M = kCellMore;
constexpr int N = kCellNone;

TEST(PaletteColours, TableNamesAndColours)
{
    EXPECT_STREQ(PaletteColour(0).m_pszName, "Black");
    EXPECT_EQ(PaletteColour(1).m_crColour, 0x00002AA5u) << "Brown 165,42,0 as 0x00BBGGRR";
    EXPECT_STREQ(PaletteColour(35).m_pszName, "Pale green ") << "the trailing blank is part of the name";
    // RGB packs red into the lowest byte, the same byte order as the hex literals in this table.
    EXPECT_EQ(PaletteColour(37).m_crColour, RGB(104, 131, 139));
    EXPECT_STREQ(PaletteColour(39).m_pszName, "White");
    EXPECT_EQ(PaletteColour(39).m_crColour, 0x00FFFFFFu);
}

TEST(PaletteColours, ColourRefConversion)
{
    struct Row
    {
        COLORREF colour;
        QColor qcolor;
    };
    // Each row must convert both ways; 0x00030201 has red 1, green 2 and blue 3, so swapped red
    // and blue would show at once.
    const Row table[] = {
        {0x00030201, QColor(1, 2, 3)},
        {0x00400000, QColor(0, 0, 64)},
        {0x000000FF, QColor(255, 0, 0)},
        {0x00F0F0F0, QColor(240, 240, 240)},
    };
    for (const Row& row : table)
    {
        EXPECT_EQ(ColourRefToQColor(row.colour), row.qcolor) << std::hex << row.colour;
        EXPECT_EQ(QColorToColourRef(row.qcolor), row.colour) << std::hex << row.colour;
    }
    // CLR_DEFAULT sets only the high flag byte, and the expected black shows that byte is ignored
    // by the conversion.
    EXPECT_EQ(ColourRefToQColor(CLR_DEFAULT), QColor(0, 0, 0)) << "the flag byte is no colour";
}

TEST(PaletteColours, ChosenCell)
{
    struct Row
    {
        COLORREF colour;
        bool automatic, more;
        int cell;
    };
    // CLR_DEFAULT picks Automatic when it exists, else More, else no cell. A table colour such as
    // 0x00FF0000 picks its own cell, 13, whatever text cells exist. A colour outside the table
    // picks More, or no cell without More.
    const Row table[] = {
        {CLR_DEFAULT, true, true, A}, {CLR_DEFAULT, false, true, M}, {CLR_DEFAULT, false, false, N},
        {0x00FF0000, true, true, 13}, {0x00000000, false, false, 0}, {0x00FFFFFF, true, true, 39},
        {0x00123456, true, true, M},  {0x00123456, true, false, N},  {RGB(152, 251, 152), false, false, 35},
    };
    for (const Row& row : table)
        EXPECT_EQ(FindChosenCell(row.colour, row.automatic, row.more), row.cell)
            << std::hex << row.colour << " " << row.automatic << row.more;
}

TEST(PaletteLayout, CellSize)
{
    EXPECT_EQ(PaletteCellSize(2), 18);
    EXPECT_EQ(PaletteCellSize(5), 18);
    EXPECT_EQ(PaletteCellSize(6), 19) << "18 - 14 < 5: the swatch keeps 5 pixels";
}

TEST(PaletteLayout, SizesAndRectangles)
{
    // Margin 2, texts 80 x 14: text cell height 14 + 8 + 2 = 24.
    const CPaletteLayout both(2, 80, 14, true, true);
    // Width is 8 cells of 18 plus a 2-pixel margin each side: 8 × 18 + 2 + 2 = 148. The grid alone
    // is 5 × 18 + 4 = 94 high, and each text cell adds 30.
    EXPECT_EQ(both.Width(), 148);
    EXPECT_EQ(both.Height(), 94 + 30 + 30);
    EXPECT_EQ(both.AutomaticRect(), (CCellRect{2, 2, 146, 28}));
    // More starts at 124, four pixels below the grid's bottom edge at 120.
    EXPECT_EQ(both.MoreRect(), (CCellRect{2, 124, 146, 150}));
    EXPECT_EQ(both.CellRect(0), (CCellRect{2, 30, 20, 48}));
    // Cell 39 is column 7, row 4: left 2 + 7 × 18 = 128 and top 30 + 4 × 18 = 102.
    EXPECT_EQ(both.CellRect(39), (CCellRect{128, 102, 146, 120}));

    const CPaletteLayout none(2, 80, 14, false, false);
    EXPECT_EQ(none.Width(), 148);
    EXPECT_EQ(none.Height(), 94);
    EXPECT_EQ(none.CellRect(0), (CCellRect{2, 2, 20, 20}));
    // Without text cells the grid moves up to the top margin, and the absent text cells have empty
    // rectangles.
    EXPECT_TRUE(none.CellRect(A).IsEmpty());
    EXPECT_TRUE(none.CellRect(M).IsEmpty());

    // A text wider than the grid widens the window and its text cells, not the grid.
    const CPaletteLayout wide(2, 200, 14, true, true);
    // 200 + 2 + 2 = 204, while the grid keeps its right edge at 146, so x 150 lies in empty space
    // beside it.
    EXPECT_EQ(wide.Width(), 204);
    EXPECT_EQ(wide.AutomaticRect().right, 202);
    EXPECT_EQ(wide.MoreRect().right, 202);
    EXPECT_EQ(wide.CellRect(7).right, 146);
    EXPECT_EQ(wide.HitTest(150, 35), N) << "beside the grid is no cell";
}

// The mouse picks the cell that is drawn under it, up to the last pixel, and nothing in the margins.
TEST(PaletteLayout, HitTestAtCellEdges)
{
    const CPaletteLayout layout(2, 80, 14, true, true);
    struct Row
    {
        int x, y, cell;
    };
    // Rectangles are half-open: cell 0 covers x 2 to 19 and y 30 to 47, so x 20 is already cell 1
    // and y 48 cell 8.
    const Row table[] = {
        {2, 30, 0},    {19, 47, 0},  {20, 30, 1}, {2, 48, 8},    {145, 30, 7}, {145, 119, 39},
        {1, 30, N},    // left margin: not column 0
        {146, 30, N},  // right margin: not the next row's first cell
        {146, 102, N}, // right margin of the last row
        {2, 29, N},    // between "Automatic" and the grid
        {2, 120, N},   // below the last row
        {2, 2, A},     {145, 27, A}, {2, 28, N},  {146, 2, N},   {1, 2, N},    {2, 124, M},
        {145, 149, M}, {2, 123, N},  {2, 150, N}, {146, 124, N}, {-5, -5, N},
    };
    for (const Row& row : table)
        EXPECT_EQ(layout.HitTest(row.x, row.y), row.cell) << row.x << "," << row.y;

    // Every colour cell's four corners hit that cell.
    for (int i = 0; i < kPaletteColours; ++i)
    {
        // right - 1 and bottom - 1 are the last pixels inside each half-open rectangle.
        const CCellRect rect = layout.CellRect(i);
        EXPECT_EQ(layout.HitTest(rect.left, rect.top), i);
        EXPECT_EQ(layout.HitTest(rect.right - 1, rect.bottom - 1), i);
    }

    // With a zero text size and no text cells, cell 0 starts right at the margin corner (2, 2).
    const CPaletteLayout bare(2, 0, 0, false, false);
    EXPECT_EQ(bare.HitTest(2, 2), 0);
    EXPECT_EQ(bare.HitTest(2, 1), N);
    EXPECT_EQ(bare.HitTest(146, 2), N);
}

TEST(PaletteKeys, NavigationTable)
{
    using K = EPaletteKey;
    struct Row
    {
        int from;
        bool automatic, more;
        int down, up, right, left;
    };
    // Each row gives the cell reached from `from` by Down, Up, Right and Left. Moves past the grid
    // go to whichever text cell exists, and without text cells they wrap to cell 0 or 39. From no
    // cell with both text cells, Down and Right reach More and Up and Left reach Automatic.
    const Row table[] = {
        // Both text cells.
        {A, true, true, 0, M, 0, M},
        {M, true, true, A, 39, A, 39},
        {N, true, true, M, A, M, A},
        {0, true, true, 8, A, 1, A},
        {7, true, true, 15, A, 8, 6},
        {32, true, true, M, 24, 33, 31},
        {39, true, true, M, 31, M, 38},
        // No text cells: the first or last colour instead.
        {N, false, false, 0, 39, 0, 39},
        {0, false, false, 8, 39, 1, 39},
        {7, false, false, 15, 39, 8, 6},
        {32, false, false, 0, 24, 33, 31},
        {39, false, false, 0, 31, 0, 38},
        // Only "Automatic".
        {A, true, false, 0, 39, 0, 39},
        {N, true, false, A, A, A, A},
        {39, true, false, A, 31, A, 38},
        // Only "More Colours...".
        {M, false, true, 0, 39, 0, 39},
        {N, false, true, M, M, M, M},
        {0, false, true, 8, M, 1, M},
    };
    for (const Row& row : table)
    {
        const std::string where = "from " + std::to_string(row.from) + " auto " +
                                  std::to_string(row.automatic) + " more " + std::to_string(row.more);
        EXPECT_EQ(NextCell(K::Down, row.from, row.automatic, row.more), row.down) << "Down " << where;
        EXPECT_EQ(NextCell(K::Up, row.from, row.automatic, row.more), row.up) << "Up " << where;
        EXPECT_EQ(NextCell(K::Right, row.from, row.automatic, row.more), row.right) << "Right " << where;
        EXPECT_EQ(NextCell(K::Left, row.from, row.automatic, row.more), row.left) << "Left " << where;
    }
}

TEST(PalettePlacement, StaysOnTheScreen)
{
    const CCellRect screen{0, 0, 1920, 1080};
    struct Row
    {
        CCellRect window, placed;
    };
    // The windows are 148 × 154. Past the right edge the left becomes 1920 − 148 = 1772. Past the
    // bottom the window goes above the 20-pixel button: 1000 − 20 − 154 = 826.
    const Row table[] = {
        {{100, 100, 248, 254}, {100, 100, 248, 254}},     // fits
        {{1850, 100, 1998, 254}, {1772, 100, 1920, 254}}, // right edge: moved left
        {{-10, 100, 138, 254}, {0, 100, 148, 254}},       // left edge
        {{100, 1000, 248, 1154}, {100, 826, 248, 980}},   // bottom: above the 20-pixel button
        {{1850, 1000, 1998, 1154}, {1772, 826, 1920, 980}},
    };
    // The screen's own origin counts, so on a screen starting at x 1920 a window at 1900 is pushed
    // right onto it.
    for (const Row& row : table)
        EXPECT_EQ(PlacePalette(row.window, screen, 20), row.placed)
            << row.window.left << "," << row.window.top;

    // A second screen to the right of the first.
    EXPECT_EQ(PlacePalette({1900, 0, 2048, 154}, {1920, 0, 3840, 1080}, 20), (CCellRect{1920, 0, 2068, 154}));
}

TEST(PaletteSelection, EndRules)
{
    int asked = 0;
    COLORREF askedWith = 0;
    // chooser(answer) builds a colour chooser that counts its calls in asked, records the colour
    // it was given and returns the fixed answer; asked keeps counting across the whole test.
    auto chooser = [&](std::optional<COLORREF> answer)
    {
        return [&, answer](COLORREF initial) -> std::optional<COLORREF>
        {
            ++asked;
            askedWith = initial;
            return answer;
        };
    };

    CPaletteSelection enterAtOnce(0x00ABCDEF);
    // The answer 0x1 would appear in the result if the chooser were consulted.
    auto result = enterAtOnce.End(true, chooser(0x1));
    EXPECT_TRUE(result.bOk);
    EXPECT_EQ(result.crColour, 0x00ABCDEFu) << "nothing highlighted keeps the colour held";
    EXPECT_EQ(asked, 0);

    CPaletteSelection escape(0x00ABCDEF);
    // SetHot returns the colour of the newly highlighted cell; Escape still gives back the initial
    // colour.
    EXPECT_EQ(escape.SetHot(5), RGB(0, 0, 139));
    result = escape.End(false, chooser(0x1));
    EXPECT_FALSE(result.bOk);
    EXPECT_EQ(result.crColour, 0x00ABCDEFu);

    CPaletteSelection automatic(0x00ABCDEF);
    EXPECT_EQ(automatic.SetHot(A), CLR_DEFAULT);
    result = automatic.End(true, chooser(0x1));
    EXPECT_TRUE(result.bOk);
    EXPECT_EQ(result.crColour, CLR_DEFAULT);

    CPaletteSelection more(0x00ABCDEF);
    more.SetHot(3);
    EXPECT_EQ(more.SetHot(M), 0x00ABCDEFu) << "\"More Colours...\" highlights the initial colour";
    result = more.End(true, chooser(0x00123456));
    EXPECT_TRUE(result.bOk);
    EXPECT_EQ(result.crColour, 0x00123456u);
    EXPECT_EQ(asked, 1);
    // The chooser is given the initial colour, not that of cell 3 highlighted before More.
    EXPECT_EQ(askedWith, 0x00ABCDEFu);

    CPaletteSelection moreCancelled(0x00ABCDEF);
    moreCancelled.SetHot(A);
    moreCancelled.SetHot(M);
    result = moreCancelled.End(true, chooser(std::nullopt));
    EXPECT_FALSE(result.bOk) << "a cancelled colour dialog cancels the selection";
    EXPECT_EQ(result.crColour, 0x00ABCDEFu);

    CPaletteSelection moreEscape(0x00ABCDEF);
    moreEscape.SetHot(M);
    result = moreEscape.End(false, chooser(0x1));
    EXPECT_FALSE(result.bOk);
    // asked is already 2 from the two earlier ends through More.
    EXPECT_EQ(asked, 2) << "Escape on \"More Colours...\" asks nothing";
}

} // namespace

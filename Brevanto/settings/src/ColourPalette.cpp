/*
 * Holds the palette's 40 named colours and the window-free geometry and selection rules that the
 * picker widgets call. CPaletteLayout turns a margin and a text extent into cell rectangles: an
 * optional Automatic row above the 5×8 colour grid and an optional More Colours row below it.
 * HitTest and CellRect share the same arithmetic, so the cells that are drawn and the cells that
 * are clicked agree. NextCell walks the cells in reading order and wraps through whichever text
 * cells exist. CPaletteSelection tracks the hot cell from SetHot until End settles OK or cancel.
 */
#include "ColourPalette.h"

#include <algorithm>
#include <array>

namespace
{

// Row-major with eight per row: index 13 (Blue) is row 1, column 5.
const std::array<CPaletteColour, kPaletteColours> kColours = {{
    {"Black", RGB(0, 0, 0)},
    {"Brown", RGB(165, 42, 0)},
    {"Dark Olive Green", RGB(0, 64, 64)},
    {"Dark Green", RGB(0, 85, 0)},
    {"Dark Teal", RGB(0, 0, 94)},
    {"Dark blue", RGB(0, 0, 139)},
    {"Indigo", RGB(75, 0, 130)},
    {"Dark grey", RGB(40, 40, 40)},
    {"Dark red", RGB(139, 0, 0)},
    {"Orange", RGB(255, 104, 32)},
    {"Dark yellow", RGB(139, 139, 0)},
    {"Green", RGB(0, 147, 0)},
    {"Teal", RGB(56, 142, 142)},
    {"Blue", RGB(0, 0, 255)},
    {"Blue-grey", RGB(123, 123, 192)},
    {"Grey - 40", RGB(102, 102, 102)},
    {"Red", RGB(255, 0, 0)},
    {"Light orange", RGB(255, 173, 91)},
    {"Lime", RGB(50, 205, 50)},
    {"Sea green", RGB(60, 179, 113)},
    {"Aqua", RGB(127, 255, 212)},
    {"Light blue", RGB(125, 158, 192)},
    {"Violet", RGB(128, 0, 128)},
    {"Grey - 50", RGB(127, 127, 127)},
    {"Pink", RGB(255, 192, 203)},
    {"Gold", RGB(255, 215, 0)},
    {"Yellow", RGB(255, 255, 0)},
    {"Bright green", RGB(0, 255, 0)},
    {"Turquoise", RGB(64, 224, 208)},
    {"Skyblue", RGB(192, 255, 255)},
    {"Plum", RGB(72, 0, 72)},
    {"Light grey", RGB(192, 192, 192)},
    {"Rose", RGB(255, 228, 225)},
    {"Tan", RGB(210, 180, 140)},
    {"Light yellow", RGB(255, 255, 224)},
    {"Pale green ", RGB(152, 251, 152)},
    {"Pale turquoise", RGB(175, 238, 238)},
    {"Pale blue", RGB(104, 131, 139)},
    {"Lavender", RGB(230, 230, 250)},
    {"White", RGB(255, 255, 255)},
}};

constexpr int kFirstColour = 0;
constexpr int kLastColour = kPaletteColours - 1;

// Negative rows and columns are refused before an index is formed, so the (-1, -1) of no cell
// never maps to a colour.
bool IsColourCell(int row, int column)
{
    return row >= 0 && column >= 0 && column < kPaletteColumns &&
           row * kPaletteColumns + column < kPaletteColours;
}

// The first of the candidates that exists; a text cell exists only with its text.
int FirstExisting(std::initializer_list<int> candidates, bool hasAutomatic, bool hasMore)
{
    // Candidates are tried in order: with no More cell, {kCellMore, kLastColour} yields 39.
    for (int cell : candidates)
    {
        if (cell == kCellAutomatic && !hasAutomatic)
            continue;
        if (cell == kCellMore && !hasMore)
            continue;
        return cell;
    }
    return kCellNone;
}

} // namespace

const CPaletteColour& PaletteColour(int index)
{
    // at() throws std::out_of_range for an index outside 0..39, including the negative cell
    // indices.
    return kColours.at(static_cast<size_t>(index));
}

QColor ColourRefToQColor(COLORREF colour)
{
    return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

COLORREF QColorToColourRef(const QColor& colour)
{
    // toRgb converts other colour specs first; each channel, 0..255, fits a byte.
    const QColor rgb = colour.toRgb();
    return RGB(static_cast<uint8_t>(rgb.red()), static_cast<uint8_t>(rgb.green()),
               static_cast<uint8_t>(rgb.blue()));
}

int FindChosenCell(COLORREF colour, bool hasAutomatic, bool hasMore)
{
    // Automatic wins only when that cell exists; otherwise CLR_DEFAULT matches no palette colour
    // and falls through to More or None. The first equal colour wins.
    if (colour == CLR_DEFAULT && hasAutomatic)
        return kCellAutomatic;
    for (int i = 0; i < kPaletteColours; ++i)
        if (kColours[static_cast<size_t>(i)].m_crColour == colour)
            return i;
    return hasMore ? kCellMore : kCellNone;
}

int PaletteCellSize(int margin)
{
    // Example: margin 2 gives 18 (12 pixels of swatch); margin 6 would leave 4, so the cell grows
    // to 19, which keeps 5.
    return 18 - (2 * margin + 2) < 5 ? 2 * margin + 7 : 18;
}

CPaletteLayout::CPaletteLayout(int margin, int textWidth, int textHeight, bool hasAutomatic, bool hasMore)
    : m_nMargin(margin), m_nCellSize(PaletteCellSize(margin)), m_bAutomatic(hasAutomatic), m_bMore(hasMore)
{
    const int m = m_nMargin;
    const int s = m_nCellSize;
    const int h = textHeight + 4 * m + 2;
    const int w = textWidth + 2 * m;
    // Example: margin 2, text 100×14 with both text cells: h = 24, width 148, Automatic
    // {2,2,146,28}, colours from y 30, More {2,124,146,150}, height 154.
    m_nWidth = kPaletteColumns * s + 2 * m;
    m_nHeight = kPaletteRows * s + 2 * m;
    if (m_bAutomatic)
    {
        m_nWidth = std::max(m_nWidth, w);
        m_rcAutomatic = {m, m, m_nWidth - m, h + 2 * m};
        m_nHeight += h + 3 * m;
    }
    if (m_bMore)
    {
        m_nWidth = std::max(m_nWidth, w);
        m_rcMore = {m, m_nHeight, m_nWidth - m, m_nHeight + m + h};
        m_nHeight += h + 3 * m;
    }
    // The colours start one margin below the "Automatic" cell.
    m_nColoursTop = m + (m_bAutomatic ? m_rcAutomatic.Height() + m : 0);
}

CCellRect CPaletteLayout::CellRect(int index) const
{
    if (index == kCellAutomatic)
        return m_bAutomatic ? m_rcAutomatic : CCellRect{};
    if (index == kCellMore)
        return m_bMore ? m_rcMore : CCellRect{};
    if (index < 0 || index >= kPaletteColours)
        return {};
    const int left = (index % kPaletteColumns) * m_nCellSize + m_nMargin;
    const int top = (index / kPaletteColumns) * m_nCellSize + m_nColoursTop;
    return {left, top, left + m_nCellSize, top + m_nCellSize};
}

int CPaletteLayout::HitTest(int x, int y) const
{
    if (m_bMore && m_rcMore.Contains(x, y))
        return kCellMore;
    if (m_bAutomatic && m_rcAutomatic.Contains(x, y))
        return kCellAutomatic;
    // dx and dy are checked before dividing because integer division truncates toward zero, which
    // would put -1..-17 into row or column 0.
    const int dx = x - m_nMargin;
    const int dy = y - m_nColoursTop;
    if (dx < 0 || dy < 0)
        return kCellNone; // the left and top margins belong to no cell
    const int column = dx / m_nCellSize;
    const int row = dy / m_nCellSize;
    if (!IsColourCell(row, column))
        return kCellNone; // the right margin is not the next row
    return row * kPaletteColumns + column;
}

int NextCell(EPaletteKey key, int hot, bool hasAutomatic, bool hasMore)
{
    auto first = [&](std::initializer_list<int> candidates)
    { return FirstExisting(candidates, hasAutomatic, hasMore); };

    // From Automatic, Down and Right go to colour 0; Up and Left wrap to More, or to colour 39
    // when More does not exist.
    if (hot == kCellAutomatic)
    {
        switch (key)
        {
        case EPaletteKey::Down:
        case EPaletteKey::Right:
            return kFirstColour;
        case EPaletteKey::Up:
        case EPaletteKey::Left:
            return first({kCellMore, kLastColour});
        }
    }
    if (hot == kCellMore)
    {
        switch (key)
        {
        case EPaletteKey::Down:
        case EPaletteKey::Right:
            return first({kCellAutomatic, kFirstColour});
        case EPaletteKey::Up:
        case EPaletteKey::Left:
            return kLastColour;
        }
    }

    // A colour cell, or no cell at (-1, -1).
    const bool isColour = hot >= 0 && hot < kPaletteColours;
    const int row = isColour ? hot / kPaletteColumns : -1;
    const int column = isColour ? hot % kPaletteColumns : -1;
    switch (key)
    {
    case EPaletteKey::Down:
        if (IsColourCell(row + 1, column))
            return (row + 1) * kPaletteColumns + column;
        return first({kCellMore, kCellAutomatic, kFirstColour});
    case EPaletteKey::Up:
        if (row > 0)
            return (row - 1) * kPaletteColumns + column;
        return first({kCellAutomatic, kCellMore, kLastColour});
    case EPaletteKey::Right:
    {
        // Right from the last column wraps to the next row: 7 goes to 8, while 39 falls to More,
        // Automatic, then 0.
        const int nextRow = column < kPaletteColumns - 1 ? row : row + 1;
        const int nextColumn = column < kPaletteColumns - 1 ? column + 1 : 0;
        if (IsColourCell(nextRow, nextColumn))
            return nextRow * kPaletteColumns + nextColumn;
        return first({kCellMore, kCellAutomatic, kFirstColour});
    }
    case EPaletteKey::Left:
        if (column > 0)
            return row * kPaletteColumns + column - 1;
        if (row > 0)
            return (row - 1) * kPaletteColumns + kPaletteColumns - 1;
        return first({kCellAutomatic, kCellMore, kLastColour});
    }
    // Reached only for a key outside the four enumerators.
    return hot;
}

CCellRect PlacePalette(CCellRect window, const CCellRect& screen, int pickerHeight)
{
    auto moveBy = [&window](int dx, int dy)
    {
        window.left += dx;
        window.right += dx;
        window.top += dy;
        window.bottom += dy;
    };
    // The right edge is fixed before the left, so a palette wider than the screen ends flush with
    // the left edge. A bottom overflow moves it up by its own height plus the picker's, with no
    // clamp at the top.
    if (window.right > screen.right)
        moveBy(screen.right - window.right, 0);
    if (window.left < screen.left)
        moveBy(screen.left - window.left, 0);
    if (window.bottom > screen.bottom)
        moveBy(0, -(window.Height() + pickerHeight));
    return window;
}

COLORREF CPaletteSelection::SetHot(int index)
{
    // Any index past 39 counts as More: SetHot(40) makes More hot and reports the initial colour
    // without changing the current one.
    if (index > kPaletteColours - 1)
        index = kCellMore;
    m_nHot = index;
    if (index == kCellMore)
        return m_crInitial;
    // kCellNone becomes hot but leaves the current colour as it was.
    if (index == kCellAutomatic)
        m_crCurrent = CLR_DEFAULT;
    else if (index >= 0)
        m_crCurrent = kColours[static_cast<size_t>(index)].m_crColour;
    return m_crCurrent;
}

CPaletteSelection::Result CPaletteSelection::End(bool ok, const ColourChooser& chooser)
{
    if (ok && m_nHot == kCellMore)
    {
        // An empty chooser counts as a cancel.
        const std::optional<COLORREF> chosen = chooser ? chooser(m_crInitial) : std::nullopt;
        if (chosen)
            m_crCurrent = *chosen;
        else
            ok = false;
    }
    // Any cancel, the chooser's included, restores the initial colour, so a colour only previewed
    // through SetHot is never returned.
    if (!ok)
        m_crCurrent = m_crInitial;
    return {ok, m_crCurrent};
}

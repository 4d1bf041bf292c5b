// The colour picker's palette without any window: the named colours, the cell layout, hit-testing,
// keyboard movement, placement on the screen and the end-of-selection rules. The widgets in
// CColourPicker.h draw and route events; every decision lives here so it can be tested alone.
#pragma once

#include <Platform/Colour.h>

#include <QColor>

#include <functional>
#include <optional>
#include <string>

// "Automatic": no colour chosen.
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

inline constexpr int kPaletteColours = 40;
inline constexpr int kPaletteColumns = 8;
inline constexpr int kPaletteRows = (kPaletteColours + kPaletteColumns - 1) / kPaletteColumns;

// Cell indices besides the colours 0..39.
inline constexpr int kCellAutomatic = -3;
inline constexpr int kCellMore = -2;
inline constexpr int kCellNone = -1;

inline constexpr const char* kAutomaticText = "Automatic";
inline constexpr const char* kMoreColoursText = "More Colours...";

struct CPaletteColour
{
    const char* m_pszName;
    COLORREF m_crColour;
};

// The palette's colours, row by row.
const CPaletteColour& PaletteColour(int index);

// 0x00BBGGRR to and from a GUI colour; the top byte (CLR_DEFAULT's flag) is not a colour.
QColor ColourRefToQColor(COLORREF colour);
COLORREF QColorToColourRef(const QColor& colour);

// The cell marked as chosen when the palette opens on this colour.
int FindChosenCell(COLORREF colour, bool hasAutomatic, bool hasMore);

// Cell size for margin m: 18, unless that leaves less than 5 pixels of swatch.
int PaletteCellSize(int margin);

// A rectangle with exclusive right and bottom edges, as the layout arithmetic uses them.
struct CCellRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const CCellRect&) const = default;
};

// The palette's client layout for a margin, the texts' larger extent and which text cells exist.
class CPaletteLayout
{
public:
    CPaletteLayout(int margin, int textWidth, int textHeight, bool hasAutomatic, bool hasMore);

    int Margin() const { return m_nMargin; }
    int CellSize() const { return m_nCellSize; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    bool HasAutomatic() const { return m_bAutomatic; }
    bool HasMore() const { return m_bMore; }
    const CCellRect& AutomaticRect() const { return m_rcAutomatic; }
    const CCellRect& MoreRect() const { return m_rcMore; }
    // Any cell index; an empty rectangle for no cell or a text cell that does not exist.
    CCellRect CellRect(int index) const;
    // The cell under a client point, tested against the rectangles the cells are drawn in;
    // kCellNone in the margins, the gaps and outside.
    int HitTest(int x, int y) const;

private:
    int m_nMargin;
    int m_nCellSize;
    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bAutomatic;
    bool m_bMore;
    int m_nColoursTop;
    CCellRect m_rcAutomatic;
    CCellRect m_rcMore;
};

enum class EPaletteKey
{
    Down,
    Up,
    Right,
    Left,
};

// The hot cell after an arrow key.
int NextCell(EPaletteKey key, int hot, bool hasAutomatic, bool hasMore);

// Moves a palette window (screen coordinates) onto the screen: left by what sticks out on the
// right, right to the screen's left edge, and above the button when it would leave the bottom.
CCellRect PlacePalette(CCellRect window, const CCellRect& screen, int pickerHeight);

// Asks the operator for any colour, starting at a valid colour; nothing when cancelled.
using ColourChooser = std::function<std::optional<COLORREF>(COLORREF initial)>;

// One selection from the palette: the highlighted cell and the colour it stands for.
class CPaletteSelection
{
public:
    explicit CPaletteSelection(COLORREF initial) : m_crInitial(initial), m_crCurrent(initial) {}

    COLORREF Initial() const { return m_crInitial; }
    COLORREF Current() const { return m_crCurrent; }
    int Hot() const { return m_nHot; }

    // Makes a cell hot; returns the colour reported as highlighted ("More Colours..." reports the
    // initial colour and leaves the current one).
    COLORREF SetHot(int index);

    struct Result
    {
        bool bOk;
        COLORREF crColour;
    };
    // Ends the selection. OK on "More Colours..." asks the chooser; its cancel cancels the whole
    // selection. A cancel always gives the initial colour.
    Result End(bool ok, const ColourChooser& chooser);

private:
    COLORREF m_crInitial;
    COLORREF m_crCurrent;
    int m_nHot = kCellNone;
};

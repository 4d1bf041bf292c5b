/*
 * Drives a real CColourPicker in a shown window through mouse and key events, and checks the
 * colour it ends with and the exact order of its signals. SetUp gives the picker id 1000 and a
 * width of 80. It also installs a colour chooser that records its argument and whether the popup
 * was still visible, and that returns m_oAnswer. Every signal is appended to m_oSignals with its
 * colour and id. Open clicks the picker to show its CColourDropDown, keys and mouse events then go
 * to that popup, and ExpectClosed flushes deferred deletion to prove the popup was destroyed. Keys
 * start from no highlighted cell, so the first arrow lands on a text cell as the palette's
 * navigation table gives.
 */
#include "CColourPicker.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// One emitted signal, comparable so that whole sequences can be checked at once.
struct Signal
{
    std::string name;
    COLORREF colour;
    int id;
    bool operator==(const Signal&) const = default;
};

// Lets gtest print a Signal in failure output, with the colour in hex.
std::ostream& operator<<(std::ostream& out, const Signal& signal)
{
    return out << signal.name << "(" << std::hex << signal.colour << std::dec << ", " << signal.id << ")";
}

class ColourPickerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pWindow = std::make_unique<QWidget>();
        m_pWindow->resize(300, 200);
        // The window is the picker's parent, so resetting m_pWindow in TearDown deletes the picker
        // too.
        m_pPicker = new CColourPicker(m_pWindow.get());
        m_pPicker->SetControlId(1000);
        // The width of 80 is what GeometryFollowsTheArrow uses to place the arrow.
        m_pPicker->setGeometry(20, 20, 80, m_pPicker->sizeHint().height());
        m_pPicker->SetColourChooser(
            [this](COLORREF initial) -> std::optional<COLORREF>
            {
                m_nAsked++;
                m_crAskedWith = initial;
                // Visibility is taken at the moment of the call, so a test can see whether the
                // chooser ran after the popup had gone.
                m_bPopupVisibleWhenAsked = m_pPicker->DropDown() && m_pPicker->DropDown()->isVisible();
                return m_oAnswer;
            });
        // record(name) makes a slot that stores name with the signal's colour and id; the string
        // literals passed in outlive every connection.
        auto record = [this](const char* name) {
            return [this, name](COLORREF colour, int id) { m_oSignals.push_back({name, colour, id}); };
        };
        QObject::connect(m_pPicker, &CColourPicker::highlighted, record("highlighted"));
        QObject::connect(m_pPicker, &CColourPicker::opened, record("opened"));
        QObject::connect(m_pPicker, &CColourPicker::closed, record("closed"));
        QObject::connect(m_pPicker, &CColourPicker::selectionEnded, record("selectionEnded"));
        QObject::connect(m_pPicker, &CColourPicker::selectionCancelled, record("selectionCancelled"));
        m_pWindow->show();
    }

    void TearDown() override
    {
        m_pWindow.reset();
        // Lets events queued during the test run before the next test builds its widgets.
        QApplication::processEvents();
    }

    CColourDropDown* Open()
    {
        // A click on the picker opens the popup; DropDown is null again once the popup has closed.
        QTest::mouseClick(m_pPicker, Qt::LeftButton);
        CColourDropDown* dropDown = m_pPicker->DropDown();
        EXPECT_NE(dropDown, nullptr);
        EXPECT_TRUE(m_pPicker->IsDroppedDown());
        return dropDown;
    }

    // The selection has ended and the popup has gone.
    void ExpectClosed(QPointer<CColourDropDown> dropDown)
    {
        EXPECT_EQ(m_pPicker->DropDown(), nullptr);
        EXPECT_FALSE(m_pPicker->IsDroppedDown());
        // The popup is removed by a deferred delete; sending those events now lets the QPointer
        // prove it was destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dropDown.isNull());
    }

    static void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos)
    {
        // A move carries no button, a press has the left button held, and a release names the left
        // button with none held any longer.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    std::unique_ptr<QWidget> m_pWindow;
    CColourPicker* m_pPicker = nullptr;
    std::vector<Signal> m_oSignals;
    std::optional<COLORREF> m_oAnswer;
    int m_nAsked = 0;
    COLORREF m_crAskedWith = 0;
    bool m_bPopupVisibleWhenAsked = true;
};

TEST_F(ColourPickerTest, KeyboardChoiceReportsEveryStepInOrder)
{
    m_pPicker->SetColour(0x0000FF);
    CColourDropDown* dropDown = Open();
    // Red 0x0000FF is cell 16 in the table, yet the first Up starts from no cell and reaches
    // Automatic.
    EXPECT_EQ(dropDown->ChosenCell(), 16) << "red is in the table";
    QTest::keyClick(dropDown, Qt::Key_Up);   // no cell to "Automatic"
    QTest::keyClick(dropDown, Qt::Key_Down); // "Automatic" to "Black"
    QTest::keyClick(dropDown, Qt::Key_Enter);
    ExpectClosed(dropDown);

    EXPECT_EQ(m_pPicker->GetColour(), 0x000000u);
    // closed carries the new colour before selectionEnded, and a last highlighted follows because
    // the held colour changed.
    const std::vector<Signal> expected = {
        {"opened", 0x0000FF, 1000},         {"highlighted", CLR_DEFAULT, 1000},
        {"highlighted", 0x000000, 1000},    {"closed", 0x000000, 1000},
        {"selectionEnded", 0x000000, 1000}, {"highlighted", 0x000000, 1000}, // the colour changed
    };
    EXPECT_EQ(m_oSignals, expected);
}

TEST_F(ColourPickerTest, AutomaticAndEscape)
{
    m_pPicker->SetColour(0x00123456);
    CColourDropDown* dropDown = Open();
    // Left from no cell reaches Automatic, and Space chooses it as Enter would.
    EXPECT_EQ(dropDown->ChosenCell(), kCellMore) << "a colour outside the table";
    QTest::keyClick(dropDown, Qt::Key_Left); // "Automatic"
    QTest::keyClick(dropDown, Qt::Key_Space);
    ExpectClosed(dropDown);
    EXPECT_EQ(m_pPicker->GetColour(), CLR_DEFAULT);

    m_oSignals.clear();
    dropDown = Open();
    EXPECT_EQ(dropDown->ChosenCell(), kCellAutomatic);
    QTest::keyClick(dropDown, Qt::Key_Up);   // "Automatic"
    QTest::keyClick(dropDown, Qt::Key_Down); // "Black"
    QTest::keyClick(dropDown, Qt::Key_Escape);
    ExpectClosed(dropDown);
    EXPECT_EQ(m_pPicker->GetColour(), CLR_DEFAULT) << "Escape gives back the colour held before";
    // While the popup is open, highlighted reports each cell passed; on Escape, closed and
    // selectionCancelled report the colour held before.
    const std::vector<Signal> expected = {
        {"opened", CLR_DEFAULT, 1000},
        {"highlighted", CLR_DEFAULT, 1000},
        {"highlighted", 0x000000, 1000},
        {"closed", CLR_DEFAULT, 1000},
        {"selectionCancelled", CLR_DEFAULT, 1000},
    };
    EXPECT_EQ(m_oSignals, expected);
    EXPECT_EQ(m_nAsked, 0);
}

TEST_F(ColourPickerTest, MoreColoursAsksTheChooserAfterThePopupHasClosed)
{
    m_pPicker->SetColour(CLR_DEFAULT);
    m_oAnswer = 0x00123456;
    CColourDropDown* dropDown = Open();
    QTest::keyClick(dropDown, Qt::Key_Up); // no cell to "Automatic"
    QTest::keyClick(dropDown, Qt::Key_Up); // "Automatic" to "More Colours..."
    QTest::keyClick(dropDown, Qt::Key_Return);
    ExpectClosed(dropDown);
    // The chooser is called once, with the held colour, after the popup is hidden, and its answer
    // becomes the picker's colour.
    EXPECT_EQ(m_nAsked, 1);
    EXPECT_EQ(m_crAskedWith, CLR_DEFAULT);
    EXPECT_FALSE(m_bPopupVisibleWhenAsked);
    EXPECT_EQ(m_pPicker->GetColour(), 0x00123456u);
    EXPECT_EQ(m_oSignals.back(), (Signal{"highlighted", 0x00123456, 1000}));

    // A cancelled colour dialog cancels the whole selection, whatever was highlighted on the way.
    m_oSignals.clear();
    m_oAnswer.reset();
    dropDown = Open();
    // Right from no cell reaches More, Left from More reaches White (39), and Down from 39 returns
    // to More.
    QTest::keyClick(dropDown, Qt::Key_Right); // no cell to "More Colours..."
    QTest::keyClick(dropDown, Qt::Key_Left);  // "White"
    QTest::keyClick(dropDown, Qt::Key_Down);  // "More Colours..."
    QTest::keyClick(dropDown, Qt::Key_Return);
    ExpectClosed(dropDown);
    EXPECT_EQ(m_nAsked, 2);
    // The chooser gets the held colour, not White's, although White was highlighted on the way.
    EXPECT_EQ(m_crAskedWith, 0x00123456u);
    EXPECT_EQ(m_pPicker->GetColour(), 0x00123456u);
    EXPECT_EQ(m_oSignals.back(), (Signal{"selectionCancelled", 0x00123456, 1000}));
}

TEST_F(ColourPickerTest, MouseHighlightsTheDrawnCellAndReleaseEnds)
{
    m_pPicker->SetColour(0x00FFFFFF);
    CColourDropDown* dropDown = Open();
    const CPaletteLayout layout = dropDown->Layout();
    const CCellRect cell9 = layout.CellRect(9);

    // The last pixel of cell 9 is cell 9; the right margin changes nothing.
    SendMouse(dropDown, QEvent::MouseMove, QPoint(cell9.right - 1, cell9.bottom - 1));
    EXPECT_EQ(dropDown->Selection().Hot(), 9);
    const CCellRect cell15 = layout.CellRect(15);
    // Cell 15 is in the last column, so its right edge is the right margin: the move hits no cell
    // and the highlight stays on 9.
    SendMouse(dropDown, QEvent::MouseMove, QPoint(cell15.right, cell15.top));
    EXPECT_EQ(dropDown->Selection().Hot(), 9);
    // One pixel further left is inside cell 15.
    SendMouse(dropDown, QEvent::MouseMove, QPoint(cell15.right - 1, cell15.top));
    EXPECT_EQ(dropDown->Selection().Hot(), 15);

    SendMouse(dropDown, QEvent::MouseButtonPress, QPoint(cell15.left + 2, cell15.top + 2));
    // The release ends the selection on the cell under it.
    SendMouse(dropDown, QEvent::MouseButtonRelease, QPoint(cell15.left + 2, cell15.top + 2));
    ExpectClosed(dropDown);
    EXPECT_EQ(m_pPicker->GetColour(), PaletteColour(15).m_crColour);

    // Released outside the palette: a cancel.
    dropDown = Open();
    SendMouse(dropDown, QEvent::MouseMove, QPoint(layout.CellRect(0).left + 1, layout.CellRect(0).top + 1));
    // A release outside the popup cancels even with cell 0 highlighted, so the colour stays that
    // of cell 15.
    SendMouse(dropDown, QEvent::MouseButtonRelease, QPoint(-20, -20));
    ExpectClosed(dropDown);
    EXPECT_EQ(m_pPicker->GetColour(), PaletteColour(15).m_crColour);
    EXPECT_EQ(m_oSignals.back().name, "selectionCancelled");

    // Closed from outside (a click elsewhere, the application deactivated): a cancel.
    dropDown = Open();
    QTest::keyClick(dropDown, Qt::Key_Down);
    // close() stands for the popup being shut from outside; the highlight moved by Down is
    // discarded.
    dropDown->close();
    ExpectClosed(dropDown);
    EXPECT_EQ(m_pPicker->GetColour(), PaletteColour(15).m_crColour);
    EXPECT_EQ(m_oSignals.back().name, "selectionCancelled");
}

TEST_F(ColourPickerTest, PaletteDrawsEachColourInItsCell)
{
    m_pPicker->SetColour(0x00400000);
    m_pPicker->setText("");
    // Right twice goes from no cell to More and then to Automatic, so no colour cell is
    // highlighted in the grab.
    CColourDropDown* dropDown = Open();
    QTest::keyClick(dropDown, Qt::Key_Right);
    QTest::keyClick(dropDown, Qt::Key_Right);
    const QImage image = dropDown->grab().toImage();
    ASSERT_EQ(image.size(), QSize(dropDown->Layout().Width(), dropDown->Layout().Height()));
    for (int i = 0; i < kPaletteColours; ++i)
    {
        const CCellRect cell = dropDown->Layout().CellRect(i);
        // The centre pixel of each cell must be exactly that cell's table colour.
        const QColor centre = image.pixelColor((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
        EXPECT_EQ(QColorToColourRef(centre), PaletteColour(i).m_crColour) << PaletteColour(i).m_pszName;
    }

    // The picker shows its colour left of the arrow.
    const QImage button = m_pPicker->grab().toImage();
    // A pixel 3 past the edge at mid height lies on the swatch, and the text was cleared at the
    // start of the test.
    EXPECT_EQ(QColorToColourRef(button.pixelColor(m_pPicker->EdgeSize() + 3, m_pPicker->height() / 2)),
              0x00400000u);

    // Pictures for a person to look at, when asked for.
    const QByteArray folder = qgetenv("BREVANTO_SCREENSHOT_DIR");
    // Screenshots are saved only when BREVANTO_SCREENSHOT_DIR is set, enlarged three and two
    // times.
    if (!folder.isEmpty())
    {
        const QString path = QDir(QString::fromLocal8Bit(folder)).filePath("colour-palette.png");
        EXPECT_TRUE(image.scaled(image.size() * 3).save(path));
        const QImage window = m_pWindow->grab().toImage();
        EXPECT_TRUE(window.scaled(window.size() * 2)
                        .save(QDir(QString::fromLocal8Bit(folder)).filePath("colour-picker.png")));
    }
    QTest::keyClick(dropDown, Qt::Key_Escape);
    ExpectClosed(dropDown);
}

TEST_F(ColourPickerTest, GeometryFollowsTheArrow)
{
    // With the usual metrics (edge 2, thumb 16) the arrow is 16 and the picker 20 high.
    const int arrow = m_pPicker->ArrowSize();
    const int edge = m_pPicker->EdgeSize();
    // The arrow is at least five edges wide and never narrower than the style's scroll-bar extent.
    // With edge 2 and extent 16 that gives 16, and the picker is 16 + 2 + 2 = 20 high.
    EXPECT_EQ(arrow, std::max(5 * edge, m_pPicker->style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
    EXPECT_EQ(m_pPicker->sizeHint().height(), arrow + 2 * edge);
    EXPECT_GE(m_pPicker->minimumSizeHint().width(), 2 * (arrow + edge));
    // The arrow sits against the right edge of the 80-wide picker: x = 80 − 16 − 2 = 62 with the
    // usual metrics.
    EXPECT_EQ(m_pPicker->ArrowRect(), QRect(80 - arrow - edge, edge, arrow, m_pPicker->height() - 2 * edge));
}

} // namespace

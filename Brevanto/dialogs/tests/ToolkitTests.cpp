/*
 * Tests two dialog helpers: CResizeableDialog, whose resizer moves and stretches registered child
 * widgets as the dialog changes size, and CEditableListCtrl, a table that opens a line edit or a
 * drop-down list over a cell. EditableListTest builds a dialog with a default OK button and a
 * three-row list. Column 0 of that list edits through a seven-entry choice list. The fixture traps
 * Qt warnings, so any warning fails the test. Tests drive the editors with real key and mouse
 * events, end each edit by moving focus, Escape or Enter, and then read the stored cell text.
 */
#include "CEditableListCtrl.h"
#include "CResizeableDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// The flags are set before OnInitDialog. The two children are then registered: down moves with the
// full height change, and grow stretches with the full width and height change. The 300×200 size
// set at the start is the base the expected geometries are measured from.
class CTestResizeable : public CResizeableDialog
{
public:
    CTestResizeable(bool resize)
    {
        m_bResize = resize;
        m_bFlickerFree = resize;
        resize_(300, 200);
        down = new QWidget(this);
        down->setGeometry(10, 150, 50, 20);
        grow = new QWidget(this);
        grow->setGeometry(10, 10, 200, 100);
        OnInitDialog();
        m_oResizer.Add(down, 0, 100, 0, 0);
        m_oResizer.Add(grow, 0, 0, 100, 100);
    }
    void resize_(int w, int h) { QDialog::resize(w, h); }
    QWidget* down;
    QWidget* grow;
};

TEST(ResizeableDialog, FlagsTable)
{
    struct Case
    {
        bool resize;
        bool grip;
        QRect down;
        QRect grow;
    };
    // Resizing 300×200 to 360×240 adds 60 in width and 40 in height. With m_bResize set, down
    // moves from y 150 to 190, and grow goes from 200×100 to 260×140. Without the flag, nothing
    // moves and there is no grip.
    const Case cases[] = {
        {false, false, QRect(10, 150, 50, 20), QRect(10, 10, 200, 100)},
        {true, true, QRect(10, 190, 50, 20), QRect(10, 10, 260, 140)},
    };
    for (const Case& c : cases)
    {
        CTestResizeable dialog(c.resize);
        dialog.show();
        dialog.resize(360, 240);
        EXPECT_EQ(dialog.isSizeGripEnabled(), c.grip);
        EXPECT_EQ(dialog.down->geometry(), c.down) << c.resize;
        EXPECT_EQ(dialog.grow->geometry(), c.grow) << c.resize;
    }
}

// A dialog with an OK button and a list, as the terminal's dialogs use it.
class EditableListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Any warning Qt prints while the editors work is a fault (a refused connection, say).
        s_warnings.clear();
        // QtMessageHandler is a plain function pointer, so the lambda cannot capture anything and
        // records into the static list instead.
        m_previousHandler = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text)
            {
                // The offscreen platform's own notes on what it cannot do are not the editor's.
                if (type != QtDebugMsg && type != QtInfoMsg &&
                    !text.startsWith("This plugin does not support"))
                    s_warnings.push_back(text);
            });
        dialog.resize(500, 300);
        ok = new QPushButton("OK", &dialog);
        // OK is the default button, so the Enter cases can check that committing an edit does not
        // accept the dialog.
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        list = new CEditableListCtrl(&dialog);
        list->setGeometry(0, 0, 480, 250);
        list->setColumnCount(3);
        list->setHorizontalHeaderLabels({"Mode", "Command", "Repeat"});
        // The editor of column 2 is expected to copy this right alignment from the header.
        list->horizontalHeaderItem(2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Only column 0 answers 1, so it opens a drop-down list, while the other columns open a
        // line edit.
        list->ColumnUsesList = [](int column) { return column == 0 ? 1 : 0; };
        list->ChoiceList = {"Ascii",       "Ascii (CR)", "Ascii (LF)", "Ascii (LFCR)",
                            "ByteStuffed", "Raw",        "Port"};
        list->setRowCount(3);
        for (int r = 0; r < 3; ++r)
        {
            // Row 1 holds an entry of ChoiceList. The other rows hold "...", which is not in the
            // list, and that gives the no-preselection case.
            list->setItem(r, 0, new QTableWidgetItem(r == 1 ? "Ascii (CR)" : "..."));
            list->setItem(r, 1, new QTableWidgetItem(QString("cmd%1").arg(r)));
            list->setItem(r, 2, new QTableWidgetItem("1"));
        }
        dialog.show();
        dialog.activateWindow();
        QApplication::processEvents();
    }

    void TearDown() override
    {
        qInstallMessageHandler(m_previousHandler);
        // The previous handler is put back before the check, so a failure message is not itself
        // swallowed into s_warnings.
        EXPECT_TRUE(s_warnings.isEmpty()) << s_warnings.join('\n').toStdString();
    }

    static inline QStringList s_warnings;
    QtMessageHandler m_previousHandler = nullptr;

    // Gives a null QString when the cell has no item.
    QString Cell(int r, int c) const { return list->item(r, c) ? list->item(r, c)->text() : QString(); }

    // Ends an edit by moving the focus away, as a click elsewhere does.
    void FocusAway()
    {
        ok->setFocus();
        QApplication::processEvents();
        // A second round runs whatever the first round queued, so a commit triggered by losing
        // focus has landed before the cell is read.
        QApplication::processEvents();
    }

    QDialog dialog;
    QPushButton* ok = nullptr;
    CEditableListCtrl* list = nullptr;
};

TEST_F(EditableListTest, ClickOpensTheEditorOfTheColumn)
{
    const QRect cell0 = list->visualRect(list->model()->index(0, 0));
    // A single click on column 0 opens its drop-down list directly.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell0.center());
    EXPECT_NE(qobject_cast<QComboBox*>(list->GetCellEditor()), nullptr);
    FocusAway();

    const QRect cell2 = list->visualRect(list->model()->index(1, 2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell2.center());
    auto* edit = qobject_cast<QLineEdit*>(list->GetCellEditor());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "1");
    EXPECT_TRUE(edit->alignment() & Qt::AlignRight);
    // The editor opens with the caret at the start and no selection, so typing inserts rather than
    // replaces.
    EXPECT_EQ(edit->cursorPosition(), 0);
    EXPECT_FALSE(edit->hasSelectedText());
}

TEST_F(EditableListTest, OutOfRangeCellsOpenNothing)
{
    // Row 3 and column 3 are one past the last index, and row −1 is below the first; none of them
    // gets an editor.
    EXPECT_EQ(list->EditCell(3, 0), nullptr);
    EXPECT_EQ(list->EditCell(0, 3), nullptr);
    EXPECT_EQ(list->ShowCellList(-1, 0), nullptr);
}

TEST_F(EditableListTest, EditBoxCommitAndCancel)
{
    // Typed then focus lost: stored.
    QLineEdit* edit = list->EditCell(0, 1);
    ASSERT_NE(edit, nullptr);
    // Selecting everything makes the typed text replace "cmd0".
    edit->selectAll();
    QTest::keyClicks(edit, "PING");
    FocusAway();
    EXPECT_EQ(Cell(0, 1), "PING");

    // Escape: the old text stays, and the dialog stays open.
    edit = list->EditCell(1, 1);
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "XYZ");
    QTest::keyClick(edit, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(Cell(1, 1), "cmd1");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);

    // Enter: stored, and the default button is not pressed.
    edit = list->EditCell(2, 1);
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, "!");
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Cell(2, 1), "cmd2!");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // Delete inside the editor deletes a character, not the row.
    list->selectRow(0);
    edit = list->EditCell(0, 1);
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Delete);
    FocusAway();
    EXPECT_EQ(list->rowCount(), 3);
    EXPECT_EQ(Cell(0, 1), "ING");
}

TEST_F(EditableListTest, DropDownChoices)
{
    struct Case
    {
        int row;
        int expectedIndex;
    };
    // "Ascii (CR)" preselects itself; "..." preselects nothing.
    const Case cases[] = {{1, 1}, {0, -1}};
    for (const Case& c : cases)
    {
        QComboBox* combo = list->ShowCellList(c.row, 0);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentIndex(), c.expectedIndex) << c.row;
        EXPECT_EQ(combo->count(), 7);
        QApplication::processEvents(); // the list drops down
        // Closing the drop-down with no choice also closes the editor and leaves the cell
        // unchanged.
        combo->hidePopup();            // closed without a choice
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(list->GetCellEditor(), nullptr);
    }
    EXPECT_EQ(Cell(1, 0), "Ascii (CR)");
    EXPECT_EQ(Cell(0, 0), "...");

    // Down and Enter in the list store the choice.
    QComboBox* combo = list->ShowCellList(1, 0);
    ASSERT_NE(combo, nullptr);
    QApplication::processEvents();
    ASSERT_TRUE(combo->view()->isVisible());
    // Down moves from the preselected "Ascii (CR)" (index 1) to "Ascii (LF)" (index 2).
    QTest::keyClick(combo->view(), Qt::Key_Down);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(Cell(1, 0), "Ascii (LF)");
    EXPECT_TRUE(dialog.isVisible());

    // Escape on the combo itself cancels without closing the dialog.
    combo = list->ShowCellList(0, 0);
    ASSERT_NE(combo, nullptr);
    QApplication::processEvents();
    // The popup of row 0 is closed first, so the Escape below goes to a fresh combo on row 2.
    combo->hidePopup();
    QApplication::processEvents();
    QApplication::processEvents();
    combo = list->ShowCellList(2, 0);
    ASSERT_NE(combo, nullptr);
    QTest::keyClick(combo, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Cell(2, 0), "...");
}

TEST_F(EditableListTest, DeleteKeyRemovesTheSelectedRow)
{
    list->setFocus();
    list->clearSelection();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(list->rowCount(), 3) << "no selection, nothing removed";
    list->selectRow(1);
    // Row 1 is removed, so the old row 2 moves up and "cmd2" is now at row 1.
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(Cell(1, 1), "cmd2");
}

TEST_F(EditableListTest, EditorStaysInsideTheViewport)
{
    // The columns total 1000 pixels against a list about 480 wide. Scrolling fully right then
    // pushes the start of column 1 off the left edge.
    list->setColumnWidth(0, 300);
    list->setColumnWidth(1, 400);
    list->setColumnWidth(2, 300);
    QApplication::processEvents();
    list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    ASSERT_LT(list->visualRect(list->model()->index(0, 1)).left(), 0) << "column 1 starts out of view";
    QLineEdit* edit = list->EditCell(0, 1);
    ASSERT_NE(edit, nullptr);
    EXPECT_GE(edit->geometry().left(), 0);
    EXPECT_LE(edit->geometry().right(), list->viewport()->width() - 1);
    QTest::keyClicks(edit, QString(200, 'W'));
    EXPECT_LE(edit->geometry().right(), list->viewport()->width() - 1)
        << "the box grows, but not past the list";
}

// The edit box widens with its text, each time it is opened again.
TEST_F(EditableListTest, EditBoxGrowsWithItsText)
{
    // A 60-pixel column is narrower than thirty W's, so the box must grow past the cell. The
    // second round checks that it grows again when reopened, not just the first time.
    list->setColumnWidth(1, 60);
    for (int round = 0; round < 2; ++round)
    {
        QLineEdit* edit = list->EditCell(0, 1);
        ASSERT_NE(edit, nullptr);
        const int before = edit->width();
        QTest::keyClicks(edit, QString(30, 'W'));
        EXPECT_GT(edit->width(), before) << "round " << round;
        FocusAway();
    }
}

} // namespace

#include "CPlainListCtrl.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace
{

// The plain list is the editable list: cells edit in place and Delete removes a row, also when
// the rows fill more than the page; and what the rows do not cover is painted as background.
TEST(PlainList, EditsLikeTheEditableListAndPaintsWhenFull)
{
    QDialog dialog;
    auto* list = new CPlainListCtrl(&dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    dialog.resize(300, 200);
    list->setColumnCount(2);
    list->setColumnWidth(0, 60);
    list->setColumnWidth(1, 60);
    list->setRowCount(40);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 2; ++c)
            list->setItem(r, c, new QTableWidgetItem(QString("r%1c%2").arg(r).arg(c)));
    dialog.show();
    QApplication::processEvents();
    ASSERT_GT(list->rowAt(list->viewport()->height() - 1), 0) << "the rows fill the page";

    QLineEdit* edit = list->EditCell(1, 1);
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, "PING");
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(list->item(1, 1)->text(), "PING");

    list->setFocus();
    list->selectRow(0);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(list->rowCount(), 39);
    EXPECT_EQ(list->item(0, 1)->text(), "PING");

    // Right of the last column, on a full page: the list's base colour throughout.
    const QImage image = list->viewport()->grab().toImage();
    const QColor base = list->palette().color(QPalette::Base);
    const int x = list->columnViewportPosition(1) + list->columnWidth(1) + 5;
    ASSERT_LT(x, image.width());
    for (int y = 0; y < image.height(); y += 7)
        EXPECT_EQ(image.pixelColor(x * image.devicePixelRatio(), y * image.devicePixelRatio()), base) << y;
}

} // namespace

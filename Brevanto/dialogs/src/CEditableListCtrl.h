// A report list whose cells are edited in place: a click on a cell opens an edit box or, for the
// columns that ColumnUsesList names, a drop-down list of ChoiceList. Losing the focus or Enter
// stores the text; Escape cancels. Delete removes the selected row when no cell is being edited.
//
// The editors keep Enter and Escape to themselves, so editing a cell never accepts or closes
// the dialog around the list.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <functional>

class CEditableListCtrl;

// The edit box of a cell.
class CListCellEdit : public QLineEdit
{
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The drop-down list of a cell. Closing its list ends the edit; a choice is stored only when an
// entry is selected.
class CListCellCombo : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

signals:
    void listClosed();

protected:
    void hidePopup() override;
    void keyPressEvent(QKeyEvent* event) override;
};

class CListCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CListCellDelegate(CEditableListCtrl* list);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    QWidget* GetLastEditor() const { return m_pLastEditor; }

private:
    CEditableListCtrl* m_pList;
    mutable QPointer<QWidget> m_pLastEditor;
};

class CEditableListCtrl : public QTableWidget
{
    Q_OBJECT

public:
    explicit CEditableListCtrl(QWidget* parent = nullptr);

    // 1 when the column is edited with the drop-down list; empty means edit boxes everywhere.
    std::function<int(int column)> ColumnUsesList;
    // The drop-down's texts, in order.
    QStringList ChoiceList;

    // Open an editor on a cell; null when the cell does not exist.
    QLineEdit* EditCell(int item, int column);
    QComboBox* ShowCellList(int item, int column);
    // The editor open now, or null.
    QWidget* GetCellEditor() const;

    // Which editor the next opening makes.
    enum class EEditor
    {
        Auto,
        Edit,
        List
    };
    EEditor EditorFor(int column) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnClicked(const QModelIndex& index);
    bool OpenEditor(int item, int column, EEditor kind);
    void GrowEditor(QLineEdit* editor);

    CListCellDelegate* m_pDelegate;
    EEditor m_eNext = EEditor::Auto;
};

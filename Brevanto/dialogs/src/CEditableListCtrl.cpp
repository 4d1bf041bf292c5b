/*
 * Turns a QTableWidget into a list whose cells are edited in place, either in an edit box or in a
 * drop-down of fixed choices. A click goes through OnClicked to EditCell or ShowCellList, and both
 * call OpenEditor. OpenEditor stores the wanted editor kind in m_eNext just long enough for the
 * delegate's createEditor to read it through EditorFor. The delegate remembers the editor it
 * created last, and GetCellEditor reports that editor only while the view is editing. Cell text
 * goes in through setEditorData and comes back through setModelData, which leaves the cell alone
 * when the drop-down has no entry selected.
 */
#include "CEditableListCtrl.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>

namespace
{

bool IsEnterOrEscape(const QKeyEvent* event)
{
    const int key = event->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

} // namespace

void CListCellEdit::keyPressEvent(QKeyEvent* event)
{
    // The base class handles the key first, so the edit box still reacts to it before the event is
    // marked as handled.
    QLineEdit::keyPressEvent(event);
    // The edit ends through the delegate; the dialog must not act on the same key.
    if (IsEnterOrEscape(event))
        event->accept();
}

void CListCellCombo::hidePopup()
{
    QComboBox::hidePopup();
    // After the selection has been applied and the popup is gone.
    QTimer::singleShot(0, this, [this] { emit listClosed(); });
}

void CListCellCombo::keyPressEvent(QKeyEvent* event)
{
    QComboBox::keyPressEvent(event);
    // Same rule as the edit box: the dialog must not see Enter or Escape.
    if (IsEnterOrEscape(event))
        event->accept();
}

CListCellDelegate::CListCellDelegate(CEditableListCtrl* list) : QStyledItemDelegate(list), m_pList(list) {}

QWidget* CListCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    (void)option;
    QWidget* editor = nullptr;
    // m_eNext can override the column's kind here, because OpenEditor sets it around its edit()
    // call.
    if (m_pList->EditorFor(index.column()) == CEditableListCtrl::EEditor::List)
    {
        auto* combo = new CListCellCombo(parent);
        combo->setEditable(false);
        combo->addItems(m_pList->ChoiceList);
        combo->setMaxVisibleItems(100);
        combo->setFont(m_pList->font());
        // createEditor is const, but emitting the delegate's signals needs a non-const pointer.
        auto* self = const_cast<CListCellDelegate*>(this);
        connect(combo, &CListCellCombo::listClosed, self,
                [self, combo]
                {
                    // The edit may have ended meanwhile (the focus moved on): nothing to hand back.
                    if (self->m_pList->GetCellEditor() != combo)
                        return;
                    // An index of -1 means nothing was chosen, so only the close is reported and
                    // the cell keeps its text.
                    if (combo->currentIndex() >= 0)
                        emit self->commitData(combo);
                    emit self->closeEditor(combo, QAbstractItemDelegate::NoHint);
                });
        editor = combo;
    }
    else
    {
        auto* edit = new CListCellEdit(parent);
        edit->setFont(m_pList->font());
        Qt::Alignment align = Qt::AlignLeft;
        // The edit box takes the horizontal alignment of the column header: right or centred when
        // the header says so, left otherwise.
        if (const QTableWidgetItem* header = m_pList->horizontalHeaderItem(index.column()))
        {
            const int h = header->textAlignment() & Qt::AlignHorizontal_Mask;
            if (h & Qt::AlignRight)
                align = Qt::AlignRight;
            else if (h & Qt::AlignHCenter)
                align = Qt::AlignHCenter;
        }
        edit->setAlignment(align | Qt::AlignVCenter);
        editor = edit;
    }
    // A QPointer, so GetCellEditor sees null once the view deletes this editor.
    m_pLastEditor = editor;
    return editor;
}

void CListCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor))
    {
        // The first entry that begins with the cell text, without regard to case; none otherwise,
        // so that closing the list without a choice changes nothing.
        combo->setCurrentIndex(combo->findText(text, Qt::MatchStartsWith));
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
    {
        edit->setText(text);
        // The cursor goes to the start and nothing is selected, so the start of a long text stays
        // visible and typing does not replace it.
        edit->setCursorPosition(0);
        edit->deselect();
    }
}

void CListCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor))
    {
        if (combo->currentIndex() >= 0)
            model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        model->setData(index, edit->text(), Qt::EditRole);
}

void CListCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    (void)index;
    // Clips the editor to the viewport horizontally. With a viewport 300 wide, a cell spanning
    // -20..350 gives an editor spanning 0..299.
    QRect rect = option.rect;
    const int right = m_pList->viewport()->width();
    if (rect.left() < 0)
        rect.setLeft(0);
    if (rect.right() >= right)
        rect.setRight(right - 1);
    editor->setGeometry(rect);
}

CEditableListCtrl::CEditableListCtrl(QWidget* parent)
    : QTableWidget(parent), m_pDelegate(new CListCellDelegate(this))
{
    setItemDelegate(m_pDelegate);
    // A single click opens the editor; double clicks stay free for the users of the list.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
    verticalHeader()->hide();
    // Rows are the font's line height plus 6 pixels of padding.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setWordWrap(false);
    connect(this, &QTableWidget::clicked, this, &CEditableListCtrl::OnClicked);
}

CEditableListCtrl::EEditor CEditableListCtrl::EditorFor(int column) const
{
    if (m_eNext != EEditor::Auto)
        return m_eNext;
    // Only a return value of exactly 1 chooses the list. An empty ColumnUsesList, or any other
    // value, gives an edit box.
    return ColumnUsesList && ColumnUsesList(column) == 1 ? EEditor::List : EEditor::Edit;
}

QLineEdit* CEditableListCtrl::EditCell(int item, int column)
{
    if (!OpenEditor(item, column, EEditor::Edit))
        return nullptr;
    auto* edit = qobject_cast<QLineEdit*>(GetCellEditor());
    if (edit)
    {
        // The view may have selected the whole text when it gave the editor the focus.
        edit->setCursorPosition(0);
        edit->deselect();
        // Once per editor: Qt refuses a unique connection to a lambda.
        static constexpr const char* kGrows = "brvGrowsWithText";
        if (!edit->property(kGrows).toBool())
        {
            edit->setProperty(kGrows, true);
            connect(edit, &QLineEdit::textEdited, this, [this, edit] { GrowEditor(edit); });
        }
    }
    return edit;
}

QComboBox* CEditableListCtrl::ShowCellList(int item, int column)
{
    if (!OpenEditor(item, column, EEditor::List))
        return nullptr;
    auto* combo = qobject_cast<QComboBox*>(GetCellEditor());
    if (combo)
        QTimer::singleShot(0, combo, [combo] { combo->showPopup(); });
    return combo;
}

QWidget* CEditableListCtrl::GetCellEditor() const
{
    QWidget* editor = m_pDelegate->GetLastEditor();
    // A stale editor does not count once the view has left EditingState.
    return editor && state() == QAbstractItemView::EditingState ? editor : nullptr;
}

bool CEditableListCtrl::OpenEditor(int item, int column, EEditor kind)
{
    if (item < 0 || item >= rowCount() || column < 0 || column >= columnCount())
        return false;
    const QModelIndex index = model()->index(item, column);
    // Scrolling first keeps the editor's cell on screen.
    scrollTo(index);
    m_eNext = kind;
    // AllEditTriggers lets this call open an editor even though the constructor set
    // NoEditTriggers. m_eNext is reset right after so that later openings use the column's own
    // kind again.
    const bool opened = edit(index, QAbstractItemView::AllEditTriggers, nullptr);
    m_eNext = EEditor::Auto;
    // When edit() returns false but an editor is still open, the call still counts as a success.
    return opened || GetCellEditor() != nullptr;
}

void CEditableListCtrl::OnClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (EditorFor(index.column()) == EEditor::List)
        ShowCellList(index.row(), index.column());
    else
        EditCell(index.row(), index.column());
}

void CEditableListCtrl::GrowEditor(QLineEdit* editor)
{
    // Example: an editor 100 wide, text 120 wide, viewport 400, editor at x 250. Room is 150, so
    // the new width is min(125, 150) = 125. With text 200 wide it stops at 150, the viewport's
    // right edge. It never shrinks below its current width.
    const int text = QFontMetrics(font()).horizontalAdvance(editor->text());
    if (text <= editor->width() - 5)
        return;
    const int room = viewport()->width() - editor->x();
    editor->resize(std::min(text + 5, std::max(room, editor->width())), editor->height());
}

void CEditableListCtrl::keyPressEvent(QKeyEvent* event)
{
    // Delete removes a row only when no cell is being edited; during an edit the key goes to the
    // editor. With single row selection, the first selected index gives the only selected row. The
    // key is accepted even when nothing is selected.
    if (event->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState)
    {
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        if (!selected.isEmpty())
            removeRow(selected.first().row());
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

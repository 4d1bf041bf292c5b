/*
 * Builds the modeless find dialog for a quick view and passes each press of Find to the view's
 * FindFromDialog. It sends the typed text and the states of the three option boxes. The dialog
 * keeps no search state of its own.
 */
#include "CSearchDlg.h"

#include <Mendrel/CQuickView.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace Mendrel
{

CSearchDlg::CSearchDlg(CQuickView* view) : QDialog(view), m_pView(view)
{
    // Qt frees the dialog when it closes, so the view must not use the pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Find Text");
    setModal(false);

    m_pEdit = new QLineEdit(this);
    m_pCaseSensitive = new QCheckBox("Case Sensitive", this);
    m_pWholeWords = new QCheckBox("Match Whole Words", this);
    m_pRegex = new QCheckBox("Regular Expression", this);
    m_pRegex->setChecked(true);
    m_pFind = new QPushButton("Find", this);
    // As the default button, Find is pressed by Enter in the line edit.
    m_pFind->setDefault(true);
    m_pFind->setAutoDefault(true);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Search for", this), 0, 0);
    layout->addWidget(m_pEdit, 0, 1, 1, 2);
    layout->addWidget(m_pCaseSensitive, 1, 1);
    layout->addWidget(m_pWholeWords, 2, 1);
    layout->addWidget(m_pRegex, 3, 1);
    layout->addWidget(m_pFind, 3, 2);

    connect(m_pFind, &QPushButton::clicked, this, &CSearchDlg::OnFindNext);
    m_pEdit->setFocus();
}

void CSearchDlg::OnFindNext()
{
    // The options are read at each press, so changing a box between presses changes the next
    // search.
    m_pView->FindFromDialog(m_pEdit->text(), m_pCaseSensitive->isChecked(), m_pWholeWords->isChecked(),
                            m_pRegex->isChecked());
}

} // namespace Mendrel

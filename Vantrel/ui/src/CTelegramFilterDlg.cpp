/*
 * Builds a dialog whose combo box lists the filter types from CVantrel::m_FilterTypes, with each
 * item carrying its code as item data. The item whose code matches the view's current filter type
 * is preselected. Each later change of selection goes to the view at once through
 * SetTelegramFilterType, so OK and Cancel only close the dialog and neither one undoes a choice
 * already applied.
 */
#include <VantrelUi/CTelegramFilterDlg.h>

#include <VantrelUi/CDebugOutDlg.h>

#include <Vantrel/CVantrel.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

CTelegramFilterDlg::CTelegramFilterDlg(CDebugOutDlg* view) : QDialog(view), m_pView(view)
{
    setWindowTitle(QStringLiteral("Filter Dialog"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Filter One"), this), 0, 0);
    m_pList = new QComboBox(this);
    m_pList->setObjectName(QStringLiteral("8008"));
    // With no view the code looked for is 2. If no entry has that code, the combo keeps its first
    // item, which becomes current when it is added to the empty list.
    const int current = m_pView ? m_pView->GetTelegramFilterType() : 2;
    for (const FilterTypes& type : CVantrel::m_FilterTypes)
    {
        m_pList->addItem(QString::fromLatin1(type.m_pszName), type.m_nCode);
        if (type.m_nCode == current)
            m_pList->setCurrentIndex(m_pList->count() - 1);
    }
    layout->addWidget(m_pList, 0, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons, 1, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This is connected only after the initial selection is made, so filling the list never calls
    // back into the view.
    connect(m_pList, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                // An index of -1, as when the combo is emptied, is skipped because it has no item
                // data.
                if (m_pView && index >= 0)
                    m_pView->SetTelegramFilterType(m_pList->itemData(index).toInt());
            });
}

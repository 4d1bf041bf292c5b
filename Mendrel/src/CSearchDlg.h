// The "Find Text" dialog of a line view: modeless, one per view, a child of its view so that it
// never outlives it.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class CQuickView;

namespace Mendrel
{

class CSearchDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CSearchDlg(CQuickView* view);

    QLineEdit* m_pEdit;
    QCheckBox* m_pCaseSensitive;
    QCheckBox* m_pWholeWords;
    QCheckBox* m_pRegex;
    QPushButton* m_pFind;

public slots:
    void OnFindNext();

private:
    CQuickView* m_pView;
};

} // namespace Mendrel

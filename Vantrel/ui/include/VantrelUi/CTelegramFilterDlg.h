// "Filter Dialog": chooses the traffic view's filter type among CVantrel::m_FilterTypes. A change
// of selection applies at once; OK and Cancel only close the dialog.
#pragma once

#include <QDialog>

class CDebugOutDlg;
class QComboBox;

class CTelegramFilterDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CTelegramFilterDlg(CDebugOutDlg* view);
    QComboBox* List() const { return m_pList; }

private:
    CDebugOutDlg* m_pView;
    QComboBox* m_pList = nullptr;
};

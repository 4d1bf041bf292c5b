// "Keyboard Map": every script's hot key and name, refreshed every second. Modeless, deleted when
// closed; a top-level window owned by the main window, so it goes with it and never outlives the
// store it reads.
#pragma once

#include "CResizeableDialog.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

class CPallith;

class CKeyboardMapDlg : public CResizeableDialog
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 1000;
    static constexpr int kFirstColumnWidth = 150;

    CKeyboardMapDlg(CPallith* store, QWidget* mainWindow);

    // The hot key as the map shows it: "Control + A", "Function 3", "Not Set".
    static QString HotKeyText(int modifiers, int key);

    // Refills the list from the store (the timer's work).
    void Refill();
    QTableWidget* GetList() const { return m_pList; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CPallith* m_pStore;
    QTableWidget* m_pList;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
    QTimer m_oTimer;
};

/*
 * Shows each script's hot key and name in a read-only, two-column table where one whole row at a
 * time can be selected. The constructor builds the controls at a 360 by 300 opening size, attaches
 * the resizer through OnInitDialog and registers the controls. It then starts a timer that calls
 * Refill every kRefreshMs, and Refill rebuilds every row from the store. OK and Cancel only close
 * the dialog.
 */
#include "CKeyboardMapDlg.h"

#include "HotKeyNames.h"

#include <Pallith/CPallith.h>

#include <QHeaderView>
#include <QResizeEvent>

CKeyboardMapDlg::CKeyboardMapDlg(CPallith* store, QWidget* mainWindow)
    : CResizeableDialog(mainWindow, kOwnedWindowFlags), m_pStore(store)
{
    m_bResize = true;
    m_bFlickerFree = true;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Keyboard Map"));
    resize(360, 300);

    m_pList = new QTableWidget(this);
    m_pList->setGeometry(8, 8, 344, 248);
    m_pList->setColumnCount(2);
    m_pList->setHorizontalHeaderLabels({"Control Sequence", "Command Script"});
    // "Command Script" takes the rest of the list's width, also after a resize or when a vertical
    // scroll bar comes or goes, so the list never needs a horizontal scroll bar.
    m_pList->horizontalHeader()->setStretchLastSection(true);
    m_pList->verticalHeader()->hide();
    m_pList->setShowGrid(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setColumnWidth(0, kFirstColumnWidth);
    // The second column starts with the viewport's width less the first column's width, and
    // stretching then keeps it filling the list.
    m_pList->setColumnWidth(1, m_pList->viewport()->width() - kFirstColumnWidth);

    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setGeometry(188, 264, 78, 28);
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setGeometry(274, 264, 78, 28);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Called after every control exists at the opening size and before the Add calls, in the order
    // the resizable base expects.
    OnInitDialog();
    m_oResizer.Add(m_pList, 0, 0, 100, 100);
    m_oResizer.Add(m_pOk, 100, 100, 0, 0);
    m_oResizer.Add(m_pCancel, 100, 100, 0, 0);

    // The timer is a member, so it stops when the dialog is deleted on close. Refill also runs
    // once now, so the list is filled before the first tick.
    connect(&m_oTimer, &QTimer::timeout, this, &CKeyboardMapDlg::Refill);
    m_oTimer.start(kRefreshMs);
    Refill();
}

QString CKeyboardMapDlg::HotKeyText(int modifiers, int key)
{
    const char* name = HotKeyModifierName(modifiers, "Not Set");
    const QString text = QString::fromLatin1(name);
    // With no modifiers only the modifier name is shown, and the key is left out.
    if (modifiers == 0)
        return text;
    // Modifier value 16 shows the key as a number: key 114 gives the modifier name followed by "
    // 3".
    if (modifiers == 16)
        return text + QStringLiteral(" %1").arg(key - 111);
    // As a C character: code 0 ends the text, codes above 127 are Latin-1.
    const int ch = key & 0xFF;
    // Key 65 adds " + A", and key 0x141 also gives "A" because only the low byte counts. With a
    // zero low byte, only " + " follows the name.
    return text + QStringLiteral(" + ") + (ch ? QString(QChar(ch)) : QString());
}

void CKeyboardMapDlg::Refill()
{
    // Rows are rebuilt from scratch on every call, so scripts added, renamed or removed in the
    // store show up within one refresh. Any selection is lost with the old rows.
    m_pList->setRowCount(0);
    // With no store the list stays empty.
    if (!m_pStore)
        return;
    for (long uid : m_pStore->GetScriptUIDs())
    {
        const CScript* script = m_pStore->FindScript(uid);
        // A UID the store no longer finds is skipped, and no row is made for it.
        if (!script)
            continue;
        const CScriptSnapshot s = script->Snapshot();
        const int row = m_pList->rowCount();
        m_pList->insertRow(row);
        m_pList->setItem(row, 0, new QTableWidgetItem(HotKeyText(s.m_nHotKeyModifiers, s.m_nHotKeyCode)));
        // The name's full byte length is passed, so a zero byte inside the name does not cut the
        // text short.
        m_pList->setItem(row, 1,
                         new QTableWidgetItem(QString::fromLatin1(s.m_sName.data(),
                                                                  static_cast<qsizetype>(s.m_sName.size()))));
    }
}

void CKeyboardMapDlg::resizeEvent(QResizeEvent* event)
{
    CResizeableDialog::resizeEvent(event);
    // Runs for every resize that has a previous size, so the first one is excepted. The first
    // column returns to kFirstColumnWidth, and the stretched last column takes up the change.
    if (event->oldSize().isValid())
        m_pList->setColumnWidth(0, kFirstColumnWidth);
}

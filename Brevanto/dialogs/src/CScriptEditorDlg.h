// The script editor: pick a script of the store, edit its name, repeat count, hot key and command
// rows, and save it with "&Apply". Modeless; deleted when closed.
//
// While the editor is the hot-key target, hot keys reach it instead of running scripts; with
// "Record" pressed each one becomes the script's hot key (stored by Apply). Pressing "Record" or
// activating the editor makes it the target again; closing it hands the target back to the main
// window.
#pragma once

#include "CEditableListCtrl.h"
#include "CResizeableDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>

class CPallith;

class CScriptEditorDlg : public CResizeableDialog
{
    Q_OBJECT

public:
    // Column order of the command table.
    enum EColumn
    {
        COL_MODE = 0,
        COL_COMMAND,
        COL_REPEAT,
        COL_TIMEOUT,
        COL_INTERVAL,
        COL_RETRIES,
        COL_DESCRIPTION,
        COL_COUNT
    };

    static constexpr const char* kNameExists =
        "Script Name already exists, to avoid confusion please rename script....";
    static constexpr const char* kNewScriptName = "New Script...";
    // A script without a hot key, in the keyboard map's words.
    static constexpr const char* kNoHotKeyText = "Not Set";

    // The store is lent and must outlive the editor.
    CScriptEditorDlg(QWidget* mainWindow, CPallith* store);
    ~CScriptEditorDlg() override;

    // The hot key as the editor shows it: "Control + A", "Function 3", "Unknown + A" (several
    // modifiers), "Not Set" (no key).
    static QString HotKeyText(int key, int modifiers);
    // The name shown for a stored mode code ("Unknown" for codes without one).
    static QString ModeName(int mode);
    static const QStringList& ModeChoices();

    // The operator's actions.
    void NewScript();
    void InsertCommand();
    bool Apply();
    void SelectScript(int index);
    // "Hotkey has been pressed": true when the key was recorded.
    bool OnHotKey(int key, int modifiers);

    long GetCurrentUID() const { return m_nUID; }
    int GetHotKeyModifiers() const { return m_nHotKeyModifiers; }
    int GetHotKeyCode() const { return m_nHotKeyCode; }

    QComboBox* GetSelector() const { return m_pSelector; }
    QLineEdit* GetNameEdit() const { return m_pName; }
    QComboBox* GetRepeatBox() const { return m_pRepeat; }
    QLineEdit* GetHotKeyEdit() const { return m_pHotKey; }
    QPushButton* GetRecordButton() const { return m_pRecord; }
    CEditableListCtrl* GetTable() const { return m_pTable; }
    QPushButton* GetButton(int id) const;

signals:
    // After Apply: the script bar refills ("Update Script Combo").
    void updateScriptCombo();
    // After a script was written ("Update SatusBar", wParam the UID).
    void updateSatusBar(long uid);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TakeHotKeyFromOthers(const std::string& name);
    void BuildControls();
    // Adds the names not yet listed; with `select`, selects the current script and loads it.
    void FillSelector(bool select);
    void LoadCurrentScript();
    void SetColumnWidths();
    void TakeHotKeyTarget();
    void SetCaption();

    CPallith* m_pStore;
    QPointer<QWidget> m_pMainWindow;
    long m_nUID = 0; // 0 a new script, -1 none (the selector is empty)
    int m_nHotKeyModifiers = 0;
    int m_nHotKeyCode = 0;

    QComboBox* m_pSelector = nullptr;
    QLineEdit* m_pName = nullptr;
    QComboBox* m_pRepeat = nullptr;
    QLineEdit* m_pHotKey = nullptr;
    QPushButton* m_pRecord = nullptr;
    CEditableListCtrl* m_pTable = nullptr;
    QPushButton* m_pNewScript = nullptr;
    QPushButton* m_pSaveScript = nullptr;
    QPushButton* m_pInsertCmd = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pApply = nullptr;
    QPushButton* m_pCancel = nullptr;
};

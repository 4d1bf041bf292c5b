// Picking a port by name: the "Select Port" dialog and a combo box of the shared manager's ports.
//
// GUI thread only.
#pragma once

#include <QComboBox>
#include <QDialog>

#include <string>

class CPortManager;
class QLabel;
class QDialogButtonBox;

// "Select Port": a "Port:" label and a sorted drop-down combo box (the operator may also type a
// name), OK and Cancel. Opening it lists the available ports of the manager's agents in the
// kind mask and selects the first; OK takes the combo's text.
class CSelectPortDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kTemplateId = 8003;
    static constexpr int kComboId = 8000;

    // manager may be null (nothing is listed); kindMask -1 lists every kind.
    CSelectPortDlg(CPortManager* manager, int kindMask, QWidget* parent = nullptr);

    // Fills the combo anew; done when the dialog is shown.
    void FillPortList();
    QComboBox* GetCombo() const { return m_pCombo; }

    // The chosen port: the combo's text once the dialog closed with OK; empty before.
    std::string m_sSelectedPort;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    CPortManager* m_pManager;
    int m_nKindMask;
    QComboBox* m_pCombo;
};

// A combo box of the shared manager's available ports (through a factory of its own), an empty
// entry, and the port it should show as selected.
class CSelectPortCombo : public QComboBox
{
    Q_OBJECT

public:
    explicit CSelectPortCombo(QWidget* parent = nullptr);

    // Lists the available ports of the kinds in m_nKindMask, then an empty entry, then
    // m_sPortName when it is not empty, and selects the first entry whose text equals
    // m_sPortName exactly (the empty entry for an empty name; nothing when none matches).
    void FillPortList();

    // The port to show as selected.
    std::string m_sPortName;
    // The agent kinds listed; -1: all.
    int m_nKindMask = -1;
};

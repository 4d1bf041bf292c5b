// The two dialogs that choose where a terminal talks to: the port "Settings" dialog, on a copy of
// a document's port record, and the "Navigation Controller" dialog, on the main frame's TAVRO
// record. Both list the ports through the port manager. Shown through RunDialog.
#pragma once

#include "Settings.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class CPortManager;
class QComboBox;
class QLineEdit;

// The names of every available port of every agent, in agent order.
std::vector<std::string> AvailablePortNames(CPortManager* manager);
// The port's type as its agent gives it (16 a transceiver port with a power supply); 0 unknown.
int PortTypeOf(CPortManager* manager, const std::string& name);

// Why a port may not be chosen in a dialog ("" when it may): the program's rule for ports that
// are a navigation controller's link or a terminal's port. Empty: every port may be chosen.
using PortRefusal = std::function<std::string(const std::string& name)>;

class CPortSettingsDlg : public QDialog
{
    Q_OBJECT

public:
    // Choosing baud, data bits, parity, stop bits, flow control, power or data type writes into
    // the record at once; the port name is taken on OK. A port the refusal names is not listed.
    CPortSettingsDlg(CPortSettings* settings, CPortManager* manager, QWidget* parent = nullptr,
                     const PortRefusal& refusal = {});

    QComboBox* NameCombo() const { return m_pName; }
    QComboBox* BaudCombo() const { return m_pBaud; }
    QComboBox* DataBitsCombo() const { return m_pDataBits; }
    QComboBox* ParityCombo() const { return m_pParity; }
    QComboBox* StopBitsCombo() const { return m_pStopBits; }
    QComboBox* FlowControlCombo() const { return m_pFlowControl; }
    QComboBox* DataTypeCombo() const { return m_pDataType; }
    QComboBox* PowerCombo() const { return m_pPower; }

    void accept() override;

private:
    void UpdatePower(const std::string& name);

    CPortSettings* m_pSettings;
    CPortManager* m_pManager;
    QComboBox* m_pName;
    QComboBox* m_pBaud;
    QComboBox* m_pDataBits;
    QComboBox* m_pParity;
    QComboBox* m_pStopBits;
    QComboBox* m_pFlowControl;
    QComboBox* m_pDataType;
    QComboBox* m_pPower;
};

// The view's Communication command: runs the port dialog on the record (through RunDialog), listing
// the manager's ports; true on OK, with the record changed.
bool EditPortSettings(CPortSettings& settings, CPortManager* manager, QWidget* parent,
                      const PortRefusal& refusal = {});

class CNavigationControllerDlg : public QDialog
{
    Q_OBJECT

public:
    // Pixels a title bar takes besides its text: the window's icon, its three buttons, margins.
    static constexpr int kTitleBarRoom = 160;

    // The name field shows the stored name, or "Pivra" while none is stored. OK with a link port
    // that the refusal names shows its reason and keeps the dialog open.
    CNavigationControllerDlg(CTavroSettings* settings, CPortManager* manager, QWidget* parent = nullptr,
                             PortRefusal refusal = {});

    QLineEdit* NameEdit() const { return m_pName; }
    QComboBox* LinkPortCombo() const { return m_pLinkPort; }

    void accept() override;

private:
    CTavroSettings* m_pSettings;
    PortRefusal m_fnRefusal;
    QLineEdit* m_pName;
    QComboBox* m_pLinkPort;
};

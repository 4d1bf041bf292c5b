// The socket and multidrop dialogs that opening a port may need, as Qt dialogs; CPortDialogs
// (CPortDialogs.h) runs them for the port agents below the GUI line. GUI thread only.
#pragma once

#include <Vantrel/PortDialogs.h>

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;

// "Create Socket": the address (127.0.0.1 at first, dotted IPv4 only), the port (23, 0 to 65535)
// and "Server" (off). OK is offered only while both entries are complete.
class CSocketDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CSocketDlg(QWidget* parent = nullptr);

    // The address as "%d.%d.%d.%d" (so "010.0.0.1" is never read as anything but 10.0.0.1).
    std::string sGetAddress() const;
    int nGetPort() const;
    bool bIsServer() const;

private:
    void UpdateOk();

    QLineEdit* m_pAddress = nullptr;
    QLineEdit* m_pPort = nullptr;
    QCheckBox* m_pServer = nullptr;
    QDialogButtonBox* m_pButtons = nullptr;
};

// "Create Multidrop Port": a sorted list of the available ports of every kind but multidrop,
// with the first selected.
class CMultidropPortDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CMultidropPortDlg(CPortManager& manager, QWidget* parent = nullptr);

    // The chosen port; empty when the list is empty.
    std::string sGetSelectedPort() const;

private:
    QComboBox* m_pPorts = nullptr;
};

/*
 * Runs the port selection, socket and multidrop dialogs and copies their results into the caller's
 * out-parameters, leaving them untouched on cancel. An instance registers itself through
 * SetPortDialogs while it lives.
 */
#include <VantrelUi/CPortDialogs.h>

#include <VantrelUi/CSelectPortDlg.h>
#include <VantrelUi/PortDialogsUi.h>

#include <QDialog>

CPortDialogs::CPortDialogs(DialogRunner runner) : m_runner(std::move(runner))
{
    SetPortDialogs(this);
}

CPortDialogs::~CPortDialogs()
{
    // Unregisters only if no later instance has replaced this one.
    if (GetPortDialogs() == this)
        SetPortDialogs(nullptr);
}

int CPortDialogs::Run(QDialog& dialog)
{
    // An injected runner, when set, takes the place of the modal exec.
    return m_runner ? m_runner(dialog) : dialog.exec();
}

bool CPortDialogs::bSelectPort(CPortManager& manager, int kindMask, std::string& selected)
{
    CSelectPortDlg dialog(&manager, kindMask, nullptr);
    if (Run(dialog) != QDialog::Accepted)
        return false;
    selected = dialog.m_sSelectedPort;
    return true;
}

bool CPortDialogs::bCreateSocket(std::string& address, int& port, bool& server)
{
    CSocketDlg dialog;
    if (Run(dialog) != QDialog::Accepted)
        return false;
    address = dialog.sGetAddress();
    port = dialog.nGetPort();
    server = dialog.bIsServer();
    return true;
}

bool CPortDialogs::bCreateMultidropPort(CPortManager& manager, std::string& realPort)
{
    CMultidropPortDlg dialog(manager);
    if (Run(dialog) != QDialog::Accepted)
        return false;
    realPort = dialog.sGetSelectedPort();
    // An accepted dialog with no port selected still overwrites realPort, then reports failure.
    return !realPort.empty();
}

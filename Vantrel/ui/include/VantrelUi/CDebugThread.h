// A traffic view as the port manager keeps it: the controller of one Comms View window. There is
// no thread of its own behind the name; the window lives on the user-interface thread.
//
// CommsViewFactory() opens these views for CPortManager::DisplayView; the program installs it
// with CPortManager::SetViewFactory.
#pragma once

#include <VantrelUi/CDebugOutDlg.h>

#include <Vantrel/CPortManager.h>

#include <QPointer>
#include <QString>

#include <string>

class CDebugThread : public IPortView
{
public:
    CDebugThread() = default;
    // Closes the window if it is still open.
    ~CDebugThread() override;
    CDebugThread(const CDebugThread&) = delete;
    CDebugThread& operator=(const CDebugThread&) = delete;

    // The broker, the port name and the decoder (the view owns it); the window title is
    // "%s on %s" (title, name), or the name alone.
    void SetUp(CVantrel* broker, const std::string& name, const std::string& title, CDebugDecoder* decoder);
    void SetUp(CVantrel* broker, const std::string& name, CDebugDecoder* decoder);
    // The window title as given, for a caller that has made it already.
    void SetTitle(const std::string& title);
    // Makes the window, connects the broker and the decoder and shows it. True.
    bool InitInstance();
    // Shows the window again, restored and on top, and connects the decoder (null disconnects);
    // a decoder it replaces is deleted.
    void ShowDebugDlg(CDebugDecoder* decoder);
    // Disconnects the broker (its logging off, the view's worker joined) and lets the window go.
    void CloseDialog();
    void ExitInstance();

    // IPortView
    void Show(CDebugDecoder* decoder) override { ShowDebugDlg(decoder); }
    void Close() override { CloseDialog(); }

    CDebugOutDlg* GetDialog() const { return m_pDialog.data(); }

private:
    QPointer<CDebugOutDlg> m_pDialog;
    CVantrel* m_pBroker = nullptr;
    CDebugDecoder* m_pDecoder = nullptr; // until the window takes it
    std::string m_sName;
    QString m_sTitle;
};

// The factory that opens Comms Views; one for the program, alive for its whole run.
IPortViewFactory& CommsViewFactory();

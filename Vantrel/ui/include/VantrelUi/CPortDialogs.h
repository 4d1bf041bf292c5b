// The user-interface layer's answer to the port libraries' dialogs (IPortDialogs). A program makes
// one on its GUI thread at start-up and keeps it while ports may be opened; it installs itself
// and removes itself when it goes.
#pragma once

#include <Vantrel/PortDialogs.h>

#include <functional>

class QDialog;

class CPortDialogs : public IPortDialogs
{
public:
    // Runs a dialog modally and gives its result (QDialog::Accepted or Rejected); tests replace
    // it so that no dialog waits for an operator.
    using DialogRunner = std::function<int(QDialog&)>;

    explicit CPortDialogs(DialogRunner runner = {});
    ~CPortDialogs() override;
    CPortDialogs(const CPortDialogs&) = delete;
    CPortDialogs& operator=(const CPortDialogs&) = delete;

    bool bSelectPort(CPortManager& manager, int kindMask, std::string& selected) override;
    // "Create Socket": the address, port and server choice entered.
    bool bCreateSocket(std::string& address, int& port, bool& server) override;
    // "Create Multidrop Port": the real port chosen; false when none was.
    bool bCreateMultidropPort(CPortManager& manager, std::string& realPort) override;

private:
    int Run(QDialog& dialog);

    DialogRunner m_runner;
};

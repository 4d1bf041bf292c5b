// The dialogs that opening a port may need. The port libraries sit below the user-interface
// layer, which installs the implementation; without one every dialog counts as cancelled.
#pragma once

#include <string>

class CPortManager;

class IPortDialogs
{
public:
    virtual ~IPortDialogs() = default;
    // "Select Port": lists the available ports of the agents in kindMask (-1: all) and selects
    // the first. True after OK, with the chosen name.
    virtual bool bSelectPort(CPortManager& manager, int kindMask, std::string& selected) = 0;
    // "Create Socket": address (shown first as 127.0.0.1), port (23) and the "Server" choice
    // (off). True after OK, with the address as "%d.%d.%d.%d".
    virtual bool bCreateSocket(std::string& address, int& port, bool& server) = 0;
    // "Create Multidrop Port": lists the available ports of every kind but multidrop and selects
    // the first. True after OK, with the chosen real port.
    virtual bool bCreateMultidropPort(CPortManager& manager, std::string& realPort) = 0;
};

// Installed by the user-interface layer (which keeps it alive); null removes it.
void SetPortDialogs(IPortDialogs* dialogs);
// The installed dialogs, or null.
IPortDialogs* GetPortDialogs();

// A stand-in for the port dialogs: answers as scripted and records what it was asked.
//
//   CScriptedPortDialogs dialogs;
//   dialogs.m_bAnswer = true; dialogs.m_sSelected = "COM1";
//   SetPortDialogs(&dialogs);   ...   SetPortDialogs(nullptr);
#pragma once

#include <Vantrel/PortDialogs.h>

#include <string>
#include <vector>

namespace TestSupport
{

class CScriptedPortDialogs : public IPortDialogs
{
public:
    bool bSelectPort(CPortManager&, int kindMask, std::string& selected) override
    {
        m_lstCalls.push_back("SelectPort(" + std::to_string(kindMask) + ")");
        if (m_bAnswer)
            selected = m_sSelected;
        return m_bAnswer;
    }
    bool bCreateSocket(std::string& address, int& port, bool& server) override
    {
        m_lstCalls.push_back("CreateSocket");
        if (m_bAnswer)
        {
            address = m_sAddress;
            port = m_nPort;
            server = m_bServer;
        }
        return m_bAnswer;
    }
    bool bCreateMultidropPort(CPortManager&, std::string& realPort) override
    {
        m_lstCalls.push_back("CreateMultidropPort");
        if (m_bAnswer)
            realPort = m_sSelected;
        return m_bAnswer;
    }

    // The answer to every dialog: true is OK, false is Cancel.
    bool m_bAnswer = false;
    // The port chosen in "Select Port" and "Create Multidrop Port".
    std::string m_sSelected;
    // The "Create Socket" entries.
    std::string m_sAddress = "127.0.0.1";
    int m_nPort = 23;
    bool m_bServer = false;
    // The dialogs shown, in order: "SelectPort(<mask>)", "CreateSocket", "CreateMultidropPort".
    std::vector<std::string> m_lstCalls;
};

} // namespace TestSupport

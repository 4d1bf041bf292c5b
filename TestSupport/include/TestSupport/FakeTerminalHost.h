// Stand-ins for what surrounds a terminal in the program's tests: the main frame (port manager,
// active document, hot-key target, the two settings dialogs) and the operator's message boxes.
//
//   TestSupport::CFakeTerminalHost host;         // the process's host until it goes
//   CFakeBroker* com7 = host.AddPort("COM7");    // kept across rebinding and closing
//   TestSupport::CMessageRecorder messages;      // message boxes land here until it goes
//   CBrevantoDoc doc(&host);
//
// The host and PumpUntil belong to the GUI thread; the recorder takes messages from any thread.
#pragma once

#include "TerminalHost.h"

#include <TestSupport/FakePortAgent.h>

#include <Vantrel/CPortManager.h>

#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{

class CFakeTerminalHost : public ITerminalHost
{
public:
    struct HotKeyTarget
    {
        QWidget* target;
        QWidget* value;
    };

    // One fake serial agent, m_pAgent, labelled "serial", writing to m_pJournal.
    CFakeTerminalHost();
    // The given agent instead (a real one, say); the manager owns it, and m_pAgent stays null.
    explicit CFakeTerminalHost(CPortAgent* agent);
    ~CFakeTerminalHost() override;
    CFakeTerminalHost(const CFakeTerminalHost&) = delete;
    CFakeTerminalHost& operator=(const CFakeTerminalHost&) = delete;

    CPortManager* GetPortManager() override { return &m_oManager; }
    CBrevantoDoc* GetActiveDocument() override { return m_pActive; }
    void SetHotKeyTarget(QWidget* target, QWidget* value) override;
    long HotKeyPressed(int key, int modifiers) override;
    void UpdateUi() override { ++m_nUpdateUi; }
    // The program's own dialogs, shown through RunDialog as the main frame shows them.
    bool EditPortSettings(CPortSettings& settings, QWidget* parent) override;
    bool EditTerminalSettings(CTerminalSettings& settings, QWidget* parent) override;
    void ShowStatus(const std::string& text) override { m_lstStatus.push_back(text); }

    // A port of the fake agent, described "fake <name>", whose broker is kept until the host goes.
    CFakeBroker* AddPort(const std::string& name, tag_EPortType type = ePortTypeSerial);
    // The fake agent's calls that take or give back a port, in order ("GetPort(COM7)",
    // "ReleasePort(COM7)"), without the listings.
    std::vector<std::string> PortCalls() const;

    std::shared_ptr<CJournal> m_pJournal = std::make_shared<CJournal>();
    CPortManager m_oManager;
    CFakePortAgent* m_pAgent = nullptr; // owned by the manager
    CBrevantoDoc* m_pActive = nullptr;
    std::vector<HotKeyTarget> m_lstHotKeyTargets;
    std::vector<std::pair<int, int>> m_hotKeys;
    int m_nUpdateUi = 0;
    std::vector<std::string> m_lstStatus; // the status bar texts of failures, in order
};

// Takes the operator's message boxes while it lives.
class CMessageRecorder final : public IOperatorMessages
{
public:
    CMessageRecorder() { SetOperatorMessages(this); }
    ~CMessageRecorder() override { SetOperatorMessages(nullptr); }
    CMessageRecorder(const CMessageRecorder&) = delete;
    CMessageRecorder& operator=(const CMessageRecorder&) = delete;

    void ShowMessage(const std::string& text) override
    {
        std::lock_guard lock(m_lock);
        m_lstMessages.push_back(text);
    }
    std::vector<std::string> Messages() const
    {
        std::lock_guard lock(m_lock);
        return m_lstMessages;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_lstMessages.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lstMessages;
};

// The operator's real message boxes while it lives (no recorder may be installed meanwhile): each
// box is read as it opens, then closed, so the call that showed it returns.
class CMessageBoxReader
{
public:
    struct Box
    {
        QString text;
        Qt::TextFormat format;
    };
    CMessageBoxReader();
    ~CMessageBoxReader();
    CMessageBoxReader(const CMessageBoxReader&) = delete;
    CMessageBoxReader& operator=(const CMessageBoxReader&) = delete;
    const std::vector<Box>& Boxes() const { return m_boxes; }
    QStringList Texts() const;

private:
    std::unique_ptr<QTimer> m_pTimer;
    std::vector<Box> m_boxes;
};

// True as soon as the condition holds, keeping the GUI thread's events moving meanwhile; false
// after timeoutMs.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// The program's settings in a fresh temporary folder, with the terminal logs in its "logs" folder,
// for as long as it lives. Check IsValid() first.
class CScopedTerminalSettings
{
public:
    CScopedTerminalSettings();
    bool IsValid() const { return m_dir.isValid(); }
    const std::string& Logs() const { return m_sLogs; }

private:
    QTemporaryDir m_dir;
    std::string m_sLogs;
};

} // namespace TestSupport

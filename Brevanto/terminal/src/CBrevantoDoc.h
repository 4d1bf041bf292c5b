// The document of one terminal: binds the terminal to one port through the main frame's port
// manager, configures the port, and moves every unsolicited telegram of the port into its own
// queue on a receive thread. The views drain that queue on the GUI thread.
//
// The receive thread writes every telegram to the terminal log before it queues it, so the log
// is whole however busy the GUI thread is. The queue holds one telegram less than the terminal's
// history limit: beyond it the oldest telegram is dropped (the view could not keep it anyway) and
// counted, and the view shows the count in the line left for it.
//
// Threads: the GUI thread owns the document, its records, its broker pointer and its views. The
// receive thread only touches the broker's unsolicited queue, the document's telegram queue
// (under the queue lock, the only lock) and posts a queued call to the GUI thread; it never waits
// for the GUI thread. It is stopped and joined before the port is given back or changed and before
// the document goes.
#pragma once

#include "Settings.h"
#include "TerminalHost.h"

#include <Logger/CLogger.h>
#include <Platform/Event.h>
#include <Platform/Thread.h>
#include <Vantrel/CTelegram.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CVantrel;

// The terminal log line of a received telegram: ", HH:MM:SS.mmm, <text without CR or LF>\n", the
// time being the telegram's application time stamp in UTC, milliseconds cut, not rounded.
std::string TerminalLogLine(const CTelegram& telegram);

// What the document needs from a view; CBrevantoView implements it.
class ITerminalView
{
public:
    virtual ~ITerminalView() = default;
    // "Data Rceieved Message": telegrams are queued; drain with PopTelegram.
    virtual void OnDataReceived() = 0;
    // One whole line in the given colours, no icon.
    virtual void AddTerminalLine(const std::string& text, COLORREF foreground, COLORREF background) = 0;
};

class CBrevantoDoc : public QObject
{
    Q_OBJECT

public:
    // How long the receive thread waits before it waits again.
    static constexpr uint32_t kReceiveWaitMs = 60000;

    // A null host means the process's host (GetTerminalHost()).
    explicit CBrevantoDoc(ITerminalHost* host = nullptr, QObject* parent = nullptr);
    // Stops and joins the receive thread, then gives the port back.
    ~CBrevantoDoc() override;

    // Copies the record and binds the port it names: stops the receive thread, gives the held
    // port back (also for the same name), gets the named one, starts the receive thread, sends the
    // device and data configurations, enables unsolicited telegrams and sets the title
    // "Port_<name>". False when no agent gives a broker (the title then stays). A port that another
    // terminal holds is refused with a message, and nothing changes.
    bool ApplyPortSettings(const CPortSettings& settings);
    // Gives the held port back; the result of the port manager.
    int ReleasePort();

    // Also bounds the receive queue at the record's history limit.
    void SetTerminalSettings(const CTerminalSettings& settings);
    CTerminalSettings GetTerminalSettings() const { return m_oTerminalSettings; }
    CPortSettings GetPortSettings() const { return m_oPortSettings; }

    // The oldest queued telegram; false when the queue is empty. Any thread.
    bool PopTelegram(CTelegram& telegram);
    // Moves every queued telegram to the end of `out`; the count of telegrams dropped since the
    // last take, all older than those taken. Any thread.
    size_t TakeTelegrams(std::deque<CTelegram>& out);
    size_t GetQueuedCount() const;
    // Telegrams dropped from the full queue and not yet taken.
    size_t GetDroppedCount() const;
    // Every received telegram goes here from the receive thread (opened when a port is bound,
    // "Terminal output on <port> " in the log folder; a port bound again keeps its file).
    CLogger& GetTerminalLog() { return m_oTerminalLog; }

    // Adds a whole line to the first view in the terminal colours. Any thread: from another
    // thread the line is queued to the GUI thread.
    void AddToTerminal(const std::string& text);

    // The document of the main frame's current MDI child, or null.
    static CBrevantoDoc* GetActiveDocument();
    // The program around this document (its views ask it for hot keys and dialogs); may be null.
    ITerminalHost* GetHost() const { return m_pHost; }

    // The broker held, or null (GUI thread).
    CVantrel* GetBroker() const { return m_pBroker; }
    // The name of the bound port; "" while no port is bound.
    std::string GetBoundPortName() const { return m_pBroker ? m_oPortSettings.m_sName : std::string(); }
    bool HasPort() const { return m_pBroker != nullptr; }

    QString GetTitle() const { return m_sTitle; }
    void SetTitle(const QString& title);

    void AddView(ITerminalView* view);
    void RemoveView(ITerminalView* view);
    const std::vector<ITerminalView*>& GetViews() const { return m_views; }

    // Script state, for the script runner and the Execute Script button.
    bool IsScriptRunning() const { return m_bScriptRunning.load(); }
    CLogger& GetScriptLog() { return m_oScriptLog; }
    // Runs before the held port is given back or changed (and so before the document goes): the
    // script runner stops and joins its thread there, so no script uses a broker that is gone.
    void SetBeforePortRelease(std::function<void()> hook) { m_fnBeforePortRelease = std::move(hook); }

    // Test hook: receive threads running in the process.
    static int GetReceiveThreadCount();
    // The two configuration texts sent when a port is bound.
    static std::string DeviceConfiguration(const CPortSettings& settings);
    static std::string DataConfiguration(const CPortSettings& settings);

signals:
    void titleChanged(const QString& title);
    // A port was bound (also again with the same name).
    void portBound(const QString& name);
    void scriptStateChanged(bool running);

private:
    // One receive thread: its own stop event and flag, so a new thread never consumes a stale stop.
    struct CReceiver
    {
        Platform::CThread thread;
        Platform::HEvent stop;
        std::atomic<bool> stopping{false};
    };

    void StartReceiveThread();
    void StopReceiveThread();
    void ReceiveBody(CReceiver& receiver, CVantrel* broker, Platform::HEvent unsolicited);
    void OnTelegramsQueued();
    void OpenTerminalLog();
    CPortManager* PortManager() const;

    ITerminalHost* m_pHost;
    CTerminalSettings m_oTerminalSettings;
    CPortSettings m_oPortSettings;
    CVantrel* m_pBroker = nullptr;
    std::unique_ptr<CReceiver> m_pReceiver;

    std::atomic<bool> m_bScriptRunning{false};
    std::function<void()> m_fnBeforePortRelease;

    mutable std::mutex m_queueLock; // guards m_queue and m_nDropped only
    std::deque<CTelegram> m_queue;
    size_t m_nDropped = 0;
    std::atomic<size_t> m_nQueueLimit;

    CLogger m_oTerminalLog;
    std::string m_sLogPortName; // the port the terminal log was opened for

    CLogger m_oScriptLog;
    QString m_sTitle;
    std::vector<ITerminalView*> m_views;
};

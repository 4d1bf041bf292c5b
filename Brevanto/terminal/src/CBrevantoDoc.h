// The document of one terminal: binds the terminal to one port through the main frame's port
// manager, configures the port, and moves every unsolicited telegram of the port into its own
// queue on a receive thread. The views drain that queue on the GUI thread.
//
// The receive thread takes the port's telegrams in batches and writes each batch to the terminal log
// of each view (one write per batch) before it queues it, so the logs are whole however busy the GUI
// thread is. Lines the port's own queue could not keep are marked where they are missing, in the
// logs and in the queue. The queue holds one telegram less than the terminal's
// history limit: beyond it the oldest telegram is dropped (the view could not keep it anyway) and
// counted, and the view shows the count in the line left for it.
//
// Threads: the GUI thread owns the document, its records, its broker pointer and its views. The
// receive thread only touches the broker's unsolicited queue, the views' terminal logs (under the
// log lock), the document's telegram queue (under the queue lock) and posts a queued call to the GUI thread;
// it never waits for the GUI thread. It posts after a batch, at most once per kNoticeIntervalMs and
// never while a notice is still pending, so a port that never runs dry still reaches the views;
// telegrams queued between notices get one when the interval has passed. It is stopped and joined before the
// port is given back or changed and before the document goes.
#pragma once

#include "Settings.h"
#include "TerminalHost.h"

#include <Logger/CLogger.h>
#include <Platform/Event.h>
#include <Platform/Thread.h>
#include <Vantrel/CTelegram.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CVantrel;
class CTransmitQueue;

// The terminal log line of a received telegram: ", HH:MM:SS.mmm, <text without CR or LF>\n", the
// time being the telegram's application time stamp in UTC, milliseconds cut, not rounded. A marker
// of lost lines (below) is its text alone.
std::string TerminalLogLine(const CTelegram& telegram);
// The same, added to the end of `out`.
void AppendTerminalLogLine(std::string& out, const CTelegram& telegram);

// Where received lines never reached the terminal because the port delivered them faster than the
// program could take them (the port's queue was full), the document queues a marker in their place:
// a telegram without type in mode eModeError whose data is the line shown and logged,
// "<n> lines not received: the program could not keep up".
CTelegram LostLinesMarker(uint64_t lost);
bool IsLostLinesMarker(const CTelegram& telegram);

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
    // The views are told of new telegrams at most this often (about one display frame): often
    // enough to follow a flood, seldom enough not to flood the GUI thread with notices.
    static constexpr int kNoticeIntervalMs = 16;
    // How often a bound port's line is looked at.
    static constexpr int kLineWatchMs = 250;

    // A null host means the process's host (GetTerminalHost()).
    explicit CBrevantoDoc(ITerminalHost* host = nullptr, QObject* parent = nullptr);
    // Stops and joins the receive thread, then gives the port back.
    ~CBrevantoDoc() override;

    // Copies the record and binds the port it names: stops the receive thread, gives the held
    // port back (also for the same name), gets the named one, starts the receive thread, sends the
    // device and data configurations, enables unsolicited telegrams and, for a document without
    // a file, sets the title "Port_<name>". False when no agent gives a broker (the title then
    // stays). A port that another
    // terminal holds, or that is a navigation controller's link, is refused with a message, and
    // nothing changes.
    bool ApplyPortSettings(const CPortSettings& settings);
    // ApplyPortSettings for the operator's commands (the port dialog, a document file): a port that
    // could not be had or did not open is said once, with its own reason, in the message box
    // "Could not initialise port <name>: <reason>" and in the status bar. A refused port is said by
    // ApplyPortSettings and nothing more. True when a port was bound.
    bool BindPort(const CPortSettings& settings);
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
    // Each view's terminal log gets every telegram received while it is added, written by the
    // receive thread (the view opens and closes the file). Remove before the logger goes. GUI thread.
    void AddTerminalLog(CLogger* log);
    void RemoveTerminalLog(CLogger* log);

    // Adds a whole line to the first view in the terminal colours. Any thread: from another
    // thread the line is queued to the GUI thread.
    void AddToTerminal(const std::string& text);
    // The same in another foreground colour (kErrorColour for a failure).
    void AddToTerminal(const std::string& text, COLORREF foreground);

    // The document of the main frame's current MDI child, or null.
    static CBrevantoDoc* GetActiveDocument();
    // The program around this document (its views ask it for hot keys and dialogs); may be null.
    ITerminalHost* GetHost() const { return m_pHost; }

    // Queues a telegram for the port's sending thread and returns at once (the port's pause
    // before each telegram runs there, in order). False while no port is bound.
    bool Transmit(CTelegram telegram);

    // The broker held, or null (GUI thread).
    CVantrel* GetBroker() const { return m_pBroker; }
    // The name of the bound port; "" while no port is bound.
    std::string GetBoundPortName() const { return m_pBroker ? m_oPortSettings.m_sName : std::string(); }
    bool HasPort() const { return m_pBroker != nullptr; }
    // Why the bound port cannot carry telegrams ("" while it can): set when the port did not
    // open, or when its line is lost later (then the status bar and every view are told once).
    std::string GetPortError() const { return m_sPortError; }
    // The colour of the line that tells a view its port's line was lost.
    static constexpr COLORREF kErrorColour = 0x0000FF; // red

    QString GetTitle() const { return m_sTitle; }
    void SetTitle(const QString& title);
    // The file the document was opened from or saved to; "" for a new document. Setting it titles
    // the document with the file's name, which binding a port later keeps.
    QString GetPathName() const { return m_sPathName; }
    void SetPathName(const QString& path);

    void AddView(ITerminalView* view);
    void RemoveView(ITerminalView* view);
    const std::vector<ITerminalView*>& GetViews() const { return m_views; }

    // Script state, for the script runner and the Execute Script button.
    bool IsScriptRunning() const { return m_bScriptRunning.load(); }
    // Set by the program when a run of this document starts and when it ends.
    void SetScriptRunning(bool running)
    {
        if (m_bScriptRunning.exchange(running) != running)
            emit scriptStateChanged(running);
    }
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

    enum class EApplied
    {
        Bound,   // a broker is held; m_sPortError says why it cannot carry telegrams, if it cannot
        Refused, // another terminal's port or a controller's link: said, and nothing changed
        NoPort,  // no broker: m_sPortError says why
    };
    EApplied Apply(const CPortSettings& settings);
    void StartReceiveThread();
    void StopReceiveThread();
    void ReceiveBody(CReceiver& receiver, CVantrel* broker, Platform::HEvent unsolicited);
    void OnTelegramsQueued();
    // Every kLineWatchMs while a port is bound: a lost line once per loss, and what the port had
    // to cut of its received data.
    void CheckLine();
    // "Port <name>: <reason>" in the status bar and in the error colour in every view.
    void TellPortTrouble(const std::string& reason);
    CPortManager* PortManager() const;

    ITerminalHost* m_pHost;
    CTerminalSettings m_oTerminalSettings;
    CPortSettings m_oPortSettings;
    CVantrel* m_pBroker = nullptr;
    std::unique_ptr<CReceiver> m_pReceiver;
    std::unique_ptr<CTransmitQueue> m_pTransmit;

    std::atomic<bool> m_bScriptRunning{false};
    std::function<void()> m_fnBeforePortRelease;

    mutable std::mutex m_queueLock; // guards m_queue and m_nDropped only
    std::deque<CTelegram> m_queue;
    size_t m_nDropped = 0;
    std::atomic<size_t> m_nQueueLimit;

    // A notice to the views is queued to the GUI thread and not yet run: the receive thread queues
    // no other meanwhile. Cleared by the GUI thread before the views take the queue, so telegrams
    // queued after that get a notice of their own.
    std::atomic<bool> m_bNoticePending{false};

    std::mutex m_logLock; // guards m_terminalLogs only
    std::vector<CLogger*> m_terminalLogs;

    std::string m_sPortError;
    QTimer* m_pLineWatch = nullptr;

    CLogger m_oScriptLog;
    QString m_sTitle;
    QString m_sPathName;
    std::vector<ITerminalView*> m_views;
};

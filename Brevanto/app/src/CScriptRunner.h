// Runs the scripts of one terminal document on its port, one at a time, on a script thread of its
// own: each item's command is sent as a telegram, the reply awaited with the item's time-out,
// both shown in the terminal, one line per exchange written to the script log and a timing
// record handed to the timing window, then the item's interval waited.
//
// Threads: RunScript, StopScript, PauseScript and Shutdown run on the GUI thread. The script
// thread never waits for the GUI thread: terminal lines, timing records and the error message
// are handed over by value through queued calls. The running flag gives a run its exclusivity;
// no lock is held across a run. Shutdown (document closing, port changing) stops the thread and
// joins it before the broker can go; a reply wait under way is cut short, so the operator is never
// held for an item's time-out.
#pragma once

#include "TimingRecord.h"

#include <Pallith/CPallith.h>
#include <Platform/Event.h>
#include <Platform/OleDate.h>
#include <Platform/Thread.h>

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class CLogger;
class CPallith;
class CScriptItem;
class CTelegram;
class CVantrel;

// The pure parts of an item, kept apart for their tests.
namespace ScriptText
{
// Sum of the bytes as signed 8-bit values in a signed 32-bit sum, "%04X" ("abc" gives "0126",
// a negative sum its eight-digit two's complement).
std::string Checksum(std::string_view text);
// Every "<TIME>" becomes HHMMSS.hh: hour, minute, second and hundredths of the given time.
std::string ReplaceTime(std::string text, const Platform::SYSTEMTIME& time);
// Every CR and every LF removed.
std::string StripCrLf(std::string_view text);
// What an item sends: the type name of its data configuration, the text and the telegram type.
struct CItemText
{
    std::string m_sTypeName;
    std::string m_sText;
    int m_nType = 0;
};
CItemText Build(int mode, const std::string& command);
// "HH:MM:SS.mmm" of PC milliseconds (UTC).
std::string ClockText(double pcMilliseconds);
// "\t<sent>\t\"<time sent>\"\t<reply>\t\"<time received>\"\t<ms>\n", texts without CR or LF.
std::string LogLine(const CTimingRecord& record);
// "Executing %s Script @ HH:MM:SS.mmm...\r\n" and the "Completed" form.
std::string ProgressLine(const char* what, const std::string& script, double pcMilliseconds);
} // namespace ScriptText

inline constexpr const char* kNoPortMessage = "Please select a port before running a script...";
inline constexpr const char* kScriptErrorMessage =
    "Error executing command script please\ncheck script and communication settings...";

// What the runner needs of its document.
class IScriptDocument
{
public:
    virtual ~IScriptDocument() = default;
    // GUI thread.
    virtual std::string GetPortName() const = 0;
    virtual CVantrel* GetBroker() const = 0;
    // The data configuration the port has outside scripts (given back after a run).
    virtual std::string GetDataConfiguration() const = 0;
    // Any thread; a whole line.
    virtual void AddToTerminal(const std::string& text) = 0;
    // Any thread; a whole line that tells of a failure (a time-out, a refused send), in the
    // error colour.
    virtual void AddFailureToTerminal(const std::string& text) { AddToTerminal(text); }
    // Any thread.
    virtual CLogger& GetScriptLog() = 0;
};

class CScriptRunner : public QObject
{
    Q_OBJECT

public:
    // Makes the timing window for a run ("%s running on [%s]"); null when there is none to make.
    using TimingWindowFactory = std::function<QWidget*(const QString& title)>;
    static void SetTimingWindowFactory(TimingWindowFactory factory);
    // Where the script log files go (the "LogFilePath" value by default).
    using LogFolderSource = std::function<std::string()>;
    static void SetLogFolderSource(LogFolderSource source);

    CScriptRunner(IScriptDocument& document, CPallith* store, QObject* parent = nullptr);
    // Shuts down first.
    ~CScriptRunner() override;

    // Starts the script, or resumes the one that is paused or running.
    void RunScript(long uid);
    // The run ends before its next repetition: a pause and a reply wait under way end at once (the
    // cut exchange gives no record); otherwise the repetition under way finishes (its interval
    // and CTS hold).
    void StopScript();
    // Holds the run before its next repetition until RunScript or StopScript.
    void PauseScript();
    // Stops the run and joins the script thread (a reply wait under way ends at once).
    void Shutdown();

    bool IsRunning() const { return m_bThreadAlive.load(); }
    bool IsPaused() const { return m_nPause.load() != -1; }
    long GetCurrentScript() const { return m_nUID; }

    // The timing window of the document (null when none); a window is remembered until it goes.
    QWidget* GetTimingWindow() const { return m_pTimingWindow.data(); }
    void SetTimingWindow(QWidget* window);
    void ClearTimingWindow();

signals:
    // From the script thread, queued to the GUI thread: one exchange.
    void timingRecord(const CTimingRecord& record);
    // Queued to the GUI thread when a run has ended.
    void runFinished();
    // GUI thread, at once: the document has a new timing window (before a run sends to it).
    void timingWindowChanged(QWidget* window);

private:
    struct CRun
    {
        long uid = 0;
        // Taken on the GUI thread, where the editor saves, so a run never copies a script that
        // the editor is half-way through writing back.
        CScriptSnapshot snapshot;
        CVantrel* broker = nullptr;
        std::string restoreConfiguration;
        std::string logFolder;
    };

    void Body(const CRun& run);
    bool RunScriptItem(CVantrel* broker, const CScriptItem* item);
    void PortCommand(CVantrel* broker, const std::string& command, double timeoutMs);
    // Waits up to ms; false when the runner was shut down meanwhile.
    bool Wait(double ms);
    void Wake();

    IScriptDocument& m_document;
    CPallith* m_pStore;
    long m_nUID = 0;
    QPointer<QWidget> m_pTimingWindow;
    std::atomic<bool> m_bHasTimingWindow{false};

    std::atomic<int> m_nFlag{0};
    std::atomic<int> m_nPause{-1};
    std::atomic<bool> m_bShutdown{false};
    std::atomic<bool> m_bThreadAlive{false};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    // Set by StopScript and Shutdown, reset when a run starts: cuts the broker's reply wait short.
    Platform::HEvent m_hStop = Platform::CreateEvent(true, false);
    Platform::CThread m_thread;
};

#include "CScriptRunner.h"

#include "Registry.h"
#include "TerminalHost.h"

#include <Logger/CLogger.h>
#include <Pallith/CPallith.h>
#include <Platform/Text.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/CTelegram.h>
#include <Vantrel/CVantrel.h>

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace
{

std::mutex g_factoryLock;
CScriptRunner::TimingWindowFactory g_timingFactory;
CScriptRunner::LogFolderSource g_logFolder;

Platform::SYSTEMTIME TimeOf(double pcMilliseconds)
{
    Platform::SYSTEMTIME time;
    if (!CSorbane::ConvertPCMilliSecsToSYSTEMTIME(pcMilliseconds, time))
        time = Platform::SYSTEMTIME();
    return time;
}

void SayLogFolderFails(const std::string& folder)
{
    static std::mutex lock;
    static std::set<std::string> said;
    {
        std::lock_guard guard(lock);
        if (!said.insert(folder).second)
            return;
    }
    ShowOperatorFileMessage("Script logs cannot be written in " + folder);
}

uint32_t WholeMilliseconds(double ms)
{
    if (!(ms > 0.0))
        return 0;
    return ms >= 4294967294.0 ? 4294967294u : static_cast<uint32_t>(ms);
}

} // namespace

// ---- The pure parts ----

std::string ScriptText::Checksum(std::string_view text)
{
    int32_t sum = 0;
    for (char c : text)
        sum += static_cast<int8_t>(c);
    return Platform::StrFormat("%04X", static_cast<unsigned>(sum));
}

std::string ScriptText::ReplaceTime(std::string text, const Platform::SYSTEMTIME& t)
{
    static constexpr std::string_view tag = "<TIME>";
    const std::string stamp =
        Platform::StrFormat("%02d%02d%02d.%02d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds / 10);
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + stamp.size()))
        text.replace(at, tag.size(), stamp);
    return text;
}

std::string ScriptText::StripCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

ScriptText::CItemText ScriptText::Build(int mode, const std::string& command)
{
    switch (mode)
    {
    case SCRIPT_MODE_ASCII:
        return {"Ascii", command + "\r\n", 1};
    case SCRIPT_MODE_BYTESTUFFED:
        return {"ByteStuffed", command + Checksum(command), 2};
    case SCRIPT_MODE_RAW:
        return {"Raw", command, 67};
    case SCRIPT_MODE_ASCII_LFCR:
        return {"Ascii", StripCrLf(command) + "\n\r", 1};
    case SCRIPT_MODE_ASCII_LF:
        return {"Ascii", StripCrLf(command) + "\n", 1};
    case SCRIPT_MODE_ASCII_CR:
        return {"Ascii", StripCrLf(command) + "\r", 1};
    case SCRIPT_MODE_PORT:
        return {"Port", command, SCRIPT_MODE_PORT};
    default:
        return {"", command, mode};
    }
}

std::string ScriptText::ClockText(double pcMilliseconds)
{
    const Platform::SYSTEMTIME t = TimeOf(pcMilliseconds);
    return Platform::StrFormat("%02d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

std::string ScriptText::LogLine(const CTimingRecord& r)
{
    return Platform::StrFormat("\t%s\t\"%s\"\t%s\t\"%s\"\t%f\n", StripCrLf(r.m_sSent).c_str(),
                               ClockText(r.m_dSent).c_str(), StripCrLf(TimingLogReplyText(r)).c_str(),
                               ClockText(r.m_dReceived).c_str(), r.m_dReceived - r.m_dSent);
}

std::string ScriptText::ProgressLine(const char* what, const std::string& script, double pcMilliseconds)
{
    return Platform::StrFormat("%s %s Script @ %s...\r\n", what, script.c_str(),
                               ClockText(pcMilliseconds).c_str());
}

// ---- The runner ----

void CScriptRunner::SetTimingWindowFactory(TimingWindowFactory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_timingFactory = std::move(factory);
}

void CScriptRunner::SetLogFolderSource(LogFolderSource source)
{
    std::lock_guard lock(g_factoryLock);
    g_logFolder = std::move(source);
}

CScriptRunner::CScriptRunner(IScriptDocument& document, CPallith* store, QObject* parent)
    : QObject(parent), m_document(document), m_pStore(store)
{
    static const int registered = qRegisterMetaType<CTimingRecord>();
    (void)registered;
}

CScriptRunner::~CScriptRunner()
{
    Shutdown();
}

void CScriptRunner::SetTimingWindow(QWidget* window)
{
    m_pTimingWindow = window;
    m_bHasTimingWindow = window != nullptr;
    if (window)
    {
        connect(window, &QObject::destroyed, this, &CScriptRunner::ClearTimingWindow);
        emit timingWindowChanged(window);
    }
}

void CScriptRunner::ClearTimingWindow()
{
    m_pTimingWindow = nullptr;
    m_bHasTimingWindow = false;
}

void CScriptRunner::RunScript(long uid)
{
    const std::string port = m_document.GetPortName();
    if (port.empty())
    {
        ShowOperatorMessage(kNoPortMessage);
        return;
    }
    // A new run is refused while the last one is still closing down.
    if (m_bShutdown)
        return;
    m_nUID = uid;
    CScript* script = m_pStore ? m_pStore->FindScript(uid) : nullptr;
    if (!script)
        return;
    const std::string name = script->GetScriptName();

    const QString title =
        QString::fromLatin1(Platform::StrFormat("%s running on [%s]", name.c_str(), port.c_str()));
    // A window that is reused names the script that runs now, not the first one.
    if (m_pTimingWindow && !m_bThreadAlive)
        m_pTimingWindow->setWindowTitle(title);
    if (!m_pTimingWindow)
    {
        TimingWindowFactory factory;
        {
            std::lock_guard lock(g_factoryLock);
            factory = g_timingFactory;
        }
        if (factory)
        {
            if (QWidget* window = factory(title))
            {
                window->setWindowTitle(title);
                window->show();
                SetTimingWindow(window);
            }
        }
    }

    if (m_bThreadAlive)
    {
        m_nPause = -1;
        Wake();
        return;
    }
    if (m_thread.IsStarted())
        m_thread.Join(); // the last run has ended; only its handle is left

    CRun run;
    run.uid = uid;
    run.snapshot = script->Snapshot();
    run.broker = m_document.GetBroker();
    run.restoreConfiguration = m_document.GetDataConfiguration();
    {
        std::lock_guard lock(g_factoryLock);
        run.logFolder = g_logFolder ? g_logFolder() : ReadLogFilePath();
    }

    m_document.AddToTerminal(ScriptText::ProgressLine("Executing", name, CSorbane::GetPCMilliSecs()));
    m_hStop->Reset();
    m_nPause = -1;
    m_nFlag = 1;
    m_bThreadAlive = true;
    if (!m_thread.Start("BrevantoScript", [this, run] { Body(run); }))
    {
        m_bThreadAlive = false;
        m_nFlag = 0;
    }
}

void CScriptRunner::StopScript()
{
    m_nFlag = 0;
    // A reply wait under way ends at once; a reply already there is still taken.
    m_hStop->Set();
    Wake();
}

void CScriptRunner::PauseScript()
{
    if (m_bThreadAlive)
        m_nPause = 1;
}

void CScriptRunner::Shutdown()
{
    if (!m_thread.IsStarted())
        return;
    m_bShutdown = true;
    m_nFlag = 0;
    m_hStop->Set();
    Wake();
    // Pause, interval, CTS and reply waits all end at once.
    m_thread.Join();
    m_bShutdown = false;
}

void CScriptRunner::Wake()
{
    std::lock_guard lock(m_waitLock);
    m_wake.notify_all();
}

bool CScriptRunner::Wait(double ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WholeMilliseconds(ms));
    std::unique_lock lock(m_waitLock);
    // Stop lets the repetition under way finish, its interval and CTS hold included; only the
    // shut-down (document closing, port changing) cuts them short.
    return !m_wake.wait_until(lock, until, [this] { return m_bShutdown.load(); });
}

void CScriptRunner::Body(const CRun& run)
{
    CVantrel* broker = run.broker;
    if (broker)
    {
        // Unsolicited telegrams stay on: whatever the port sends that is not taken as a reply
        // still reaches the terminal and its log, in order. Received data is never dropped.
        {
            // The run works on a copy: the editor may change the script meanwhile.
            const CScriptSnapshot& snapshot = run.snapshot;
            CLogger& log = m_document.GetScriptLog();
            // Said once per folder (queued, never waited for); the script runs without its log.
            // The log's own failure message is for writes that fail later: one failure, one
            // message.
            log.SetFailureHandler(nullptr);
            const bool opened = log.ConfigureFilePath(
                run.logFolder, Platform::StrFormat("Script %s on ", snapshot.m_sName.c_str()));
            log.SetFailureHandler(ShowOperatorFileMessage);
            if (!opened)
                SayLogFolderFails(run.logFolder.empty() ? CLogger::DefaultFolder() : run.logFolder);
            bool failed = false;
            for (int repetition = 0; repetition < snapshot.m_nRepeatCount && !failed; ++repetition)
            {
                if (m_nFlag.load() != 1)
                    break;
                for (const CScriptItem& item : snapshot.m_items)
                {
                    if (!RunScriptItem(broker, &item))
                    {
                        ShowOperatorMessage(kScriptErrorMessage); // queued; never waited for
                        failed = true;
                        break;
                    }
                }
            }
            m_document.AddToTerminal(
                ScriptText::ProgressLine("Completed", snapshot.m_sName, CSorbane::GetPCMilliSecs()));
            // The terminal receives again with its own framing, not the last item's.
            broker->eSetDataConfiguration(run.restoreConfiguration);
            broker->EnableUnsolicitedTelegrams();
            log.CloseLogFile(); // here, after the last line of the run
        }
    }
    m_nFlag = 0;
    m_bThreadAlive = false;
    QMetaObject::invokeMethod(this, &CScriptRunner::runFinished, Qt::QueuedConnection);
}

bool CScriptRunner::RunScriptItem(CVantrel* broker, const CScriptItem* item)
{
    if (!item || !broker)
        return false;
    const std::string command = ScriptText::ReplaceTime(item->m_sCommand, TimeOf(CSorbane::GetPCMilliSecs()));
    const ScriptText::CItemText built = ScriptText::Build(item->m_nMode, command);
    CTelegram sent(static_cast<ETelegramType>(built.m_nType), built.m_sText);
    broker->eSetDataConfiguration(Platform::StrFormat("Transmit(%s),Receive(%s)", built.m_sTypeName.c_str(),
                                                      built.m_sTypeName.c_str()));

    for (int repetition = 0; repetition < item->m_nRepeat; ++repetition)
    {
        if (m_nFlag.load() != 1)
            break;
        if (m_nPause.load() != -1)
        {
            std::unique_lock lock(m_waitLock);
            m_wake.wait(lock, [this]
                        { return m_nPause.load() == -1 || m_nFlag.load() != 1 || m_bShutdown.load(); });
            if (m_nFlag.load() != 1)
                break;
        }
        CTelegram reply;
        uint32_t failure = 0;
        std::string failureText;
        bool timedOut = false;
        const uint32_t timeoutMs = WholeMilliseconds(item->m_dTimeout);
        if (item->m_nMode == SCRIPT_MODE_PORT)
        {
            PortCommand(broker, built.m_sText, item->m_dTimeout);
        }
        else
        {
            m_document.AddToTerminal("Sending -> " + sent.m_sData);
            reply = CTelegram(static_cast<ETelegramType>(built.m_nType));
            const CTelegram::EErrorCode result =
                broker->eTelegramSendCancellable(sent, timeoutMs, reply, 1, m_hStop, false);
            // A wait cut short by Stop or the shut-down measured nothing: no record, reply line or
            // log line, and no interval after it.
            if ((reply.m_eError & CTelegram::eRxTimeout) && (m_bShutdown.load() || m_nFlag.load() != 1))
                break;
            // A send that failed (a port that never opened, a lost line) ends the exchange as the
            // broker's error at this moment, never as an empty reply at 00:00:00.000.
            if (result != CTelegram::eNoError && !(result & CTelegram::eRxTimeout))
            {
                const double now = CSorbane::GetPCMilliSecs();
                if (sent.m_oTimeTag.oGetApplicationTimeStamp().m_dTime <= 0.0)
                    sent.m_oTimeTag.SetApplicationTimeStamp(now, 10.0);
                reply = CTelegram(static_cast<ETelegramType>(built.m_nType));
                reply.m_eError = failure = result;
                reply.m_oTimeTag.SetApplicationTimeStamp(now, 10.0);
                failureText = broker->sGetPortError();
            }
            else
                timedOut = (result | reply.m_eError) & CTelegram::eRxTimeout;
        }
        CTimingRecord record;
        record.m_dSent = sent.m_oTimeTag.oGetApplicationTimeStamp().m_dTime;
        record.m_dReceived = reply.m_oTimeTag.oGetApplicationTimeStamp().m_dTime;
        record.m_sSent = sent.m_sData;
        record.m_sReceived = reply.m_sData;
        record.m_nError = failure;
        record.m_sErrorText = failureText;
        record.m_bTimedOut = timedOut;
        record.m_nTimeoutMs = timeoutMs;
        // A failure is said in the terminal whether or not a timing window lists it.
        if (record.IsFailure())
            m_document.AddFailureToTerminal(TimingReplyText(record));
        if (m_bHasTimingWindow.load())
        {
            emit timingRecord(record);
            if (!record.IsFailure())
                m_document.AddToTerminal("Recieved -> " + reply.m_sData);
            m_document.GetScriptLog().write(ScriptText::LogLine(record));
        }
        Wait(item->m_dInterval);
    }
    return true;
}

void CScriptRunner::PortCommand(CVantrel* broker, const std::string& command, double timeoutMs)
{
    // Matched exactly, case included.
    if (command == "CTS")
    {
        if (broker->SetCTS(true) != CTelegram::eNoError)
            return; // not a serial port: no line to drive, and no hold either
        Wait(timeoutMs);
        broker->SetCTS(false);
    }
    else if (command == "BREAK")
    {
        broker->SendBreak();
    }
}

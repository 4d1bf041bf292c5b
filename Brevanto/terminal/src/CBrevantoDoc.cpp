#include "CBrevantoDoc.h"
#include "TransmitQueue.h"

#include "Registry.h"

#include <Platform/Text.h>
#include <Platform/Trace.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/CPortManager.h>
#include <Vantrel/CVantrel.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <utility>

namespace
{

std::atomic<int> g_receiveThreads{0};

// Every document, for the check that one COM port serves one terminal (GUI thread only).
std::vector<CBrevantoDoc*>& AllDocuments()
{
    static std::vector<CBrevantoDoc*> documents;
    return documents;
}

size_t QueueLimit(const CTerminalSettings& settings)
{
    // The view keeps no more lines than the history limit, so no more need wait for it; one line of
    // the history is left for the count of those dropped.
    return settings.m_nHistoryLimit > 1 ? static_cast<size_t>(settings.m_nHistoryLimit) - 1 : 1u;
}

// The script log's failures name its file.
void TellOperator(const std::string& text)
{
    ShowOperatorFileMessage(text); // queued to the GUI thread from any other
}

bool OnGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

void AppendTerminalLogLine(std::string& out, const CTelegram& telegram)
{
    if (IsLostLinesMarker(telegram))
    {
        out += telegram.m_sData;
        out += '\n';
        return;
    }
    CSorbane::SYSTEMTIME time;
    if (!CSorbane::ConvertPCMilliSecsToSYSTEMTIME(telegram.m_oTimeTag.oGetApplicationTimeStamp().m_dTime,
                                                  time))
        time = CSorbane::SYSTEMTIME();
    // Built by hand rather than through "%s": the data may hold NUL bytes, which are kept.
    out += ", ";
    out += Platform::StrFormat("%02d:%02d:%02d.%03d", time.wHour, time.wMinute, time.wSecond,
                               time.wMilliseconds);
    out += ", ";
    for (char c : telegram.m_sData)
        if (c != '\r' && c != '\n')
            out += c;
    out += '\n';
}

std::string TerminalLogLine(const CTelegram& telegram)
{
    std::string line;
    line.reserve(telegram.m_sData.size() + 18);
    AppendTerminalLogLine(line, telegram);
    return line;
}

CTelegram LostLinesMarker(uint64_t lost)
{
    CTelegram marker(eNoType, Platform::StrFormat("%llu lines not received: the program could not keep up",
                                                  static_cast<unsigned long long>(lost)));
    marker.m_eMode = eModeError;
    return marker;
}

bool IsLostLinesMarker(const CTelegram& telegram)
{
    // Received telegrams come from the port's broker in mode eModeInbound, never in this one.
    return telegram.m_eMode == eModeError && telegram.m_eType == eNoType;
}

CBrevantoDoc::CBrevantoDoc(ITerminalHost* host, QObject* parent)
    : QObject(parent), m_pHost(host ? host : GetTerminalHost()),
      m_nQueueLimit(QueueLimit(m_oTerminalSettings)), m_oScriptLog(5, "", false, 100000, true)
{
    m_oScriptLog.SetDebugTrace(true);
    m_oScriptLog.SetFailureHandler(TellOperator);
    AllDocuments().push_back(this);
    // The device does not announce a lost line to its holders: a light look on the GUI thread
    // finds it within a fraction of a second.
    m_pLineWatch = new QTimer(this);
    m_pLineWatch->setInterval(kLineWatchMs);
    connect(m_pLineWatch, &QTimer::timeout, this, &CBrevantoDoc::CheckLine);
}

CBrevantoDoc::~CBrevantoDoc()
{
    m_bScriptRunning = false;
    m_oScriptLog.CloseLogFile();
    StopReceiveThread();
    // Given back so the port is free again and its broker stops queuing for nobody.
    ReleasePort();
    auto& all = AllDocuments();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

CPortManager* CBrevantoDoc::PortManager() const
{
    return m_pHost ? m_pHost->GetPortManager() : nullptr;
}

CBrevantoDoc* CBrevantoDoc::GetActiveDocument()
{
    ITerminalHost* host = GetTerminalHost();
    return host ? host->GetActiveDocument() : nullptr;
}

int CBrevantoDoc::GetReceiveThreadCount()
{
    return g_receiveThreads.load();
}

std::string CBrevantoDoc::DeviceConfiguration(const CPortSettings& s)
{
    const char parity = s.m_sParity.empty() ? 'N' : s.m_sParity[0];
    return Platform::StrFormat("Config(%d,%d,%c,%d,%d,%s),Break(100),EnableCTS(No),PSU(%s)", s.m_nBaudRate,
                               s.m_nDataBits, parity, s.m_nStopBits, 0, s.m_sFlowControl.c_str(),
                               s.GetPowerSupply().c_str());
}

std::string CBrevantoDoc::DataConfiguration(const CPortSettings& s)
{
    return Platform::StrFormat("Transmit(%s),Receive(%s(Frequency(100)))", "Ascii", s.m_sDataType.c_str());
}

void CBrevantoDoc::SetTerminalSettings(const CTerminalSettings& settings)
{
    m_oTerminalSettings = settings;
    m_nQueueLimit = QueueLimit(settings);
}

void CBrevantoDoc::AddTerminalLog(CLogger* log)
{
    std::lock_guard lock(m_logLock);
    m_terminalLogs.push_back(log);
}

void CBrevantoDoc::RemoveTerminalLog(CLogger* log)
{
    std::lock_guard lock(m_logLock);
    m_terminalLogs.erase(std::remove(m_terminalLogs.begin(), m_terminalLogs.end(), log),
                         m_terminalLogs.end());
}

void CBrevantoDoc::SetTitle(const QString& title)
{
    m_sTitle = title;
    emit titleChanged(title);
}

void CBrevantoDoc::SetPathName(const QString& path)
{
    m_sPathName = path;
    SetTitle(QFileInfo(path).fileName());
}

bool CBrevantoDoc::ApplyPortSettings(const CPortSettings& settings)
{
    return Apply(settings) == EApplied::Bound;
}

bool CBrevantoDoc::BindPort(const CPortSettings& settings)
{
    const EApplied applied = Apply(settings);
    // A refusal leaves the earlier port and its reason in place: that reason is not this failure's.
    if (applied == EApplied::Refused)
        return false;
    if (!m_sPortError.empty())
    {
        const char* name = settings.m_sName.c_str();
        ShowOperatorMessage(
            Platform::StrFormat("Could not initialise port %s: %s", name, m_sPortError.c_str()));
        if (m_pHost)
            m_pHost->ShowStatus(Platform::StrFormat("Port %s: %s", name, m_sPortError.c_str()));
    }
    return applied == EApplied::Bound;
}

CBrevantoDoc::EApplied CBrevantoDoc::Apply(const CPortSettings& settings)
{
    // Two terminals on one port would split its traffic between them: refuse the second.
    if (!settings.m_sName.empty())
    {
        for (const CBrevantoDoc* other : AllDocuments())
        {
            if (other != this && other->HasPort() &&
                Platform::EqualsNoCase(other->GetBoundPortName(), settings.m_sName))
            {
                ShowOperatorMessage(Platform::StrFormat("Port %s is already in use by another terminal",
                                                        settings.m_sName.c_str()));
                return EApplied::Refused;
            }
        }
        // A controller's link carries the controller's packets; a terminal would take them.
        if (const std::string owner = m_pHost ? m_pHost->LinkOwnerOf(settings.m_sName) : std::string();
            !owner.empty())
        {
            ShowOperatorMessage(Platform::StrFormat("%s is the link of the navigation controller %s",
                                                    settings.m_sName.c_str(), owner.c_str()));
            return EApplied::Refused;
        }
    }

    m_oPortSettings.m_nBaudRate = settings.m_nBaudRate;
    m_oPortSettings.m_nStopBits = settings.m_nStopBits;
    m_oPortSettings.m_nDataBits = settings.m_nDataBits;
    m_oPortSettings.m_sName = settings.m_sName;
    m_oPortSettings.m_sParity = settings.m_sParity;
    m_oPortSettings.m_sFlowControl = settings.m_sFlowControl;
    m_oPortSettings.m_sPower = settings.m_sPower;
    m_oPortSettings.m_sDataType = settings.m_sDataType;

    StopReceiveThread();
    ReleasePort();
    m_sPortError.clear();

    CPortManager* manager = PortManager();
    m_pBroker = manager ? manager->GetPort(m_oPortSettings.m_sName) : nullptr;
    if (!m_pBroker)
    {
        m_sPortError = manager ? manager->GetPortError(m_oPortSettings.m_sName) : std::string();
        if (m_sPortError.empty())
            m_sPortError = m_oPortSettings.m_sName.empty() ? "no port selected" : "no such port";
        return EApplied::NoPort;
    }

    // Before the receive thread, so the views open their logs for the port's first telegram.
    emit portBound(QString::fromLatin1(m_oPortSettings.m_sName));
    StartReceiveThread();
    m_pTransmit = std::make_unique<CTransmitQueue>(
        [broker = m_pBroker](CTelegram& telegram)
        {
            uint32_t timeout = 0;
            broker->eTelegramTransmit(telegram, timeout);
        });
    // A port that did not open stays bound, so applying the settings again (after the device is
    // plugged in) opens it; the reason is kept for the operator.
    if (m_pBroker->eSetDeviceConfiguration(DeviceConfiguration(m_oPortSettings)) != CTelegram::eNoError)
    {
        m_sPortError = m_pBroker->sGetPortError();
        if (m_sPortError.empty())
            m_sPortError = "the port refused its configuration";
    }
    else
        m_pLineWatch->start();
    // A data type whose framing the port does not offer is refused, and the port keeps the
    // framing it had: the operator who chose it is told, not left to wonder at the lines.
    const CTelegram::EErrorCode data = m_pBroker->eSetDataConfiguration(DataConfiguration(m_oPortSettings));
    if ((data & CTelegram::eRxTypeNotConfigured) != 0 && m_pHost)
        m_pHost->ShowStatus(
            Platform::StrFormat("Port %s: the data type %s is not supported; the port keeps its "
                                "earlier framing",
                                m_oPortSettings.m_sName.c_str(), m_oPortSettings.m_sDataType.c_str()));
    m_pBroker->EnableUnsolicitedTelegrams();
    // A document with a file keeps its file's name, also when its port is bound after the file was
    // read (once a controller has connected).
    if (m_sPathName.isEmpty())
        SetTitle(QString::fromLatin1(Platform::StrFormat("Port_%s", m_oPortSettings.m_sName.c_str())));
    return EApplied::Bound;
}

int CBrevantoDoc::ReleasePort()
{
    if (m_fnBeforePortRelease)
        m_fnBeforePortRelease();
    // The receive thread must not read a broker that has been given back.
    StopReceiveThread();
    if (m_pLineWatch)
        m_pLineWatch->stop();
    m_pTransmit.reset(); // the sending thread is joined before its broker goes
    CVantrel* broker = m_pBroker;
    m_pBroker = nullptr;
    CPortManager* manager = PortManager();
    if (!broker || !manager)
        return 0;
    return manager->ReleasePort(broker);
}

bool CBrevantoDoc::Transmit(CTelegram telegram)
{
    if (!m_pTransmit)
        return false;
    m_pTransmit->Push(std::move(telegram));
    return true;
}

void CBrevantoDoc::StartReceiveThread()
{
    StopReceiveThread();
    if (!m_pBroker)
        return;
    auto receiver = std::make_unique<CReceiver>();
    receiver->stop = Platform::CreateEvent(false, false);
    CReceiver& r = *receiver;
    CVantrel* broker = m_pBroker;
    Platform::HEvent unsolicited = broker->GetUnsolicitedEventHandle();
    m_pReceiver = std::move(receiver);
    ++g_receiveThreads;
    if (!r.thread.Start("BrevantoReceive",
                        [this, &r, broker, unsolicited] { ReceiveBody(r, broker, unsolicited); }))
    {
        --g_receiveThreads;
        m_pReceiver.reset();
        Platform::OutputDebugString("CBrevantoDoc: the receive thread did not start\n");
    }
}

void CBrevantoDoc::StopReceiveThread()
{
    if (!m_pReceiver)
        return;
    m_pReceiver->stopping = true;
    m_pReceiver->stop->Set();
    // The thread never waits for this thread and checks its flag after every batch, so the join
    // ends within one batch's work.
    if (!m_pReceiver->thread.Join(5000))
    {
        Platform::OutputDebugString("CBrevantoDoc: receive thread slow to stop\n");
        m_pReceiver->thread.Join();
    }
    m_pReceiver.reset();
}

namespace
{
// The telegrams of one take with a marker at each gap the broker reported, in order.
void PlaceLostLines(std::vector<CTelegram>& telegrams, const std::vector<CVantrel::CUnsolicitedGap>& gaps)
{
    if (gaps.empty())
        return;
    std::vector<CTelegram> placed;
    placed.reserve(telegrams.size() + gaps.size());
    auto gap = gaps.begin();
    for (size_t i = 0; i <= telegrams.size(); ++i)
    {
        for (; gap != gaps.end() && gap->m_nIndex == i; ++gap)
            placed.push_back(LostLinesMarker(gap->m_nLost));
        if (i < telegrams.size())
            placed.push_back(std::move(telegrams[i]));
    }
    telegrams.swap(placed);
}
} // namespace

void CBrevantoDoc::ReceiveBody(CReceiver& receiver, CVantrel* broker, Platform::HEvent unsolicited)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kInterval = std::chrono::milliseconds(kNoticeIntervalMs);
    const std::array<Platform::HEvent, 2> events = {unsolicited, receiver.stop};
    std::vector<CTelegram> batch;
    std::vector<CVantrel::CUnsolicitedGap> gaps;
    std::string lines;
    // Telegrams queued that no notice covers yet, and when the last notice was queued.
    bool owed = false;
    Clock::time_point lastNotice = Clock::now() - kInterval;
    auto notify = [&]
    {
        owed = false;
        lastNotice = Clock::now();
        // A notice still pending covers these too: the views take the whole queue when it runs.
        if (!m_bNoticePending.exchange(true))
            QMetaObject::invokeMethod(this, &CBrevantoDoc::OnTelegramsQueued, Qt::QueuedConnection);
    };
    while (!receiver.stopping)
    {
        uint32_t waitMs = kReceiveWaitMs;
        if (owed)
        {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(lastNotice + kInterval - Clock::now());
            waitMs = static_cast<uint32_t>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const uint32_t result = Platform::WaitForMultipleObjects(events, waitMs);
        if (result == Platform::WAIT_TIMEOUT)
        {
            if (owed)
                notify();
            continue;
        }
        if (result != Platform::WAIT_OBJECT_0)
            break; // the stop event, or a wait that failed
        // Everything the broker holds at once; again until it holds nothing, since more may have
        // come while this batch was written.
        while (!receiver.stopping)
        {
            batch.clear();
            gaps.clear();
            broker->TakeUnsolicitedTelegrams(batch, &gaps);
            if (batch.empty() && gaps.empty())
                break;
            PlaceLostLines(batch, gaps);
            lines.clear();
            for (const CTelegram& telegram : batch)
                AppendTerminalLogLine(lines, telegram);
            {
                std::lock_guard lock(m_logLock);
                for (CLogger* log : m_terminalLogs)
                    log->WriteLines(lines);
            }
            {
                std::lock_guard lock(m_queueLock);
                const size_t limit = std::max<size_t>(m_nQueueLimit.load(), 1);
                // What the queue could not keep anyway is counted without being queued first.
                const size_t skip = batch.size() > limit ? batch.size() - limit : 0;
                m_nDropped += skip;
                std::move(batch.begin() + static_cast<std::ptrdiff_t>(skip), batch.end(),
                          std::back_inserter(m_queue));
                while (m_queue.size() > limit)
                {
                    m_queue.pop_front();
                    ++m_nDropped;
                }
            }
            owed = true;
            // Queued, never waited for: the GUI thread tells the views when it gets to it. A port
            // that never runs dry is not waited out either.
            if (Clock::now() - lastNotice >= kInterval)
                notify();
        }
    }
    // What was queued last is shown even when the thread stops before its interval has passed.
    if (owed)
        notify();
    --g_receiveThreads;
}

void CBrevantoDoc::OnTelegramsQueued()
{
    // Before the views take the queue: what is queued after this gets a notice of its own.
    m_bNoticePending = false;
    // A copy: a view may close while it is told.
    const std::vector<ITerminalView*> views = m_views;
    for (ITerminalView* view : views)
        if (std::find(m_views.begin(), m_views.end(), view) != m_views.end())
            view->OnDataReceived();
}

void CBrevantoDoc::CheckLine()
{
    // Received data the port had to cut (a frame over its cap) is said where a lost line is.
    if (const std::string notice = m_pBroker ? m_pBroker->sTakeReceiveNotice() : std::string();
        !notice.empty())
        TellPortTrouble(notice);
    const std::string reason = m_pBroker ? m_pBroker->sGetPortError() : std::string();
    // Said once per loss. A lost serial line stays lost until the port is opened again; a
    // controller's port comes back when the controller answers again, and a later loss is said anew.
    if (reason == m_sPortError)
        return;
    m_sPortError = reason;
    if (!reason.empty())
        TellPortTrouble(reason);
}

void CBrevantoDoc::TellPortTrouble(const std::string& reason)
{
    const std::string text =
        Platform::StrFormat("Port %s: %s", m_oPortSettings.m_sName.c_str(), reason.c_str());
    if (m_pHost)
        m_pHost->ShowStatus(text);
    const std::vector<ITerminalView*> views = m_views;
    for (ITerminalView* view : views)
        view->AddTerminalLine(text, kErrorColour, m_oTerminalSettings.m_crBackground);
}

bool CBrevantoDoc::PopTelegram(CTelegram& telegram)
{
    std::lock_guard lock(m_queueLock);
    if (m_queue.empty())
        return false;
    telegram = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

size_t CBrevantoDoc::TakeTelegrams(std::deque<CTelegram>& out)
{
    std::lock_guard lock(m_queueLock);
    std::move(m_queue.begin(), m_queue.end(), std::back_inserter(out));
    m_queue.clear();
    return std::exchange(m_nDropped, 0);
}

size_t CBrevantoDoc::GetDroppedCount() const
{
    std::lock_guard lock(m_queueLock);
    return m_nDropped;
}

size_t CBrevantoDoc::GetQueuedCount() const
{
    std::lock_guard lock(m_queueLock);
    return m_queue.size();
}

void CBrevantoDoc::AddToTerminal(const std::string& text)
{
    auto add = [this, text]
    {
        if (!m_views.empty())
            m_views.front()->AddTerminalLine(text, m_oTerminalSettings.m_crForeground,
                                             m_oTerminalSettings.m_crBackground);
    };
    if (OnGuiThread())
        add();
    else
        QMetaObject::invokeMethod(this, add, Qt::QueuedConnection);
}

void CBrevantoDoc::AddToTerminal(const std::string& text, COLORREF foreground)
{
    auto add = [this, text, foreground]
    {
        if (!m_views.empty())
            m_views.front()->AddTerminalLine(text, foreground, m_oTerminalSettings.m_crBackground);
    };
    if (OnGuiThread())
        add();
    else
        QMetaObject::invokeMethod(this, add, Qt::QueuedConnection);
}

void CBrevantoDoc::AddView(ITerminalView* view)
{
    if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

void CBrevantoDoc::RemoveView(ITerminalView* view)
{
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

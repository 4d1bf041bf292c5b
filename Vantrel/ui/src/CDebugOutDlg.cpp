/*
 * Implements the Comms View: its table model, the window, the worker that drains the broker's log
 * queue, and the optional text-file copy of every row. ConnectVantrel stores the broker's link and
 * debug event and starts Execute on a worker thread; Execute waits on the stop or debug event,
 * takes telegrams one at a time under the link's lock and passes each to HandOver. HandOver queues
 * them in m_lstHandOver and keeps exactly one TakeHandOver posted to the window's event loop.
 * TakeHandOver turns batches into rows through DecodeDebugTelegram, which also writes each file
 * line, and appends them to the model, trimmed to kMaxRows. Because Execute reads the dialog's own
 * members, DisconnectVantrel must join it before the link is dropped or the dialog goes.
 */
#include <VantrelUi/CDebugOutDlg.h>

#include <VantrelUi/CResizer.h>
#include <VantrelUi/CTelegramFilterDlg.h>
#include <VantrelUi/CommsViewText.h>

#include <Vantrel/CDebugDecoder.h>
#include <Vantrel/CPortManager.h>

#include <Platform/Text.h>
#include <Sorbane/CSorbane.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>

#include <sys/file.h>

#include <utility>

using namespace CommsViewText;

namespace
{

// The same blue is the model's ForegroundRole and the list palette's Text colour, so the rows and
// the palette agree.
const QColor kTextColour(0, 0, 255);

// Takes the length from size() rather than stopping at a NUL, so every byte of the string becomes
// one character, embedded NULs included.
QString Latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt turns characters outside Latin-1 into '?', so only Latin-1 text survives the round trip with
// Latin1 unchanged.
std::string ToLatin1(const QString& text)
{
    return text.toLatin1().toStdString();
}

// Our own row icons: 2 sent, 3 received, 5 received and ignored, 6 send failed, 7 receive
// failed; 0 (and the unused 1 and 4) a plain mark.
QIcon MakeIcon(int index)
{
    // 16 by 16, the icon size the list is given in BuildControls.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour(128, 128, 128);
    // Grey by default; green for icons 2 and 3, amber for 5, red for 6 and 7.
    if (index == 2 || index == 3)
        colour = QColor(0, 150, 0);
    else if (index == 5)
        colour = QColor(220, 150, 0);
    else if (index == 6 || index == 7)
        colour = QColor(210, 0, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // A right-pointing triangle for 2 and 6, a left-pointing one for 3, 5 and 7, and a dot
    // otherwise; icon 6, for example, is a red right-pointing triangle.
    if (index == 2 || index == 6)
        painter.drawPolygon(QPolygon({QPoint(3, 3), QPoint(13, 8), QPoint(3, 13)}));
    else if (index == 3 || index == 5 || index == 7)
        painter.drawPolygon(QPolygon({QPoint(13, 3), QPoint(3, 8), QPoint(13, 13)}));
    else
        painter.drawEllipse(QRect(5, 5, 6, 6));
    return QIcon(pixmap);
}

// A function-local static, set to the documents folder on first use and shared by every view;
// SetOutputFolder assigns through the returned reference.
QString& OutputFolder()
{
    static QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder;
}

// SetWindowTitle tests for this suffix with endsWith before adding it, so stopping twice never
// doubles it.
const char* const kStopped = " [Stopped]";

} // namespace

// ---------------------------------------------------------------------------------------------
// The list's model

CTelegramListModel::CTelegramListModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Builds all eight icons once per model; data() only picks one.
    for (int i = 0; i < static_cast<int>(m_aIcons.size()); ++i)
        m_aIcons[static_cast<size_t>(i)] = MakeIcon(i);
}

int CTelegramListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows, so a view never finds children under a row.
    // columnCount does the same.
    return parent.isValid() ? 0 : static_cast<int>(m_lstRows.size());
}

int CTelegramListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant CTelegramListModel::data(const QModelIndex& index, int role) const
{
    // Rows past the end of the deque give an empty value rather than an out-of-range read.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CRow& row = m_lstRows[static_cast<size_t>(index.row())];
    switch (role)
    {
    case Qt::DisplayRole:
        return row.texts[static_cast<size_t>(index.column())];
    case Qt::DecorationRole:
        if (index.column() == 0)
            return m_aIcons[static_cast<size_t>(row.icon) % m_aIcons.size()];
        return {};
    case Qt::ForegroundRole:
        // Fixed blue text on white whatever the platform's style.
        return kTextColour;
    case Qt::BackgroundRole:
        return QColor(Qt::white);
    default:
        return {};
    }
}

QVariant CTelegramListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // One header per column, nine in all; column 0 holds the icon and the direction text under an
    // empty header.
    static const char* const kHeaders[kColumns] = {"",
                                                   "Time",
                                                   "Data",
                                                   "Status",
                                                   "Found",
                                                   "Port Time",
                                                   "TAVRO Time",
                                                   "Common TAVRO Time",
                                                   "Application Time"};
    // The vertical header and out-of-range sections fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::TextAlignmentRole && section == 0)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

// Adds the whole batch under a single insert notification, then trims from the front under a
// single remove. Example: 990 rows plus 20 gives 1010; with limit 1000 the excess is 10 and rows 0
// to 9 go. An empty batch still trims.
void CTelegramListModel::Append(std::vector<CRow>&& rows, size_t limit)
{
    if (!rows.empty())
    {
        const int first = rowCount();
        // Inclusive range: n new rows occupy first to first + n - 1.
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
        for (CRow& row : rows)
            m_lstRows.push_back(std::move(row));
        endInsertRows();
    }
    if (m_lstRows.size() > limit)
    {
        const int excess = static_cast<int>(m_lstRows.size() - limit);
        beginRemoveRows(QModelIndex(), 0, excess - 1);
        m_lstRows.erase(m_lstRows.begin(), m_lstRows.begin() + excess);
        endRemoveRows();
    }
}

void CTelegramListModel::Clear()
{
    // A reset rather than removeRows, so views drop everything at once.
    beginResetModel();
    m_lstRows.clear();
    endResetModel();
}

// ---------------------------------------------------------------------------------------------
// The view

CDebugOutDlg::CDebugOutDlg(const QString& title, QWidget* parent, const std::string& name)
    : QDialog(parent), m_sTitle(title), m_sName(name), m_hStop(Platform::CreateEvent(true, false))
{
    setWindowTitle(QStringLiteral("Comms View [ Observations : 0 ]"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(633, 152); // 422 by 76 dialog units
    // BuildControls must come first: the menu's popup, the column widths and the start row all use
    // m_pList or m_pModel. While m_pLink is still null, UpdateWindowTitle shows no connection.
    BuildControls();
    BuildMenu();
    m_nDataViewMode = 0;
    m_bFiltered = true;
    UpdateWindowTitle();
    AddListControlColumns();
    // The file is not open yet, so the start row writes no file line.
    m_pModel->Append({NoticeRow(QStringLiteral("Comms Trace Window Started..."), QStringLiteral("OK"))},
                     kMaxRows);
}

CDebugOutDlg::~CDebugOutDlg()
{
    DisconnectVantrel();
    CloseFile();
}

void CDebugOutDlg::SetOutputFolder(const QString& folder)
{
    OutputFolder() = folder;
}

QString CDebugOutDlg::GetOutputFolder()
{
    return OutputFolder();
}

void CDebugOutDlg::BuildControls()
{
    m_pList = new QTableView(this);
    m_pList->setObjectName(QStringLiteral("1114"));
    m_pModel = new CTelegramListModel(this);
    m_pList->setModel(m_pModel);
    m_pList->setShowGrid(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setWordWrap(false);
    m_pList->verticalHeader()->hide();
    m_pList->verticalHeader()->setDefaultSectionSize(18);
    m_pList->setIconSize(QSize(16, 16));
    m_pList->horizontalHeader()->setSectionsMovable(true);
    m_pList->horizontalHeader()->setMinimumSectionSize(0);
    m_pList->horizontalHeader()->setStretchLastSection(false);
    QPalette palette = m_pList->palette();
    palette.setColor(QPalette::Text, kTextColour);
    palette.setColor(QPalette::Base, Qt::white);
    m_pList->setPalette(palette);
    // The click position is in viewport coordinates and is mapped to global for the popup. m_pMenu
    // is made later in BuildMenu, but the lambda only reads it when clicked.
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_pMenu->popup(m_pList->viewport()->mapToGlobal(at)); });

    // The row of controls of the window's first design: made, hidden and disabled.
    auto* controls = new QWidget(this);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    auto hiddenButton = [&](const char* text, const char* id, auto handler)
    {
        auto* button = new QPushButton(QString::fromLatin1(text), controls);
        button->setObjectName(QString::fromLatin1(id));
        connect(button, &QPushButton::clicked, this, handler);
        row->addWidget(button);
        return button;
    };
    QPushButton* pause = hiddenButton("&Pause", "1115", [this] { ApplyStoppedState(); });
    pause->setCheckable(true);
    hiddenButton("&Clear", "1120", [this] { OnClear(); });
    hiddenButton("&Search", "1118", [this] { OnSearch(); });
    m_pSearchEdit = new QLineEdit(controls);
    m_pSearchEdit->setObjectName(QStringLiteral("1119"));
    row->addWidget(m_pSearchEdit);
    row->addWidget(new QLabel(QStringLiteral("Mode"), controls));
    hiddenButton("He&x", "1116", [this] { OnHex(); });
    hiddenButton("&ASCII", "1117", [this] { OnAscii(); });
    hiddenButton("&Filtered", "1121", [this] { OnFiltered(); });
    hiddenButton("F&ull", "1122", [this] { OnFull(); });
    // Disabled and hidden, so none of these buttons can fire; the search edit still exists, so
    // OnSearch and SetSearchText have text to read.
    controls->setEnabled(false);
    controls->hide();

    // The list fills the window and follows its size through the resizer.
    m_pList->setGeometry(rect());
    m_pResizer = std::make_unique<CResizer>();
    // Create can fail only for a null window, a scale below 1 or a second call, and none of these
    // applies here.
    m_pResizer->Create(this, true, CResizer::kDefaultScale);
    m_pResizer->SetGripEnabled(true);
    m_pResizer->Add(m_pList, 0, 0, CResizer::kDefaultScale, CResizer::kDefaultScale);
}

void CDebugOutDlg::BuildMenu()
{
    m_pMenu = new QMenu(this);
    // Each handler is connected with the dialog as context; a null tip leaves the action without a
    // status tip.
    auto add = [this](const char* text, const char* tip, void (CDebugOutDlg::*handler)())
    {
        QAction* action = m_pMenu->addAction(QString::fromLatin1(text));
        if (tip)
            action->setStatusTip(QString::fromLatin1(tip));
        connect(action, &QAction::triggered, this, handler);
    };
    // Filtered, Full and Search have no menu item; only the hidden buttons and code reach them.
    add("Run", "Start Monitoring", &CDebugOutDlg::OnRun);
    add("Stop", "Stop Monitoring", &CDebugOutDlg::OnStop);
    m_pMenu->addSeparator();
    add("HEX", "View as HEX", &CDebugOutDlg::OnHex);
    add("ASCII", "View as ASCII", &CDebugOutDlg::OnAscii);
    m_pMenu->addSeparator();
    add("Clear", "Clear the Display", &CDebugOutDlg::OnClear);
    add("Toggle File Output", nullptr, &CDebugOutDlg::OnToggleFileOutput);
    add("Debug Filter...", nullptr, &CDebugOutDlg::OnDebugFilter);
}

void CDebugOutDlg::AddListControlColumns()
{
    QHeaderView* header = m_pList->horizontalHeader();
    // Widths in pixels; column 1 takes its header's size hint.
    header->resizeSection(0, 20);
    header->resizeSection(1, header->sectionSizeHint(1));
    header->resizeSection(2, 455);
    header->resizeSection(3, 60);
    header->resizeSection(4, 40);
    // The time frames stay out of sight until the operator widens them.
    for (int column = 5; column < CTelegramListModel::kColumns; ++column)
        header->resizeSection(column, 0);
}

template <class F>
bool CDebugOutDlg::WithBroker(F&& fn) const
{
    // The broker pointer is read and used under one hold of the link's lock. No link, or a link
    // whose broker pointer is null, gives false without calling fn.
    if (!m_pLink)
        return false;
    std::lock_guard lock(m_pLink->m_oLock);
    if (!m_pLink->m_pBroker)
        return false;
    fn(*m_pLink->m_pBroker);
    return true;
}

bool CDebugOutDlg::IsConnected() const
{
    // The empty lambda turns WithBroker into a test: true only while a link exists and its broker
    // pointer is set.
    return WithBroker([](CVantrel&) {});
}

void CDebugOutDlg::ConnectVantrel(CVantrel* broker)
{
    // Disconnecting first joins any earlier worker and clears its queue before the new link is
    // stored; a null broker therefore leaves the view disconnected.
    DisconnectVantrel();
    if (broker)
    {
        m_pLink = broker->GetBrokerLink();
        m_hDebugEvent = broker->GetDebugEventHandle();
        broker->EnableLogging();
        // A new connection always starts running, even when the operator had stopped the last one.
        m_bStopped.store(false);
        // Must follow the two assignments above: Execute copies m_pLink and m_hDebugEvent when it
        // starts and returns at once if either is null.
        StartThread();
    }
    UpdateWindowTitle();
}

CVantrel* CDebugOutDlg::DisconnectVantrel()
{
    CVantrel* broker = nullptr;
    // The broker is handed back only when it was still there; logging is turned off under the
    // link's lock.
    WithBroker(
        [&](CVantrel& b)
        {
            b.DisableLogging();
            broker = &b;
        });
    // The join comes before the clear, so HandOver cannot push an entry after it. Telegrams queued
    // but not taken are discarded; a TakeHandOver already posted then finds the queue empty and
    // resets m_bTakePosted.
    StopThread();
    m_pLink.reset();
    m_hDebugEvent.reset();
    {
        std::lock_guard lock(m_oHandOverLock);
        m_lstHandOver.clear();
    }
    UpdateWindowTitle();
    return broker;
}

CDebugDecoder* CDebugOutDlg::ConnectDecoder(CDebugDecoder* decoder)
{
    // release before reset, so the old decoder goes to the caller instead of being deleted.
    CDebugDecoder* previous = m_pDecoder.release();
    m_pDecoder.reset(decoder);
    return previous;
}

CDebugDecoder* CDebugOutDlg::DisconnectDecoder()
{
    return m_pDecoder.release();
}

void CDebugOutDlg::SetTelegramFilterType(int type)
{
    if (m_pDecoder)
        m_pDecoder->SetTelegramFilterType(type);
}

int CDebugOutDlg::GetTelegramFilterType() const
{
    return m_pDecoder ? m_pDecoder->GetTelegramFilterType() : 2;
}

void CDebugOutDlg::ShutDown()
{
    // By the name the view is registered under: it stays right when the broker has gone.
    if (!m_sName.empty())
        CPortManager::DeleteView(m_sName);
}

void CDebugOutDlg::closeEvent(QCloseEvent* event)
{
    // Set first, so file trouble during the shutdown only adds a row and opens no message box.
    m_bClosing = true;
    ShutDown();
    DisconnectVantrel();
    QDialog::closeEvent(event);
}

// ---- The worker and the hand-over ----

void CDebugOutDlg::StartThread()
{
    // Clears a stop left set by an earlier StopThread; otherwise a restarted worker would return
    // on its first wait.
    m_hStop->Reset();
    m_oWorker.Start("CommsView", [this] { Execute(); });
}

void CDebugOutDlg::StopThread()
{
    if (!m_oWorker.IsStarted())
        return;
    // Execute sees this either in its wait or at its inner loop's IsSet check, after at most the
    // telegram it is handling.
    m_hStop->Set();
    // The worker never waits for the window, so this join is short.
    m_oWorker.Join();
}

uint32_t CDebugOutDlg::Execute()
{
    // Copies the link and the event, so the worker never reads the members that DisconnectVantrel
    // resets after the join.
    const std::shared_ptr<CBrokerLink> link = m_pLink;
    const Platform::HEvent debug = m_hDebugEvent;
    if (!link || !debug)
        return 0;
    // Stop comes first, so WAIT_OBJECT_0 always means stop.
    const Platform::HEvent events[] = {m_hStop, debug};
    for (;;)
    {
        // Any other result, the debug event or the 500 ms timeout, drains the queue, so a missed
        // signal delays telegrams by at most half a second.
        const uint32_t woke = Platform::WaitForMultipleObjects(events, 500);
        if (woke == Platform::WAIT_OBJECT_0 || woke == Platform::WAIT_FAILED)
            return 0;
        // Paused between telegrams only, never while the broker's log lock is held.
        while (!m_bStopped.load() && !m_hStop->IsSet())
        {
            CTelegram telegram;
            bool got = false;
            {
                // The link's lock is held for one bGetDebugTelegram only; HandOver runs outside
                // it, so the hand-over lock is never taken inside the link's lock.
                std::lock_guard lock(link->m_oLock);
                got = link->m_pBroker && link->m_pBroker->bGetDebugTelegram(telegram);
            }
            // Queue empty or broker gone: back to waiting.
            if (!got)
                break;
            HandOver(std::move(telegram));
        }
    }
}

void CDebugOutDlg::HandOver(CTelegram&& telegram)
{
    std::lock_guard lock(m_oHandOverLock);
    // The broker's last telegram always gets through: it tells the window the broker went.
    if (m_lstHandOver.size() >= kHandOverCap && telegram.m_eMode != eModeLogKilled)
    {
        // The count goes on the newest queued entry, so the gap row appears right after it. back()
        // exists because the size is at least kHandOverCap. Example: 3 telegrams arriving at the
        // cap add 3 to droppedAfter and to m_nDropped.
        ++m_lstHandOver.back().droppedAfter;
        m_nDropped.fetch_add(1);
        return;
    }
    m_lstHandOver.push_back({std::move(telegram), 0});
    // At most one TakeHandOver is pending. The flag is kept under the same lock as the queue, so
    // the worker and the window agree on it; the window clears it once it empties the queue.
    if (!m_bTakePosted)
    {
        m_bTakePosted = true;
        QMetaObject::invokeMethod(
            this, [this] { TakeHandOver(); }, Qt::QueuedConnection);
    }
}

size_t CDebugOutDlg::PendingCount() const
{
    std::lock_guard lock(m_oHandOverLock);
    return m_lstHandOver.size();
}

void CDebugOutDlg::TakeHandOver()
{
    // Moves up to kBatchSize entries out under the lock, then decodes without it, so the worker
    // can keep queuing. Example: with 450 queued, calls take 200, 200 and then 50; only the last
    // one clears the flag.
    std::vector<CHandOver> batch;
    bool more = false;
    {
        std::lock_guard lock(m_oHandOverLock);
        const size_t n = std::min(kBatchSize, m_lstHandOver.size());
        batch.reserve(n);
        for (size_t i = 0; i < n; ++i)
        {
            batch.push_back(std::move(m_lstHandOver.front()));
            m_lstHandOver.pop_front();
        }
        more = !m_lstHandOver.empty();
        // While entries remain, the repost below stays the one pending call; once the queue is
        // empty, the next HandOver posts anew.
        m_bTakePosted = more;
    }
    // The rest on the next turn of the event loop, after the operator's input.
    if (more)
        QMetaObject::invokeMethod(
            this, [this] { TakeHandOver(); }, Qt::QueuedConnection);

    std::vector<CTelegramListModel::CRow> rows;
    rows.reserve(batch.size());
    bool killed = false;
    for (const CHandOver& entry : batch)
    {
        CTelegramListModel::CRow row;
        if (DecodeDebugTelegram(entry.telegram, row))
            rows.push_back(std::move(row));
        // A killed telegram counts even when its row is filtered out.
        killed = killed || entry.telegram.m_eMode == eModeLogKilled;
        // The gap row follows the row of the telegram it came after, or stands in its place when
        // that telegram was filtered, for example "3 telegrams dropped: the view fell behind".
        if (entry.droppedAfter > 0)
            rows.push_back(
                NoticeRow(Latin1(Platform::StrFormat("%llu telegrams dropped: the view fell behind",
                                                     static_cast<unsigned long long>(entry.droppedAfter))),
                          QString()));
    }
    AddRows(std::move(rows));
    // One flush per batch, not per line.
    FlushFile();
    // The broker has gone: it is no longer connected.
    if (killed)
        DisconnectVantrel();
}

void CDebugOutDlg::OnSampleRows()
{
    struct Sample
    {
        ETelegramMode mode;
        const char* data;
        CTelegram::EErrorCode error;
    };
    const Sample samples[] = {{eModeOutbound, "Outgoing Command", 0},
                              {eModeInbound, "Incoming Command", 0},
                              {eModeInbound, "Incoming Command", 0x200}};
    std::vector<CTelegramListModel::CRow> rows;
    for (const Sample& sample : samples)
    {
        // Sample rows go through the same decoding, so the view mode, the decoder's filter and the
        // file output apply to them.
        CTelegram telegram(eAscii, sample.data);
        telegram.m_eMode = sample.mode;
        telegram.m_eError = sample.error;
        CTelegramListModel::CRow row;
        if (DecodeDebugTelegram(telegram, row))
            rows.push_back(std::move(row));
    }
    AddRows(std::move(rows));
}

void CDebugOutDlg::AddRows(std::vector<CTelegramListModel::CRow>&& rows)
{
    if (rows.empty())
        return;
    m_pModel->Append(std::move(rows), kMaxRows);
    // Only scrolls when there is more than one row to scroll through.
    if (m_pModel->rowCount() > 1)
        m_pList->scrollToBottom();
}

// Raw receive and transmit telegrams are hidden while Filtered; then the decoder, when present,
// can hide any telegram by returning 0. A hidden telegram writes no file line either.
bool CDebugOutDlg::DecodeDebugTelegram(const CTelegram& telegram, CTelegramListModel::CRow& row)
{
    const int mode = telegram.m_eMode;
    if (m_bFiltered && (mode == eModeRawRx || mode == eModeRawTx))
        return false;
    if (m_pDecoder && m_pDecoder->HasFilteredTelegram(telegram) == 0)
        return false;

    // These five texts are made once and shared by the row and the file line; column 1 shows the
    // short application time, column 8 its long form.
    const std::string direction = DecodeTelegramMode(mode);
    const std::string time = DecodeTelegramTime(telegram, eApplicationFrame, false);
    const std::string data = DecodeTelegramData(telegram, m_nDataViewMode, m_pDecoder.get());
    const std::string status = DecodeTelegramStatus(telegram.m_eError);
    const std::string portTime = DecodeTelegramTime(telegram, ePortFrame, true);
    row.icon = TelegramIcon(mode, telegram.m_eError);
    // The search text is converted again for each telegram; an empty text never gives "FOUND".
    row.texts = {Latin1(direction),
                 Latin1(time),
                 Latin1(data),
                 Latin1(status),
                 Latin1(SearchForString(telegram, ToLatin1(m_sSearch))),
                 Latin1(portTime),
                 Latin1(DecodeTelegramTime(telegram, eLocalTavroFrame, true)),
                 Latin1(DecodeTelegramTime(telegram, eCommonTavroFrame, true)),
                 Latin1(DecodeTelegramTime(telegram, eApplicationFrame, true))};
    // The file line is written as the row is made, so rows later trimmed or cleared from the list
    // stay in the file.
    if (m_oFile.isOpen())
        OutputToFile(FileLine(direction, time, data, status, portTime,
                              telegram.m_oTimeTag.oGetApplicationTimeStamp().m_dTime));
    return true;
}

// Without a telegram, only columns 1 to 3 are filled, with the current PC time; its file line has
// an empty direction and port time and an application time of 0.
CTelegramListModel::CRow CDebugOutDlg::NoticeRow(const QString& text, const QString& status)
{
    CTelegramListModel::CRow row;
    row.icon = 0;
    const std::string time = sFormatTime(CSorbane::GetPCMilliSecs());
    row.texts[1] = Latin1(time);
    row.texts[2] = text;
    row.texts[3] = status;
    if (m_oFile.isOpen())
        OutputToFile(FileLine(std::string(), time, ToLatin1(text), ToLatin1(status), std::string(), 0.0));
    return row;
}

// ---- Title ----

void CDebugOutDlg::UpdateWindowTitle()
{
    // Example: title "COM1" with no broker gives "Communications for [COM1] on [!!! NO CONNECTION
    // !!!] - File Output [OFF]". Without a title, the broker's name is read under the link's lock.
    QString title;
    const bool connected = IsConnected();
    if (!m_sTitle.isEmpty())
    {
        title = QStringLiteral("Communications for [%1]").arg(m_sTitle);
        if (!connected)
            title += QStringLiteral(" on [!!! NO CONNECTION !!!]");
    }
    else
    {
        std::string name;
        if (!WithBroker([&](CVantrel& broker) { name = broker.sGetName(); }))
            name = "!!NO CONNECTION!!";
        title = QStringLiteral("Communications for [%1]").arg(Latin1(name));
    }
    title +=
        m_oFile.isOpen() ? QStringLiteral(" - File Output [ON]") : QStringLiteral(" - File Output [OFF]");
    setWindowTitle(title);
}

void CDebugOutDlg::SetWindowTitle()
{
    // Example: stopping turns "… [OFF]" into "… [OFF] [Stopped]"; running chops the 10 suffix
    // characters off again.
    QString title = windowTitle();
    const QString suffix = QString::fromLatin1(kStopped);
    if (m_bStopped.load())
    {
        if (!title.endsWith(suffix))
            setWindowTitle(title + suffix);
    }
    else if (title.endsWith(suffix))
    {
        title.chop(suffix.size());
        setWindowTitle(title);
    }
}

// ---- Commands ----

void CDebugOutDlg::ApplyStoppedState()
{
    // Execute's inner loop also reads m_bStopped, so stopping halts the draining between telegrams
    // as well as turning the broker's logging off.
    const bool stopped = m_bStopped.load();
    WithBroker(
        [&](CVantrel& broker)
        {
            if (stopped)
                broker.DisableLogging();
            else
                broker.EnableLogging();
        });
    // Running again: look at once at what the queue still holds.
    if (!stopped && m_hDebugEvent)
        m_hDebugEvent->Set();
}

void CDebugOutDlg::OnRun()
{
    m_bStopped.store(false);
    // The flag is set before ApplyStoppedState, which reads it. Setting the debug event there
    // wakes the worker at once instead of after its 500 ms timeout.
    SetWindowTitle();
    ApplyStoppedState();
}

void CDebugOutDlg::OnStop()
{
    m_bStopped.store(true);
    SetWindowTitle();
    ApplyStoppedState();
}

void CDebugOutDlg::OnHex()
{
    // Only rows decoded from now on change; existing rows keep their text. The same holds for
    // Filtered, Full and the search text.
    m_nDataViewMode = 1;
}

void CDebugOutDlg::OnAscii()
{
    m_nDataViewMode = 0;
}

void CDebugOutDlg::OnFiltered()
{
    m_bFiltered = true;
}

void CDebugOutDlg::OnFull()
{
    m_bFiltered = false;
}

void CDebugOutDlg::OnSearch()
{
    m_sSearch = m_pSearchEdit->text();
}

void CDebugOutDlg::SetSearchText(const QString& text)
{
    m_pSearchEdit->setText(text);
    OnSearch();
}

void CDebugOutDlg::OnClear()
{
    // Empties the list only; queued telegrams and the file are untouched.
    m_pModel->Clear();
}

void CDebugOutDlg::OnToggleFileOutput()
{
    if (m_oFile.isOpen())
        CloseFile();
    else
        OpenFile();
    UpdateWindowTitle();
}

void CDebugOutDlg::OnDebugFilter()
{
    // Only while connected; the filter dialog runs modally.
    if (!IsConnected())
        return;
    CTelegramFilterDlg filter(this);
    filter.exec();
}

// ---- Output file ----

bool CDebugOutDlg::OpenFile()
{
    // The folder plus the title's safe name plus ".vno". Example: "COM1: A/B" loses '/' and gets
    // '_' for ':', giving "COM1_ AB.vno"; an empty title gives "_.vno".
    const QString path = GetOutputFolder() + QLatin1Char('/') + Latin1(OutputFileName(ToLatin1(m_sTitle)));
    m_oFile.setFileName(path);
    // Opened without emptying it first, so that a file another view or program writes is left
    // alone; emptied once it is ours.
    QString failure;
    // ReadWrite creates a missing file without truncating it. The non-blocking exclusive flock
    // fails when another flock holder has the file, and each failure closes the file, so isOpen
    // stays false.
    if (!m_oFile.open(QIODevice::ReadWrite))
        failure = m_oFile.errorString();
    else if (::flock(m_oFile.handle(), LOCK_EX | LOCK_NB) != 0)
    {
        failure = QStringLiteral("another writer has it open");
        m_oFile.close();
    }
    else if (!m_oFile.resize(0))
    {
        failure = m_oFile.errorString();
        m_oFile.close();
    }
    if (!failure.isEmpty())
    {
        ReportFileTrouble(QStringLiteral("Unable to create the output file %1: %2").arg(path, failure));
        return false;
    }
    // A new file starts outside any run of write failures.
    m_bWriteFailing = false;
    return true;
}

void CDebugOutDlg::CloseFile()
{
    // Closing the descriptor also gives up the flock taken in OpenFile.
    if (m_oFile.isOpen())
        m_oFile.close();
}

void CDebugOutDlg::OutputToFile(const std::string& line)
{
    if (!m_oFile.isOpen())
        return;
    // A short write counts as a failure; a full write ends a run of failures, so a later one is
    // reported again.
    if (m_oFile.write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size()))
        m_bWriteFailing = false;
    else
        FileWriteFailed();
}

void CDebugOutDlg::FlushFile()
{
    // QFile buffers what it writes; a failed flush counts like a failed write.
    if (m_oFile.isOpen() && !m_oFile.flush())
        FileWriteFailed();
}

void CDebugOutDlg::FileWriteFailed()
{
    // Said once per run of failures; the file stays open and later lines are tried again.
    if (m_bWriteFailing)
        return;
    m_bWriteFailing = true;
    const QString text = QStringLiteral("Unable to write the output file %1: %2")
                             .arg(m_oFile.fileName(), m_oFile.errorString());
    // Deferred by a zero timer because this is reached while a batch of rows is being built, and
    // reporting adds a row and writes a file line of its own. If that write fails too, the flag is
    // still set and no second report follows.
    QTimer::singleShot(0, this, [this, text] { ReportFileTrouble(text); });
}

void CDebugOutDlg::ReportFileTrouble(const QString& text)
{
    // The row is added even while closing; the box is not.
    AddRows({NoticeRow(text, QStringLiteral("Error"))});
    if (m_bClosing)
        return;
    // Non-modal and deleted when closed, so rows keep arriving while it is shown.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setObjectName(QStringLiteral("FileTrouble"));
    box->setTextFormat(Qt::PlainText); // the file's name and the system's reason as they are
    box->show();
}

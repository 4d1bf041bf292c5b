// The Comms View: a window that shows the traffic of one broker as it happens, one row per
// telegram of the broker's log queue, and can write each row to a text file.
//
// The window lives on the user-interface thread. A worker thread of the view (Execute) takes the
// telegrams from the broker's log queue and hands them over through a bounded queue; the window
// takes them in batches from its event loop. The broker never waits for the window: when the
// window falls behind, the hand-over drops telegrams, counts them and marks the gap with a row.
// All access to the broker goes through its CBrokerLink, so the view and the broker may be
// destroyed in either order.
#pragma once

#include <Vantrel/CTelegram.h>
#include <Vantrel/CVantrel.h>

#include <Platform/Event.h>
#include <Platform/Thread.h>

#include <QAbstractTableModel>
#include <QDialog>
#include <QFile>
#include <QIcon>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDebugDecoder;
class CResizer;
class QAction;
class QLineEdit;
class QMenu;
class QTableView;

// The rows of the view: an icon and nine texts each, at most a fixed number of rows.
class CTelegramListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kColumns = 9;
    struct CRow
    {
        int icon = 0;
        std::array<QString, kColumns> texts;
    };

    explicit CTelegramListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends the rows, then deletes the first rows beyond `limit`.
    void Append(std::vector<CRow>&& rows, size_t limit);
    void Clear();
    const CRow& Row(int row) const { return m_lstRows[static_cast<size_t>(row)]; }

private:
    std::deque<CRow> m_lstRows;
    std::array<QIcon, 8> m_aIcons;
};

class CDebugOutDlg : public QDialog
{
    Q_OBJECT

public:
    // The list keeps this many rows; older ones are deleted first.
    static constexpr size_t kMaxRows = 1000;
    // Telegrams waiting for the window; beyond this the worker drops and counts them.
    static constexpr size_t kHandOverCap = 20000;
    // Rows the window adds per turn of its event loop, so that it stays responsive.
    static constexpr size_t kBatchSize = 200;

    // `name` is the port name the view is registered under with the port manager (empty: none).
    explicit CDebugOutDlg(const QString& title, QWidget* parent = nullptr, const std::string& name = {});
    // Stops the worker (joined) before anything it uses goes; deletes the decoder, closes the file.
    ~CDebugOutDlg() override;

    // The folder the output files go to (all views); by default the user's documents folder.
    static void SetOutputFolder(const QString& folder);
    static QString GetOutputFolder();

    // Keeps the broker; when not null, turns its logging on and starts the worker.
    void ConnectVantrel(CVantrel* broker);
    // Turns the broker's logging off (when it is still there), stops and joins the worker and
    // forgets the broker. Returns the broker, or null when there was none or it has gone.
    CVantrel* DisconnectVantrel();
    // The view owns the decoder it holds; the previous one is handed back to the caller.
    CDebugDecoder* ConnectDecoder(CDebugDecoder* decoder);
    CDebugDecoder* DisconnectDecoder();
    void SetTelegramFilterType(int type);
    int GetTelegramFilterType() const;
    // Asks the port manager to close the view registered under the view's port name.
    void ShutDown();

    // ---- Operator commands (the context menu) ----
    void OnRun();
    void OnStop();
    void OnHex();
    void OnAscii();
    void OnClear();
    void OnToggleFileOutput();
    void OnDebugFilter();
    void OnFiltered();
    void OnFull();
    // Reads the search text from its edit.
    void OnSearch();
    // Adds three rows that show how traffic looks: an outbound and an inbound text telegram, and
    // the inbound one again with a time-out. No control or menu item calls it; it is for whoever
    // sets up a view (and its file output) without a line at hand.
    void OnSampleRows();

    // ---- For the program and its tests ----
    QMenu* ContextMenu() const { return m_pMenu; }
    QTableView* List() const { return m_pList; }
    CTelegramListModel* Model() const { return m_pModel; }
    bool IsConnected() const;
    bool IsStopped() const { return m_bStopped.load(); }
    bool IsFileOutput() const { return m_oFile.isOpen(); }
    QString OutputFilePath() const { return m_oFile.fileName(); }
    // Telegrams the hand-over dropped because the window fell behind.
    uint64_t GetDroppedCount() const { return m_nDropped.load(); }
    // Telegrams handed over and not yet taken by the window.
    size_t PendingCount() const;
    int DataViewMode() const { return m_nDataViewMode; }
    bool IsFiltered() const { return m_bFiltered; }
    void SetSearchText(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct CHandOver
    {
        CTelegram telegram;
        uint64_t droppedAfter = 0; // telegrams lost right after this one
    };

    uint32_t Execute();
    void StartThread();
    void StopThread();
    // Worker side: queue one telegram for the window, or count it as dropped.
    void HandOver(CTelegram&& telegram);
    // Window side: takes one batch of the hand-over.
    void TakeHandOver();
    // The row of one telegram, or false when it is not shown; writes its file line.
    bool DecodeDebugTelegram(const CTelegram& telegram, CTelegramListModel::CRow& row);
    // A row of the view's own (start, gap, file trouble), written to the file too.
    CTelegramListModel::CRow NoticeRow(const QString& text, const QString& status);
    void AddRows(std::vector<CTelegramListModel::CRow>&& rows);
    void UpdateWindowTitle();
    void SetWindowTitle();
    void OutputToFile(const std::string& line);
    void FlushFile();
    void FileWriteFailed();
    bool OpenFile();
    void CloseFile();
    void ReportFileTrouble(const QString& text);
    void AddListControlColumns();
    void BuildControls();
    void BuildMenu();
    void ApplyStoppedState();
    // Runs fn(broker) under the link's lock when the broker is still there.
    template <class F>
    bool WithBroker(F&& fn) const;

    QString m_sTitle;
    std::string m_sName;
    QString m_sSearch;
    QTableView* m_pList = nullptr;
    CTelegramListModel* m_pModel = nullptr;
    QLineEdit* m_pSearchEdit = nullptr;
    QMenu* m_pMenu = nullptr;
    std::unique_ptr<CResizer> m_pResizer;

    // The broker's link (null when no broker is connected) and its debug event.
    std::shared_ptr<CBrokerLink> m_pLink;
    Platform::HEvent m_hDebugEvent;
    std::unique_ptr<CDebugDecoder> m_pDecoder;

    int m_nDataViewMode = 0;
    bool m_bFiltered = true;
    std::atomic<bool> m_bStopped{false};
    bool m_bClosing = false;
    QFile m_oFile;
    bool m_bWriteFailing = false;

    // The worker and its hand-over.
    Platform::CThread m_oWorker;
    Platform::HEvent m_hStop;
    mutable std::mutex m_oHandOverLock;
    std::deque<CHandOver> m_lstHandOver; // guarded by m_oHandOverLock
    bool m_bTakePosted = false;          // guarded by m_oHandOverLock
    std::atomic<uint64_t> m_nDropped{0};
};

// The window of a terminal document: shows the received data in a fast line view in the
// terminal's colours, keeps its own terminal log (each received telegram with its time, written
// there by the document's receive thread), sends each typed key as a one-character telegram, and
// opens the port and terminal settings dialogs through its document's host.
#pragma once

#include "CBrevantoDoc.h"

#include <Logger/CLogger.h>

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

class CQuickView;

class CBrevantoView : public QWidget, public ITerminalView
{
    Q_OBJECT

public:
    static constexpr unsigned kLineViewId = 130;

    // The view registers with its document; the document outlives its views.
    explicit CBrevantoView(CBrevantoDoc* document, QWidget* parent = nullptr);
    ~CBrevantoView() override;

    CBrevantoDoc* GetDocument() const { return m_pDocument; }
    CQuickView* GetLineView() const { return m_pLineView; }
    CLogger& GetTerminalLog() { return m_oTerminalLog; }
    COLORREF GetBackgroundColour() const { return m_crBackground; }
    COLORREF GetForegroundColour() const { return m_crForeground; }

    // Colours, history limit and font of the document's terminal record to the line view.
    void ApplyTerminalSettings();
    // "Update Brevanto UI": the terminal settings to the line view.
    void OnUpdateBrevantoUI();
    // The port Settings command: the dialog on a copy of the port record; OK applies it.
    void OnPortSettings();
    // The Terminal Settings command: the dialog on a copy of the terminal record; OK stores it in
    // the document and does what "Update Brevanto UI" does.
    void OnTerminalSettings();
    // "Hotkey has been pressed": handed on to the main window.
    long OnHotKeyPressed(int key, int modifiers);

    // A terminal opens (and cascades) at a size that shows its lines.
    QSize sizeHint() const override { return QSize(640, 400); }

    // ITerminalView: the telegrams queued go to every view of the document, so a second window on
    // a terminal shows what the first does (the receive thread has written them to each view's log).
    void OnDataReceived() override;
    void AddTerminalLine(const std::string& text, COLORREF foreground, COLORREF background) override;

protected:
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Shift+Tab are keys for the port: they never move the focus out of the terminal.
    bool focusNextPrevChild(bool next) override;

private:
    // Telegrams taken from the queue to this view's lines, after one line with the count of those
    // dropped before them (none when 0).
    void ShowReceived(const std::deque<CTelegram>& telegrams, size_t dropped);
    void OnPortBound(const QString& name);
    void SetHotKeyTarget();
    // A key that a command of the view's window binds (File > New, Open, Save, Print, the Edit
    // commands ...): it is that command's, also while the command is off, and never goes to the
    // port.
    bool IsCommandKey(const QKeyEvent& event) const;
    // The document's host; null without a document or host.
    ITerminalHost* Host() const;

    QPointer<CBrevantoDoc> m_pDocument;
    CQuickView* m_pLineView = nullptr;
    COLORREF m_crBackground = 0;        // black until the terminal settings are applied
    COLORREF m_crForeground = 0x00FF00; // green until then
    CLogger m_oTerminalLog;
    std::string m_sLogPortName;               // the port the terminal log was opened for
    std::optional<int> m_appliedHistoryLimit; // none until the terminal settings are first applied
    bool m_bLocalEcho = true;
    bool m_bShown = false;
};

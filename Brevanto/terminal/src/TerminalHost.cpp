/*
 * Holds the process-wide host, operator-message sink and dialog runner that the header's free
 * functions read and replace. The host and sink are atomic pointers, and the runner is a
 * std::function guarded by a mutex. Operator text is always shown on the GUI thread: a call from
 * another thread is queued there. On that thread the text goes to the installed sink, or to a
 * plain-text message box when no sink is set.
 */
#include "TerminalHost.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <mutex>

namespace
{

std::atomic<ITerminalHost*> g_host{nullptr};
std::atomic<IOperatorMessages*> g_messages{nullptr};
std::mutex g_runnerLock;
DialogRunner g_runner;

void ShowOnGuiThread(const QString& text)
{
    if (IOperatorMessages* sink = g_messages.load())
    {
        sink->ShowMessage(text.toStdString());
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Brevanto"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // a file named "<b>x</b>" is shown so, not in bold
    box.exec();
}

} // namespace

void ITerminalHost::ShowStatusText(const QString& text)
{
    ShowStatus(text.toStdString());
}

void SetTerminalHost(ITerminalHost* host)
{
    g_host = host;
}

ITerminalHost* GetTerminalHost()
{
    return g_host.load();
}

void SetOperatorMessages(IOperatorMessages* sink)
{
    g_messages = sink;
}

void ShowOperatorText(const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no GUI thread to queue to, so the text is shown on the
    // calling thread.
    if (!app || QThread::currentThread() == app->thread())
    {
        ShowOnGuiThread(text);
        return;
    }
    // The lambda holds its own copy of the text, since this call returns before the queued show
    // runs.
    QMetaObject::invokeMethod(
        app, [text] { ShowOnGuiThread(text); }, Qt::QueuedConnection);
}

void ShowOperatorMessage(const std::string& text)
{
    ShowOperatorText(QString::fromLatin1(text));
}

void ShowOperatorFileMessage(const std::string& text)
{
    ShowOperatorText(QFile::decodeName(QByteArray::fromStdString(text)));
}

void SetDialogRunner(DialogRunner runner)
{
    std::lock_guard lock(g_runnerLock);
    g_runner = std::move(runner);
}

int RunDialog(QDialog& dialog)
{
    DialogRunner runner;
    {
        std::lock_guard lock(g_runnerLock);
        // The runner is copied under the lock and run after the lock is released, so a runner that
        // calls SetDialogRunner does not block on the mutex it would still hold.
        runner = g_runner;
    }
    return runner ? runner(dialog) : dialog.exec();
}

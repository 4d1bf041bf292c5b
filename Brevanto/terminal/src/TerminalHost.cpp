#include "TerminalHost.h"

#include <QApplication>
#include <QDialog>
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

void ShowOnGuiThread(const std::string& text)
{
    if (IOperatorMessages* sink = g_messages.load())
    {
        sink->ShowMessage(text);
        return;
    }
    QMessageBox::information(QApplication::activeWindow(), QStringLiteral("Brevanto"),
                             QString::fromLatin1(text), QMessageBox::Ok);
}

} // namespace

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

void ShowOperatorMessage(const std::string& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
    {
        ShowOnGuiThread(text);
        return;
    }
    QMetaObject::invokeMethod(
        app, [text] { ShowOnGuiThread(text); }, Qt::QueuedConnection);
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
        runner = g_runner;
    }
    return runner ? runner(dialog) : dialog.exec();
}

#include <TestSupport/FakeTerminalHost.h>

#include "CPortSettingsDlg.h"
#include "CTerminalSettingsDlg.h"
#include "Registry.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include <chrono>
#include <thread>

namespace TestSupport
{

CFakeTerminalHost::CFakeTerminalHost()
{
    // The manager takes ownership of the agent; m_pAgent remains a non-owning pointer, valid while
    // m_oManager lives.
    m_pAgent = new CFakePortAgent(ePortAgentSerial, "serial", m_pJournal);
    m_oManager.AddPortAgent(std::unique_ptr<CPortAgent>(m_pAgent));
    SetTerminalHost(this);
}

CFakeTerminalHost::CFakeTerminalHost(CPortAgent* agent)
{
    m_oManager.AddPortAgent(std::unique_ptr<CPortAgent>(agent));
    SetTerminalHost(this);
}

// Clears the global only if it still points here, so a host constructed later stays registered.
CFakeTerminalHost::~CFakeTerminalHost()
{
    if (GetTerminalHost() == this)
        SetTerminalHost(nullptr);
}

void CFakeTerminalHost::SetHotKeyTarget(QWidget* target, QWidget* value)
{
    m_lstHotKeyTargets.push_back({target, value});
}

long CFakeTerminalHost::HotKeyPressed(int key, int modifiers)
{
    m_hotKeys.push_back({key, modifiers});
    return 1;
}

bool CFakeTerminalHost::EditPortSettings(CPortSettings& settings, QWidget* parent)
{
    return ::EditPortSettings(settings, &m_oManager, parent);
}

bool CFakeTerminalHost::EditTerminalSettings(CTerminalSettings& settings, QWidget* parent)
{
    return ::EditTerminalSettings(settings, parent);
}

// Returns nullptr when no agent pointer was kept.
CFakeBroker* CFakeTerminalHost::AddPort(const std::string& name, tag_EPortType type)
{
    return m_pAgent ? m_pAgent->AddKeptPort({name, "fake " + name, type}) : nullptr;
}

// Strips the "serial:" prefix and keeps only GetPort and ReleasePort entries, in journal order.
std::vector<std::string> CFakeTerminalHost::PortCalls() const
{
    std::vector<std::string> calls;
    const std::string prefix = "serial:";
    for (const std::string& entry : m_pJournal->Entries())
    {
        const std::string call = entry.substr(entry.starts_with(prefix) ? prefix.size() : 0);
        if (call.starts_with("GetPort(") || call.starts_with("ReleasePort("))
            calls.push_back(call);
    }
    return calls;
}

CScopedTerminalSettings::CScopedTerminalSettings()
{
    // If the temporary directory could not be made, nothing is redirected.
    if (!m_dir.isValid())
        return;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    SetRegistryBackend(nullptr);
    m_sLogs = m_dir.path().toStdString() + "/logs";
    CRegistryString(REGISTRY_LOG_FILE_PATH, "").Set(m_sLogs);
}

CMessageBoxReader::CMessageBoxReader() : m_pTimer(std::make_unique<QTimer>())
{
    // Polled: the box runs its own event loop, in which this timer goes on firing.
    m_pTimer->setInterval(5);
    QObject::connect(m_pTimer.get(), &QTimer::timeout,
                     [this]
                     {
                         // Acts only on a visible QMessageBox that is the active modal widget.
                         // Each one is recorded, then closed with Ok, so code waiting on it
                         // continues as if Ok were pressed.
                         auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                         if (!box || !box->isVisible())
                             return;
                         m_boxes.push_back({box->text(), box->textFormat()});
                         box->done(QMessageBox::Ok);
                     });
    m_pTimer->start();
}

CMessageBoxReader::~CMessageBoxReader() = default;

QStringList CMessageBoxReader::Texts() const
{
    QStringList texts;
    for (const Box& box : m_boxes)
        texts << box.text;
    return texts;
}

// After the deadline, the condition is checked once more, so a condition that became true during
// the last pump still counts. Each round processes events for up to 5 ms, then sleeps 1 ms.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace TestSupport

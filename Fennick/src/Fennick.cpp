#include <Fennick/Fennick.h>

#include <Platform/Messages.h>
#include <Platform/Trace.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>

namespace Fennick
{

bool CapsLockFromNative(const QString& platform, quint32 nativeModifiers)
{
    constexpr quint32 kX11LockMask = 0x2;
    return platform == QLatin1String("xcb") && (nativeModifiers & kX11LockMask) != 0;
}

CHotKey HotKeyFromKeyPress(int key, Qt::KeyboardModifiers modifiers, bool capsLock)
{
    int bits = capsLock ? eHotKeyCapsLock : 0;
    if (modifiers & Qt::ControlModifier)
        bits |= eHotKeyControl;
    if (modifiers & Qt::ShiftModifier)
        bits |= eHotKeyShift;
    if (modifiers & Qt::AltModifier)
        bits |= eHotKeyAlt;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F11)
        return {112 + (key - Qt::Key_F1), bits | eHotKeyFunction};
    // The number pad has codes of its own on Windows; it types, it does not start scripts.
    if (modifiers & Qt::KeypadModifier)
        return {};
    // For letters and digits the Qt key is the Windows code.
    const bool letter = key >= Qt::Key_A && key <= Qt::Key_Z;
    const bool digit = key >= Qt::Key_0 && key <= Qt::Key_9;
    if ((letter || digit) && (bits & (eHotKeyControl | eHotKeyAlt)))
        return {key, bits};
    return {};
}

QEvent::Type HotKeyEventType()
{
    static const QEvent::Type type =
        static_cast<QEvent::Type>(Platform::RegisterWindowMessage(kHotKeyMessage));
    return type;
}

namespace
{

// The application-wide filter. One key press passes the filter several times (its window, the
// focus widget, the parents it propagates to, and a shortcut override first); it is delivered
// once and the answer is kept until the key is released.
class CKeyFilter final : public QObject
{
public:
    QPointer<QObject> m_target;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyRelease)
        {
            m_bHaveLast = false;
            return QObject::eventFilter(watched, event);
        }
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const CHotKey hotKey =
            HotKeyFromKeyPress(key->key(), key->modifiers(),
                               CapsLockFromNative(QGuiApplication::platformName(), key->nativeModifiers()));
        if (hotKey.key == 0)
            return false;
        const bool same = m_bHaveLast && m_lastKey == key->key() && m_lastModifiers == key->modifiers() &&
                          m_lastTimestamp == key->timestamp();
        if (!same)
        {
            m_bHaveLast = true;
            m_lastKey = key->key();
            m_lastModifiers = key->modifiers();
            m_lastTimestamp = key->timestamp();
            m_bLastEaten = Deliver(hotKey);
        }
        if (m_bLastEaten && type == QEvent::ShortcutOverride)
            event->accept(); // no accelerator for a key that started something
        return m_bLastEaten;
    }

private:
    bool Deliver(const CHotKey& hotKey)
    {
        QObject* target = m_target.data();
        if (!target)
            return false;
        CHotKeyEvent hot(HotKeyEventType(), static_cast<uintptr_t>(hotKey.key), hotKey.modifiers);
        const bool handled = QCoreApplication::sendEvent(target, &hot);
        return handled && hot.isAccepted();
    }

    bool m_bHaveLast = false;
    int m_lastKey = 0;
    Qt::KeyboardModifiers m_lastModifiers;
    quint64 m_lastTimestamp = 0;
    bool m_bLastEaten = false;
};

CKeyFilter* g_filter = nullptr; // GUI thread only

bool OnGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace
} // namespace Fennick

void SetFennick(void* const* window, const uint32_t* value)
{
    (void)value; // the caller's line-view handle; nothing here needs it
    if (!window || !Fennick::OnGuiThread())
        return;
    if (!Fennick::g_filter)
    {
        Fennick::g_filter = new Fennick::CKeyFilter;
        QCoreApplication::instance()->installEventFilter(Fennick::g_filter);
    }
    Fennick::g_filter->m_target = static_cast<QObject*>(*window);
}

void ReleaseFennick()
{
    if (!Fennick::g_filter || !Fennick::OnGuiThread())
        return;
    QCoreApplication::instance()->removeEventFilter(Fennick::g_filter);
    delete Fennick::g_filter;
    Fennick::g_filter = nullptr;
}

int FennickInstalled()
{
    return Fennick::g_filter ? 1 : 0;
}

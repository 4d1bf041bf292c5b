// The hot-key layer. After SetFennick, every key press that counts as a hot key is delivered to
// the latest target as the registered message "Hotkey has been pressed" (a CHotKeyEvent whose
// type is the message's registered number), carrying a Windows-compatible key code and the
// modifier bits, until ReleaseFennick.
//
// Hot keys: F1 to F11 (codes 112 to 122, bit 16, plus any of Control, Shift and Alt held), and
// Control or Alt with a letter (65 to 90) or a digit of the main keyboard (48 to 57). The key is
// eaten only when the target accepts the event, so accelerators and typing keep working for keys
// that nothing is bound to. Caps Lock (bit 8) is set while the lock is on, where the platform
// tells (X11 reports its lock mask in the key's native modifiers); elsewhere it is never set.
//
// The filter works inside this process while it has the keyboard focus; there is no system-wide
// keyboard hook. Everything here runs on the GUI thread.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <Qt>

#include <cstdint>

namespace Fennick
{

inline constexpr const char* kHotKeyMessage = "Hotkey has been pressed";

enum EHotKeyModifier : int
{
    eHotKeyControl = 1,
    eHotKeyShift = 2,
    eHotKeyAlt = 4,
    eHotKeyCapsLock = 8,
    eHotKeyFunction = 16,
};

struct CHotKey
{
    int key = 0; // Windows-compatible key code; 0 when the press is not a hot key
    int modifiers = 0;
    bool operator==(const CHotKey&) const = default;
};

// The hot key of a Qt key press, or key 0; Caps Lock adds bit 8 to a hot key.
CHotKey HotKeyFromKeyPress(int qtKey, Qt::KeyboardModifiers modifiers, bool capsLock = false);
// Whether Caps Lock is on, from a key event's native modifiers on the named Qt platform: only
// X11 ("xcb") carries the lock state there (its LockMask); false on every other platform.
bool CapsLockFromNative(const QString& platform, quint32 nativeModifiers);

// The event type of "Hotkey has been pressed" (the registered message number).
QEvent::Type HotKeyEventType();

// wParam the key code, lParam the modifier bits. It starts ignored: a target that acts on it
// accepts it, and only then is the key eaten.
class CHotKeyEvent : public QEvent
{
public:
    CHotKeyEvent(QEvent::Type type, uintptr_t key, intptr_t modifiers)
        : QEvent(type), wParam(key), lParam(modifiers)
    {
        setAccepted(false);
    }
    uintptr_t wParam;
    intptr_t lParam;
};

} // namespace Fennick

// The two entry points, looked up by name. `window` points at the target (a QObject*); `value`
// points at a 4-byte value that the layer takes and does not use. Null pointers are ignored.
extern "C"
{
    __attribute__((visibility("default"))) void SetFennick(void* const* window, const uint32_t* value);
    __attribute__((visibility("default"))) void ReleaseFennick();
    // 1 while the filter is installed (for tests and the program's checks).
    __attribute__((visibility("default"))) int FennickInstalled();
}

using PFN_SetFennick = void (*)(void* const*, const uint32_t*);
using PFN_ReleaseFennick = void (*)();

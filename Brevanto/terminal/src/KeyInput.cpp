/*
 * Maps a key to a port byte in three stages: fixed key codes first, then Control chords by key
 * code, then the event's own single-character text.
 */
#include "KeyInput.h"

#include <QKeyEvent>

int KeyEventToByte(const QKeyEvent& event)
{
    const int key = event.key();
    switch (key)
    {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Escape:
        return 27;
    default:
        break;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Alt together with Control is not taken as a control chord, so such keys fall through to
    // their text.
    const bool control = modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier);
    if (control && key >= Qt::Key_At && key <= Qt::Key_Underscore)
        return key & 0x1F; // Ctrl+A 1 ... Ctrl+Z 26, Ctrl+[ 27
    const QString text = event.text();
    if (text.size() != 1)
        return -1;
    // A char16_t above 0xFF lies outside Latin-1 and has no single byte to send.
    const char16_t c = text.at(0).unicode();
    if (c > 0xFF)
        return -1;
    if (control && c >= 0x20)
        return -1; // Control with a key that has no control character
    return c;
}

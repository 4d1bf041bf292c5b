// The one conversion of a typed key into the byte sent to the port. Used once per key, whether
// the key reached the terminal view directly or came up from its line view.
#pragma once

class QKeyEvent;

// The byte to send (0-255), or -1 for a key that sends nothing:
// - Enter/Return 13, Backspace 8, Tab 9, Escape 27;
// - Control with a letter (or @ [ \ ] ^ _) gives its control character;
// - otherwise the key's own text when it is exactly one Latin-1 character (Shift, Caps Lock and
//   the keyboard layout are already in it; keypad digits give their digit);
// - modifiers alone, navigation keys, function keys and other keys without text send nothing.
int KeyEventToByte(const QKeyEvent& event);

// The name of a hot key's modifier bits, as the script editor and the keyboard map show them.
#pragma once

// 1 Control, 2 Shift, 4 Alt, 8 Caps Lock, 16 function key; any other value (none, or several
// bits together) gives the caller's own word for it.
inline const char* HotKeyModifierName(int modifiers, const char* other)
{
    switch (modifiers)
    {
    case 1:
        return "Control";
    case 2:
        return "Shift";
    case 4:
        return "Alt";
    case 8:
        return "Capital";
    case 16:
        return "Function";
    default:
        return other;
    }
}

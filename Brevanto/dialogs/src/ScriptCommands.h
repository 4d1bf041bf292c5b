// What the main frame's script commands call on this side: the script editor, the keyboard map,
// the timing window and the choice of the script a hot key or the script bar runs.
#pragma once

#include "CKeyboardMapDlg.h"
#include "CScriptEditorDlg.h"
#include "CTimingGeneralPage.h"

class CPallith;
class QWidget;

// A new script editor, owned by the main window, shown, and made the hot-key target.
CScriptEditorDlg* OpenScriptEditor(QWidget* mainWindow, CPallith* store);
// A new keyboard map, owned by the main window, shown.
CKeyboardMapDlg* OpenKeyboardMap(QWidget* mainWindow, CPallith* store);
// The UID to run: `uid` when the store knows that script, otherwise 0 (then nothing runs). For the
// hot-key lookup and the script bar's selection (-1 when nothing is selected).
long ScriptToRun(const CPallith* store, long uid);
long ScriptForHotKey(const CPallith* store, int key, int modifiers);

/*
 * Entry points for the main frame: two open a modeless dialog owned by the main window, and two
 * turn a UID or a hot key into the UID to run, with 0 meaning none.
 */
#include "ScriptCommands.h"

#include "TerminalHost.h"

#include <Pallith/CPallith.h>

CScriptEditorDlg* OpenScriptEditor(QWidget* mainWindow, CPallith* store)
{
    auto* editor = new CScriptEditorDlg(mainWindow, store);
    editor->show();
    if (ITerminalHost* host = GetTerminalHost())
        host->SetHotKeyTarget(editor, nullptr);
    return editor;
}

CKeyboardMapDlg* OpenKeyboardMap(QWidget* mainWindow, CPallith* store)
{
    auto* map = new CKeyboardMapDlg(store, mainWindow);
    map->show();
    return map;
}

// Zero, negative (the script bar's -1) and unknown UIDs give 0, as does a null store.
long ScriptToRun(const CPallith* store, long uid)
{
    return store && uid > 0 && store->FindScript(uid) ? uid : 0;
}

long ScriptForHotKey(const CPallith* store, int key, int modifiers)
{
    return store ? ScriptToRun(store, store->GetScriptUIDFromHotKey(modifiers, key)) : 0;
}

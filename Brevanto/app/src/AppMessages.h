// The registered messages of the program, by their texts (spelling as the system has them).
// Each text is registered once in the process-wide table, and its number is used as a Qt event
// type; the numbers are also reserved with Qt so that Qt never hands them out for anything else.
#pragma once

#include <QEvent>

// The document's and the runner's hand-overs to the GUI thread are queued calls; their texts are
// still registered, so that the process-wide table holds every message the program names.
inline constexpr const char* kMsgDataReceived = "Data Rceieved Message";
inline constexpr const char* kMsgUpdateTimingPage = "Update Timing Page";
inline constexpr const char* kMsgUpdateScriptCombo = "Update Script Combo";
inline constexpr const char* kMsgHotKeyPressed = "Hotkey has been pressed";
inline constexpr const char* kMsgPauseScript = "Pause Script";
inline constexpr const char* kMsgUpdateBrevantoUi = "Update Brevanto UI";
inline constexpr const char* kMsgUpdateStatusBar = "Update SatusBar"; // no receiver
inline constexpr const char* kMsgExecuteScript = "Execute Script";    // no receiver
inline constexpr const char* kMsgStopScript = "Stop Script";          // no receiver

// The event type of a registered message text.
QEvent::Type RegisteredEventType(const char* text);
// Registers every text above; called once at start-up, after the application object exists.
void RegisterProgramMessages();

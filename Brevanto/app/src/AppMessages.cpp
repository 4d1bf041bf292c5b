/*
 * Maps each message text to a number from the platform's process-wide message table and uses that
 * number as a Qt event type. The Qt reservation of every number runs only once per process.
 */
#include "AppMessages.h"

#include <Platform/Messages.h>

QEvent::Type RegisteredEventType(const char* text)
{
    return static_cast<QEvent::Type>(Platform::RegisterWindowMessage(text));
}

void RegisterProgramMessages()
{
    // A function-local static: the lambda runs on the first call only, so later calls to
    // RegisterProgramMessages do nothing.
    static const bool done = []
    {
        for (const char* text :
             {kMsgDataReceived, kMsgUpdateTimingPage, kMsgUpdateScriptCombo, kMsgHotKeyPressed,
              kMsgPauseScript, kMsgUpdateBrevantoUi, kMsgUpdateStatusBar, kMsgExecuteScript, kMsgStopScript})
            QEvent::registerEventType(RegisteredEventType(text));
        return true;
    }();
    (void)done;
}

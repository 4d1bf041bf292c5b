// Registered window messages and message targets below the GUI line.
//
// A "window" here is any object that accepts posted messages. Targets are reached through
// handles, like window handles: posting to a handle whose target is gone fails quietly, and a
// target that unregisters waits for posts already in progress, so a worker thread never
// touches a destroyed window and never waits for the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform
{

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT = uint32_t;

// Registers a message by its text; the same text gives the same number in every library
// of the process (0xC000 to 0xFFFF). Returns 0 for an empty text or a full table.
UINT RegisterWindowMessage(std::string_view text);
// The text a registered number stands for ("" when unknown).
std::string RegisteredMessageName(UINT message);

class IMessageTarget
{
public:
    virtual ~IMessageTarget() = default;
    // Queues the message for the target's own thread; must not block on that thread.
    virtual bool PostMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Delivers on the calling thread when that is the target's thread; otherwise the
    // implementation may post instead and return 0. Workers use PostMessage.
    virtual LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// A handle that names a target; 0 names none.
using HWND = uint64_t;

HWND RegisterMessageTarget(IMessageTarget* target);
// After it returns no post reaches the target any more.
void UnregisterMessageTarget(HWND handle);
bool IsWindow(HWND handle);
// False when the handle names no target or the target refused the message.
bool PostMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace Platform

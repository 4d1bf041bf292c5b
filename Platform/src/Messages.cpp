#include <Platform/Messages.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace Platform
{

namespace
{

constexpr UINT FIRST_REGISTERED = 0xC000;
constexpr UINT LAST_REGISTERED = 0xFFFF;

struct CMessageTable
{
    std::mutex lock;
    std::map<std::string, UINT, std::less<>> byName;
    std::vector<std::string> names;
};

CMessageTable& Messages()
{
    // Never destroyed: libraries may register or look up during process exit.
    static CMessageTable* table = new CMessageTable;
    return *table;
}

struct CTargetTable
{
    // Posts hold the lock shared; unregistering takes it exclusively, so it waits for posts
    // in progress and none can start afterwards.
    std::shared_mutex lock;
    std::unordered_map<HWND, IMessageTarget*> targets;
    HWND next = 1;
};

CTargetTable& Targets()
{
    static CTargetTable* table = new CTargetTable;
    return *table;
}

} // namespace

UINT RegisterWindowMessage(std::string_view text)
{
    if (text.empty())
        return 0;
    auto& table = Messages();
    std::lock_guard lock(table.lock);
    if (auto it = table.byName.find(text); it != table.byName.end())
        return it->second;
    const UINT number = FIRST_REGISTERED + static_cast<UINT>(table.names.size());
    if (number > LAST_REGISTERED)
        return 0;
    table.byName.emplace(std::string(text), number);
    table.names.emplace_back(text);
    return number;
}

std::string RegisteredMessageName(UINT message)
{
    auto& table = Messages();
    std::lock_guard lock(table.lock);
    if (message < FIRST_REGISTERED || message - FIRST_REGISTERED >= table.names.size())
        return {};
    return table.names[message - FIRST_REGISTERED];
}

HWND RegisterMessageTarget(IMessageTarget* target)
{
    if (target == nullptr)
        return 0;
    auto& table = Targets();
    std::unique_lock lock(table.lock);
    const HWND handle = table.next++;
    table.targets.emplace(handle, target);
    return handle;
}

void UnregisterMessageTarget(HWND handle)
{
    auto& table = Targets();
    std::unique_lock lock(table.lock);
    table.targets.erase(handle);
}

bool IsWindow(HWND handle)
{
    auto& table = Targets();
    std::shared_lock lock(table.lock);
    return table.targets.count(handle) != 0;
}

bool PostMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& table = Targets();
    std::shared_lock lock(table.lock);
    auto it = table.targets.find(handle);
    if (it == table.targets.end())
        return false;
    return it->second->PostMessage(message, wParam, lParam);
}

LRESULT SendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    IMessageTarget* target = nullptr;
    {
        auto& table = Targets();
        std::shared_lock lock(table.lock);
        auto it = table.targets.find(handle);
        if (it == table.targets.end())
            return 0;
        target = it->second;
    }
    // Sent messages are delivered on the caller's (the target's own) thread; holding the
    // table lock here would deadlock a target that unregisters while handling it.
    return target->SendMessage(message, wParam, lParam);
}

} // namespace Platform

/*
 * Keeps the process-wide application name behind a mutex, starting from the running program's
 * short name, and builds the per-user data folder from that name and the environment.
 */
#include <Platform/AppName.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace Platform
{

namespace
{

struct CAppNameState
{
    std::mutex lock;
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
};

CAppNameState& State()
{
    // Allocated once and never deleted, so the state outlives the destruction of other statics at
    // exit.
    static CAppNameState* state = new CAppNameState;
    return *state;
}

} // namespace

std::string GetAppName()
{
    auto& state = State();
    std::lock_guard lock(state.lock);
    return state.name;
}

void SetAppName(const std::string& name)
{
    auto& state = State();
    std::lock_guard lock(state.lock);
    state.name = name;
}

std::string GetUserDataFolder(const std::string& subfolder)
{
    std::string base;
    // Only absolute values count. For example, with XDG_DATA_HOME unset, HOME=/home/u, name "app"
    // and subfolder "logs", the result is /home/u/.local/share/app/logs.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = std::string(home) + "/.local/share";
    else
        return ".";
    const std::string name = GetAppName();
    if (!name.empty())
        base += "/" + name;
    return subfolder.empty() ? base : base + "/" + subfolder;
}

} // namespace Platform

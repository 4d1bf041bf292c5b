#include <Platform/AppName.h>

#include <cerrno>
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

} // namespace Platform

/*
 * Routes trace text to an installed sink, or to stderr when tracing is switched on by the
 * environment; one mutex serializes sink calls and sink changes.
 */
#include <Platform/Trace.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Platform
{

namespace
{

struct CTraceState
{
    std::mutex lock;
    TraceSink sink;
};

CTraceState& State()
{
    // Never deleted, so tracing still works from destructors of other static objects.
    static CTraceState* state = new CTraceState;
    return *state;
}

bool TracingOn()
{
    // Read once; unset, empty or "0" means off.
    static const bool on = []
    {
        const char* value = std::getenv("BREVANTO_TRACE");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return on;
}

} // namespace

void OutputDebugString(std::string_view text)
{
    auto& state = State();
    std::lock_guard lock(state.lock);
    if (state.sink)
    {
        state.sink(text);
        return;
    }
    if (TracingOn())
    {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

void SetTraceSink(TraceSink sink)
{
    auto& state = State();
    std::lock_guard lock(state.lock);
    state.sink = std::move(sink);
}

} // namespace Platform

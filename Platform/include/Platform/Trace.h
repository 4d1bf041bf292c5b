// Debugger output: one function that writes a trace line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Platform
{

// Writes the text as it is (callers end their lines with '\n'). Goes to standard error when
// tracing is on (environment BREVANTO_TRACE set and not "0"), or to the installed sink.
void OutputDebugString(std::string_view text);

// Tests replace the sink; an empty function restores the default.
using TraceSink = std::function<void(std::string_view)>;
void SetTraceSink(TraceSink sink);

} // namespace Platform

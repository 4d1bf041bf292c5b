// The process-wide application name (the source of application time stamps).
#pragma once

#include <string>

namespace Platform
{

// Default: the program's short invocation name. The terminal sets "Brevanto".
std::string GetAppName();
void SetAppName(const std::string& name);

} // namespace Platform

// The process-wide application name (the source of application time stamps), and the per-user
// data folder named after it.
#pragma once

#include <string>

namespace Platform
{

// Default: the program's short invocation name. The terminal sets "Brevanto".
std::string GetAppName();
void SetAppName(const std::string& name);

// The application's per-user data folder with `subfolder` below it:
// $XDG_DATA_HOME/<application name>/<subfolder> when XDG_DATA_HOME is an absolute path, otherwise
// $HOME/.local/share/<application name>/<subfolder>; "." when neither names an absolute folder.
// Read at the time of the call. Nothing is created.
std::string GetUserDataFolder(const std::string& subfolder);

} // namespace Platform

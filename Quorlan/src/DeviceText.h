// Property-text helpers of the devices: walks over property and parameter lists, and integer
// reading without the locale.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Calls fn(name, params, hasParams) for each top-level property that has a name; stops at the
// first false and returns false then.
bool ForEachProperty(std::string_view text,
                     const std::function<bool(const std::string&, const std::string&, bool)>& fn);
// Calls fn(value) for each non-empty comma-separated parameter.
void ForEachParameter(std::string_view text, const std::function<void(const std::string&)>& fn);
// As atoi: blanks, a sign and the digits that follow; 0 when there are none.
int ReadInt(std::string_view text);
// The first property of a list: its name and parameters; false when it has no name.
bool FirstProperty(std::string_view text, std::string& name, std::string& params);

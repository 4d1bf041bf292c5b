// The time of an error-log line: the time base's UTC clock, loaded at run time from its own
// file, or the local clock when that library or its answer is missing.
#pragma once

#include <cstdint>
#include <string>

namespace Brimlow
{

// The OLE date (days since 1899-12-30) of now: UTC from the time base when it answers,
// otherwise local time; -1.0 when even the local time cannot be had.
double GetLineDate();

// Where the time base is looked for: fileName in folder, or beside this library when folder is
// empty (the default, with the time base's own file name). Forgets what was loaded before;
// the next line loads again.
void SetTimeBaseLocation(const std::string& folder, const std::string& fileName);
// True when the last load found the library and both entry points.
bool IsTimeBaseLoaded();

} // namespace Brimlow

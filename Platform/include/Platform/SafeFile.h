// Reading and replacing the small files the program keeps (the COM map, scripts, documents).
//
// A file is replaced as one step: the new text goes to a temporary file with an unpredictable
// name in the same folder (created with O_EXCL and O_NOFOLLOW, so nothing planted there is
// written through), every write is checked, the file is synced, renamed over the old one, and
// the folder is synced. On any failure the old file stays whole and the reason is told.
//
// Reading opens without blocking and refuses anything that is not a regular file, so a FIFO or
// a device where a file belongs is an error, never a hang.
//
// Thread-safe; any number of writers may replace the same file at once (the last rename wins,
// and every version published is whole).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Platform
{

// Replaces the file at `path` with `contents`. True on success; otherwise false with the reason
// ("cannot write /x/comports: No space left on device") in *error. A new file takes the
// permissions 0666 less the umask; a replaced one keeps its permissions. The folder must exist.
bool WriteFileSafely(const std::string& path, std::string_view contents, std::string* error = nullptr);

enum class EReadFile
{
    Read,    // the whole file is in the text
    Missing, // no such file
    Failed,  // not readable, not a regular file or larger than the limit; the reason is told
};

// Reads a whole regular file of at most `maxBytes` bytes.
EReadFile ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text,
                          std::string* error = nullptr);

// For tests: the steps of a replacement at which a probe is asked.
enum class ESafeWriteStep
{
    Create, // before the temporary file is created
    Write,  // before each write; `written` is what the file holds so far
    Sync,   // before the file is synced
    Rename, // before the rename
};

// For tests: a probe called at each step with the temporary file's path. A non-zero return
// fails that step with that errno value (ENOSPC for a full disk). An empty probe removes it.
// Process-wide.
using FSafeWriteProbe = std::function<int(ESafeWriteStep step, const std::string& temporary, size_t written)>;
void SetSafeWriteProbe(FSafeWriteProbe probe);

} // namespace Platform

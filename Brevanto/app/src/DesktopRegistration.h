// The document type and the program, made known to the desktop: a shared MIME type for ".bvd"
// files and a desktop entry that opens them, so that a document opened from a file manager
// starts the terminal with it. `cmake --install` installs both for every user; at start the
// program writes them for its user as well, under the user's data folder, naming the program
// by its full path.
#pragma once

#include <QString>

namespace DesktopRegistration
{

inline constexpr const char* kMimeType = "application/x-brevanto-document";
// The files' names under the data folder.
inline constexpr const char* kMimeFile = "mime/packages/brevanto-document.xml";
inline constexpr const char* kDesktopFile = "applications/brevanto.desktop";

// The shared MIME type's description.
QString MimeTypeXml();
// The desktop entry that starts `program` with the file it is given.
QString DesktopEntry(const QString& program);
// `program` as one argument of a desktop entry's Exec key: quoted where it has to be, so that no
// character of the path changes the command, with the escapes of the entry's strings (\\, \t, \n,
// \r) on top.
QString ExecArgument(const QString& program);
// False for a path that no desktop entry can name: one with another control character, or with
// bytes that were not UTF-8.
bool CanBeWritten(const QString& program);

// Writes the two files under `dataFolder` (the user's data folder when empty) where they are
// missing or differ, and then has the desktop's tools (when installed) rebuild their caches of
// those folders. Touches nothing else there, and writes nothing for a program that
// CanBeWritten refuses. Empty on success, else what failed.
QString Register(const QString& program, const QString& dataFolder = QString());

} // namespace DesktopRegistration

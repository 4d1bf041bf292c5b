// Storing and loading a terminal document file (".bvd"; the bytes are DocumentArchive.h).
//
// A file holds the program's controller record (the host's, not the document's), the port
// record's name, baud rate, data bits and stop bits, and the terminal record. Loading is outside
// input: all twelve fields are read and checked before anything is applied, so a short or foreign
// file changes nothing. Then, in this order: the host's controller record is replaced; with a link
// port the host adds the controller ("TAVRO Failed to initialise...!" when none was added, nothing
// more when the host refused the link and said why); the port record is applied as the port dialog
// applies it (CBrevantoDoc::BindPort: one message per failure, with its own reason); the terminal
// record is set. Each failure is shown once and loading goes on: the document opens without a port.
// Connecting a controller may end after LoadDocument has returned: the port record and the
// terminal record are applied then, and `loaded` runs after them (not at all when the document
// was closed meanwhile).
#pragma once

#include <functional>
#include <string>
#include <string_view>

class CBrevantoDoc;

// The document's file as bytes. Changes nothing.
std::string StoreDocument(const CBrevantoDoc& document);
// False with the reason when the bytes are not a whole document; nothing has changed then.
bool LoadDocument(CBrevantoDoc& document, std::string_view bytes, std::string* reason = nullptr,
                  std::function<void()> loaded = {});

// The same for files: saving replaces the file in one step (a failed save leaves the old file
// whole), reading takes a regular file of at most kMaxDocumentFileBytes. The reason names the file
// ("cannot write /x/a.bvd: No space left on device", "/x/a.bvd is not a Brevanto document: the
// file ends inside the font name").
bool WriteDocumentFile(const CBrevantoDoc& document, const std::string& path, std::string* reason = nullptr);
bool ReadDocumentFile(CBrevantoDoc& document, const std::string& path, std::string* reason = nullptr,
                      std::function<void()> loaded = {});

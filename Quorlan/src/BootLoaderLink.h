// The boot-loader side of a controller's link broker, shared by the firmware upload and the flash
// reset: Ascii lines out, received lines in, and the drain after the dialogue.
#pragma once

#include <Platform/Event.h>

#include <cstdint>
#include <string>

class CErrorLog;
class CVantrel;

namespace Quorlan
{

// Sends text followed by CR LF as an Ascii telegram without waiting for a reply. A refused send
// (a link whose transmit type is not Ascii, a lost line) is logged; the dialogue then runs into
// its time-out.
void SendBootLoaderLine(CVantrel& link, const std::string& text, CErrorLog& log);

// The oldest queued line without its last two characters (its CR LF); an empty text for a line of
// two characters or fewer. False when nothing is queued.
bool TakeBootLoaderLine(CVantrel& link, std::string& line);

// Discards every queued line, and goes on while more arrive within waitMs of the last, for at most
// limitMs in all (a boot loader that keeps talking cannot hold the dialogue). A set stop event ends
// the waiting (what is queued is still discarded).
void DrainBootLoaderLines(CVantrel& link, uint32_t waitMs, const Platform::HEvent& stop, uint64_t limitMs);

// True when the boot loader would take the text, sent as a line, for one of the dialogues' own
// answers (a CR or LF inside it ends a line for the boot loader too).
bool IsBootLoaderCommand(const std::string& text);

} // namespace Quorlan

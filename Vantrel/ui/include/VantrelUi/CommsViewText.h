// The texts of the traffic view's rows and output file, kept apart from the widgets so that they
// can be checked on their own. Numbers are formatted without the locale.
#pragma once

#include <Vantrel/CTelegram.h>

#include <string>

class CDebugDecoder;

namespace CommsViewText
{

// Column 0: the direction, by mode ("" for a mode without a text).
std::string DecodeTelegramMode(int mode);
// Column 3: "OK", "Timeout", "No Connection" or "Error (0x%08X)".
std::string DecodeTelegramStatus(CTelegram::EErrorCode error);
// The row's icon (0..7) by mode and error set.
int TelegramIcon(int mode, CTelegram::EErrorCode error);
// The short form "%02d:%02d:%02d.%03d" of an adjusted PC time; "Invalid" when it has none.
std::string sFormatTime(double ms);
// A frame of the telegram's tag: the short form (above) or the long form
// "%.3lf (%.3lf) [%s]"; "Invalid" when the frame is not set.
std::string DecodeTelegramTime(const CTelegram& telegram, ETimeFrame frame, bool longForm);
// Column 2: hex mode (1) gives every byte as "%02X "; text mode (0) gives the decoder's text, or
// without a decoder the data up to its first NUL.
std::string DecodeTelegramData(const CTelegram& telegram, int viewMode, CDebugDecoder* decoder);
// Column 4: "FOUND" when the search text is not empty and occurs in the data (case counts).
std::string SearchForString(const CTelegram& telegram, const std::string& search);

// One line of the output file: the fields joined by TABs, every CR and LF removed, then CR LF.
std::string FileLine(const std::string& direction, const std::string& time, const std::string& data,
                     const std::string& status, const std::string& portTime, double applicationTime);
// The output file's name for a view title: path separators ('\' and '/') removed, characters no
// file name should hold (':', '*', '?', '"', '<', '>', '|' and control characters) replaced by
// '_', leading dots and blanks stripped; "_" when nothing is left. Then ".vno".
std::string OutputFileName(const std::string& title);

} // namespace CommsViewText

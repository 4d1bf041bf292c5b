// The text lines of the error log, one per datagram: fields separated by '|' and ended by one
// '\n'. Every line starts with the logging marker, the time, the kind and the computer,
// application, module and class names; the fields of its kind follow.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include <Brimlow/ComError.h>

class CErrorMessage
{
public:
    // Formatted texts longer than this are cut to it.
    static constexpr size_t MAX_FORMATTED_TEXT = 43008;

    virtual ~CErrorMessage() = default;

    // The time field followed by its '|': the OLE date written with nine decimals.
    static std::string GetTimeStamp();

    // "UI___": the second text first, then the first text.
    static std::string FormatUIChange(bool bLog, const char* computer, const char* application,
                                      const char* module, const char* className, const char* first,
                                      const char* second);
    static std::string FormatStateChange(bool bLog, const char* computer, const char* application,
                                         const char* module, const char* className, const char* first,
                                         const char* second);
    // A null format gives an empty formatted text and leaves args untouched.
    static std::string FormatTrace(bool bLog, const char* computer, const char* application,
                                   const char* module, const char* className, const char* text,
                                   const char* format, va_list args);
    // "ERROR" for a code below 0, "INFO_" otherwise.
    static std::string FormatLog(bool bLog, const char* computer, const char* application, const char* module,
                                 const char* className, const char* text, const char* format, va_list args,
                                 int32_t code);
    static std::string FormatComError(bool bLog, const char* computer, const char* application,
                                      const char* module, const char* className, const char* text,
                                      const ComError& error);

    // The printf-style text in the "C" locale, cut to MAX_FORMATTED_TEXT; empty for a null format.
    static std::string FormatText(const char* format, va_list args);
    // "0x" and the 32-bit code in lower-case hexadecimal.
    static std::string FormatCode(int32_t code);

    // Reader of the line format: takes the next field off the front of line (see the source).
    static std::string SplitField(std::string& line);
    // The third field of a line: its kind.
    static std::string GetLineKind(const std::string& line);

protected:
    CErrorMessage() = default;
};

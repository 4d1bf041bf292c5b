#include "CErrorMessage.h"

#include "TimeField.h"

#include <Platform/Text.h>

#include <cctype>
#include <initializer_list>

namespace
{

// One event is always one line: a CR or LF inside a field becomes a blank.
void AppendField(std::string& line, const char* text)
{
    if (text != nullptr)
    {
        const size_t start = line.size();
        line += text;
        for (size_t i = start; i < line.size(); ++i)
        {
            if (line[i] == '\r' || line[i] == '\n')
                line[i] = ' ';
        }
    }
}

std::string Head(bool bLog, const char* kind, const char* computer, const char* application,
                 const char* module, const char* className)
{
    std::string line = bLog ? "LOG|" : "NO_LOG|";
    line += CErrorMessage::GetTimeStamp();
    line += kind;
    for (const char* name : {computer, application, module, className})
    {
        line += '|';
        AppendField(line, name);
    }
    return line;
}

std::string Finish(std::string line, std::initializer_list<const char*> fields)
{
    for (const char* field : fields)
    {
        line += '|';
        AppendField(line, field);
    }
    line += '\n';
    return line;
}

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

std::string CErrorMessage::GetTimeStamp()
{
    return Platform::StrFormat("%.9f|", Brimlow::GetLineDate());
}

std::string CErrorMessage::FormatUIChange(bool bLog, const char* computer, const char* application,
                                          const char* module, const char* className, const char* first,
                                          const char* second)
{
    return Finish(Head(bLog, "UI___", computer, application, module, className), {second, first});
}

std::string CErrorMessage::FormatStateChange(bool bLog, const char* computer, const char* application,
                                             const char* module, const char* className, const char* first,
                                             const char* second)
{
    return Finish(Head(bLog, "STATE", computer, application, module, className), {first, second});
}

std::string CErrorMessage::FormatTrace(bool bLog, const char* computer, const char* application,
                                       const char* module, const char* className, const char* text,
                                       const char* format, va_list args)
{
    std::string line = Head(bLog, "TRACE", computer, application, module, className);
    const std::string formatted = FormatText(format, args);
    return Finish(std::move(line), {text, formatted.c_str()});
}

std::string CErrorMessage::FormatLog(bool bLog, const char* computer, const char* application,
                                     const char* module, const char* className, const char* text,
                                     const char* format, va_list args, int32_t code)
{
    std::string line = Head(bLog, code < 0 ? "ERROR" : "INFO_", computer, application, module, className);
    const std::string formatted = FormatText(format, args);
    return Finish(std::move(line), {text, formatted.c_str(), FormatCode(code).c_str()});
}

std::string CErrorMessage::FormatComError(bool bLog, const char* computer, const char* application,
                                          const char* module, const char* className, const char* text,
                                          const ComError& error)
{
    std::string line =
        Head(bLog, error.Error() < 0 ? "ERROR" : "INFO_", computer, application, module, className);
    return Finish(std::move(line), {text, error.ErrorMessage().c_str(), FormatCode(error.Error()).c_str(),
                                    error.Description().c_str()});
}

std::string CErrorMessage::FormatText(const char* format, va_list args)
{
    if (format == nullptr || *format == '\0')
        return {};
    // StrFormatV works on its own copies of args, so the list is never read twice.
    std::string text = Platform::StrFormatV(format, args);
    if (text.size() > MAX_FORMATTED_TEXT)
        text.resize(MAX_FORMATTED_TEXT);
    return text;
}

std::string CErrorMessage::FormatCode(int32_t code)
{
    return Platform::StrFormat("0x%x", static_cast<uint32_t>(code));
}

// Leading blanks of the line are removed. The field runs up to the next '|', or, when the line
// starts with a double quote, up to the first '|' after the closing quote (quotes kept). With no
// such '|' the whole line is the field and the line is left empty; otherwise the line keeps what
// follows the '|'. A double quote inside an unquoted field gives an empty field and leaves the
// line as it was. Trailing blanks of the field are removed.
std::string CErrorMessage::SplitField(std::string& line)
{
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    size_t separator;
    if (start < line.size() && line[start] == '"')
    {
        const size_t closing = line.find('"', start + 1);
        separator = closing == std::string::npos ? std::string::npos : line.find('|', closing + 1);
    }
    else
    {
        separator = line.find('|', start);
        const size_t quote = line.find('"', start);
        if (quote != std::string::npos && quote < separator)
            return {};
    }
    std::string field;
    if (separator == std::string::npos)
    {
        field = line.substr(start);
        line.clear();
    }
    else
    {
        field = line.substr(start, separator - start);
        line.erase(0, separator + 1);
    }
    while (!field.empty() && IsBlank(field.back()))
        field.pop_back();
    return field;
}

std::string CErrorMessage::GetLineKind(const std::string& line)
{
    std::string rest = line;
    SplitField(rest);
    SplitField(rest);
    return SplitField(rest);
}

/*
 * Looks up the text for a result code in a fixed table and builds the exception's what text from
 * the code and that text. Codes that are not in the table get a generated "Unknown error" text
 * instead.
 */
#include <Brimlow/ComError.h>

#include <Platform/Text.h>

namespace
{

struct CCodeText
{
    uint32_t code;
    const char* text;
};

// The result codes that our libraries raise or pass on.
constexpr CCodeText g_codeTexts[] = {
    {0x00000000u, "The operation completed successfully."},
    {0x00000001u, "The operation completed with a false result."},
    {0x80004001u, "Not implemented."},
    {0x80004002u, "No such interface supported."},
    {0x80004003u, "Invalid pointer."},
    {0x80004004u, "Operation aborted."},
    {0x80004005u, "Unspecified error."},
    {0x8000FFFFu, "Catastrophic failure."},
    {0x80070005u, "Access is denied."},
    {0x80070006u, "The handle is invalid."},
    {0x8007000Eu, "Not enough memory to complete this operation."},
    {0x80070057u, "The parameter is incorrect."},
    {0x800705B4u, "The operation timed out."},
};

} // namespace

// The what text is built once, here, as the code in eight hexadecimal digits, a space and
// ErrorMessage(); for example 0x80004005 gives "0x80004005 Unspecified error.".
ComError::ComError(int32_t code, std::string description)
    : m_nCode(code), m_sDescription(std::move(description)),
      m_sWhat(Platform::StrFormat("0x%08x %s", static_cast<uint32_t>(code), ErrorMessage().c_str()))
{
}

std::string ComError::ErrorMessage() const
{
    // Compared as unsigned, so a signed -2147467259 finds the 0x80004005 entry.
    const auto code = static_cast<uint32_t>(m_nCode);
    for (const auto& entry : g_codeTexts)
    {
        if (entry.code == code)
            return entry.text;
    }
    // Reached for any code missing from the table; for example 0x1234 gives "Unknown error
    // 0x00001234".
    return Platform::StrFormat("Unknown error 0x%08x", code);
}

// The exception that the error log throws for a failure code: a 32-bit result code (negative
// for a failure, as on the Windows design) and an optional description.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class ComError : public std::exception
{
public:
    explicit ComError(int32_t code, std::string description = {});

    int32_t Error() const noexcept { return m_nCode; }
    // The text of our own table for the code; "Unknown error 0x%08x" for codes it does not hold.
    std::string ErrorMessage() const;
    const std::string& Description() const noexcept { return m_sDescription; }
    const char* what() const noexcept override { return m_sWhat.c_str(); }

private:
    int32_t m_nCode;
    std::string m_sDescription;
    std::string m_sWhat;
};

// The terminal document file as it comes from outside: any bytes are either refused with a reason
// or give twelve fields whose values the terminal can hold. A document taken is written back
// no longer than the bytes it came from (the writer uses the shortest length forms), and reading
// that again gives the same fields.
#include "DocumentArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace
{

bool Same(const CDocumentFileContents& a, const CDocumentFileContents& b)
{
    return a.tavro.m_sName == b.tavro.m_sName && a.tavro.m_sLinkPort == b.tavro.m_sLinkPort &&
           a.port.m_sName == b.port.m_sName && a.port.m_nBaudRate == b.port.m_nBaudRate &&
           a.port.m_nDataBits == b.port.m_nDataBits && a.port.m_nStopBits == b.port.m_nStopBits &&
           a.terminal.m_crBackground == b.terminal.m_crBackground &&
           a.terminal.m_crForeground == b.terminal.m_crForeground &&
           a.terminal.m_sFontName == b.terminal.m_sFontName &&
           a.terminal.m_nFontSize == b.terminal.m_nFontSize &&
           a.terminal.m_bLocalEcho == b.terminal.m_bLocalEcho &&
           a.terminal.m_nHistoryLimit == b.terminal.m_nHistoryLimit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CDocumentFileContents read;
    std::string reason;
    if (!DecodeDocumentFile(bytes, read, &reason))
    {
        if (reason.empty())
            std::abort();
        return 0;
    }
    if (read.port.m_nBaudRate <= 0 || read.terminal.m_nFontSize < 0 || read.port.m_sParity != "None" ||
        read.terminal.m_bAppendCRLF != 0)
        std::abort();
    const std::string again = EncodeDocumentFile(read.tavro, read.port, read.terminal);
    if (again.size() > size)
        std::abort();
    CDocumentFileContents back;
    if (!DecodeDocumentFile(again, back) || !Same(read, back))
        std::abort();
    return 0;
}

/*
 * Encodes and decodes the terminal's document file: a flat stream of three settings records, field
 * after field in a fixed order, with integers stored low byte first and strings behind a length
 * prefix. CArchiveWriter appends bytes, and CArchiveReader reads them back from a position that
 * moves only when a read succeeds. DecodeDocumentFile reads every field through CFieldReader,
 * which turns the first failed read into a reason naming that field, and then CheckValues rejects
 * values the terminal cannot hold. The field order in EncodeDocumentFile and DecodeDocumentFile
 * must stay identical, or every later field is read from the wrong bytes.
 */
#include "DocumentArchive.h"

#include <cstdio>

namespace
{

// "Automatic": the colour a terminal record may hold for "no colour chosen".
constexpr COLORREF kDefaultColour = 0xFF000000;

// Always eight uppercase hex digits after 0x, e.g. 0x01000000 gives "0x01000000"; the 16-byte
// buffer holds those 10 characters and the terminator.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Reads the fields in file order; the first failure names the field it stopped at.
class CFieldReader
{
public:
    explicit CFieldReader(std::string_view bytes) : m_reader(bytes) {}

    bool String(const char* field, std::string& text) { return Done(field, m_reader.ReadString(text)); }
    bool Int(const char* field, int32_t& value) { return Done(field, m_reader.ReadInt32(value)); }
    bool Colour(const char* field, COLORREF& value) { return Done(field, m_reader.ReadUInt32(value)); }
    const std::string& Reason() const { return m_sReason; }

private:
    // Only Short and WideString leave a reason; the result is true only for Ok. Since the caller
    // chains the reads with &&, the first failure ends the reading, so the reason names the field
    // it stopped at.
    bool Done(const char* field, EArchiveRead result)
    {
        if (result == EArchiveRead::Short)
            m_sReason = std::string("the file ends inside the ") + field;
        else if (result == EArchiveRead::WideString)
            m_sReason = std::string("the ") + field + " is a wide-character string";
        return result == EArchiveRead::Ok;
    }

    CArchiveReader m_reader;
    std::string m_sReason;
};

// The values the terminal itself can hold; anything else marks a file of another kind.
std::string CheckValues(const CDocumentFileContents& c)
{
    const CPortSettings& port = c.port;
    // Any positive baud rate passes; only the data and stop bits have fixed ranges.
    if (port.m_nBaudRate <= 0)
        return "the baud rate " + std::to_string(port.m_nBaudRate) + " is not a baud rate";
    if (port.m_nDataBits < 5 || port.m_nDataBits > 8)
        return "the data bits " + std::to_string(port.m_nDataBits) + " are not 5 to 8";
    if (port.m_nStopBits < 1 || port.m_nStopBits > 2)
        return "the stop bits " + std::to_string(port.m_nStopBits) + " are not 1 or 2";
    for (const auto& [field, colour] : {std::pair{"background colour", c.terminal.m_crBackground},
                                        std::pair{"foreground colour", c.terminal.m_crForeground}})
    {
        // A colour with a non-zero top byte is rejected unless it is exactly kDefaultColour:
        // 0x0000FF00 and 0xFF000000 pass, 0x01000000 fails.
        if ((colour >> 24) != 0 && colour != kDefaultColour)
            return std::string("the ") + field + " " + Hex(colour) + " is not a colour";
    }
    if (c.terminal.m_nFontSize < 0)
        return "the font size " + std::to_string(c.terminal.m_nFontSize) + " is negative";
    return {};
}

} // namespace

// ---- Writer ----

void CArchiveWriter::WriteWord(uint16_t value)
{
    // Low byte first: 0x1234 is written as 0x34, then 0x12.
    WriteByte(static_cast<uint8_t>(value));
    WriteByte(static_cast<uint8_t>(value >> 8));
}

void CArchiveWriter::WriteUInt32(uint32_t value)
{
    WriteWord(static_cast<uint16_t>(value));
    WriteWord(static_cast<uint16_t>(value >> 16));
}

void CArchiveWriter::WriteString(std::string_view text)
{
    const size_t length = text.size();
    // Three prefix forms: a length under 255 is one byte; 300 is 0xFF then the word 0x012C; 0xFFFE
    // or more is 0xFF, the word 0xFFFF, then the 32-bit length. The word form stops below 0xFFFE
    // because the reader takes 0xFFFE as the wide-string mark.
    if (length < 0xFF)
    {
        WriteByte(static_cast<uint8_t>(length));
    }
    else if (length < 0xFFFE)
    {
        WriteByte(0xFF);
        WriteWord(static_cast<uint16_t>(length));
    }
    else
    {
        WriteByte(0xFF);
        WriteWord(0xFFFF);
        WriteUInt32(static_cast<uint32_t>(length));
    }
    m_bytes.append(text);
}

// ---- Reader ----

bool CArchiveReader::Take(size_t count, uint64_t& value)
{
    // Too few bytes left fails without moving the position or touching value; otherwise the bytes
    // are assembled low byte first, so count may be at most 8.
    if (GetRemaining() < count)
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(m_bytes[m_nPos + i])) << (8 * i);
    m_nPos += count;
    return true;
}

EArchiveRead CArchiveReader::ReadUInt32(uint32_t& value)
{
    uint64_t read = 0;
    if (!Take(4, read))
        return EArchiveRead::Short;
    value = static_cast<uint32_t>(read);
    return EArchiveRead::Ok;
}

EArchiveRead CArchiveReader::ReadInt32(int32_t& value)
{
    uint32_t read = 0;
    const EArchiveRead result = ReadUInt32(read);
    if (result == EArchiveRead::Ok)
        value = static_cast<int32_t>(read);
    return result;
}

EArchiveRead CArchiveReader::ReadString(std::string& text)
{
    const size_t start = m_nPos;
    // Restoring the start position means a string that cannot be read consumes none of its prefix
    // bytes.
    const auto fail = [&](EArchiveRead why)
    {
        m_nPos = start;
        return why;
    };
    uint64_t length = 0;
    if (!Take(1, length))
        return fail(EArchiveRead::Short);
    if (length == 0xFF)
    {
        if (!Take(2, length))
            return fail(EArchiveRead::Short);
        if (length == 0xFFFE)
            return fail(EArchiveRead::WideString);
        // After the 0xFFFF word, the 32-bit value that follows replaces it as the length.
        if (length == 0xFFFF && !Take(4, length))
            return fail(EArchiveRead::Short);
    }
    // Checked before anything is allocated: a declared length never exceeds what is there.
    if (length > GetRemaining())
        return fail(EArchiveRead::Short);
    text.assign(m_bytes.substr(m_nPos, static_cast<size_t>(length)));
    m_nPos += static_cast<size_t>(length);
    return EArchiveRead::Ok;
}

// ---- The document file ----

std::string EncodeDocumentFile(const CTavroSettings& tavro, const CPortSettings& port,
                               const CTerminalSettings& terminal)
{
    CArchiveWriter out;
    out.WriteString(tavro.m_sName);
    out.WriteString(tavro.m_sLinkPort);
    out.WriteString(port.m_sName);
    out.WriteInt32(port.m_nBaudRate);
    out.WriteInt32(port.m_nDataBits);
    out.WriteInt32(port.m_nStopBits);
    out.WriteUInt32(terminal.m_crBackground);
    out.WriteUInt32(terminal.m_crForeground);
    out.WriteString(terminal.m_sFontName);
    out.WriteInt32(terminal.m_nFontSize);
    out.WriteInt32(terminal.m_bLocalEcho);
    out.WriteInt32(terminal.m_nHistoryLimit);
    return out.GetBytes();
}

bool DecodeDocumentFile(std::string_view bytes, CDocumentFileContents& contents, std::string* reason)
{
    CDocumentFileContents read; // fresh records: what the file does not store is at its default
    CFieldReader in(bytes);
    const bool whole =
        in.String("controller name", read.tavro.m_sName) &&
        in.String("controller link port", read.tavro.m_sLinkPort) &&
        in.String("port name", read.port.m_sName) && in.Int("baud rate", read.port.m_nBaudRate) &&
        in.Int("data bits", read.port.m_nDataBits) && in.Int("stop bits", read.port.m_nStopBits) &&
        in.Colour("background colour", read.terminal.m_crBackground) &&
        in.Colour("foreground colour", read.terminal.m_crForeground) &&
        in.String("font name", read.terminal.m_sFontName) && in.Int("font size", read.terminal.m_nFontSize) &&
        in.Int("local echo", read.terminal.m_bLocalEcho) &&
        in.Int("history limit", read.terminal.m_nHistoryLimit);
    // The values are checked only when every field was read; otherwise the reader's reason for the
    // failed field is used.
    const std::string why = whole ? CheckValues(read) : in.Reason();
    if (!why.empty())
    {
        if (reason)
            *reason = why;
        return false;
    }
    // The caller's contents change only on success; on failure they keep their old values and the
    // reason is written only when a pointer was given.
    contents = std::move(read);
    return true;
}

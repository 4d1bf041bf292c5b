// The terminal document file (".bvd") as bytes: one terminal's stored settings in the archive
// layout the terminal's files have always had, with no signature, version or checksum.
//
// Value forms: an integer is 4 bytes little-endian; a string is its length and then its bytes
// (no terminator, NUL bytes kept): 1 byte of length below 255, else 0xFF and a 2-byte length below
// 0xFFFE, else 0xFF 0xFF 0xFF and a 4-byte length.
//
// The twelve fields, in this order both ways: controller name, controller link port, port name,
// baud rate, data bits, stop bits, background colour, foreground colour, font name, font size,
// local echo, history limit. Bytes after the last field are ignored.
//
// The file is outside input: the reader checks every declared length against the bytes that
// remain before it takes anything, and a file is accepted only when all twelve fields are read
// and their values are ones the terminal can hold. No Qt here: the fuzz target builds it alone.
#pragma once

#include "Settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Larger than any terminal document can be; a bigger file is refused before it is read.
inline constexpr size_t kMaxDocumentFileBytes = 16u << 20;

class CArchiveWriter
{
public:
    void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
    void WriteUInt32(uint32_t value);
    void WriteString(std::string_view text);
    const std::string& GetBytes() const { return m_bytes; }

private:
    void WriteByte(uint8_t value) { m_bytes.push_back(static_cast<char>(value)); }
    void WriteWord(uint16_t value);

    std::string m_bytes;
};

enum class EArchiveRead
{
    Ok,
    Short,      // fewer bytes remain than the value (or the length it declares) needs
    WideString, // the wide-character string marker, which this terminal neither writes nor reads
};

// Reads over a byte buffer that outlives it. A read that fails leaves the reader where it was.
class CArchiveReader
{
public:
    explicit CArchiveReader(std::string_view bytes) : m_bytes(bytes) {}

    EArchiveRead ReadInt32(int32_t& value);
    EArchiveRead ReadUInt32(uint32_t& value);
    EArchiveRead ReadString(std::string& text);
    size_t GetRemaining() const { return m_bytes.size() - m_nPos; }

private:
    bool Take(size_t count, uint64_t& value); // little-endian, count <= 4

    std::string_view m_bytes;
    size_t m_nPos = 0;
};

// What one document file holds, in the three records; the fields the file does not store keep
// the records' defaults (parity "None", flow control "None", power "Off", data type "Ascii",
// append CR/LF 0).
struct CDocumentFileContents
{
    CTavroSettings tavro;
    CPortSettings port;
    CTerminalSettings terminal;
};

std::string EncodeDocumentFile(const CTavroSettings& tavro, const CPortSettings& port,
                               const CTerminalSettings& terminal);

// Reads and checks all twelve fields. On success `contents` holds them; otherwise it is left as it
// was and *reason says what is wrong ("the file ends inside the font name").
bool DecodeDocumentFile(std::string_view bytes, CDocumentFileContents& contents,
                        std::string* reason = nullptr);

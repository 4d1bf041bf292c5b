// DLE byte stuffing: DLE <start code> <data, each DLE doubled> DLE ETX [CR LF for type 17].
// The start code carries the telegram's type; there is no length and no checksum.
#pragma once

#include <Vantrel/CTelegram.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr unsigned char kDLE = 0x10;
inline constexpr unsigned char kETX = 0x03;
// The receive error of a frame that is still open, or that a new start cut short.
inline constexpr CTelegram::EErrorCode kRxIncomplete = 0x1000;

// The start code a type is sent with, or -1 for a type that is not byte-stuffed.
int ByteStuffStartCode(int type);
// The type a received start code stands for, or 0 for a byte that is no start code.
int ByteStuffReceivedType(unsigned char code);
// The framed bytes of data for a byte-stuffed type (empty for any other type).
std::string ByteStuffFrame(int type, std::string_view data);

// Rebuilds telegrams from received buffers. Frames may span any number of buffers and several
// may end in one buffer; each is handed on as its DLE ETX is read. Bytes outside a frame are
// dropped, a stray DLE ETX included. A new start inside an open frame hands the partial on
// with no type and the error 0x1000. Every telegram carries the time of the buffer that held its
// DLE and start code, also when the frame ended in a later buffer.
//
// A frame keeps at most kMaxFrameBytes of data, so a start without an end cannot grow the
// process: the first data byte over it cuts the frame, which is handed on as it is, with no type
// and the error 0x1000 (as a frame cut short by a new start). The rest of a cut frame is dropped
// and counted, up to its DLE ETX or the next start, where the parser finds the next frame.
class CByteStuffParser
{
public:
    using Sink = std::function<void(CTelegram&)>;

    // The most data one frame keeps: the bound of the pipe's frames and of the lines the socket
    // broker collects, far above a controller packet (224 bytes) or any sensor's telegram.
    static constexpr size_t kMaxFrameBytes = 64 * 1024;

    // time: the buffer's time (PC ms); source: the port time stamp's source (broker name).
    void Parse(const char* data, size_t length, double time, const std::string& source, const Sink& sink);
    void ClearDleSeen() { m_bDleSeen = false; }
    bool IsFrameOpen() const { return m_bOpen; }
    // True from a cut until the cut frame's DLE ETX or the next start.
    bool IsDroppingCutFrame() const { return m_bDropping; }
    // Frames cut at kMaxFrameBytes so far, and the data bytes dropped from them.
    uint64_t GetCutFrames() const { return m_nCutFrames; }
    uint64_t GetCutBytes() const { return m_nCutBytes; }
    // The memory an open frame holds between buffers (its data's capacity).
    size_t GetHeldBytes() const { return m_oPartial.m_sData.capacity(); }

private:
    // Data that takes the open frame over the cap: what fits is appended, the frame is cut and
    // handed on, and the rest is counted as dropped.
    void AppendOverCap(const char* data, size_t length, const Sink& sink);

    CTelegram m_oPartial;
    bool m_bOpen = false;
    bool m_bDleSeen = false;
    bool m_bDropping = false;
    int m_nType = 0;
    uint64_t m_nCutFrames = 0;
    uint64_t m_nCutBytes = 0;
};

// Takes the line discipline's error marks out of received serial bytes.
//
// With PARMRK a break arrives as 0xFF 0x00 0x00, a byte with a parity or framing error as
// 0xFF 0x00 <byte>, and a data byte 0xFF doubled as 0xFF 0xFF. The state carries over between
// reads, so a mark split over two reads is still recognised.
#pragma once

#include <Platform/SerialLine.h>

#include <cstddef>
#include <cstdint>

namespace Platform
{

class CParmrkUnmarker
{
public:
    // Unmarks the n bytes in place and returns how many data bytes remain; never writes past
    // the n bytes it was given. Breaks and marked bytes are counted in 'events'.
    size_t Unmark(uint8_t* data, size_t n, CLineEvents& events);

private:
    int m_state = 0; // 0 data, 1 after 0xFF, 2 after 0xFF 0x00
};

} // namespace Platform

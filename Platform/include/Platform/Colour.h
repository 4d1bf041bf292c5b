// Colours as the system keeps them: 0x00BBGGRR, red in the low byte. Document files store this
// value, so it stays the packing everywhere; conversion to a GUI colour happens above the GUI line.
#pragma once

#include <cstdint>

using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<COLORREF>(red) | (static_cast<COLORREF>(green) << 8) |
           (static_cast<COLORREF>(blue) << 16);
}

constexpr uint8_t GetRValue(COLORREF colour)
{
    return static_cast<uint8_t>(colour & 0xFF);
}
constexpr uint8_t GetGValue(COLORREF colour)
{
    return static_cast<uint8_t>((colour >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(COLORREF colour)
{
    return static_cast<uint8_t>((colour >> 16) & 0xFF);
}

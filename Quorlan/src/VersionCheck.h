// Version comparisons of a controller. Versions are compared as texts, byte by byte, as the
// controllers have always been judged (so "1.00.00.100" sorts before "1.00.00.30").
#pragma once

#include <string>

class CServerVersionData;

// "%.2f" without the locale: the form of the protocol and FPGA versions (1.0 gives "1.00").
std::string FormatVersionNumber(double version);
// Byte-wise (unsigned) text comparison: text sorts before minimum.
bool IsVersionTextBelow(const std::string& text, const char* minimum);
// The compatibility check of a newly connected controller: 0, or the last failing of
// 12 software below "1.00.00.30", 13 protocol below "1.00", 14 UART FPGA below "1.02",
// 15 SDC FPGA below "1.02".
int CheckVersionCompatibility(const CServerVersionData& version);

// UTC texts from sensors: a text is read to -1 or to whole seconds from 2000 on, never past its
// end; what is read formats to a ZDA time that reads back to the same milliseconds.
#include "UtcText.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double ms = ParseUtcTime(text);
    if (ms == -1.0)
        return 0;
    if (!(ms >= 0.0) || std::fmod(ms, 1000.0) != 0.0)
        std::abort();
    const std::string formatted = FormatUtcText(ms);
    if (formatted.empty() || ParseUtcTime("$GPZDA," + formatted) != ms)
        std::abort();
    return 0;
}

// Text of the per-user COM map file and of the override variable: malformed entries are skipped,
// every entry that comes out names a port from 1 to 255 and a non-empty path.
#include <Platform/ComMap.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& port : Platform::ParseComMapText(text))
    {
        if (port.number < 1 || port.number > 255 || port.path.empty())
            std::abort();
    }
    const int number = Platform::ParseComName(text);
    if (number != -1 && (number < 1 || number > 255))
        std::abort();
    return 0;
}

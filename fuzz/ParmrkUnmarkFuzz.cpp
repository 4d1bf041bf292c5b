// Received serial bytes with the line discipline's error marks, cut into reads anywhere: the
// unmarker never writes past a read and never gives more bytes than it was given.
#include <Platform/ParmrkUnmarker.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = 1 + data[0] % 16;
    Platform::CParmrkUnmarker unmarker;
    Platform::CLineEvents events;
    for (size_t position = 1; position < size; position += step)
    {
        const size_t n = size - position < step ? size - position : step;
        std::vector<uint8_t> read(data + position, data + position + n);
        if (unmarker.Unmark(read.data(), read.size(), events) > n)
            std::abort();
    }
    return 0;
}

#include <Platform/ParmrkUnmarker.h>

#include <cstring>

namespace Platform
{

size_t CParmrkUnmarker::Unmark(uint8_t* data, size_t n, CLineEvents& events)
{
    size_t out = 0;
    size_t i = 0;
    while (i < n)
    {
        if (m_state == 0)
        {
            // Unmarked bytes up to the next mark move down as one block.
            const void* mark = std::memchr(data + i, 0xFF, n - i);
            const size_t end =
                mark != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) : n;
            if (out != i)
                std::memmove(data + out, data + i, end - i);
            out += end - i;
            i = end;
            if (i == n)
                break;
        }
        const uint8_t b = data[i++];
        switch (m_state)
        {
        case 0:
            if (b == 0xFF)
                m_state = 1;
            else
                data[out++] = b;
            break;
        case 1:
            if (b == 0xFF)
                data[out++] = 0xFF;
            else if (b == 0x00)
            {
                m_state = 2;
                break;
            }
            else
            {
                // The line discipline never sends 0xFF before any other byte. Taken as a line
                // error: the byte is kept, the stray 0xFF is not (keeping both could need one
                // byte more than the read gave when the 0xFF came at the end of the last read).
                ++events.lineErrors;
                data[out++] = b;
            }
            m_state = 0;
            break;
        default:
            if (b == 0x00)
                ++events.breaks;
            else
            {
                ++events.lineErrors;
                data[out++] = b;
            }
            m_state = 0;
            break;
        }
    }
    return out;
}

} // namespace Platform

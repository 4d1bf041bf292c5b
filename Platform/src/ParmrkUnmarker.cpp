#include <Platform/ParmrkUnmarker.h>

namespace Platform
{

size_t CParmrkUnmarker::Unmark(uint8_t* data, size_t n, CLineEvents& events)
{
    size_t out = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t b = data[i];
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

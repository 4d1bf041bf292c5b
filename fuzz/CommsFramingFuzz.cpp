// Received serial bytes through every framing filter and the DLE unstuffer: no crash, no read
// outside a frame, and frames of a sensible length (the unstuffer's within its cap, and so what
// it holds between buffers).
#include <Comms/ByteStuffing.h>
#include <Comms/ReceiveFormats.h>
#include <Comms/TelegramFilter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Every framing filter of the receive format table, and the DLE unstuffer after them.
    static const std::vector<int> kFilterTypes = []
    {
        std::vector<int> types;
        for (const Comms::CReceiveFormat& format : Comms::ReceiveFormats())
            if (format.makeFilter != nullptr)
                types.push_back(format.filterType);
        return types;
    }();
    const size_t choices = kFilterTypes.size() + 1;
    const uint8_t selector = data[0];
    ++data;
    --size;
    if (selector % choices == kFilterTypes.size())
    {
        CByteStuffParser parser;
        // The selector also chooses how the stream is cut into buffers.
        const size_t step = 1 + selector / choices % 32;
        for (size_t position = 0; position < size; position += step)
        {
            const size_t n = size - position < step ? size - position : step;
            parser.Parse(reinterpret_cast<const char*>(data) + position, n, 1.0, "COM1",
                         [&](CTelegram& t)
                         {
                             if (t.m_sData.size() > size ||
                                 t.m_sData.size() > CByteStuffParser::kMaxFrameBytes)
                                 std::abort();
                         });
            if (parser.GetHeldBytes() > 2 * CByteStuffParser::kMaxFrameBytes)
                std::abort();
        }
        // The same bytes as the data of a telegram of every stuffed type, framed and read back
        // in the same cuts: exactly that telegram, with the type its start code stands for (data
        // over the cap: the frame cut at the cap, and the rest counted).
        static const int kStuffed[] = {2, 17, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};
        const int type = kStuffed[selector / choices % 13];
        const std::string sent(reinterpret_cast<const char*>(data), size);
        const std::string framed = ByteStuffFrame(type, sent);
        const bool over = sent.size() > CByteStuffParser::kMaxFrameBytes;
        const std::string kept = sent.substr(0, CByteStuffParser::kMaxFrameBytes);
        CByteStuffParser back;
        int got = 0;
        for (size_t position = 0; position < framed.size(); position += step)
        {
            const size_t n = framed.size() - position < step ? framed.size() - position : step;
            back.Parse(framed.data() + position, n, 1.0, "COM1",
                       [&](CTelegram& t)
                       {
                           const int expected = over ? eNoType : (type == 17 || type == 54) ? 2 : type;
                           if (++got != 1 || t.m_sData != kept || t.m_eType != expected ||
                               t.m_eError != (over ? kRxIncomplete : 0))
                               std::abort();
                       });
        }
        if (got != 1 || back.GetCutBytes() != sent.size() - kept.size() || back.IsDroppingCutFrame())
            std::abort();
        return 0;
    }
    auto filter = MakeTelegramFilter(kFilterTypes[selector % choices]);
    for (size_t i = 0; i < size; ++i)
    {
        char* frame = nullptr;
        const int n = filter->Filter(reinterpret_cast<const char*>(data) + i, &frame);
        if (frame != nullptr)
        {
            if (n <= 0 || n > 1023)
                std::abort();
            volatile char sink = 0;
            for (int k = 0; k < n; ++k)
                sink = static_cast<char>(sink ^ frame[k]);
        }
    }
    return 0;
}

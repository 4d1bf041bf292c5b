// Telegrams of a controller link as the traffic view hands them to its decoder: any bytes give a
// line in every view mode and an answer for every filter; a packet's line shows exactly its
// payload length and its payload up to the first NUL, never a byte from beyond its end.
#include <Quorlan/CTavroDebugDecoder.h>
#include <Quorlan/CTavroTimeResolver.h>

#include <Platform/Text.h>
#include <Vantrel/CTelegram.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// One resolver with a sync pair, so that non-zero packet times go through the time text.
CTavroTimeResolver& Resolver()
{
    static CTavroTimeResolver* resolver = []
    {
        auto* r = new CTavroTimeResolver;
        CTimeTag tag;
        tag.SetLocalTavroTimeStamp("Tavro1", 1000.0, 0.001);
        tag.SetApplicationTimeStamp(45296789.0, 10.0);
        r->UpdateSync(tag);
        return r;
    }();
    return *resolver;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Resolver();
    const std::string data(reinterpret_cast<const char*>(bytes), size);
    const bool passed =
        (size > 0 && (data[0] == '?' || data[0] == 'V')) || data == "CTS TRIGGER" || data == "BREAK";
    const bool packet = size >= 8 && size <= 215;

    CTavroDebugDecoder decoder;
    const std::string longForm = decoder.DecodeData(data);
    decoder.SetDataViewMode(0);
    const std::string shortForm = decoder.DecodeData(data);
    Check(!longForm.empty() && !shortForm.empty());
    if (passed)
    {
        Check(longForm == data && shortForm == data);
    }
    else if (packet)
    {
        const int length = static_cast<int>(size) - 8;
        Check(longForm.find(Platform::StrFormat(" L=%d P=", length)) != std::string::npos);
        Check(shortForm.find(Platform::StrFormat(", Len %04d, Port ", length)) != std::string::npos);
        // The payload text is the last field of the long form.
        const size_t sequence = longForm.find(" PN=");
        Check(sequence != std::string::npos);
        const size_t colon = longForm.find(": ", sequence);
        Check(colon != std::string::npos);
        const std::string payload = data.substr(8);
        Check(longForm.substr(colon + 2) == std::string(payload.c_str(), std::strlen(payload.c_str())));
    }
    else
    {
        Check(longForm == shortForm);
    }

    CTelegram telegram(eAscii, data);
    for (int filter = -1; filter <= 4; ++filter)
    {
        decoder.SetTelegramFilterType(filter);
        telegram.m_eError = CTelegram::eNoError;
        const int shown = decoder.HasFilteredTelegram(telegram);
        Check(shown == 0 || shown == 1);
        if (filter == 2 || filter == 3)
            Check(shown == (packet ? 1 : 0));
        telegram.m_eError = CTelegram::eRxTimeout;
        Check(decoder.HasFilteredTelegram(telegram) == 1);
    }
    return 0;
}

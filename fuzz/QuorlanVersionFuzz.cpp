// The controller's version reply: any bytes give a record whose fields read again the same in
// place, a version text of four numbers, and a compatibility result of 0 or 12 to 15.
#include "VersionCheck.h"

#include <Quorlan/CServerVersionData.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{

bool Same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const CServerVersionData first(reply);
    CServerVersionData again("V9.9.9.9,V9,V9,V9");
    again.Parse(reply);
    if (std::memcmp(first.m_anVersion, again.m_anVersion, sizeof(first.m_anVersion)) != 0 ||
        !Same(first.GetProtocol(), again.GetProtocol()) ||
        !Same(first.GetUartFpgaVersion(), again.GetUartFpgaVersion()) ||
        !Same(first.GetSdcFpgaVersion(), again.GetSdcFpgaVersion()))
        std::abort();
    // Only a reply that starts with 'V' sets anything.
    if ((size == 0 || data[0] != 'V') && (first.m_anVersion[0] != 0 || first.GetProtocol() != 0.0))
        std::abort();
    const std::string text = first.GetVersion();
    int dots = 0;
    for (const char c : text)
        dots += c == '.';
    if (dots != 3)
        std::abort();
    const int check = CheckVersionCompatibility(first);
    if (check != 0 && (check < 12 || check > 15))
        std::abort();
    return 0;
}

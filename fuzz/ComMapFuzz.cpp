// The COM map's outside text: the override variable, and the per-user map file as it is read,
// merged with the devices found and rewritten.
// - Override: malformed entries are skipped; every entry names a port from 1 to 255 and a path.
// - Map file: the rewrite keeps the old text as its beginning, gives each device at most one
//   port, no number twice, all from 1 to 255; and reading the rewritten text again numbers the
//   same devices the same way without adding anything.
// The first input byte chooses which devices are found; the rest is the text.
#include <Platform/ComMap.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace
{

std::vector<Platform::CComDevice> Devices(uint8_t choice)
{
    // In name order, as discovery hands them on.
    static const char* const kNames[] = {"ttyACM0", "ttyS0",   "ttyS1",   "ttyS254",
                                         "ttyS3",   "ttyUSB0", "ttyUSB1", "ttyUSB2"};
    std::vector<Platform::CComDevice> found;
    for (unsigned i = 0; i < 8; ++i)
    {
        if (!(choice & (1u << i)))
            continue;
        Platform::CComDevice d;
        d.name = kNames[i];
        d.devPath = "/dev/" + d.name;
        d.canonical = d.devPath;
        d.stable = i % 2 ? "/dev/serial/by-id/usb-Maker_" + d.name + "-if00" : d.devPath;
        found.push_back(d);
    }
    return found;
}

std::string Same(const std::string& path)
{
    return path;
}

void CheckPorts(const std::vector<Platform::CComPort>& ports, size_t devices)
{
    if (ports.size() > devices)
        std::abort();
    std::set<int> numbers;
    std::set<std::string> names;
    for (const auto& p : ports)
        if (p.number < 1 || p.number > 255 || p.path.empty() || !numbers.insert(p.number).second ||
            !names.insert(p.device).second)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    for (const auto& port : Platform::ParseComMapText(whole))
    {
        if (port.number < 1 || port.number > 255 || port.path.empty())
            std::abort();
    }
    const int number = Platform::ParseComName(whole);
    if (number != -1 && (number < 1 || number > 255))
        std::abort();

    if (size == 0)
        return 0;
    const auto found = Devices(data[0]);
    const std::string_view text = whole.substr(1);
    const Platform::CComMapMerge merged = Platform::MergeComMap(text, found, Same);
    CheckPorts(merged.ports, found.size());
    if (merged.text.compare(0, text.size(), text) != 0 || (!merged.added && merged.text != text))
        std::abort();

    const Platform::CComMapMerge again = Platform::MergeComMap(merged.text, found, Same);
    if (again.added || again.text != merged.text || again.ports.size() != merged.ports.size())
        std::abort();
    for (size_t i = 0; i < again.ports.size(); ++i)
        if (again.ports[i].number != merged.ports[i].number || again.ports[i].path != merged.ports[i].path ||
            again.ports[i].device != merged.ports[i].device)
            std::abort();
    return 0;
}

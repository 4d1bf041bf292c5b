#include <Platform/ComMap.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace Platform
{

namespace fs = std::filesystem;

namespace
{

constexpr int kMaxCom = 255;

std::string Trim(std::string_view text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n'))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text;
    char buffer[4096];
    // A map file is a few lines; anything much larger is not ours.
    while (in && text.size() < 256 * 1024)
    {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return text;
}

std::string Canonical(const std::string& path)
{
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

// A sysfs tty entry that is a real serial device: it has a "device" link, and a ttyS<k> only
// when its UART type is not 0 (the kernel makes phantom ttyS entries for absent UARTs).
bool IsSerialDevice(const fs::path& entry, const std::string& name)
{
    std::error_code ec;
    if (!fs::exists(entry / "device", ec))
        return false;
    if (name.rfind("ttyS", 0) == 0)
    {
        const std::string type = Trim(ReadSmallFile((entry / "type").string()));
        const auto value = ParseInt(type);
        return value && *value != 0;
    }
    static const char* const kPrefixes[] = {"ttyUSB",   "ttyACM", "ttyAMA", "rfcomm",
                                            "ttyXRUSB", "ttyO",   "ttymxc"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

struct CFound
{
    std::string name;      // ttyUSB0
    std::string devPath;   // /dev/ttyUSB0
    std::string canonical; // what the paths resolve to
    std::string stable;    // /dev/serial/by-id/... when there is one, else devPath
};

std::vector<CFound> DiscoverSysfs(const CComMapSources& sources)
{
    std::vector<CFound> found;
    std::error_code ec;
    std::map<std::string, std::string> byId; // canonical target -> by-id path
    for (const auto& entry : fs::directory_iterator(sources.byIdDir, ec))
        byId.emplace(Canonical(entry.path().string()), entry.path().string());
    ec.clear();
    for (const auto& entry : fs::directory_iterator(sources.sysfsTtyDir, ec))
    {
        const std::string name = entry.path().filename().string();
        if (!IsSerialDevice(entry.path(), name))
            continue;
        CFound f;
        f.name = name;
        f.devPath = sources.devDir + "/" + name;
        std::error_code e2;
        if (!fs::exists(f.devPath, e2))
            continue;
        f.canonical = Canonical(f.devPath);
        const auto it = byId.find(f.canonical);
        f.stable = it != byId.end() ? it->second : f.devPath;
        found.push_back(std::move(f));
    }
    // A steady order, so that numbering does not depend on the directory's order.
    std::sort(found.begin(), found.end(), [](const CFound& a, const CFound& b) { return a.name < b.name; });
    return found;
}

void WriteMapFile(const std::string& file, const std::vector<CComPort>& entries)
{
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
        {
            OutputDebugString("COM map: cannot write " + file + "\n");
            return;
        }
        out << "# COM port numbers of this user's serial devices: COMn=<device path>\n";
        for (const auto& e : entries)
            out << StrFormat("COM%d=", e.number) << e.path << "\n";
    }
    fs::rename(temporary, file, ec);
    if (ec)
        OutputDebugString("COM map: cannot replace " + file + "\n");
}

} // namespace

int ParseComName(std::string_view name)
{
    if (name.size() < 4 || !EqualsNoCase(name.substr(0, 3), "COM"))
        return -1;
    const auto value = ParseInt(name.substr(3));
    if (!value || *value < 1 || *value > kMaxCom || name[3] == '+' || name[3] == '-')
        return -1;
    return static_cast<int>(*value);
}

std::vector<CComPort> ParseComMapText(std::string_view text)
{
    std::vector<CComPort> entries;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find_first_of(";,\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string item = Trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty() || item[0] == '#')
            continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        const int number = ParseComName(Trim(std::string_view(item).substr(0, eq)));
        const std::string path = Trim(std::string_view(item).substr(eq + 1));
        if (number < 1 || path.empty() || path[0] != '/')
            continue;
        // The first entry for a number wins.
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const CComPort& p) { return p.number == number; }))
            entries.push_back({number, path, {}});
    }
    return entries;
}

CComMapSources DefaultComMapSources()
{
    CComMapSources s;
    if (const char* over = std::getenv("BREVANTO_COM_PORTS"))
    {
        s.useOverride = true;
        s.overrideText = over;
        return s;
    }
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        config = std::string(home) + "/.config";
    if (!config.empty())
        s.mapFile = config + "/Brevanto/comports";
    return s;
}

std::vector<CComPort> ListComPorts(const CComMapSources& sources)
{
    if (sources.useOverride)
    {
        auto entries = ParseComMapText(sources.overrideText);
        std::sort(entries.begin(), entries.end(),
                  [](const CComPort& a, const CComPort& b) { return a.number < b.number; });
        return entries;
    }
    std::vector<CComPort> map =
        sources.mapFile.empty() ? std::vector<CComPort>{} : ParseComMapText(ReadSmallFile(sources.mapFile));
    const std::vector<CFound> found = DiscoverSysfs(sources);
    std::vector<bool> used(kMaxCom + 1, false);
    for (const auto& e : map)
        used[e.number] = true;

    std::vector<CComPort> ports;
    std::vector<const CFound*> unnumbered;
    for (const auto& f : found)
    {
        const auto it = std::find_if(map.begin(), map.end(),
                                     [&](const CComPort& e) {
                                         return e.path == f.stable || e.path == f.devPath ||
                                                Canonical(e.path) == f.canonical;
                                     });
        if (it != map.end())
            ports.push_back({it->number, it->path, f.name});
        else
            unnumbered.push_back(&f);
    }
    // ttyS<k> is COM<k+1> when that number is free; the others take the lowest free numbers.
    std::vector<const CFound*> rest;
    for (const CFound* f : unnumbered)
    {
        int number = -1;
        if (f->name.rfind("ttyS", 0) == 0)
            if (const auto k = ParseInt(std::string_view(f->name).substr(4)); k && *k >= 0 && *k < kMaxCom)
                number = static_cast<int>(*k) + 1;
        if (number > 0 && !used[number])
        {
            used[number] = true;
            ports.push_back({number, f->stable, f->name});
            map.push_back({number, f->stable, {}});
        }
        else
            rest.push_back(f);
    }
    bool added = ports.size() > found.size() - unnumbered.size();
    for (const CFound* f : rest)
    {
        int number = 1;
        while (number <= kMaxCom && used[number])
            ++number;
        if (number > kMaxCom)
            break;
        used[number] = true;
        ports.push_back({number, f->stable, f->name});
        map.push_back({number, f->stable, {}});
        added = true;
    }
    if (added && !sources.mapFile.empty())
    {
        std::sort(map.begin(), map.end(),
                  [](const CComPort& a, const CComPort& b) { return a.number < b.number; });
        WriteMapFile(sources.mapFile, map);
    }
    std::sort(ports.begin(), ports.end(),
              [](const CComPort& a, const CComPort& b) { return a.number < b.number; });
    return ports;
}

std::vector<CComPort> ListComPorts()
{
    return ListComPorts(DefaultComMapSources());
}

std::optional<std::string> ComPortPath(int number, const CComMapSources& sources)
{
    for (const auto& p : ListComPorts(sources))
        if (p.number == number)
            return p.path;
    return std::nullopt;
}

std::optional<std::string> ComPortPath(int number)
{
    return ComPortPath(number, DefaultComMapSources());
}

} // namespace Platform

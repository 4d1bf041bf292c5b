/*
 * Gives COMn numbers to the user's serial devices. Devices come from the sysfs tty folder, are
 * filtered to real serial ports, and are paired with their stable by-id links. MergeComMap keeps
 * every number already written in the map file and hands free numbers to new devices, appending
 * lines for them. ListComPorts ties this together: an environment override replaces everything,
 * and otherwise the map file is read, merged with what was found, and written back only when
 * something was added. ComPortPath looks one number up in that list.
 */
#include <Platform/ComMap.h>
#include <Platform/SafeFile.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

namespace Platform
{

namespace fs = std::filesystem;

namespace
{

// The highest COM number. It also sizes MergeComMap's used table, whose indices run 0..255 with 0
// never assigned.
constexpr int kMaxCom = 255;

// Strips spaces, tabs, CR and LF from both ends; an all-blank text gives an empty string.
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

// A map file is a few lines; anything much larger is not ours.
constexpr size_t kMaxMapBytes = 256 * 1024;

// Text of one small sysfs attribute; callers trim it because such files end in a newline.
std::string ReadSysfsValue(const std::string& path)
{
    std::string text;
    ReadRegularFile(path, 4096, text);
    return text;
}

// Resolves links to the real path. On any error the path comes back unchanged, so comparisons
// still work for paths that cannot be resolved.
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
        const std::string type = Trim(ReadSysfsValue((entry / "type").string()));
        const auto value = ParseInt(type);
        // A type that is missing or not a number counts as no device.
        return value && *value != 0;
    }
    // Other names pass only with one of these prefixes: ttyUSB0 passes, while tty1 does not.
    static const char* const kPrefixes[] = {"ttyUSB",   "ttyACM", "ttyAMA", "rfcomm",
                                            "ttyXRUSB", "ttyO",   "ttymxc"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

// Returns the real serial devices that have a node under devDir, each with its canonical path. The
// stable name is the by-id link that resolves to the same device, or the device path when there is
// no such link.
std::vector<CComDevice> DiscoverSysfs(const CComMapSources& sources)
{
    std::vector<CComDevice> found;
    std::error_code ec;
    std::map<std::string, std::string> byId; // canonical target -> by-id path
    // A missing by-id folder leaves the loop empty, so every device falls back to its device path.
    for (const auto& entry : fs::directory_iterator(sources.byIdDir, ec))
        byId.emplace(Canonical(entry.path().string()), entry.path().string());
    ec.clear();
    for (const auto& entry : fs::directory_iterator(sources.sysfsTtyDir, ec))
    {
        const std::string name = entry.path().filename().string();
        if (!IsSerialDevice(entry.path(), name))
            continue;
        CComDevice f;
        f.name = name;
        f.devPath = sources.devDir + "/" + name;
        std::error_code e2;
        // A sysfs entry without a node in devDir is skipped.
        if (!fs::exists(f.devPath, e2))
            continue;
        f.canonical = Canonical(f.devPath);
        const auto it = byId.find(f.canonical);
        f.stable = it != byId.end() ? it->second : f.devPath;
        found.push_back(std::move(f));
    }
    // A steady order, so that numbering does not depend on the directory's order.
    std::sort(found.begin(), found.end(),
              [](const CComDevice& a, const CComDevice& b) { return a.name < b.name; });
    return found;
}

// Traces the reason, and also hands it to the caller when the caller gave somewhere to put it.
void Fail(std::string* error, const std::string& why)
{
    OutputDebugString("COM map: " + why + "\n");
    if (error)
        *error = why;
}

bool WriteMapFile(const std::string& file, const std::string& text, std::string* error)
{
    std::error_code ec;
    // Creates the folder chain first; only the outcome of the write decides the result.
    fs::create_directories(fs::path(file).parent_path(), ec);
    std::string why;
    if (!WriteFileSafely(file, text, &why))
    {
        Fail(error, why);
        return false;
    }
    return true;
}

bool ByNumber(const CComPort& a, const CComPort& b)
{
    return a.number < b.number;
}

} // namespace

// Returns 1..255 for names such as "COM3" or "com12" (the prefix ignores case), and -1 otherwise.
int ParseComName(std::string_view name)
{
    if (name.size() < 4 || !EqualsNoCase(name.substr(0, 3), "COM"))
        return -1;
    const auto value = ParseInt(name.substr(3));
    // A leading sign is refused here whatever ParseInt makes of it, and so is anything outside
    // 1..255. Leading zeros pass, so COM007 is 7.
    if (!value || *value < 1 || *value > kMaxCom || name[3] == '+' || name[3] == '-')
        return -1;
    return static_cast<int>(*value);
}

// Parses the override text, where items may be split by ';', ',' or newlines, as in
// "COM1=/dev/ttyUSB0;COM2=/dev/ttyACM0". Items starting with '#', items without '=', a bad COM
// name, or a path not starting with '/' are skipped.
std::vector<CComPort> ParseComMapText(std::string_view text)
{
    std::vector<CComPort> entries;
    size_t start = 0;
    // The test is <= so that an empty text, or a text ending in a separator, still gets one last
    // empty pass. Setting start to size+1 ends the loop.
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

// BREVANTO_COM_PORTS switches to override mode even when it is set but empty. An empty value then
// yields no ports, and neither the map file nor sysfs is looked at.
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
    // When neither XDG_CONFIG_HOME nor HOME is absolute, mapFile stays empty, and ListComPorts
    // neither reads nor writes a file.
    if (!config.empty())
        s.mapFile = config + "/Brevanto/comports";
    return s;
}

// Same rules as ParseComMapText, but items end only at a newline, so ';' and ',' stay part of the
// path. The first line for a number wins.
std::vector<CComPort> ParseComMapFile(std::string_view text)
{
    std::vector<CComPort> entries;
    size_t start = 0;
    // The test is < here, so a trailing newline adds no extra empty line.
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const int number = ParseComName(Trim(std::string_view(line).substr(0, eq)));
        const std::string path = Trim(std::string_view(line).substr(eq + 1));
        if (number < 1 || path.empty() || path[0] != '/')
            continue;
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const CComPort& p) { return p.number == number; }))
            entries.push_back({number, path, {}});
    }
    return entries;
}

// Pairs each found device with a map entry by stable path, device path or canonical path; a paired
// device keeps the entry's number. Entries whose device is absent still hold their number but are
// not returned in ports.
CComMapMerge MergeComMap(std::string_view mapText, const std::vector<CComDevice>& found,
                         const std::function<std::string(const std::string&)>& canonical)
{
    const std::vector<CComPort> map = ParseComMapFile(mapText);
    // Indexed by COM number. Every number in the file is reserved, whether its device is present
    // or not.
    std::vector<bool> used(kMaxCom + 1, false);
    for (const auto& e : map)
        used[static_cast<size_t>(e.number)] = true;

    CComMapMerge result;
    std::vector<CComPort> added;
    std::vector<const CComDevice*> unnumbered;
    for (const auto& f : found)
    {
        const auto it = std::find_if(map.begin(), map.end(),
                                     [&](const CComPort& e) {
                                         // canonical resolves the entry's path, so a line naming
                                         // another link to the same device still matches.
                                         return e.path == f.stable || e.path == f.devPath ||
                                                canonical(e.path) == f.canonical;
                                     });
        // Two devices can match the same entry, and both then get its number.
        if (it != map.end())
            result.ports.push_back({it->number, it->path, f.name});
        else
            unnumbered.push_back(&f);
    }
    // ttyS<k> is COM<k+1> when that number is free; the others take the lowest free numbers.
    std::vector<const CComDevice*> rest;
    for (const CComDevice* f : unnumbered)
    {
        int number = -1;
        if (f->name.rfind("ttyS", 0) == 0)
            if (const auto k = ParseInt(std::string_view(f->name).substr(4)); k && *k >= 0 && *k < kMaxCom)
                number = static_cast<int>(*k) + 1;
        // A preferred number that is already taken sends the device to the lowest-free pass below.
        if (number > 0 && !used[static_cast<size_t>(number)])
        {
            used[static_cast<size_t>(number)] = true;
            added.push_back({number, f->stable, f->name});
        }
        else
            rest.push_back(f);
    }
    // Runs only after every ttyS preference has been granted. For example, with an empty map,
    // ttyS0 and ttyUSB0 become COM1 and COM2.
    for (const CComDevice* f : rest)
    {
        int number = 1;
        while (number <= kMaxCom && used[static_cast<size_t>(number)])
            ++number;
        // Once all 255 numbers are used, the remaining devices get no number and are left out.
        if (number > kMaxCom)
            break;
        used[static_cast<size_t>(number)] = true;
        added.push_back({number, f->stable, f->name});
    }

    // Every line the operator wrote stays as it is; new entries go below.
    result.text = std::string(mapText);
    result.added = !added.empty();
    if (result.added)
    {
        // Sorted so that the appended lines read in number order.
        std::sort(added.begin(), added.end(), ByNumber);
        // A new file starts with a header comment. Text without a final newline gets one, so the
        // first new entry starts its own line.
        if (result.text.empty())
            result.text = "# COM port numbers of this user's serial devices: COMn=<device path>\n";
        else if (result.text.back() != '\n')
            result.text += '\n';
        for (const auto& e : added)
        {
            result.text += StrFormat("COM%d=", e.number) + e.path + "\n";
            result.ports.push_back(e);
        }
    }
    // Paired and added ports end up in one list sorted by number.
    std::sort(result.ports.begin(), result.ports.end(), ByNumber);
    return result;
}

std::vector<CComPort> ListComPorts(const CComMapSources& sources, std::string* error)
{
    // Override ports are returned as listed, sorted, without discovery and without a device name.
    if (sources.useOverride)
    {
        auto entries = ParseComMapText(sources.overrideText);
        std::sort(entries.begin(), entries.end(), ByNumber);
        return entries;
    }
    std::string text;
    if (!sources.mapFile.empty())
    {
        std::string why;
        // Only EReadFile::Failed ends the listing with no ports; any other result merges whatever
        // text was read.
        if (ReadRegularFile(sources.mapFile, kMaxMapBytes, text, &why) == EReadFile::Failed)
        {
            Fail(error, why);
            return {};
        }
    }
    CComMapMerge merged = MergeComMap(text, DiscoverSysfs(sources), Canonical);
    // The file is written only when numbers were added. A failed write is traced and reported
    // through error, but the merged ports are still returned.
    if (merged.added && !sources.mapFile.empty())
        WriteMapFile(sources.mapFile, merged.text, error);
    return std::move(merged.ports);
}

std::vector<CComPort> ListComPorts(std::string* error)
{
    return ListComPorts(DefaultComMapSources(), error);
}

// Each lookup lists the ports afresh, so it too can discover devices and append them to the map
// file.
std::optional<std::string> ComPortPath(int number, const CComMapSources& sources, std::string* error)
{
    for (const auto& p : ListComPorts(sources, error))
        if (p.number == number)
            return p.path;
    return std::nullopt;
}

std::optional<std::string> ComPortPath(int number, std::string* error)
{
    return ComPortPath(number, DefaultComMapSources(), error);
}

} // namespace Platform

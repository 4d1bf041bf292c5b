// The COM map: the ports keep their names "COM1" ... "COM255" everywhere (documents store them);
// this map turns a COM number into a device path.
//
// 1. Override: when the environment variable BREVANTO_COM_PORTS is set, it alone is the map:
//    "COM3=/dev/pts/4;COM4=/dev/ttyUSB1" (separators ';' or ','). Tests and power users.
// 2. Otherwise the serial devices found in sysfs (/sys/class/tty/<name> with a "device" link;
//    ttyS<k> only when its "type" is not 0) are numbered through the per-user map file
//    $XDG_CONFIG_HOME/Brevanto/comports (default ~/.config/Brevanto/comports), one
//    "COMn=<path>" per line. A device already in the file keeps its number; a new one gets
//    COM<k+1> for ttyS<k>, else the lowest free number, and is written to the file under its
//    stable /dev/serial/by-id name when it has one. Lines may be edited by hand to choose numbers.
// Nothing is opened to find ports, and only ports that the map lists are ever opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{

struct CComPort
{
    int number = 0;     // 1 to 255
    std::string path;   // the path that is opened
    std::string device; // the kernel's name ("ttyUSB0"), empty for override entries
};

// Where the map comes from; tests point these at a fake tree.
struct CComMapSources
{
    bool useOverride = false;
    std::string overrideText;
    std::string sysfsTtyDir = "/sys/class/tty";
    std::string devDir = "/dev";
    std::string byIdDir = "/dev/serial/by-id";
    std::string mapFile; // empty: not kept
};

// Sources as the environment gives them.
CComMapSources DefaultComMapSources();

// The ports that exist, sorted by number. New sysfs devices are written to the map file.
std::vector<CComPort> ListComPorts(const CComMapSources& sources);
std::vector<CComPort> ListComPorts();

// The device path of COMn, when the map lists it.
std::optional<std::string> ComPortPath(int number, const CComMapSources& sources);
std::optional<std::string> ComPortPath(int number);

// "COM3" (any case) gives 3; anything else (no digits, 0, above 255, trailing text) gives -1.
int ParseComName(std::string_view name);

// Parses override or map-file text ("COMn=path" entries separated by ';', ',' or new lines);
// malformed entries are skipped.
std::vector<CComPort> ParseComMapText(std::string_view text);

} // namespace Platform

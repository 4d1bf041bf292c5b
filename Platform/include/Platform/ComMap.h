// The COM map: the ports keep their names "COM1" ... "COM255" everywhere (documents store them);
// this map turns a COM number into a device path.
//
// 1. Override: when the environment variable BREVANTO_COM_PORTS is set, it alone is the map:
//    "COM3=/dev/pts/4;COM4=/dev/ttyUSB1" (separators ';' or ','). Tests and power users.
// 2. Otherwise the serial devices found in sysfs (/sys/class/tty/<name> with a "device" link;
//    ttyS<k> only when its "type" is not 0) are numbered through the per-user map file
//    $XDG_CONFIG_HOME/Brevanto/comports (default ~/.config/Brevanto/comports). A device already
//    in the file keeps its number; a new one gets COM<k+1> for ttyS<k>, else the lowest free
//    number, and is added to the file under its stable /dev/serial/by-id name when it has one.
//    The file may be edited by hand: only whole "COMn=<absolute path>" lines are entries;
//    comments ('#') and every other line are kept as they stand when entries are added.
//    A map file that cannot be read (not a regular file, too large, unreadable) is never
//    rewritten, and no port is listed until it is mended: numbers made up without it could
//    open another device than a document's COMn meant.
// Nothing is opened to find ports, and only ports that the map lists are ever opened.
#pragma once

#include <functional>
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

// The ports that exist, sorted by number. New sysfs devices are added to the map file. When the
// map file cannot be read or written, the reason is in *error (and traced); see above.
std::vector<CComPort> ListComPorts(const CComMapSources& sources, std::string* error = nullptr);
std::vector<CComPort> ListComPorts(std::string* error = nullptr);

// The device path of COMn, when the map lists it; otherwise a map file failure is in *error.
std::optional<std::string> ComPortPath(int number, const CComMapSources& sources,
                                       std::string* error = nullptr);
std::optional<std::string> ComPortPath(int number, std::string* error = nullptr);

// "COM3" (any case) gives 3; anything else (no digits, 0, above 255, trailing text) gives -1.
int ParseComName(std::string_view name);

// Parses override text ("COMn=path" entries separated by ';', ',' or new lines); malformed
// entries are skipped.
std::vector<CComPort> ParseComMapText(std::string_view text);

// Parses map-file text: one entry per whole line "COMn=<absolute path>" (blanks around the name
// and the path are ignored, the path is the rest of the line); other lines are no entries. The
// first line for a number wins.
std::vector<CComPort> ParseComMapFile(std::string_view text);

// A serial device as sysfs shows it.
struct CComDevice
{
    std::string name;      // ttyUSB0
    std::string devPath;   // /dev/ttyUSB0
    std::string canonical; // what devPath resolves to
    std::string stable;    // /dev/serial/by-id/... when there is one, else devPath
};

struct CComMapMerge
{
    std::vector<CComPort> ports; // the devices' ports, sorted by number
    std::string text;            // the map file's new text: the old text, then the added lines
    bool added = false;          // new devices were numbered, so the text changed
};

// Numbers `found` (in name order) through the map file's text; `canonical` resolves a path
// from the file for matching devices.
CComMapMerge MergeComMap(std::string_view mapText, const std::vector<CComDevice>& found,
                         const std::function<std::string(const std::string&)>& canonical);

} // namespace Platform

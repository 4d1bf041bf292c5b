/*
 * Fixed lookups in both directions between the controller's texts and integer codes. Use names and
 * kind names are found by their position in an array. Hardware codes skip numbers, so they sit in
 * a table of code-name pairs that is searched from the start. Packet type names come from the
 * telegram's own name list, except for one type.
 */
#include "NameTables.h"

#include <Vantrel/CTelegram.h>

#include <cstring>
#include <iterator>

namespace
{

// The pairs are needed because codes 18 to 22 have no hardware name, so a position cannot stand
// for a code.
struct CCodeName
{
    int code;
    const char* name;
};

constexpr const char* kUseNames[] = {"Not Used",   "Link Port",    "Data Port", "System Port",
                                     "Timer Port", "Trigger Port", "Sync Port", "PSU Port"};

constexpr CCodeName kHardwareNames[] = {
    {0, "Null"},
    {1, "Serial,RS232"},
    {2, "Serial,Tcvr"},
    {3, "Serial,RS485"},
    {4, "Serial,CurrentLoop"},
    {5, "Serial,RS232,CF"},
    {6, "Analogue"},
    {7, "Ethernet"},
    {8, "SDC"},
    {9, "Flash"},
    {10, "Map"},
    {11, "Sync"},
    {12, "Trigger"},
    {13, "Timer"},
    {14, "Ram"},
    {15, "Pipe"},
    {16, "Serial,Gpio"},
    {17, "Gpio"},
    {23, "Serial,PSU"},
};

constexpr const char* kKindNames[] = {"Unknown", "Serial",   "PcSerial", "Synchro",       "Trigger", "Sync",
                                      "Map",     "Flash",    "Ram",      "Pipe",          "Timer",   "Link",
                                      "GPIO",    "Analogue", "Ethernet", "Virtual Serial"};

} // namespace

int PortUseFromName(const char* text)
{
    if (text == nullptr)
        return 0;
    // The loop starts at 1, so "Not Used" gives 0, the same result as a text that is not in the
    // table.
    for (int code = 1; code < static_cast<int>(std::size(kUseNames)); ++code)
    {
        if (std::strcmp(text, kUseNames[code]) == 0)
            return code;
    }
    return 0;
}

const char* PortUseName(int code)
{
    if (code < 0 || code >= static_cast<int>(std::size(kUseNames)))
        return "Unknown Use";
    return kUseNames[code];
}

int PortHardwareFromName(const char* text)
{
    if (text == nullptr)
        return 0;
    for (const CCodeName& entry : kHardwareNames)
    {
        // Entry 0 is skipped, so "Null" reads as 0 like any unknown text, even though
        // PortHardwareName(0) returns "Null".
        if (entry.code != 0 && std::strcmp(text, entry.name) == 0)
            return entry.code;
    }
    return 0;
}

const char* PortHardwareName(int code)
{
    for (const CCodeName& entry : kHardwareNames)
    {
        // For example, 23 finds "Serial,PSU", while 20 matches no entry and gives "Unknown".
        if (entry.code == code)
            return entry.name;
    }
    return "Unknown";
}

const char* PortKindName(int kind)
{
    if (kind < 0 || kind >= static_cast<int>(std::size(kKindNames)))
        return "Undefined";
    return kKindNames[kind];
}

const char* PacketTypeName(int type)
{
    // One list of type names for the whole system: the telegram's. Only 45 is named differently
    // in packets.
    if (type == eTavroStatus)
        return "TAVRO Status";
    // Types outside eAscii to eRaw never reach TelegramTypeName.
    if (type < eAscii || type > eRaw)
        return "Unknown";
    return TelegramTypeName(type);
}

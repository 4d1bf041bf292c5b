/*
 * Checks the lookup functions that turn numeric port uses, port hardware codes, port kinds and
 * packet types into display text, and, for uses and hardware, turn text back into a code. Each
 * test walks a table of known pairs both ways and then probes the edges: codes just outside the
 * table, gaps inside it, and text that differs only by case or a trailing space, or is empty or
 * null. Every name-to-code lookup shown must match exactly and answer 0 when it cannot.
 */
#include "NameTables.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(NameTables, PortUseBothWays)
{
    // Indexed by use code, so names[code] is the expected text for codes 0 to 7.
    const char* names[] = {"Not Used",   "Link Port",    "Data Port", "System Port",
                           "Timer Port", "Trigger Port", "Sync Port", "PSU Port"};
    for (int code = 0; code < 8; ++code)
    {
        EXPECT_STREQ(PortUseName(code), names[code]);
        // "Not Used" is no use: it reads as 0 like any unknown text.
        EXPECT_EQ(PortUseFromName(names[code]), code);
    }
    // Lookups by text are exact: a lower-case name or one with a trailing space finds nothing, and
    // empty or null text also reads as 0.
    const std::pair<const char*, int> edges[] = {
        {"Sync Port", 6}, {"Trigger Port", 5}, {"link port", 0}, {"Link Port ", 0}, {"", 0}, {nullptr, 0}};
    for (const auto& [text, code] : edges)
        EXPECT_EQ(PortUseFromName(text), code) << (text != nullptr ? text : "(null)");
    // Any code past 7 or below 0 gets the same fallback text rather than an empty or null string.
    EXPECT_STREQ(PortUseName(8), "Unknown Use");
    EXPECT_STREQ(PortUseName(-1), "Unknown Use");
}

TEST(NameTables, HardwareBothWays)
{
    // Each hardware code with its text. The text for 5 is the description the manager tests expect
    // for a "CF" port.
    const std::pair<int, const char*> table[] = {
        {1, "Serial,RS232"},    {2, "Serial,Tcvr"}, {3, "Serial,RS485"}, {4, "Serial,CurrentLoop"},
        {5, "Serial,RS232,CF"}, {6, "Analogue"},    {7, "Ethernet"},     {8, "SDC"},
        {9, "Flash"},           {10, "Map"},        {11, "Sync"},        {12, "Trigger"},
        {13, "Timer"},          {14, "Ram"},        {15, "Pipe"},        {16, "Serial,Gpio"},
        {17, "Gpio"},           {23, "Serial,PSU"}};
    for (const auto& [code, text] : table)
    {
        EXPECT_STREQ(PortHardwareName(code), text);
        EXPECT_EQ(PortHardwareFromName(text), code) << text;
    }
    EXPECT_STREQ(PortHardwareName(0), "Null");
    EXPECT_EQ(PortHardwareFromName("Null"), 0);
    // The gaps in the table (18, 20, 22) and the codes beyond it read as "Unknown". Code 0 has its
    // own name, "Null", which does map back to 0.
    for (const int code : {18, 20, 22, 24, -1})
        EXPECT_STREQ(PortHardwareName(code), "Unknown") << code;
    // Neither a partial name such as "Serial" nor the fallback text "Unknown" maps back to a code.
    for (const char* text : {"serial,rs232", "Serial", "Serial,RS232 ", "Unknown", ""})
        EXPECT_EQ(PortHardwareFromName(text), 0) << text;
    EXPECT_EQ(PortHardwareFromName(nullptr), 0);
}

TEST(NameTables, PortKinds)
{
    // Kinds from 16 upward and negative kinds share "Undefined", which is distinct from the
    // "Unknown" of kind 0.
    const std::pair<int, const char*> kinds[] = {
        {0, "Unknown"},         {9, "Pipe"},       {11, "Link"},      {12, "GPIO"},
        {15, "Virtual Serial"}, {16, "Undefined"}, {24, "Undefined"}, {-1, "Undefined"}};
    for (const auto& [kind, text] : kinds)
        EXPECT_STREQ(PortKindName(kind), text) << kind;
}

TEST(NameTables, PacketTypes)
{
    // Only some packet types have a name here. Neighbours of named types, such as 46 after 45 and
    // 68 after 67, fall back to "Unknown".
    const std::pair<int, const char*> rows[] = {{44, "Psu"},     {45, "TAVRO Status"}, {0, "Unknown"},
                                                {5, "Unknown"},  {46, "Unknown"},      {68, "Unknown"},
                                                {-1, "Unknown"}, {1, "Ascii"},         {67, "Raw"}};
    for (const auto& [type, text] : rows)
        EXPECT_STREQ(PacketTypeName(type), text) << type;
}

} // namespace

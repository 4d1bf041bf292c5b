// The fixed tables between the controller's texts and the codes the manager keeps. Texts are
// matched whole and exactly, letter case included.
#pragma once

// Use codes 1 ("Link Port") to 7 ("PSU Port"); any other text, "Not Used" included, gives 0.
int PortUseFromName(const char* text);
// "Not Used" to "PSU Port" for 0 to 7; "Unknown Use" otherwise.
const char* PortUseName(int code);
// Hardware codes 1 to 17 and 23; any other text, "Null" included, gives 0.
int PortHardwareFromName(const char* text);
// The hardware text of a code of the table ("Null" for 0); "Unknown" otherwise.
const char* PortHardwareName(int code);
// The port kind texts 0 to 15; "Undefined" otherwise.
const char* PortKindName(int kind);
// The telegram type names for 1 to 67 with "TAVRO Status" for 45; "Unknown" for 0, 5, 46 and
// anything outside 1 to 67.
const char* PacketTypeName(int type);

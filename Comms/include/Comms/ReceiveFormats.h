// The receive formats of a serial port, one record each: the name the port dialog offers, the
// keyword that chooses it in a data configuration, the framing filter it gets, the receive
// flags it sets and its telegram type. The port dialog, the serial broker, the filter factory
// and the device all read this table; adding a format is one entry in ReceiveFormats.cpp.
#pragma once

#include <Vantrel/CTelegram.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

class CTelegramFilter;

namespace Comms
{

// How a record's keyword is looked for in the upper-case data configuration.
enum class EKeywordRule
{
    eNone,    // no keyword: nothing to look for
    eFraming, // of the framing keywords, the first in table order that occurs chooses the framing
    eOption,  // applies whenever it occurs, beside the framing
};

// What a format sets in the serial broker when its keyword occurs.
enum EReceiveFlag : unsigned
{
    eRxNone = 0,
    eRxCharTimeout = 1u << 0,  // an 80 ms inter-character time-out ends a telegram
    eRxStuffed = 1u << 1,      // DLE byte-stuffed telegrams, rebuilt by the parser; ETX ends a read
    eRxRaw = 1u << 2,          // a 1 ms inter-character time-out; end-character framing off
    eRxCrEnd = 1u << 3,        // CR ends a line instead of LF
    eRxNotSupported = 1u << 4, // named but not received: the configuration says so, nothing changes
};

// The device's filter number that turns end-character framing off and leaves the filter.
inline constexpr int kFramingOffFilterType = 67;

struct CReceiveFormat
{
    // The format's telegram type; eNoType for a receive option or a filter that is not a format.
    ETelegramType type;
    // The port dialog's "Data Type" entry, which is also the name written in "Receive(...)";
    // null when the dialog does not offer it.
    const char* dialogName;
    // Looked for in the upper-case data configuration (null: none), by the rule.
    const char* keyword;
    EKeywordRule rule;
    // The device's filter number (CCommDev::SetFilterType); 0 for none.
    int filterType;
    // Makes the framing filter of that number; null when the number makes none.
    std::unique_ptr<CTelegramFilter> (*makeFilter)();
    // EReceiveFlag bits.
    unsigned flags;
};

// Every record, framing keywords first in the order they are looked for, then the options in
// theirs, then the formats that frame on the default end character.
std::span<const CReceiveFormat> ReceiveFormats();

// The record of a device filter number, or null.
const CReceiveFormat* FindFilterType(int filterType);

// The framing record whose keyword occurs first in table order in the upper-case text, or null.
const CReceiveFormat* FindFraming(std::string_view upperText);

// The port dialog's "Data Type" entries, in telegram-type order.
std::vector<const char*> DialogFormatNames();

} // namespace Comms

/*
 * Holds one constant table of receive formats; each row ties a type, a dialog name, a keyword and
 * its rule, a filter type number, an optional filter factory and receive flags. The functions
 * below only search this table. FindFilterType looks a row up by number, FindFraming by a keyword
 * found in text, and DialogFormatNames builds the list the dialog offers. Table order matters,
 * because both finders return the first row that matches.
 */
#include <Comms/ReceiveFormats.h>

#include <Comms/TelegramFilter.h>

#include <algorithm>
#include <iterator>

namespace Comms
{

namespace
{

// Factory kept in the table: each call builds a new filter of the given type, and the caller owns
// it.
template <typename Filter>
std::unique_ptr<CTelegramFilter> Make()
{
    return std::make_unique<Filter>();
}

using R = EKeywordRule;

// Rows with no dialog name are reached only by keyword or by filter type. Rows with a null keyword
// have rule eNone, so FindFraming never tests them.
const CReceiveFormat kFormats[] = {
    // Framing: the first keyword that occurs wins.
    {eRobertson, "Robertson", "ROBERTSON", R::eFraming, 7, Make<CTelegramFilter_SKR80>, eRxNone},
    {eEm1000, "Em1000", "EM1000", R::eFraming, 3, Make<CTelegramFilter_EM1000>, eRxNone},
    {eEm3000, "Em3000", "EM3000", R::eFraming, 4, Make<CTelegramFilter_EM3000>, eRxNone},
    {eRdiPd5, "RdiPd5", "RDIPD5", R::eFraming, 0, nullptr, eRxCharTimeout},
    {eImarXio, "iMAR XIO", "XIO", R::eFraming, 66, Make<CTelegramFilter_XIO>, eRxNotSupported},
    {eNmea, "Nmea", "NMEA", R::eFraming, 12, Make<CTelegramFilter_NMEA>, eRxNone},
    // Options: each applies when it occurs ("RECEIVE(BYTESTUFFEDCRLF" contains the first).
    {eByteStuffed, "ByteStuffed", "RECEIVE(BYTESTUFFED", R::eOption, 0, nullptr, eRxStuffed},
    {eNoType, nullptr, "RECEIVE(CHAR_TIMEOUT", R::eOption, 0, nullptr, eRxCharTimeout},
    {eRaw, "Raw", "RECEIVE(RAW", R::eOption, kFramingOffFilterType, nullptr, eRxRaw},
    {eNoType, nullptr, "RECEIVE(ASCII,R", R::eOption, 0, nullptr, eRxCrEnd},
    // Lines ended by LF.
    {eAscii, "Ascii", nullptr, R::eNone, 0, nullptr, eRxNone},
    {eTsm5265, "Tsm5265", nullptr, R::eNone, 0, nullptr, eRxNone},
    {eSgBrown, "SgBrown", nullptr, R::eNone, 0, nullptr, eRxNone},
    {eTrimbleUtc, "TrimbleUtc", nullptr, R::eNone, 0, nullptr, eRxNone},
    {eNavstarUtc, "NavstarUtc", nullptr, R::eNone, 0, nullptr, eRxNone},
    {eTss1, "Tss1", nullptr, R::eNone, 0, nullptr, eRxNone},
    // The '}' frame of 89 bytes: a device filter that no configuration chooses.
    {eNoType, nullptr, nullptr, R::eNone, 5, Make<CTelegramFilter_RDIPD5>, eRxNone},
};

} // namespace

std::span<const CReceiveFormat> ReceiveFormats()
{
    return kFormats;
}

const CReceiveFormat* FindFilterType(int filterType)
{
    // Several rows carry filter type 0 to mean no filter, so 0 must not match the first of them.
    if (filterType == 0)
        return nullptr;
    for (const CReceiveFormat& format : kFormats)
        if (format.filterType == filterType)
            return &format;
    return nullptr;
}

const CReceiveFormat* FindFraming(std::string_view upperText)
{
    // Rows are tried in table order, not by where the keyword sits in the text: for text holding
    // both NMEA and EM1000, the EM1000 row comes first and wins. The text must already be upper
    // case, since find compares case-sensitively.
    for (const CReceiveFormat& format : kFormats)
        if (format.rule == EKeywordRule::eFraming && upperText.find(format.keyword) != std::string_view::npos)
            return &format;
    return nullptr;
}

std::vector<const char*> DialogFormatNames()
{
    std::vector<const CReceiveFormat*> offered;
    for (const CReceiveFormat& format : kFormats)
        if (format.dialogName != nullptr)
            offered.push_back(&format);
    // The stable sort keeps table order among rows of equal type. The pointers refer to the static
    // table, so the returned names stay valid after return.
    std::stable_sort(offered.begin(), offered.end(),
                     [](const CReceiveFormat* a, const CReceiveFormat* b) { return a->type < b->type; });
    std::vector<const char*> names;
    std::transform(offered.begin(), offered.end(), std::back_inserter(names),
                   [](const CReceiveFormat* format) { return format->dialogName; });
    return names;
}

} // namespace Comms

/*
 * Maps telegram types to the names used in property strings and packets and back, and builds and
 * copies telegrams. Both lookups search kTypeNames in order; names are matched without regard to
 * case when read, and a type with no entry reads as Unknown.
 */
#include <Vantrel/CTelegram.h>

#include <Platform/Text.h>

#include <cstring>

namespace
{

struct CTypeName
{
    ETelegramType type;
    const char* name;
};

// Codes and names as they travel in property strings and controller packets.
constexpr CTypeName kTypeNames[] = {
    {eAscii, "Ascii"},
    {eByteStuffed, "ByteStuffed"},
    {eEm1000, "Em1000"},
    {eEm3000, "Em3000"},
    {eTsm5265, "Tsm5265"},
    {eRobertson, "Robertson"},
    {eSgBrown, "SgBrown"},
    {eTrimbleUtc, "TrimbleUtc"},
    {eNavstarUtc, "NavstarUtc"},
    {eTss1, "Tss1"},
    {eNmea, "Nmea"},
    {eSingleByte, "SingleByte"},
    {eSync, "Sync"},
    {eAdc, "Adc"},
    {eTrigger, "Trigger"},
    {eByteStuffedCrLf, "ByteStuffedCrLf"},
    {eTriggerIn, "TriggerIn"},
    {ePing, "Ping"},
    {eTxBreak, "TxBreak"},
    {eTxOk, "TxOk"},
    {eTxError, "TxError"},
    {eBreakOk, "BreakOk"},
    {eNoBreak, "NoBreak"},
    {eCannotBreak, "CannotBreak"},
    {ePingOk, "PingOk"},
    {eConfigOk, "ConfigOk"},
    {eConfigErr, "ConfigErr"},
    {eGetDevConfig, "GetDevConfig"},
    {eDevConfig, "DevConfig"},
    {eGetTxConfig, "GetTxConfig"},
    {eTxConfig, "TxConfig"},
    {eGetRxConfig, "GetRxConfig"},
    {eRxConfig, "RxConfig"},
    {eGetSysConfig, "GetSysConfig"},
    {eSysConfig, "SysConfig"},
    {eVersion, "Version"},
    {eMetrics, "Metrics"},
    {eLinkPortMetrics, "LinkPortMetrics"},
    {eGetMetrics, "GetMetrics"},
    {eClrMetrics, "ClrMetrics"},
    {eNothing, "Nothing"},
    {ePortList, "PortList"},
    {ePsu, "Psu"},
    {eTavroStatus, "TAVRO Status"},
    {eMulti, "Multi"},
    {eSdc, "Sdc"},
    {eHpr309, "HPR309"},
    {eBinary, "Binary"},
    {eZdaUtc, "ZdaUtc"},
    {eTxHeld, "Tx Held"},
    {eRdiPd5, "RdiPd5"},
    {eByteStuffed02Lusbl, "ByteStuffed02Lusbl"},
    {eByteStuffed05Debug, "ByteStuffed05Debug"},
    {eByteStuffed07Sonic, "ByteStuffed07Sonic"},
    {eByteStuffed11, "ByteStuffed11"},
    {eByteStuffed12, "ByteStuffed12"},
    {eByteStuffed13, "ByteStuffed13"},
    {eByteStuffed14, "ByteStuffed14"},
    {eByteStuffed1C, "ByteStuffed1C"},
    {eByteStuffed1D, "ByteStuffed1D"},
    {eByteStuffed1EModem, "ByteStuffed1EModem"},
    {eByteStuffed1F, "ByteStuffed1F"},
    {ePcTime, "PcTime"},
    {eImarXio, "iMAR XIO"},
    {eRaw, "Raw"},
};

} // namespace

CTelegram::CTelegram(ETelegramType type, const char* bytes, int length) : m_eType(type)
{
    // A null pointer or a length of zero or less leaves the data empty; otherwise exactly length
    // bytes are copied, NUL bytes included.
    if (bytes != nullptr && length > 0)
        m_sData.assign(bytes, static_cast<size_t>(length));
}

CTelegram& CTelegram::operator=(const CTelegram& other)
{
    // Self-assignment returns early so no field is assigned from itself.
    if (this == &other)
        return *this;
    // Copies exactly these five fields.
    m_sData = other.m_sData;
    m_oTimeTag = other.m_oTimeTag;
    m_eType = other.m_eType;
    m_eError = other.m_eError;
    m_eMode = other.m_eMode;
    return *this;
}

CTelegram::~CTelegram() = default;

// Takes an int so that any code can be named; the first table entry of that type wins, and a code
// without an entry gives Unknown.
const char* TelegramTypeName(int type)
{
    for (const CTypeName& entry : kTypeNames)
    {
        if (entry.type == type)
            return entry.name;
    }
    return "Unknown";
}

ETelegramType TelegramTypeFromName(std::string_view name)
{
    for (const CTypeName& entry : kTypeNames)
    {
        // "PortList" is not a name a property string may use.
        if (entry.type == ePortList)
            continue;
        // Case is ignored, so ascii and ASCII both give eAscii; names with spaces, such as Tx
        // Held, must match with their space.
        if (Platform::EqualsNoCase(name, entry.name))
            return entry.type;
    }
    // eNoType tells the caller the name is not known; eSetDataConfiguration turns it into an error
    // bit.
    return eNoType;
}

ETelegramType TelegramTypeFromName(const char* name)
{
    // A null name is treated as unknown and is not read.
    return name == nullptr ? eNoType : TelegramTypeFromName(std::string_view(name));
}

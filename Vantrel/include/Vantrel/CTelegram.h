// One message through a broker: data bytes, time tag, type, mode and error set.
#pragma once

#include <Vantrel/CTimeTag.h>

#include <cstdint>
#include <string>
#include <string_view>

// The telegram types. The codes travel in controller packet headers and name the types in
// property strings: never renumber. There is no code 5 and no code 46.
enum ETelegramType : int
{
    eNoType = 0,
    eAscii = 1,
    eByteStuffed = 2,
    eEm1000 = 3,
    eEm3000 = 4,
    eTsm5265 = 6,
    eRobertson = 7,
    eSgBrown = 8,
    eTrimbleUtc = 9,
    eNavstarUtc = 10,
    eTss1 = 11,
    eNmea = 12,
    eSingleByte = 13,
    eSync = 14,
    eAdc = 15,
    eTrigger = 16,
    eByteStuffedCrLf = 17,
    eTriggerIn = 18,
    ePing = 19,
    eTxBreak = 20,
    eTxOk = 21,
    eTxError = 22,
    eBreakOk = 23,
    eNoBreak = 24,
    eCannotBreak = 25,
    ePingOk = 26,
    eConfigOk = 27,
    eConfigErr = 28,
    eGetDevConfig = 29,
    eDevConfig = 30,
    eGetTxConfig = 31,
    eTxConfig = 32,
    eGetRxConfig = 33,
    eRxConfig = 34,
    eGetSysConfig = 35,
    eSysConfig = 36,
    eVersion = 37,
    eMetrics = 38,
    eLinkPortMetrics = 39,
    eGetMetrics = 40,
    eClrMetrics = 41,
    eNothing = 42,
    ePortList = 43,
    ePsu = 44,
    eTavroStatus = 45,
    eMulti = 47,
    eSdc = 48,
    eHpr309 = 49,
    eBinary = 50,
    eZdaUtc = 51,
    eTxHeld = 52,
    eRdiPd5 = 53,
    eByteStuffed02Lusbl = 54,
    eByteStuffed05Debug = 55,
    eByteStuffed07Sonic = 56,
    eByteStuffed11 = 57,
    eByteStuffed12 = 58,
    eByteStuffed13 = 59,
    eByteStuffed14 = 60,
    eByteStuffed1C = 61,
    eByteStuffed1D = 62,
    eByteStuffed1EModem = 63,
    eByteStuffed1F = 64,
    ePcTime = 65,
    eImarXio = 66,
    eRaw = 67,
};

// The byte-stuffed subtypes (54 to 64), sent on a broker whose transmit type is eByteStuffed.
inline bool IsByteStuffedSubtype(int type)
{
    return type >= eByteStuffed02Lusbl && type <= eByteStuffed1F;
}

// Direction and state, set by the brokers.
enum ETelegramMode : int
{
    eModeUnset = 0,
    eModeError = 1,
    eModeInbound = 2,
    eModeOutbound = 3,
    eModeHeld = 4,
    eModeSent = 5,
    eModeRawRx = 6,
    eModeRawTx = 7,
    eModeLogKilled = 8,
};

class CTelegram
{
public:
    // One byte per origin (transmit, receive, device, system), values always given in place.
    using EErrorCode = uint32_t;

    static constexpr EErrorCode eNoError = 0;
    // Transmit: telegram type not allowed here, or an unknown "Transmit" type name.
    static constexpr EErrorCode eTxTypeNotAllowed = 0x1;
    // Receive: awaited type not configured, or an unknown "Receive" type name.
    static constexpr EErrorCode eRxTypeNotConfigured = 0x100;
    static constexpr EErrorCode eRxTimeout = 0x200;
    // Receive: unsolicited telegrams are disabled.
    static constexpr EErrorCode eRxUnsolicitedIgnored = 0x4000;
    static constexpr EErrorCode eDevNoConnection = 0x10000;
    // System: device configuration set or read while not connected.
    static constexpr EErrorCode eSysNotConnected = 0x2000000;
    static constexpr EErrorCode eSysHeldNotSupported = 0x80000000u;

    static constexpr EErrorCode kTxMask = 0xFF;
    static constexpr EErrorCode kRxMask = 0xFF00;
    static constexpr EErrorCode kDevMask = 0xFF0000;
    static constexpr EErrorCode kSysMask = 0xFF000000u;

    CTelegram() = default;
    explicit CTelegram(ETelegramType type) : m_eType(type) {}
    CTelegram(ETelegramType type, std::string data) : m_sData(std::move(data)), m_eType(type) {}
    // Exactly length bytes, NULs included (none for a null pointer or a negative length).
    CTelegram(ETelegramType type, const char* bytes, int length);
    CTelegram(const CTelegram& other) = default;
    CTelegram(CTelegram&& other) noexcept = default;
    CTelegram& operator=(const CTelegram& other);
    CTelegram& operator=(CTelegram&& other) noexcept = default;
    virtual ~CTelegram();

    // Clear the origin's byte, then OR in the value as given (not masked: bits outside the
    // byte are set too).
    void SetTxError(EErrorCode e) { m_eError = (m_eError & ~kTxMask) | e; }
    void SetRxError(EErrorCode e) { m_eError = (m_eError & ~kRxMask) | e; }
    void SetDevError(EErrorCode e) { m_eError = (m_eError & ~kDevMask) | e; }
    void SetSysError(EErrorCode e) { m_eError = (m_eError & ~kSysMask) | e; }
    // The origin's byte, in place (not shifted down).
    EErrorCode GetTxError() const { return m_eError & kTxMask; }
    EErrorCode GetRxError() const { return m_eError & kRxMask; }
    EErrorCode GetDevError() const { return m_eError & kDevMask; }
    EErrorCode GetSysError() const { return m_eError & kSysMask; }

    std::string m_sData;
    CTimeTag m_oTimeTag;
    ETelegramType m_eType = eNoType;
    ETelegramMode m_eMode = eModeUnset;
    EErrorCode m_eError = eNoError;
};

// The name of a type code; "Unknown" for any code not in the list.
const char* TelegramTypeName(int type);
// The code of a name, compared without regard to case (ASCII); 0 for an unknown name.
// "PortList" is deliberately not recognised.
ETelegramType TelegramTypeFromName(const char* name);
ETelegramType TelegramTypeFromName(std::string_view name);

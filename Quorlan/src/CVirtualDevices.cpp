// The device kinds: serial sensor and transceiver, trigger, timer, sync, analogue, map and SDC.
#include <Quorlan/CVirtualDev.h>

#include <Quorlan/CPacket.h>
#include <Quorlan/CRouter.h>
#include <Quorlan/CServerVersionData.h>
#include <Quorlan/CTavroTimeResolver.h>
#include <Quorlan/CVantrelTavro.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/CVantrel.h>

#include "DeviceText.h"
#include "NameTables.h"
#include "UtcText.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// ---- Serial ----

CVirtualSerialDev::CVirtualSerialDev(const char* name, int kind, int hardware, int use, int portNumber,
                                     CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CVirtualDev(name, kind, hardware, use, portNumber, resolver, version)
{
    // Serial-based devices (sensor, transceiver, analogue) get their device event here, as does
    // the trigger in its own constructor; the timer, sync, map and SDC constructors in this file
    // create none.
    CreateDeviceEvent();
}

// Only Config and Break are handled. Any other name is ignored but still returns true, so callers
// cannot tell an unknown property from a handled one. A null name or params is read as empty.
bool CVirtualSerialDev::ApplyDeviceProperty(const char* name, const char* params)
{
    const std::string n = name != nullptr ? name : "";
    const std::string p = params != nullptr ? params : "";
    std::lock_guard lock(m_oConfigLock);
    if (n == "Config")
    {
        // The raw text is kept so Describe echoes it exactly, even when some fields were left
        // empty and their old values kept.
        m_sConfig = p;
        // Numbered parameters; an empty one keeps its value but still counts.
        std::string_view rest = m_sConfig;
        // Fields are baud, data bits, parity and stop bits, in that order; a fifth or later field
        // is never read. rest views m_sConfig, so it is valid only while m_sConfig stays unchanged
        // under the lock. Example: "9600,8,N,1" sets all four, while ",7" keeps the baud and sets
        // only the data bits to 7.
        for (int index = 0; index < 4; ++index)
        {
            // For the last field find returns npos, and substr(0, npos) yields the whole
            // remainder.
            const size_t comma = rest.find(',');
            const std::string_view value = rest.substr(0, comma);
            if (!value.empty())
            {
                switch (index)
                {
                case 0:
                    m_nBaud = ReadInt(value);
                    break;
                case 1:
                    m_nDataBits = ReadInt(value);
                    break;
                case 2:
                    // Only the first character is stored, so "Even" gives 'E'. GetCharacterTime
                    // counts a parity bit for any value other than 'N'.
                    m_cParity = value.front();
                    break;
                default:
                    m_nStopBits = ReadInt(value);
                    break;
                }
            }
            // With fewer than four fields the loop ends here, and the remaining settings keep
            // their earlier values.
            if (comma == std::string_view::npos)
                break;
            rest = rest.substr(comma + 1);
        }
    }
    else if (n == "Break")
        m_sBreak = p;
    return true;
}

void CVirtualSerialDev::Describe(std::string& text)
{
    // The base text is built before the config lock is taken; the lock then covers only the serial
    // fields appended here.
    CVirtualDev::Describe(text);
    std::lock_guard lock(m_oConfigLock);
    text += ",Config(" + m_sConfig + "),Break(" + m_sBreak + ")";
}

// Returns the time of one character in milliseconds. It counts one start bit plus the data, parity
// and stop bits, times a million, divided by the baud in whole microseconds, then scaled by 0.001.
// Example: 9600 baud, 8 data bits, parity 'N' and 1 stop bit give 10 bits; 10000000 / 9600 = 1041,
// so the result is 1.041.
double CVirtualSerialDev::GetCharacterTime() const
{
    std::lock_guard lock(m_oConfigLock);
    // A zero baud, including one never set by Config, returns 0 rather than dividing by zero.
    if (m_nBaud == 0)
        return 0.0;
    const int64_t bits = 1 + m_nDataBits + (m_cParity != 'N' ? 1 : 0) + m_nStopBits;
    // bits is 64-bit, so bits * 1000000 cannot overflow int before the division. The integer
    // division truncates to whole microseconds.
    return static_cast<double>(bits * 1000000 / m_nBaud) * 0.001;
}

int CVirtualSerialDev::GetBaud() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_nBaud;
}
int CVirtualSerialDev::GetDataBits() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_nDataBits;
}
char CVirtualSerialDev::GetParity() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_cParity;
}
int CVirtualSerialDev::GetStopBits() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_nStopBits;
}

CVirtualDev::EErrorCode CVirtualSerialDev::SendBreak(uint32_t ms)
{
    // The break length is copied under the lock, and the lock is released before Transmit, so the
    // config lock is not held while waiting for the reply.
    std::string length;
    {
        std::lock_guard lock(m_oConfigLock);
        length = m_sBreak;
    }
    // The timeout is the configured break length plus 500, with a negative length counted as 0;
    // the transceiver's default "20" gives 520.
    const uint32_t timeout = static_cast<uint32_t>(std::max(0, ReadInt(length)) + 500);
    const EErrorCode r = Transmit(nullptr, 0, CPacketHeader::kTxData, eTxBreak, timeout, false);
    // Zero means success. On failure the error is returned and the next transmit time is left as
    // it was.
    if (r != 0)
        return r;
    // After a successful break, transmission is held off until ms after the current GetPCMilliSecs
    // reading.
    SetNextTxTime(CSorbane::GetPCMilliSecs() + ms);
    return 0;
}

// text is both request and reply. "Clear" sends a clear request without waiting (timeout 0),
// empties text and reports success whatever Transmit returned. Any other value asks for metrics
// and, on success only, replaces text with the data of the configuration reply; on failure text is
// left untouched.
CVirtualDev::EErrorCode CVirtualSerialDev::GetPortMetrics(std::string& text)
{
    if (text == "Clear")
    {
        Transmit(nullptr, 0, CPacketHeader::kMetrics, eClrMetrics, 0, false);
        text.clear();
        return 0;
    }
    const EErrorCode r = Transmit(nullptr, 0, CPacketHeader::kMetrics, eGetMetrics, 1000, false);
    if (r == 0)
        text = GetConfiguration().m_sData;
    return r;
}

// ---- Pulse pairing ----

namespace
{
// One record shared by every sensor, trigger and timer in the process. It holds the last UTC time
// read from a UTC message, the tavro time of that message, whether that time still waits for a
// pulse, and the tavro time of the latest pulse. Every access goes through its mutex.
struct CPairingRecord
{
    std::mutex lock;
    double utcTime = 0.0;
    uint32_t utcTavroTime = 0;
    bool utcPending = false;
    uint32_t pulseTavroTime = 0;
};
CPairingRecord& Pairing()
{
    // A function-local static is built on first use, and C++11 makes its initialisation
    // thread-safe.
    static CPairingRecord record;
    return record;
}
} // namespace

// A negative utcMs only withdraws any pending time and leaves the stored values as they were. Any
// other value replaces them and marks them pending for the next pulse.
void CPulsePairing::SetUtc(double utcMs, uint32_t tavroTime)
{
    auto& r = Pairing();
    std::lock_guard lock(r.lock);
    if (utcMs < 0.0)
    {
        r.utcPending = false;
        return;
    }
    r.utcTime = utcMs;
    r.utcTavroTime = tavroTime;
    r.utcPending = true;
}

// Always records the pulse time and always clears the pending flag, so one UTC time pairs with at
// most one pulse. utcMs is written only when pairing succeeds.
bool CPulsePairing::TakeForPulse(uint32_t pulseTime, double& utcMs)
{
    auto& r = Pairing();
    std::lock_guard lock(r.lock);
    r.pulseTavroTime = pulseTime;
    // The difference is taken unsigned and read as signed, so it stays correct across a counter
    // wrap: UTC at 0xFFFFFF00 and a pulse at 0x00000100 give 512. A pulse earlier than the UTC
    // message gives a negative difference, which also passes the test.
    const bool paired = r.utcPending && static_cast<int32_t>(pulseTime - r.utcTavroTime) < kWindowUs;
    r.utcPending = false;
    if (paired)
        utcMs = r.utcTime;
    return paired;
}

// Records the pulse time without touching the pending UTC, so a pending time stays available for
// the next sensor or trigger pulse.
void CPulsePairing::SetPulseTime(uint32_t pulseTime)
{
    auto& r = Pairing();
    std::lock_guard lock(r.lock);
    r.pulseTavroTime = pulseTime;
}

bool CPulsePairing::IsPending()
{
    auto& r = Pairing();
    std::lock_guard lock(r.lock);
    return r.utcPending;
}

// Resets the record to its starting state and drops any pending pairing.
void CPulsePairing::Clear()
{
    auto& r = Pairing();
    std::lock_guard lock(r.lock);
    r.utcPending = false;
    r.utcTime = 0.0;
    r.utcTavroTime = 0;
    r.pulseTavroTime = 0;
}

namespace
{
// Adds ms to GetUtcEpoch() and converts the sum to whole seconds, the cast truncating toward zero:
// a sum of 1999.0 gives 1.
int64_t EpochSeconds(double ms)
{
    return static_cast<int64_t>((GetUtcEpoch() + ms) * 0.001);
}
} // namespace

// ---- Sensor ----

CVirtualSensor::CVirtualSensor(const char* name, int kind, int hardware, int use, int portNumber,
                               CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CVirtualSerialDev(name, kind, hardware, use, portNumber, resolver, version)
{
}

// Shared by sensors and triggers for CTS-timed packets. It stamps a telegram with the packet's
// tavro and application times, and attaches the paired UTC time when TakeForPulse finds one. It
// reports the times through the device's SendTimeText, with UTC seconds 0 when unpaired. It feeds
// the time tag to the resolver before the payload is copied, then delivers the telegram as eSync
// to the given broker. The packet is released when the call returns.
void CVirtualSensor::HandlePulse(CVirtualDev& device, std::unique_ptr<CPacket> packet, bool preUtc,
                                 CVantrel* broker, const std::string& source, CTavroTimeResolver* resolver)
{
    CTelegram telegram;
    const uint32_t pulse = packet->GetHeader()->GetTime();
    telegram.m_oTimeTag.SetLocalTavroTimeStamp(source, static_cast<int32_t>(pulse) * 0.001, 0.001);
    telegram.m_oTimeTag.SetApplicationTimeStamp(packet->GetTime(), 10.0);
    const int64_t pcSeconds = EpochSeconds(packet->GetTime());
    double utc = 0.0;
    if (CPulsePairing::TakeForPulse(pulse, utc))
    {
        // With preUtc the paired UTC time is moved forward by 1000 before it is used, both in the
        // stamp and in the seconds passed to SendTimeText.
        if (preUtc)
            utc += 1000.0;
        telegram.m_oTimeTag.SetUtcTimeStamp("UTC", utc, 0.001);
        device.SendTimeText(static_cast<int32_t>(pulse), pcSeconds, EpochSeconds(utc));
    }
    else
        device.SendTimeText(static_cast<int32_t>(pulse), pcSeconds, 0);
    if (resolver != nullptr)
        resolver->UpdateSync(telegram.m_oTimeTag, 0, 0);
    telegram.m_sData.assign(reinterpret_cast<const char*>(packet->GetData()),
                            static_cast<size_t>(packet->GetDataLength()));
    telegram.m_eType = eSync;
    // A packet whose status is kStatusNoCts is still delivered, but marked with kNoCtsError.
    if (packet->GetHeader()->GetStatus() == CPacketHeader::kStatusNoCts)
        telegram.SetRxError(kNoCtsError);
    Deliver(broker, telegram);
}

// Null packets are dropped. CTS-timed packets go to HandlePulse and are not passed to the base.
// UTC-type receive packets are recorded for pairing and then passed on. Everything else goes
// straight to the base.
void CVirtualSensor::PutPacket(std::unique_ptr<CPacket> packet)
{
    if (!packet)
        return;
    const int kind = packet->GetHeader()->GetKind();
    if (kind == CPacketHeader::kCtsTimed)
    {
        // preUtc is copied under the config lock, and the lock is released before HandlePulse,
        // which takes the pairing lock and calls back into the device.
        bool preUtc;
        {
            std::lock_guard lock(m_oConfigLock);
            preUtc = m_bPreUtc;
        }
        HandlePulse(*this, std::move(packet), preUtc, m_apBroker[0].load(), GetSourceName(), m_pResolver);
        return;
    }
    const int type = packet->GetHeader()->GetType();
    if (kind == CPacketHeader::kRxData && (type == eTrimbleUtc || type == eNavstarUtc || type == eZdaUtc))
    {
        // A UTC packet is dropped here, and never reaches the base PutPacket, when the configured
        // receive type is none of the three UTC types and not Multi.
        const std::string rx = GetRxType();
        if (rx != "TrimbleUtc" && rx != "NavstarUtc" && rx != "ZdaUtc" && rx != "Multi")
            return;
        // The UTC time is paired with this packet's header tavro time. If ParseUtcTime yields a
        // negative value, SetUtc only withdraws the pending time.
        CPulsePairing::SetUtc(ParseUtcTime(packet->GetDataString()), packet->GetHeader()->GetTime());
    }
    CVirtualDev::PutPacket(std::move(packet));
}

bool CVirtualSensor::ApplyDeviceProperty(const char* name, const char* params)
{
    const std::string n = name != nullptr ? name : "";
    const std::string p = params != nullptr ? params : "";
    // Unhandled names are passed to the serial base while this lock is still held, and the base
    // takes the same lock again, so the code relies on m_oConfigLock being reentrant.
    std::lock_guard lock(m_oConfigLock);
    // EnableCTS is the older form of 1PpsSource: "Yes" becomes "CTS" and any other value becomes
    // "No1pps".
    if (n == "EnableCTS")
        m_s1ppsSource = p == "Yes" ? "CTS" : "No1pps";
    else if (n == "1PpsSource")
        m_s1ppsSource = p;
    else if (n == "Mode")
    {
        // Reset first, so a Mode without PreUtc or PostUtc means PostUtc; when both appear, the
        // later one wins.
        m_bPreUtc = false;
        ForEachParameter(p,
                         [this](const std::string& item)
                         {
                             if (item == "PreUtc")
                                 m_bPreUtc = true;
                             else if (item == "PostUtc")
                                 m_bPreUtc = false;
                         });
    }
    else
        return CVirtualSerialDev::ApplyDeviceProperty(name, params);
    return true;
}

void CVirtualSensor::Describe(std::string& text)
{
    CVirtualSerialDev::Describe(text);
    std::lock_guard lock(m_oConfigLock);
    // Newer protocols get the source name as stored. Older ones get the EnableCTS form, "Yes" only
    // when the source is exactly "CTS", so "EnableCTS(Yes)" reads back unchanged.
    if (m_pVersion != nullptr && m_pVersion->IsProtocolAbove(1.0))
        text += ",1PpsSource(" + m_s1ppsSource + ")";
    else
        text += std::string(",EnableCTS(") + (m_s1ppsSource == "CTS" ? "Yes" : "No") + ")";
}

void CVirtualSensor::ApplyDataProperty(const char* name, const char* params)
{
    const std::string n = name != nullptr ? name : "";
    if (n == "Transmit")
    {
        std::lock_guard lock(m_oConfigLock);
        // Records only whether the transmit type is exactly "ZdaUtc". The lock is released before
        // the property, whatever its name, is also passed to the serial base.
        m_bTxZdaUtc = params != nullptr && std::string(params) == "ZdaUtc";
    }
    CVirtualSerialDev::ApplyDataProperty(name, params);
}

bool CVirtualSensor::IsTxZdaUtc() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_bTxZdaUtc;
}
std::string CVirtualSensor::Get1ppsSource() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_s1ppsSource;
}
bool CVirtualSensor::IsPreUtc() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_bPreUtc;
}

// ---- Transceiver ----

CVirtualTcvr::CVirtualTcvr(const char* name, int kind, int hardware, int use, int portNumber,
                           CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CVirtualSerialDev(name, kind, hardware, use, portNumber, resolver, version),
      m_nTcvrIndex(portNumber - 4)
{
    // Transceivers start with a break length of 20, which SendBreak turns into a 520 timeout.
    m_sBreak = "20";
    // Sets the starting PSU code from the port's index, which the initialiser list has already
    // set. Example: portNumber 5 gives index 1 and base 0x40; its low six bits are zero, so 2 is
    // added, giving "42".
    CVirtualTcvr::ApplyDeviceProperty("PSU", "OFF");
}

namespace
{
// Characters that are not hex digits, including '\0' for a missing digit, count as 0.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}
} // namespace

bool CVirtualTcvr::ApplyDeviceProperty(const char* name, const char* params)
{
    const std::string n = name != nullptr ? name : "";
    // Only PSU is handled here; every other name goes to the serial base.
    if (n != "PSU")
        return CVirtualSerialDev::ApplyDeviceProperty(name, params);
    const std::string p = params != nullptr ? params : "";
    std::lock_guard lock(m_oConfigLock);
    // The index's two low bits become the code's two top bits: index 0 to 3 give 0x00, 0x40, 0x80
    // and 0xC0, and index 4 wraps back to 0x00.
    const int base = (m_nTcvrIndex * 64) & 0xC0;
    int code;
    if (p == "OFF")
        code = base;
    else if (p == "VORSEK")
    {
        // VORSEK is refused for indexes above 1, returning false and keeping the previous code.
        if (m_nTcvrIndex > 1)
            return false;
        code = base + 0x36;
    }
    else if (p == "USBL")
        code = base + 0x3A;
    else
        code = HexValue(p.size() > 0 ? p[0] : '\0') * 16 + HexValue(p.size() > 1 ? p[1] : '\0');
    // A code whose low six bits are zero gets 2 added: "OFF" on index 2 gives 0x82, and "C0" typed
    // directly gives 0xC2.
    if ((code & 0x3F) == 0)
        code += 2;
    char text[8];
    // The mask keeps the value to one byte, printed as two uppercase hex digits.
    std::snprintf(text, sizeof text, "%02X", code & 0xFF);
    m_sPsu = text;
    return true;
}

void CVirtualTcvr::Describe(std::string& text)
{
    CVirtualSerialDev::Describe(text);
    std::lock_guard lock(m_oConfigLock);
    // The PSU part is left out while m_sPsu is empty.
    if (!m_sPsu.empty())
        text += ",PSU(" + m_sPsu + ")";
}

std::string CVirtualTcvr::GetPsu() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_sPsu;
}

// ---- Trigger ----

CVirtualTrigger::CVirtualTrigger(const char* name, int kind, int hardware, int use, int portNumber,
                                 CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CVirtualDev(name, kind, hardware, use, portNumber, resolver, version)
{
    CreateDeviceEvent();
}

// Like the sensor, a trigger hands CTS-timed packets to HandlePulse and so takes the pending UTC
// time. Unlike the sensor, it never records UTC messages itself. All other packets go to the base.
void CVirtualTrigger::PutPacket(std::unique_ptr<CPacket> packet)
{
    if (!packet)
        return;
    if (packet->GetHeader()->GetKind() != CPacketHeader::kCtsTimed)
        return CVirtualDev::PutPacket(std::move(packet));
    bool preUtc;
    {
        std::lock_guard lock(m_oConfigLock);
        preUtc = m_bPreUtc;
    }
    CVirtualSensor::HandlePulse(*this, std::move(packet), preUtc, m_apBroker[0].load(), GetSourceName(),
                                m_pResolver);
}

// Only Enabled and Mode are handled; any other name is ignored and true is returned.
bool CVirtualTrigger::ApplyDeviceProperty(const char* name, const char* params)
{
    const std::string n = name != nullptr ? name : "";
    const std::string p = params != nullptr ? params : "";
    std::lock_guard lock(m_oConfigLock);
    if (n == "Enabled")
        m_bPortEnabled = p == "Yes";
    else if (n == "Mode")
    {
        // Read whole before anything changes: a width whose stored value would not fit refuses
        // the mode and leaves the port as it was.
        bool syncMode = false;
        // The mode flags start from their defaults (Trigger, Positive, PostUtc, no Output1pps), so
        // a Mode text resets any flag it omits. The edge order and both widths start from their
        // current values.
        bool positive = true;
        bool preUtc = false;
        bool output1pps = false;
        bool hiLoHi = m_bHiLoHi;
        int lowWidth = m_nLowWidth;
        int highWidth = m_nHighWidth;
        bool fits = true;
        // Multiplies a width by m_nWidthScale in 64 bits. With the scale at 1000, "250" becomes
        // 250000, while "3000000" would become 3000000000, which is above INT_MAX and clears fits.
        auto scaled = [this, &fits](std::string_view number)
        {
            const long long width = static_cast<long long>(m_nWidthScale) * ReadInt(number);
            if (width > INT_MAX || width < INT_MIN)
            {
                fits = false;
                return 0;
            }
            return static_cast<int>(width);
        };
        ForEachParameter(p,
                         [&](const std::string& item)
                         {
                             if (item == "Sync")
                                 syncMode = true;
                             else if (item == "Trigger")
                                 syncMode = false;
                             else if (item == "Positive")
                                 positive = true;
                             else if (item == "Negative")
                                 positive = false;
                             else if (item == "PreUtc")
                                 preUtc = true;
                             else if (item == "PostUtc")
                                 preUtc = false;
                             else if (item == "Output1pps")
                                 output1pps = true;
                             else if (item == "HiLoHi")
                                 hiLoHi = true;
                             else if (item == "LoHiLo")
                                 hiLoHi = false;
                             else if (item.rfind("Low", 0) == 0)
                             {
                                 // Skips "Low" and the one character after it, so for "Low(250)"
                                 // the number text starts at "250)". Setting one width zeroes the
                                 // other.
                                 lowWidth = scaled(item.size() > 4 ? std::string_view(item).substr(4) : "");
                                 highWidth = 0;
                             }
                             else if (item.rfind("High", 0) == 0)
                             {
                                 highWidth = scaled(item.size() > 5 ? std::string_view(item).substr(5) : "");
                                 lowWidth = 0;
                             }
                         });
        // A width out of range refuses the whole Mode: false is returned and every field stays
        // unchanged.
        if (!fits)
            return false;
        m_bSyncMode = syncMode;
        m_bPositive = positive;
        m_bPreUtc = preUtc;
        m_bOutput1pps = output1pps;
        m_bHiLoHi = hiLoHi;
        m_nLowWidth = lowWidth;
        m_nHighWidth = highWidth;
    }
    return true;
}

// Controller text carries widths in stored units, so the scale is 1 for this call and is then set
// to 1000, the factor for application text, whatever it was before. The lock is held throughout,
// so no other thread applying properties sees the temporary scale.
bool CVirtualTrigger::ApplyControllerProperties(const std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    m_nWidthScale = 1;
    const bool result = ApplyDeviceProperties(text);
    m_nWidthScale = 1000;
    return result;
}

// divisor undoes the width scale. Describe passes 1 and reports stored units;
// DescribeForApplication passes 1000 and reports application units, so a stored 250000 reads as
// 250, and 250500 truncates to 250 as well. The text is rebuilt from scratch, not appended to the
// base description.
void CVirtualTrigger::DescribeWith(std::string& text, int divisor)
{
    std::lock_guard lock(m_oConfigLock);
    text = "Name(" + m_sName + "),Type(" + PortHardwareName(m_nHardware) + "),Enabled(" +
           (m_bPortEnabled ? "Yes" : "No") + "),Mode(";
    if (m_pVersion != nullptr && m_pVersion->IsProtocolAbove(1.0))
    {
        // Only the width on the active edge is shown: HiLoHi reports the low width, LoHiLo the
        // high width.
        if (m_bOutput1pps)
        {
            text += std::string("Output1pps,") + (m_bHiLoHi ? "HiLoHi" : "LoHiLo") + "," +
                    (m_bHiLoHi ? "Low" : "High") + "(" +
                    std::to_string((m_bHiLoHi ? m_nLowWidth : m_nHighWidth) / divisor) + "),";
        }
        text += std::string(m_bSyncMode ? "Sync" : "Trigger") + "," +
                (m_bPositive ? "Positive" : "Negative") + "," + (m_bPreUtc ? "PreUtc" : "PostUtc") + ")";
    }
    else
        text += std::string(m_bSyncMode ? "Sync" : "Trigger") + ")";
}

void CVirtualTrigger::Describe(std::string& text)
{
    DescribeWith(text, 1);
}

void CVirtualTrigger::DescribeForApplication(std::string& text)
{
    DescribeWith(text, 1000);
}

// ---- Timer and sync ----

namespace
{
// Only Enabled changes the flag: "Yes" sets it, any other value clears it, and text without
// Enabled leaves it unchanged. The callback returns true for every property, and the function
// always reports success.
bool ReadEnabled(const std::string& text, bool& enabled)
{
    ForEachProperty(text,
                    [&enabled](const std::string& name, const std::string& params, bool)
                    {
                        if (name == "Enabled")
                            enabled = params == "Yes";
                        return true;
                    });
    return true;
}

// Timers and syncs describe themselves alike: name, hardware and whether they are enabled.
std::string DescribeEnabled(const std::string& name, int hardware, bool enabled)
{
    return "Name(" + name + "),Type(" + PortHardwareName(hardware) + "),Enabled(" + (enabled ? "Yes" : "No") +
           ")";
}
} // namespace

CVirtualTimer::CVirtualTimer(const char* name, int kind, int hardware, int use, int portNumber,
                             CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CVirtualDev(name, kind, hardware, use, portNumber, resolver, version)
{
}

void CVirtualTimer::PutPacket(std::unique_ptr<CPacket> packet)
{
    if (!packet)
        return;
    if (packet->GetHeader()->GetKind() != CPacketHeader::kCtsTimed)
        return CVirtualDev::PutPacket(std::move(packet));
    // Timer pulses never take the pending UTC time, so the telegram carries no UTC stamp and the
    // UTC seconds sent are 0.
    CTelegram telegram;
    const uint32_t tick = packet->GetHeader()->GetTime();
    // Only the pulse time is recorded, so a pending UTC time from a sensor stays available for the
    // next sensor or trigger pulse.
    CPulsePairing::SetPulseTime(tick);
    telegram.m_oTimeTag.SetLocalTavroTimeStamp(GetSourceName(), static_cast<int32_t>(tick) * 0.001, 0.001);
    telegram.m_oTimeTag.SetApplicationTimeStamp(packet->GetTime(), 10.0);
    if (m_pResolver != nullptr)
        m_pResolver->UpdateSync(telegram.m_oTimeTag, 0, 0);
    SendTimeText(static_cast<int32_t>(tick), EpochSeconds(packet->GetTime()), 0);
    telegram.m_sData.assign(reinterpret_cast<const char*>(packet->GetData()),
                            static_cast<size_t>(packet->GetDataLength()));
    telegram.m_eType = eSync;
    if (packet->GetHeader()->GetStatus() == CPacketHeader::kStatusNoCts)
        telegram.SetRxError(kNoCtsError);
    Deliver(m_apBroker[0].load(), telegram);
}

// The whole properties text is read only for Enabled; every other property is ignored.
bool CVirtualTimer::ApplyDeviceProperties(const std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    return ReadEnabled(text, m_bPortEnabled);
}

void CVirtualTimer::Describe(std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    text = DescribeEnabled(m_sName, m_nHardware, m_bPortEnabled);
}

bool CVirtualTimer::IsPortEnabled() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_bPortEnabled;
}

CVirtualSync::CVirtualSync(const char* name, int kind, int hardware, int use, int portNumber,
                           CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CVirtualDev(name, kind, hardware, use, portNumber, resolver, version)
{
}

bool CVirtualSync::ApplyDeviceProperties(const std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    return ReadEnabled(text, m_bPortEnabled);
}

void CVirtualSync::Describe(std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    text = DescribeEnabled(m_sName, m_nHardware, m_bPortEnabled);
}

bool CVirtualSync::IsPortEnabled() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_bPortEnabled;
}

// ---- Analogue ----

CVirtualAnalogue::CVirtualAnalogue(const char* name, int kind, int hardware, int use, int portNumber,
                                   CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CVirtualSerialDev(name, kind, hardware, use, portNumber, resolver, version)
{
    // Analogue ports start at frequency 10 with receive type Adc.
    m_nFrequency = 10;
    m_sRxType = "Adc";
}

// Picks channel 0 or 1 by which broker slot holds the caller's broker. A null or unknown broker
// leaves the previous channel, and a broker found in both slots picks channel 0.
void CVirtualAnalogue::SelectChannel(CVantrel* broker)
{
    std::lock_guard lock(m_oConfigLock);
    if (broker != nullptr && broker == m_apBroker[0].load())
        m_nChannel = 0;
    else if (broker != nullptr && broker == m_apBroker[1].load())
        m_nChannel = 1;
}

CVirtualDev::EErrorCode CVirtualAnalogue::SetDataConfiguration(const std::string& text, CVantrel* broker)
{
    // The channel lock is held over selection, applying and sending, so another broker cannot
    // switch m_nChannel between these steps; each step takes the config lock on its own.
    std::lock_guard channel(m_oChannelLock);
    SelectChannel(broker);
    ApplyDataProperties(text);
    return SendDataConfiguration();
}

CVirtualDev::EErrorCode CVirtualAnalogue::GetDataConfiguration(std::string& text, CVantrel* broker)
{
    // The channel stays selected through the query and the text of its settings.
    std::lock_guard channel(m_oChannelLock);
    SelectChannel(broker);
    return QueryData(text, 350);
}

// The property goes to the serial base first, with a null name or params passed as empty strings.
// Only Receive whose first property is Adc is then read here.
void CVirtualAnalogue::ApplyDataProperty(const char* name, const char* params)
{
    const std::string n = name != nullptr ? name : "";
    const std::string p = params != nullptr ? params : "";
    CVirtualSerialDev::ApplyDataProperty(n.c_str(), p.c_str());
    if (n != "Receive")
        return;
    std::string type;
    std::string sub;
    if (!FirstProperty(p, type, sub) || type != "Adc")
        return;
    std::lock_guard lock(m_oConfigLock);
    // Frequency is shared by both channels, while the VRU settings apply only to the channel
    // selected when the call was made.
    const int c = m_nChannel;
    ForEachProperty(sub,
                    [this, c](const std::string& item, const std::string& value, bool)
                    {
                        if (item == "Frequency")
                            m_nFrequency = ReadInt(value);
                        else if (item == "VRU Settings")
                        {
                            // Each VRU Settings text starts from the defaults, so any setting it
                            // omits returns to no inversion, linear and scale 50.
                            m_abInvertRoll[c] = false;
                            m_abInvertPitch[c] = false;
                            m_abLinear[c] = true;
                            m_adScale[c] = 50.0;
                            ForEachParameter(
                                value,
                                [this, c](const std::string& setting)
                                {
                                    if (setting == "Invert Roll")
                                        m_abInvertRoll[c] = true;
                                    else if (setting == "Invert Pitch")
                                        m_abInvertPitch[c] = true;
                                    else if (setting == "Linear")
                                        m_abLinear[c] = true;
                                    else if (setting == "Sinusoidal")
                                        m_abLinear[c] = false;
                                    else if (setting.rfind("Scale", 0) == 0)
                                    {
                                        // Skips the six characters of "Scale(" and then any
                                        // non-digits up to the first digit, so "Scale(30)" gives
                                        // 30. A minus sign is skipped too, so "Scale(-30)" also
                                        // gives 30. With no digit, the scale is kept.
                                        size_t i = 6;
                                        while (i < setting.size() && (setting[i] < '0' || setting[i] > '9'))
                                            ++i;
                                        if (i < setting.size())
                                            m_adScale[c] = ReadInt(std::string_view(setting).substr(i));
                                    }
                                });
                            const double s = m_adScale[c];
                            // Linear mode stores scale/2048 per count: with scale 50, the top
                            // count 2047 reads about 50. Sinusoidal mode stores the sine of the
                            // scale per count: with scale 30, count 2047 gives asin(about 0.5),
                            // near 30 degrees, in Convert. The factor is recomputed only here, not
                            // when only Frequency changes.
                            m_adFactor[c] = (m_abLinear[c] ? s : std::sin(s * M_PI / 180.0)) * (1.0 / 2048);
                        }
                        return true;
                    });
}

void CVirtualAnalogue::FormatDataConfiguration(std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    // Describes only the channel selected last; the scale is printed truncated to a whole number.
    const int c = m_nChannel;
    text = "Transmit(" + m_sTxType + "),Receive(" + m_sRxType + "(Frequency(" + std::to_string(m_nFrequency) +
           "),VRU Settings(" + (m_abInvertRoll[c] ? "Invert Roll," : "") +
           (m_abInvertPitch[c] ? "Invert Pitch," : "") + (m_abLinear[c] ? "Linear" : "Sinusoidal") +
           ",Scale(" + std::to_string(static_cast<int>(m_adScale[c])) + "))))";
}

CVirtualDev::EErrorCode CVirtualAnalogue::SendDataConfiguration()
{
    // Sends the receive configuration first and the fixed "Ascii" transmit configuration second,
    // each with a 2000 timeout; only the first result is returned.
    const std::string rx = "Adc(Frequency(" + std::to_string(GetFrequency()) + "))";
    const EErrorCode r =
        Transmit(rx.data(), static_cast<int>(rx.size()), CPacketHeader::kConfigData, eRxConfig, 2000, false);
    Transmit("Ascii", 5, CPacketHeader::kConfigData, eTxConfig, 2000, false);
    return r;
}

void CVirtualAnalogue::PutPacket(std::unique_ptr<CPacket> packet)
{
    if (!packet)
        return;
    // Received data is converted here and never passed on to the base; other kinds go to the
    // serial base.
    if (packet->GetHeader()->GetKind() != CPacketHeader::kRxData)
        return CVirtualSerialDev::PutPacket(std::move(packet));
    // Fewer than eight characters hold no complete sample.
    if (packet->GetDataLength() >= 8)
        Convert(*packet);
}

// Decodes four 12-bit samples from eight characters, builds a roll and pitch line for each of the
// two channels, and delivers it to that channel's broker.
void CVirtualAnalogue::Convert(CPacket& packet)
{
    const uint8_t* d = packet.GetData();
    int v[4];
    for (int i = 0; i < 4; ++i)
    {
        // Each sample joins the low six bits of two characters into 12 bits, read as two's
        // complement: 0x3F,0x3F gives 4095, which becomes -1; 0x20,0x00 gives -2048; 0x1F,0x3F
        // gives 2047.
        int count = ((d[2 * i] & 63) << 6) | (d[2 * i + 1] & 63);
        if (count >= 2048)
            count -= 4096;
        v[i] = count;
    }
    // The application time is set four character times after the packet time, computed before the
    // config lock below is taken.
    const double appTime = packet.GetTime() + 4 * GetCharacterTime();
    const uint32_t tavro = packet.GetHeader()->GetTime();
    const std::string source = GetSourceName();
    std::lock_guard lock(m_oConfigLock);
    for (int c = 0; c < 2; ++c)
    {
        // Channel 0 reads samples 2 and 3, and its time is offset by kChannel0OffsetUs. Channel 1
        // reads samples 0 and 1 at the packet's own time.
        const int x = c == 0 ? v[2] : v[0];
        const int y = c == 0 ? v[3] : v[1];
        const int32_t time = static_cast<int32_t>(c == 0 ? tavro + kChannel0OffsetUs : tavro);
        double a;
        double b;
        if (m_abLinear[c])
        {
            a = x * m_adFactor[c];
            b = y * m_adFactor[c];
        }
        else
        {
            // Counts lie in -2048..2047 and the sinusoidal factor is at most 1/2048, so the asin
            // argument stays within -1..1.
            a = std::asin(x * m_adFactor[c]) * kRadToDeg;
            b = std::asin(y * m_adFactor[c]) * kRadToDeg;
        }
        if (m_abInvertRoll[c])
            a = -a;
        if (m_abInvertPitch[c])
            b = -b;
        double pitch = b;
        // The difference from the channel's previous sample is signed, so a counter wrap still
        // gives a small positive gap.
        const int32_t dt =
            static_cast<int32_t>(static_cast<uint32_t>(time) - static_cast<uint32_t>(m_anLastTavroTime[c]));
        if (m_nFrequency > 0)
        {
            // The lag correction runs only when this sample follows the previous one within one
            // and a half periods. At frequency 10 the period is 100000, so dt must lie between 0
            // and 150000. A frequency of 0 or less turns the correction off.
            const int32_t period = 1000000 / m_nFrequency;
            if (dt > 0 && dt < period + period / 2)
            {
                // q is the pitch change per tavro unit, and the pitch is shifted by kPitchLag
                // times that slope.
                const double q = (b - m_adLastPitch[c]) / dt;
                if (q != 0.0)
                    pitch = b - kPitchLag * q;
            }
        }
        // The last pitch and time are updated for every sample, even when the broker is unused, so
        // the correction stays current.
        m_adLastPitch[c] = b;
        m_anLastTavroTime[c] = time;
        auto* broker = dynamic_cast<CVantrelTavro*>(m_apBroker[c].load());
        if (broker == nullptr || !broker->IsInUse())
            continue;
        // A sample is dropped when the roll exceeds 7 in size and the roll and corrected pitch
        // differ in size by less than 0.5: roll 10 with pitch -9.8 differs by 0.2 and is rejected.
        // m_abValid is updated only for a channel whose broker is in use.
        const bool valid = !(std::fabs(std::fabs(a) - std::fabs(pitch)) < 0.5 && std::fabs(a) > 7.0);
        m_abValid[c] = valid;
        if (!valid)
            continue;
        char line[64];
        // Each angle is printed as a sign character followed by its size times 100, truncated and
        // zero-padded to four digits: -1.234 becomes "-0123".
        std::snprintf(line, sizeof line, ":000000  0000U%c%04d %c%04d\r\n", a < 0 ? '-' : ' ',
                      static_cast<int>(std::fabs(a) * 100), pitch < 0 ? '-' : ' ',
                      static_cast<int>(std::fabs(pitch) * 100));
        CTelegram telegram(eNoType, std::string(line));
        telegram.m_oTimeTag.SetApplicationTimeStamp(appTime, 10.0);
        telegram.m_oTimeTag.SetLocalTavroTimeStamp(source, time * 0.001, 0.001);
        if (m_pResolver != nullptr)
            m_pResolver->eResolve(telegram.m_oTimeTag);
        telegram.m_eMode = eModeInbound;
        Deliver(broker, telegram);
    }
}

// ---- Map ----

CVirtualMap::CVirtualMap(const char* name, int kind, int hardware, int use, int portNumber,
                         CTavroTimeResolver* resolver, const CServerVersionData* version, int portCount)
    : CVirtualDev(name, kind, hardware, use, portNumber, resolver, version),
      m_pRouteMap(std::make_unique<CRouteMap>(portCount))
{
}

CVirtualMap::~CVirtualMap() = default;

namespace
{
// "Port N" gives N; false for anything else.
bool ReadPortName(const std::string& text, int& port)
{
    // The prefix must match exactly, and blanks, one optional sign and then a digit must follow.
    // The number is read from the text after "Port ", so "Port 3" gives 3, while "Port x" and
    // "Port" fail.
    if (text.rfind("Port ", 0) != 0)
        return false;
    const std::string_view rest = std::string_view(text).substr(5);
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
        ++i;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+'))
        ++i;
    if (i >= rest.size() || rest[i] < '0' || rest[i] > '9')
        return false;
    port = ReadInt(rest);
    return true;
}

// True only for a non-empty string of digits, so signs, blanks and "" are refused.
bool IsDecimal(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}
} // namespace

// Each property named "Port N" with parameters sets the route from N. "Link Port" gives the link
// route, "Port M" gives M, bare digits give that number, and anything else gives kUnknownRoute.
// Properties without parameters or with other names are skipped, and the function always returns
// true. Example: "Port 2(Port 5)" routes 2 to 5, and "Port 2(x)" marks 2 unknown.
bool CVirtualMap::ApplyDeviceProperties(const std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    ForEachProperty(text,
                    [this](const std::string& name, const std::string& params, bool hasParams)
                    {
                        int source;
                        if (!hasParams || !ReadPortName(name, source))
                            return true;
                        int destination = CRouteMap::kUnknownRoute;
                        int port;
                        if (params == "Link Port")
                            destination = CRouteMap::kLinkRoute;
                        else if (ReadPortName(params, port))
                            destination = port;
                        else if (IsDecimal(params))
                            // The map's own text names destinations by bare number.
                            destination = ReadInt(params);
                        m_pRouteMap->SetRoute(source, destination);
                        return true;
                    });
    return true;
}

void CVirtualMap::Describe(std::string& text)
{
    std::lock_guard lock(m_oConfigLock);
    text.clear();
    // Lists every port from 0 up to the map size, in order. Positive routes appear as bare
    // numbers, which ApplyDeviceProperties reads back through its decimal branch. Any other route
    // except the link, 0 included, appears as "Unknown".
    for (int i = 0; i < m_pRouteMap->GetSize(); ++i)
    {
        const int route = m_pRouteMap->GetRoute(i);
        if (i > 0)
            text += ",";
        text += "Port " + std::to_string(i) + "(" +
                (route == CRouteMap::kLinkRoute ? std::string("Link Port")
                 : route > 0                    ? std::to_string(route)
                                                : std::string("Unknown")) +
                ")";
    }
}

// ---- SDC ----

CVirtualSdc::CVirtualSdc(const char* name, int kind, int hardware, int use, int portNumber,
                         CTavroTimeResolver* resolver, const CServerVersionData* version)
    : CVirtualDev(name, kind, hardware, use, portNumber, resolver, version)
{
    // SDC ports start at frequency 10 with receive type Sdc.
    m_nFrequency = 10;
    m_sRxType = "Sdc";
}

// Only Enabled is read, and a null params disables the port. Other names, and a null name, are
// ignored and true is returned.
bool CVirtualSdc::ApplyDeviceProperty(const char* name, const char* params)
{
    std::lock_guard lock(m_oConfigLock);
    if (name != nullptr && std::string(name) == "Enabled")
        m_bPortEnabled = params != nullptr && std::string(params) == "Yes";
    return true;
}

void CVirtualSdc::Describe(std::string& text)
{
    CVirtualDev::Describe(text);
    std::lock_guard lock(m_oConfigLock);
    text += std::string(",Enabled(") + (m_bPortEnabled ? "Yes" : "No") + ")";
}

// Same contract as the serial GetPortMetrics: "Clear" clears without waiting and reports success,
// and any other value fetches the metrics into text only on success.
CVirtualDev::EErrorCode CVirtualSdc::GetPortMetrics(std::string& text)
{
    if (text == "Clear")
    {
        Transmit(nullptr, 0, CPacketHeader::kMetrics, eClrMetrics, 0, false);
        text.clear();
        return 0;
    }
    const EErrorCode r = Transmit(nullptr, 0, CPacketHeader::kMetrics, eGetMetrics, 1000, false);
    if (r == 0)
        text = GetConfiguration().m_sData;
    return r;
}

bool CVirtualSdc::IsPortEnabled() const
{
    std::lock_guard lock(m_oConfigLock);
    return m_bPortEnabled;
}

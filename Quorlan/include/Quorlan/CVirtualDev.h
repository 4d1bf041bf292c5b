// The virtual devices: one per controller port other than the link. Towards the controller a
// device cuts data and requests into packets that the pump takes (GetPacket, transmit event) and
// waits for the controller's reply; from the controller it reassembles packets into telegrams,
// hands data to its broker and replies to the waiting request.
//
// Threads: Transmit runs on the caller's thread; PutPacket and GetPacket on the client's pump
// thread, which also sends the PcTime texts of pulses. The pump never waits for a reply and
// never takes the request lock: sends with time-out 0 neither wait nor touch the reply slot.
#pragma once

#include <Quorlan/CTavroConfig.h>
#include <Vantrel/CTelegram.h>

#include <Brimlow/CErrorLog.h>
#include <Platform/Event.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class CPacket;
class CRouteMap;
class CServerVersionData;
class CTavroTimeResolver;
class CVantrel;

class CVirtualDev : public CDeviceDriver
{
public:
    using EErrorCode = CTelegram::EErrorCode;

    // Data bytes per packet sent.
    static constexpr int kPacketData = 207;
    // A data transmit waits at least this long for its acknowledgement.
    static constexpr uint32_t kMinTxWaitMs = 200;

    // Error bits of the device.
    static constexpr EErrorCode kNoTxAck = 0x2;
    static constexpr EErrorCode kTxBreakTimeout = 0x10;
    static constexpr EErrorCode kRxTimeout = 0x200;
    static constexpr EErrorCode kNoCtsError = 0x8000;
    static constexpr EErrorCode kNoBreakError = 0x40000;
    static constexpr EErrorCode kPowerTripped = 0x80000;
    static constexpr EErrorCode kCannotBreakError = 0x100000;
    static constexpr EErrorCode kIllegalConfig = 0x200000;
    static constexpr EErrorCode kTxHeldResult = 0x40000000;
    static constexpr EErrorCode kNoDevice = 0x2000000;

    // The version record belongs to the client and is updated in place; the resolver belongs to
    // the manager. Neither is owned.
    CVirtualDev(const char* name, int kind, int hardware, int use, int portNumber,
                CTavroTimeResolver* resolver, const CServerVersionData* version);
    ~CVirtualDev() override;

    void PutPacket(std::unique_ptr<CPacket> packet) override;
    std::unique_ptr<CPacket> GetPacket() override;
    Platform::HEvent GetWaitHandle() override { return m_hTxEvent; }

    // Null for the kinds without held transmits.
    virtual Platform::HEvent GetHoldArmedEvent() const { return m_hHoldArmedEvent; }
    virtual EErrorCode SendDeviceConfiguration();
    virtual bool ApplyDeviceProperties(const std::string& text);
    virtual void SignalHoldArmed();
    // A null parameter text counts as empty.
    virtual bool ApplyDeviceProperty(const char* name, const char* params);
    virtual void Describe(std::string& text);
    virtual void FormatDataConfiguration(std::string& text);
    virtual EErrorCode QueryDeviceConfiguration(std::string& text);
    // Sends TxConfig and RxConfig; the first failure is the result.
    virtual EErrorCode SendDataConfiguration();
    virtual void ApplyDataProperty(const char* name, const char* params);
    // Queues the data as packets and, unless the time-out is 0 (and it is no data transmit),
    // waits for the reply the request accepts. A data transmit waits at least 200 ms.
    virtual EErrorCode Transmit(const char* data, int length, int kind, int type, uint32_t timeout,
                                bool held);
    virtual EErrorCode SendBreak(uint32_t ms);
    // "Clear" clears the counters (no wait); anything else asks for them. The base has none.
    virtual EErrorCode GetPortMetrics(std::string& text);
    // A DevConfig text read from the controller (the device's own units), and the description
    // the application is shown; both are the plain forms unless a kind keeps other units.
    virtual bool ApplyControllerProperties(const std::string& text) { return ApplyDeviceProperties(text); }
    virtual void DescribeForApplication(std::string& text) { Describe(text); }

    // The first broker, then the second; a later call replaces the second.
    void AttachBroker(CVantrel* broker);
    CVantrel* GetBroker(int index) const;
    std::string GetServerVersion() const;
    EErrorCode GetDeviceConfiguration(std::string& text);
    EErrorCode SetDeviceConfiguration(const std::string& text);
    EErrorCode SetDataConfiguration(const std::string& text);
    void ApplyDataProperties(const std::string& text);
    // A copy of the last reply.
    CTelegram GetConfiguration() const;
    Platform::HEvent GetTxEvent() const { return m_hTxEvent; }
    bool CreateDeviceEvent();
    // The PcTime text, sent without waiting (the pump thread sends it for pulses).
    EErrorCode SendTimeText(int64_t tavroTime, int64_t pcSeconds, int64_t utcSeconds);

    // The acknowledgement of the last data transmit, for the broker's time stamps. Taking clears it.
    bool TakeAckTime(uint32_t& tavroTime, double& pcTime);
    bool IsDeviceConfigUnknown() const { return m_bDeviceConfigUnknown.load(); }
    void SetDeviceConfigKnown() { m_bDeviceConfigUnknown = false; }
    int GetFrequency() const;
    std::string GetRxType() const;
    std::string GetTxType() const;
    // PC milliseconds before which no data transmit starts.
    void SetNextTxTime(double time);

    // The controller is going: a request waiting for its reply stops at once, and every later
    // request answers kNoDevice without being sent. For good.
    void CancelRequests();
    bool IsCancelled() const { return m_bCancelled.load(); }

    // Whether a request of that kind and type is completed by a reply of that type.
    static bool IsAcceptedReply(int kind, int requestType, int replyType);

protected:
    // The first broker's controller name: the source of local controller stamps.
    std::string GetSourceName() const;
    // Hands a finished data telegram to a broker; dropped when there is none.
    static void Deliver(CVantrel* broker, CTelegram& telegram);
    EErrorCode QueryData(std::string& text, uint32_t timeout);

    std::atomic<CVantrel*> m_apBroker[2] = {nullptr, nullptr};
    std::atomic<bool> m_bDeviceConfigUnknown{true};
    std::atomic<bool> m_bDataConfigUnknown{true};
    // Guards the configuration fields of the device and its kinds.
    mutable std::recursive_mutex m_oConfigLock;
    int m_nFrequency = 10;
    std::string m_sTxType = "Ascii";
    std::string m_sRxType = "Ascii";
    CTavroTimeResolver* m_pResolver;
    const CServerVersionData* m_pVersion;
    Platform::HEvent m_hHoldArmedEvent;
    CErrorLog m_oErrorLog;

private:
    // Transmit side: the queue and the pacing limit, one transmission at a time.
    std::recursive_mutex m_oTxLock;
    double m_dNextTxTime = 0.0;
    std::deque<std::unique_ptr<CPacket>> m_TxQueue;
    Platform::HEvent m_hTxEvent;
    // Held by a waiting request from the purge of the reply slot to the end of its wait.
    std::mutex m_oRequestLock;
    // Pump thread only: data and replies are assembled apart.
    std::unique_ptr<CTelegram> m_pRxTelegram;
    std::unique_ptr<CTelegram> m_pReplyTelegram;
    // The reply slot.
    mutable std::mutex m_oRxLock;
    CTelegram m_Reply;
    bool m_bReplyFresh = false;
    uint32_t m_nAckTavroTime = 0;
    double m_dAckPcTime = 0.0;
    bool m_bAckTimeValid = false;
    Platform::HEvent m_hReplyEvent;
    std::atomic<bool> m_bCancelled{false};
};

class CVirtualSerialDev : public CVirtualDev
{
public:
    CVirtualSerialDev(const char* name, int kind, int hardware, int use, int portNumber,
                      CTavroTimeResolver* resolver, const CServerVersionData* version);

    bool ApplyDeviceProperty(const char* name, const char* params) override;
    void Describe(std::string& text) override;
    EErrorCode SendBreak(uint32_t ms) override;
    EErrorCode GetPortMetrics(std::string& text) override;
    virtual double GetCharacterTime() const;

    int GetBaud() const;
    int GetDataBits() const;
    char GetParity() const;
    int GetStopBits() const;

protected:
    std::string m_sConfig;
    std::string m_sBreak = "0";
    int m_nBaud = 0;
    int m_nDataBits = 0;
    char m_cParity = 0;
    int m_nStopBits = 0;
};

// The pulse pairing of the sensors and triggers of the process: a UTC telegram waits for the next
// pulse, which carries its time when it comes within a second (controller time).
class CPulsePairing
{
public:
    static constexpr int32_t kWindowUs = 1000000;
    // A UTC telegram's time; -1.0 (unreadable) leaves nothing pending.
    static void SetUtc(double utcMs, uint32_t tavroTime);
    // The paired UTC time of a pulse, or false; nothing stays pending afterwards.
    static bool TakeForPulse(uint32_t pulseTime, double& utcMs);
    static void SetPulseTime(uint32_t pulseTime);
    static bool IsPending();
    // Forgets everything (tests).
    static void Clear();
};

class CVirtualSensor : public CVirtualSerialDev
{
public:
    CVirtualSensor(const char* name, int kind, int hardware, int use, int portNumber,
                   CTavroTimeResolver* resolver, const CServerVersionData* version);

    void PutPacket(std::unique_ptr<CPacket> packet) override;
    bool ApplyDeviceProperty(const char* name, const char* params) override;
    void Describe(std::string& text) override;
    void ApplyDataProperty(const char* name, const char* params) override;
    bool IsTxZdaUtc() const;
    std::string Get1ppsSource() const;
    bool IsPreUtc() const;

    // Turns a pulse into a Sync telegram paired with a pending UTC time, tells the controller the
    // pairing (PcTime) and the resolver the sync mark. The sensors' and triggers' common path.
    static void HandlePulse(CVirtualDev& device, std::unique_ptr<CPacket> packet, bool preUtc,
                            CVantrel* broker, const std::string& source, CTavroTimeResolver* resolver);

protected:
    std::string m_s1ppsSource = "No1pps";
    bool m_bPreUtc = false;
    bool m_bTxZdaUtc = false;
};

class CVirtualTcvr : public CVirtualSerialDev
{
public:
    CVirtualTcvr(const char* name, int kind, int hardware, int use, int portNumber,
                 CTavroTimeResolver* resolver, const CServerVersionData* version);

    bool ApplyDeviceProperty(const char* name, const char* params) override;
    void Describe(std::string& text) override;
    std::string GetPsu() const;

protected:
    std::string m_sPsu;
    int m_nTcvrIndex;
};

class CVirtualTrigger : public CVirtualDev
{
public:
    CVirtualTrigger(const char* name, int kind, int hardware, int use, int portNumber,
                    CTavroTimeResolver* resolver, const CServerVersionData* version);

    void PutPacket(std::unique_ptr<CPacket> packet) override;
    // Widths given by the application count in milliseconds and are stored in microseconds.
    bool ApplyDeviceProperty(const char* name, const char* params) override;
    void Describe(std::string& text) override;
    // The controller's own text: widths already in stored units.
    bool ApplyControllerProperties(const std::string& text) override;
    // As Describe, but with the widths in the units the application gives them.
    void DescribeForApplication(std::string& text) override;

    bool m_bPortEnabled = false;
    bool m_bSyncMode = false;
    bool m_bPositive = true;
    bool m_bPreUtc = false;
    bool m_bOutput1pps = false;
    int m_nLowWidth = 0;
    int m_nHighWidth = 0;
    bool m_bHiLoHi = false;

private:
    void DescribeWith(std::string& text, int divisor);
    // 1000 for the application's texts, 1 for the controller's.
    int m_nWidthScale = 1000;
};

class CVirtualTimer : public CVirtualDev
{
public:
    CVirtualTimer(const char* name, int kind, int hardware, int use, int portNumber,
                  CTavroTimeResolver* resolver, const CServerVersionData* version);
    void PutPacket(std::unique_ptr<CPacket> packet) override;
    bool ApplyDeviceProperties(const std::string& text) override;
    void Describe(std::string& text) override;
    bool IsPortEnabled() const;

protected:
    bool m_bPortEnabled = true;
};

class CVirtualSync : public CVirtualDev
{
public:
    CVirtualSync(const char* name, int kind, int hardware, int use, int portNumber,
                 CTavroTimeResolver* resolver, const CServerVersionData* version);
    bool ApplyDeviceProperties(const std::string& text) override;
    void Describe(std::string& text) override;
    bool IsPortEnabled() const;

protected:
    bool m_bPortEnabled = false;
};

class CVirtualAnalogue : public CVirtualSerialDev
{
public:
    static constexpr double kRadToDeg = 57.29577951308232;
    static constexpr int32_t kChannel0OffsetUs = 1063;
    static constexpr double kPitchLag = 531.0;

    CVirtualAnalogue(const char* name, int kind, int hardware, int use, int portNumber,
                     CTavroTimeResolver* resolver, const CServerVersionData* version);

    void PutPacket(std::unique_ptr<CPacket> packet) override;
    void FormatDataConfiguration(std::string& text) override;
    EErrorCode SendDataConfiguration() override;
    void ApplyDataProperty(const char* name, const char* params) override;

    // The channel of the broker (the first broker: 0, the second: 1) is selected for the call.
    EErrorCode SetDataConfiguration(const std::string& text, CVantrel* broker);
    EErrorCode GetDataConfiguration(std::string& text, CVantrel* broker);

    bool m_abInvertRoll[2] = {false, false};
    bool m_abInvertPitch[2] = {false, false};
    bool m_abLinear[2] = {true, true};
    double m_adScale[2] = {50.0, 50.0};
    double m_adFactor[2] = {50.0 / 2048, 50.0 / 2048};
    double m_adLastPitch[2] = {0.0, 0.0};
    int32_t m_anLastTavroTime[2] = {0, 0};
    // 0 until a broker selects (configuration calls before that apply to channel 0).
    int m_nChannel = 0;
    bool m_abValid[2] = {true, true};

private:
    void SelectChannel(CVantrel* broker);
    // Held by a configuration call from its channel selection to its end (across its waits);
    // the pump never takes it.
    std::mutex m_oChannelLock;
    void Convert(CPacket& packet);
};

class CVirtualMap : public CVirtualDev
{
public:
    CVirtualMap(const char* name, int kind, int hardware, int use, int portNumber,
                CTavroTimeResolver* resolver, const CServerVersionData* version, int portCount);
    ~CVirtualMap() override;
    bool ApplyDeviceProperties(const std::string& text) override;
    void Describe(std::string& text) override;
    CRouteMap* GetRouteMap() const { return m_pRouteMap.get(); }

private:
    std::unique_ptr<CRouteMap> m_pRouteMap;
};

class CVirtualSdc : public CVirtualDev
{
public:
    CVirtualSdc(const char* name, int kind, int hardware, int use, int portNumber,
                CTavroTimeResolver* resolver, const CServerVersionData* version);
    bool ApplyDeviceProperty(const char* name, const char* params) override;
    void Describe(std::string& text) override;
    EErrorCode GetPortMetrics(std::string& text) override;
    bool IsPortEnabled() const;

protected:
    bool m_bPortEnabled = false;
};

// Controller time resolution: a controller stamps what it sends with its own 32-bit microsecond
// counter; the resolver ties that clock to the application clock (sync pairs: a controller time
// and the application time of the same event) and to UTC (1PPS pairs: a controller time and the
// UTC second a sensor's text names), and resolves a telegram's controller time by offset from
// the last accepted pair.
//
// There is one sync pair and one 1PPS pair per resolver, shared by every controller the manager
// holds: a manager with several controllers compares each controller's pulses against the last
// pair of whichever controller paired last. The terminal holds one controller.
#pragma once

#include <Brimlow/CErrorLog.h>
#include <Vantrel/CTimeTag.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Controller times are kept in milliseconds of the microsecond counter; two of them compare as a
// signed 32-bit difference of whole microseconds, which stays right across a wrap of the counter.
uint32_t TavroMilliSecsToMicroSecs(double ms);
int32_t TavroMicroSecsDiff(uint32_t later, uint32_t earlier);

// One frame of the chain a controller's time resolves through (controller -> "Common TAVRO" ->
// "UTC" -> application), with an offset filter that learns each frame's offset to its parent.
// The resolver itself works from its pairs; the filter is offered for callers that want the chain.
class CTavroTimeFrameResolver
{
public:
    // Process noise per millisecond: the square of 2.0e-5.
    static constexpr double kProcessNoise = 2.0e-5 * 2.0e-5;
    // What a wrap of the 32-bit microsecond counter adds, in milliseconds.
    static constexpr double kCounterWrapMs = 4294967.296;

    CTavroTimeFrameResolver(ETimeFrame frame, std::string name, CTavroTimeFrameResolver* parent);
    virtual ~CTavroTimeFrameResolver();

    // At a controller frame: takes parent as the new parent, follows the wraps of the controller
    // counter in its offset (the first call starts it), and passes the unwrapped time up the chain,
    // where each frame learns its offset to its parent from the tag's stamp in the parent's frame.
    // A tag without a stamp in this frame teaches nothing.
    void Learn(const CTimeTag& tag, CTavroTimeFrameResolver* parent);
    // Gives the tag a stamp in every learned frame above this one, from its stamp in this frame.
    void Resolve(CTimeTag& tag) const;

    ETimeFrame m_eFrame;
    std::string m_sName;
    CTavroTimeFrameResolver* m_pParent;
    bool m_bLearned = false;
    double m_dOffset = 0.0;
    double m_dVariance = 0.0;
    double m_dRate = 0.0;
    double m_dLastInput = 0.0;
    double m_dProcessNoise = kProcessNoise;
    // Numbered from 1 for controller frames, 0 for the others.
    int m_nId = 0;

private:
    void Update(const CTimeTag& tag, double given);
};

class CTavroTimeResolver
{
public:
    // Pairs that move further than this are refused.
    static constexpr int64_t kMaxPairStepUs = 2000000;
    static constexpr double kMaxPairStepMs = 2000.0;
    // Telegrams further than this from the last pair are not resolved.
    static constexpr double kMaxResolveMs = 10000.0;
    // A 1PPS pair older than this is dropped.
    static constexpr double kMaxPpsAgeMs = 1800000.0;

    CTavroTimeResolver();
    virtual ~CTavroTimeResolver();
    CTavroTimeResolver(const CTavroTimeResolver&) = delete;
    CTavroTimeResolver& operator=(const CTavroTimeResolver&) = delete;

    // 0 when the controller's frame exists already; else adds the shared "UTC" and "Common TAVRO"
    // frames when missing and the controller's own frame: 1.
    int AddTavro(const std::string& name);
    void RemoveTavro(const std::string& name);
    // Forgets every learned offset and both pairs, so the next pair is taken as it comes: 1.
    int ResetSync(const std::string& name);
    // Offers a telegram's stamps (local controller stamp with application and/or UTC stamp) as
    // a new sync pair and 1PPS pair: 0. The two further arguments are unused.
    virtual int UpdateSync(const CTimeTag& tag, int reserved1 = 0, int reserved2 = 0);
    // Sets the application and UTC stamps from the local controller stamp: 0, or 2 when the
    // application time could not be resolved (too far from the last sync pair).
    virtual int eResolve(CTimeTag& tag);
    // The application time of a controller time in microseconds; 0.0 before any sync pair.
    double ResolveTavroTimeToAppTime(uint32_t tavroMicroSecs);
    // "%02d:%02d:%02d.%03d" of the resolved time with the first resolver of the process; empty
    // when there is none, or when a non-zero controller time does not resolve.
    static std::string FormatTimeStamp(uint32_t tavroMicroSecs);

    // The frame of that kind and name; null when none (the list is read under the lock).
    const CTavroTimeFrameResolver* FindFrame(ETimeFrame frame, const std::string& name) const;
    size_t GetFrameCount() const;

private:
    CTavroTimeFrameResolver* FindFrameLocked(ETimeFrame frame, const std::string& name) const;
    double ResolveLocked(uint32_t tavroMicroSecs);

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<CTavroTimeFrameResolver>> m_aFrames;
    int m_nNextTavroId = 1;

    double m_dLastSyncTavroTime = 0.0;
    bool m_bSynced = false;
    double m_dLastSyncAppTime = 0.0;

    double m_dLast1ppsTavroTime = 0.0;
    bool m_b1ppsSynced = false;
    double m_dLast1ppsUtcTime = 0.0;

    CErrorLog m_oLog;
};

// The abstract PC time source of the manager.
class CTimer
{
public:
    virtual uint32_t Get24Bit() { return GetMicroSecs() & 0xFFFFFFu; }
    virtual uint32_t Get32Bit() { return GetMicroSecs(); }
    // A 24-bit microsecond count extended with the top 8 bits of the present count; a count
    // that lies after the present 24-bit count belongs to the previous 2^24 us.
    virtual uint32_t Extend24Bit(uint32_t count24);
    virtual uint32_t GetMicroSecs() = 0;
    virtual ~CTimer();
};

class CPcTimer : public CTimer
{
public:
    // PC milliseconds times 1000, kept to the low 32 bits.
    uint32_t GetMicroSecs() override;
    double GetMilliSecs() const;
};

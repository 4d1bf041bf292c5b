/*
 * Converts controller time stamps, counted in microseconds that wrap at 32 bits, into application
 * and UTC times. A chain of frame resolvers runs application at the root, then UTC, then common,
 * then one local frame per controller. From tags stamped in several frames, each level learns an
 * offset, rate and variance, using a scalar Kalman-style update, and passes its estimate up to its
 * parent; Resolve walks the same chain and fills in each parent's stamp. Separately, the resolver
 * keeps the last sync pair (controller, application) and the last 1pps pair (controller, UTC), and
 * adds the wrapped microsecond difference to them. One mutex guards each resolver's frames and
 * pairs; a static pointer to the first resolver built, under its own lock, serves FormatTimeStamp.
 */
#include <Quorlan/CTavroTimeResolver.h>

#include <Platform/AppName.h>
#include <Platform/Text.h>
#include <Sorbane/CSorbane.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace
{

constexpr int32_t kLogCode = static_cast<int32_t>(0x80004005u);
constexpr const char* kUtcFrameName = "UTC";
constexpr const char* kCommonFrameName = "Common TAVRO";

// The class-wide resolver: the first one built, cleared only by its own destructor. The lock
// keeps FormatTimeStamp from using a resolver while it is being destroyed.
std::mutex s_instanceLock;
CTavroTimeResolver* s_pInstance = nullptr;

// Magnitudes in 64 bits: the magnitude of INT32_MIN does not fit 32.
int64_t Magnitude(int32_t value)
{
    return std::llabs(static_cast<int64_t>(value));
}

} // namespace

// Magnitudes of 9e18 or more, and NaN, give 0. Otherwise the value goes through 64 bits and keeps
// its low 32, so times wrap modulo 2^32: 4294967.296 ms becomes 4294967296 us, which is 0.
uint32_t TavroMilliSecsToMicroSecs(double ms)
{
    // Rounded, not truncated: a controller time is a whole number of microseconds times 0.001,
    // which times 1000 often lands just below that number.
    const double us = std::round(ms * 1000.0);
    if (!(std::fabs(us) < 9.0e18))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(us));
}

int32_t TavroMicroSecsDiff(uint32_t later, uint32_t earlier)
{
    // Unsigned subtraction wraps, so a difference across a counter wrap stays small: later 5 and
    // earlier 0xFFFFFFFB give 10. Results are only meaningful within about ±2^31 us.
    return static_cast<int32_t>(later - earlier);
}

CTavroTimeFrameResolver::CTavroTimeFrameResolver(ETimeFrame frame, std::string name,
                                                 CTavroTimeFrameResolver* parent)
    : m_eFrame(frame), m_sName(std::move(name)), m_pParent(parent)
{
}

CTavroTimeFrameResolver::~CTavroTimeFrameResolver() = default;

// The parent is reset on every call. A tag without this frame's stamp changes nothing. The first
// stamp starts an identity mapping (offset 0, rate 1). Any later stamp below the last one counts
// as a counter wrap, and the parent is given the stamp shifted by the accumulated offset.
void CTavroTimeFrameResolver::Learn(const CTimeTag& tag, CTavroTimeFrameResolver* parent)
{
    m_pParent = parent;
    const CTimeStamp own = tag.oGetTimeStamp(m_eFrame);
    if (!own.m_bValid)
        return;
    const double t = own.m_dTime;
    if (!m_bLearned)
    {
        m_dOffset = 0.0;
        m_dVariance = 0.0;
        m_dRate = 1.0;
        m_bLearned = true;
    }
    else if (t < m_dLastInput)
    {
        m_dOffset += kCounterWrapMs;
    }
    m_dLastInput = t;
    if (m_pParent != nullptr)
        m_pParent->Update(tag, t + m_dOffset);
}

// The input is this frame's own stamp when the tag has one, otherwise the value passed up by the
// child. Only a tag that also carries the parent's stamp corrects the estimate. Example with q=1
// and s2=3: k=0.25, so the prediction moves a quarter of the way to the parent's stamp, and the
// variance becomes 0.75.
void CTavroTimeFrameResolver::Update(const CTimeTag& tag, double given)
{
    // The root frame has no parent to map to, so the chain of updates stops here.
    if (m_pParent == nullptr)
        return;
    const CTimeStamp own = tag.oGetTimeStamp(m_eFrame);
    const double input = own.m_bValid ? own.m_dTime : given;
    const CTimeStamp upper = tag.oGetTimeStamp(m_pParent->m_eFrame);
    if (upper.m_bValid)
    {
        const double p = upper.m_dTime;
        const double s2 = upper.m_dAccuracy * upper.m_dAccuracy;
        if (m_bLearned)
        {
            double prediction = (input - m_dLastInput) * m_dRate + m_dOffset + m_dLastInput;
            // The predicted uncertainty grows with the time elapsed since the last input, scaled
            // by the process noise.
            const double q = std::fabs(input - m_dLastInput) * m_dProcessNoise + m_dVariance;
            // Both exact (no drift since the last input, an exact parent stamp): the stamp wins,
            // rather than 0/0.
            const double k = q + s2 > 0.0 ? q / (q + s2) : 1.0;
            prediction += k * (p - prediction);
            m_dVariance = q + s2 > 0.0 ? q * s2 / (q + s2) : 0.0;
            m_dOffset = prediction - input;
        }
        else
        {
            // The first parent stamp places the input exactly on it and takes the parent's squared
            // accuracy as the variance.
            m_dOffset = p - input;
            m_dRate = 1.0;
            m_dVariance = s2;
            m_bLearned = true;
        }
        m_dLastInput = input;
    }
    // Passed up even when this tag had no parent stamp, so higher frames still get an input.
    m_pParent->Update(tag, input + m_dOffset);
}

// Stops at the first frame that is unlearned, has no parent, or is missing its own stamp.
// Otherwise it writes the parent-frame stamp, which the parent's Resolve then reads as its own, so
// one call can fill the whole chain.
void CTavroTimeFrameResolver::Resolve(CTimeTag& tag) const
{
    if (!m_bLearned || m_pParent == nullptr)
        return;
    const CTimeStamp own = tag.oGetTimeStamp(m_eFrame);
    if (!own.m_bValid)
        return;
    const double t = own.m_dTime;
    double dt = t - m_dLastInput;
    // Only local frames count time in wrapping microseconds; other frames use the plain
    // millisecond difference.
    if (m_eFrame == eLocalTavroFrame)
    {
        // Whole microseconds, rounded half away from zero, as a 32-bit difference.
        dt =
            TavroMicroSecsDiff(TavroMilliSecsToMicroSecs(t), TavroMilliSecsToMicroSecs(m_dLastInput)) * 0.001;
    }
    const double time = (m_dRate - 1.0) * dt + m_dOffset + t;
    const double accuracy =
        std::sqrt(std::fabs(dt * m_dProcessNoise) + own.m_dAccuracy * own.m_dAccuracy + m_dVariance);
    tag.SetTimeStamp(m_pParent->m_eFrame, m_pParent->m_sName, time, accuracy);
    m_pParent->Resolve(tag);
}

// Frame 0 is the root application frame, named after the application and with no parent. The
// static instance is taken only if none exists yet.
CTavroTimeResolver::CTavroTimeResolver()
{
    m_oLog.SetModuleName("Quorlan");
    m_oLog.SetClassName("CTavroTimeResolver");
    m_aFrames.push_back(
        std::make_unique<CTavroTimeFrameResolver>(eApplicationFrame, Platform::GetAppName(), nullptr));
    std::lock_guard<std::mutex> instance(s_instanceLock);
    if (s_pInstance == nullptr)
        s_pInstance = this;
}

CTavroTimeResolver::~CTavroTimeResolver()
{
    std::lock_guard<std::mutex> instance(s_instanceLock);
    if (s_pInstance == this)
        s_pInstance = nullptr;
}

// The caller must hold m_lock; the first frame matching both kind and name is returned.
CTavroTimeFrameResolver* CTavroTimeResolver::FindFrameLocked(ETimeFrame frame, const std::string& name) const
{
    for (const auto& entry : m_aFrames)
    {
        if (entry->m_eFrame == frame && entry->m_sName == name)
            return entry.get();
    }
    return nullptr;
}

// The pointer outlives the lock and is destroyed if RemoveTavro erases that frame.
const CTavroTimeFrameResolver* CTavroTimeResolver::FindFrame(ETimeFrame frame, const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return FindFrameLocked(frame, name);
}

size_t CTavroTimeResolver::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_aFrames.size();
}

// Returns 0 if a local frame with that name already exists, 1 after adding one. The UTC frame
// (under frame 0) and the common frame (under UTC) are created on first use. Each new local frame
// gets the next id.
int CTavroTimeResolver::AddTavro(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (FindFrameLocked(eLocalTavroFrame, name) != nullptr)
        return 0;
    CTavroTimeFrameResolver* utc = FindFrameLocked(eUtcFrame, kUtcFrameName);
    if (utc == nullptr)
    {
        // Index 0 always exists: the constructor adds it and RemoveTavro erases only local frames.
        m_aFrames.push_back(
            std::make_unique<CTavroTimeFrameResolver>(eUtcFrame, kUtcFrameName, m_aFrames[0].get()));
        utc = m_aFrames.back().get();
    }
    CTavroTimeFrameResolver* common = FindFrameLocked(eCommonTavroFrame, kCommonFrameName);
    if (common == nullptr)
    {
        m_aFrames.push_back(
            std::make_unique<CTavroTimeFrameResolver>(eCommonTavroFrame, kCommonFrameName, utc));
        common = m_aFrames.back().get();
    }
    m_aFrames.push_back(std::make_unique<CTavroTimeFrameResolver>(eLocalTavroFrame, name, common));
    m_aFrames.back()->m_nId = m_nNextTavroId++;
    return 1;
}

// Only local frames are erased; the UTC and common frames stay, and an unknown name does nothing.
void CTavroTimeResolver::RemoveTavro(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::erase_if(m_aFrames, [&](const std::unique_ptr<CTavroTimeFrameResolver>& entry)
                  { return entry->m_eFrame == eLocalTavroFrame && entry->m_sName == name; });
}

// The name is ignored: every frame and both pairs are reset, and the result is always 1.
int CTavroTimeResolver::ResetSync(const std::string&)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_aFrames)
        entry->m_bLearned = false;
    m_bSynced = false;
    m_b1ppsSynced = false;
    return 1;
}

// Needs the tag's local stamp, or returns 0 at once; the two int arguments are ignored and the
// result is always 0. Each pair is handled the same way. A new pair is stored unless the resolver
// is already synced and the step from the last pair exceeds kMaxPairStepUs in controller time or
// kMaxPairStepMs in the other time. In that case the step is logged and sync is dropped.
int CTavroTimeResolver::UpdateSync(const CTimeTag& tag, int, int)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const CTimeStamp local = tag.oGetLocalTavroTimeStamp();
    if (!local.m_bValid)
        return 0;
    const double c = local.m_dTime;
    const uint32_t cUs = TavroMilliSecsToMicroSecs(c);

    const CTimeStamp app = tag.oGetApplicationTimeStamp();
    if (app.m_bValid)
    {
        const double a = app.m_dTime;
        const uint32_t lastUs = TavroMilliSecsToMicroSecs(m_dLastSyncTavroTime);
        const int32_t diffUs = TavroMicroSecsDiff(cUs, lastUs);
        if (m_bSynced &&
            (Magnitude(diffUs) > kMaxPairStepUs || std::fabs(a - m_dLastSyncAppTime) > kMaxPairStepMs))
        {
            m_oLog.Log(kLogCode, "nSync",
                       "Time since last sync=%.3f(%u), Last Sync=%.3f(%u), This Sync=%.3f(%u)\n",
                       a - m_dLastSyncAppTime, static_cast<unsigned>(diffUs), m_dLastSyncAppTime,
                       static_cast<unsigned>(lastUs), a, static_cast<unsigned>(cUs));
            // The rejected pair is not stored, but with sync now false the next tag accepts its
            // pair without the step check.
            m_bSynced = false;
        }
        else
        {
            m_dLastSyncTavroTime = c;
            m_dLastSyncAppTime = a;
            m_bSynced = true;
        }
    }

    const CTimeStamp utc = tag.oGetUtcTimeStamp();
    if (utc.m_bValid)
    {
        const double u = utc.m_dTime;
        const uint32_t lastUs = TavroMilliSecsToMicroSecs(m_dLast1ppsTavroTime);
        const int32_t diffUs = TavroMicroSecsDiff(cUs, lastUs);
        if (m_b1ppsSynced &&
            (Magnitude(diffUs) > kMaxPairStepUs || std::fabs(u - m_dLast1ppsUtcTime) > kMaxPairStepMs))
        {
            m_oLog.Log(kLogCode, "nSync",
                       "Time since last 1pps=%.3f(%u), Last 1pps=%.3f(%u), This 1pps=%.3f(%u)\n",
                       u - m_dLast1ppsUtcTime, static_cast<unsigned>(diffUs), m_dLast1ppsUtcTime,
                       static_cast<unsigned>(lastUs), u, static_cast<unsigned>(cUs));
            m_b1ppsSynced = false;
        }
        else
        {
            m_dLast1ppsTavroTime = c;
            m_dLast1ppsUtcTime = u;
            m_b1ppsSynced = true;
        }
    }
    return 0;
}

// Returns 0 when the tag has no local stamp or all is well. It returns 2 when the sync pair is
// more than kMaxResolveMs away, and then the application stamp is left unchanged. Example: sync
// pair 1000000 us and 5000.0 ms, tag at 1250000 us: the difference is 250 ms, giving 5250.0 ms.
int CTavroTimeResolver::eResolve(CTimeTag& tag)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const CTimeStamp local = tag.oGetLocalTavroTimeStamp();
    if (!local.m_bValid)
        return 0;
    const uint32_t cUs = TavroMilliSecsToMicroSecs(local.m_dTime);
    // Whole microseconds decide the limits, so a limit is exact.
    constexpr int64_t kMaxResolveUs = static_cast<int64_t>(kMaxResolveMs * 1000.0);
    constexpr int64_t kMaxPpsAgeUs = static_cast<int64_t>(kMaxPpsAgeMs * 1000.0);

    int result = 0;
    if (m_bSynced)
    {
        const uint32_t lastUs = TavroMilliSecsToMicroSecs(m_dLastSyncTavroTime);
        const int32_t diffUs = TavroMicroSecsDiff(cUs, lastUs);
        const double d = diffUs * 0.001;
        if (Magnitude(diffUs) > kMaxResolveUs)
        {
            result = 2;
            m_oLog.Log(
                kLogCode, "eResolve",
                "AppTime unchanged @ %.3f. Time since last sync=%.3f, TavroSyncTime=%u, TavroTelTime=%u\n",
                tag.oGetApplicationTimeStamp().m_dTime, d, static_cast<unsigned>(lastUs),
                static_cast<unsigned>(cUs));
        }
        else
        {
            tag.SetApplicationTimeStamp(m_dLastSyncAppTime + d, 10.0);
        }
    }
    // A 1pps pair beyond kMaxResolveMs is unused; beyond kMaxPpsAgeMs it is also dropped and must
    // be learned again by UpdateSync.
    if (m_b1ppsSynced)
    {
        const int32_t diffUs = TavroMicroSecsDiff(cUs, TavroMilliSecsToMicroSecs(m_dLast1ppsTavroTime));
        const double d = diffUs * 0.001;
        if (Magnitude(diffUs) > kMaxResolveUs)
        {
            m_oLog.Log(kLogCode, "eResolve", "UtcTime. Time since last 1pps=%.3f\n", d);
            if (Magnitude(diffUs) > kMaxPpsAgeUs)
                m_b1ppsSynced = false;
        }
        else
        {
            tag.SetUtcTimeStamp(kUtcFrameName, m_dLast1ppsUtcTime + d, 0.001);
        }
    }
    return result;
}

// The caller must hold m_lock. Returns 0.0 when unsynced; a large step is logged but the result is
// still returned.
double CTavroTimeResolver::ResolveLocked(uint32_t tavroMicroSecs)
{
    if (!m_bSynced)
        return 0.0;
    const uint32_t lastUs = TavroMilliSecsToMicroSecs(m_dLastSyncTavroTime);
    const int32_t diffUs = TavroMicroSecsDiff(tavroMicroSecs, lastUs);
    if (Magnitude(diffUs) > kMaxPairStepUs)
        m_oLog.Log(kLogCode, "ResolveTavroTimeToAppTime", "Diff=%d, TavroSyncTime=%u, TavroTelTime=%u\n",
                   diffUs, static_cast<unsigned>(lastUs), static_cast<unsigned>(tavroMicroSecs));
    return m_dLastSyncAppTime + diffUs * 0.001;
}

double CTavroTimeResolver::ResolveTavroTimeToAppTime(uint32_t tavroMicroSecs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return ResolveLocked(tavroMicroSecs);
}

// The static lock is held across the call, so the instance cannot be destroyed while in use; the
// order is always the static lock, then the instance's lock. A result of 0.0 for a nonzero time
// counts as unresolved and gives an empty string, as does a failed conversion.
std::string CTavroTimeResolver::FormatTimeStamp(uint32_t tavroMicroSecs)
{
    double ms = 0.0;
    {
        std::lock_guard<std::mutex> instance(s_instanceLock);
        if (s_pInstance == nullptr)
            return {};
        ms = s_pInstance->ResolveTavroTimeToAppTime(tavroMicroSecs);
    }
    if (ms == 0.0 && tavroMicroSecs != 0)
        return {};
    Platform::SYSTEMTIME time;
    if (!CSorbane::AdjustedPCMilliSecsToSYSTEMTIME(ms, time))
        return {};
    return Platform::StrFormat("%02d:%02d:%02d.%03d", time.wHour, time.wMinute, time.wSecond,
                               time.wMilliseconds);
}

CTimer::~CTimer() = default;

// The top 8 bits come from the current time. If the current low 24 bits are below the count, the
// count belongs to the previous 2^24 period: now 0x05000010 and count 0xFFFFF0 give 0x04FFFFF0.
uint32_t CTimer::Extend24Bit(uint32_t count24)
{
    count24 &= 0xFFFFFFu;
    const uint32_t now = GetMicroSecs();
    uint32_t result = (now & 0xFF000000u) | count24;
    if (static_cast<int32_t>(now & 0xFFFFFFu) - static_cast<int32_t>(count24) < 0)
        result -= 0x1000000u;
    return result;
}

// Same range check and 32-bit wrap as TavroMilliSecsToMicroSecs, but truncated, not rounded.
uint32_t CPcTimer::GetMicroSecs()
{
    const double us = CSorbane::GetPCMilliSecs() * 1000.0;
    if (!(std::fabs(us) < 9.0e18))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(us));
}

double CPcTimer::GetMilliSecs() const
{
    return CSorbane::GetPCMilliSecs();
}

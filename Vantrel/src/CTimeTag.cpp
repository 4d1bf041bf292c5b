/*
 * Holds one time stamp per time frame and works out the offset between two tags in the best frame
 * that both share. Each setter writes one fixed frame, and the subtraction compares frames from
 * the highest index down, stopping at the first one that can be used.
 */
#include <Vantrel/CTimeTag.h>

#include <Platform/AppName.h>

#include <algorithm>
#include <cassert>

namespace
{

bool FrameInRange(int frame)
{
    // Frames are indices 0 to kFrameCount-1 into m_aStamps.
    return frame >= 0 && frame < CTimeTag::kFrameCount;
}

} // namespace

void CTimeTag::SetTimeStamp(ETimeFrame frame, const std::string& source, double time, double accuracy)
{
    // Debug builds stop on a bad frame; release builds ignore the call.
    assert(FrameInRange(frame));
    if (!FrameInRange(frame))
        return;
    CTimeStamp& stamp = m_aStamps[frame];
    stamp.m_bValid = true;
    stamp.m_sSource = source;
    stamp.m_dTime = time;
    stamp.m_dAccuracy = accuracy;
}

void CTimeTag::SetApplicationTimeStamp(double time, double accuracy)
{
    // The source of an application stamp is the application's own name.
    SetTimeStamp(eApplicationFrame, Platform::GetAppName(), time, accuracy);
}

void CTimeTag::SetUtcTimeStamp(const std::string& source, double time, double accuracy)
{
    SetTimeStamp(eUtcFrame, source, time, accuracy);
}

void CTimeTag::SetCommonTavroTimeStamp(const std::string& source, double time, double accuracy)
{
    SetTimeStamp(eCommonTavroFrame, source, time, accuracy);
}

void CTimeTag::SetLocalTavroTimeStamp(const std::string& source, double time, double accuracy)
{
    SetTimeStamp(eLocalTavroFrame, source, time, accuracy);
}

void CTimeTag::SetPortTimeStamp(const std::string& source, double time, double accuracy)
{
    SetTimeStamp(ePortFrame, source, time, accuracy);
}

CTimeStamp CTimeTag::oGetTimeStamp(ETimeFrame frame) const
{
    // A bad frame gives a default stamp instead of reading outside the array.
    if (!FrameInRange(frame))
        return CTimeStamp();
    return m_aStamps[frame];
}

CTimeTagOffset CTimeTag::operator-(const CTimeTag& other) const
{
    CTimeTagOffset result;
    for (int frame = kFrameCount - 1; frame >= 0; --frame)
    {
        const CTimeStamp& a = m_aStamps[frame];
        const CTimeStamp& b = other.m_aStamps[frame];
        // A frame counts only if both stamps are valid and come from the same source.
        if (!a.m_bValid || !b.m_bValid || a.m_sSource != b.m_sSource)
            continue;
        result.m_eFrame = frame;
        result.m_sSource = a.m_sSource;
        // Example: port stamps of 1005 with accuracy 10 and 1000 with accuracy 4 give an offset of
        // 5 with accuracy 10.
        result.m_dOffset = a.m_dTime - b.m_dTime;
        result.m_dAccuracy = std::max(a.m_dAccuracy, b.m_dAccuracy);
        // The same port reading the same time: the offset is exact.
        if (frame == ePortFrame && result.m_dOffset == 0.0)
            result.m_dAccuracy = 0.0;
        break;
    }
    // With no shared frame, the result is a default-constructed offset.
    return result;
}

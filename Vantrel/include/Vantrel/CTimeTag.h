// Time stamps of one event in up to five time frames, and the offset between two tags.
#pragma once

#include <string>

// The index of a frame in a tag.
enum ETimeFrame : int
{
    eApplicationFrame = 0,
    eUtcFrame = 1,
    eCommonTavroFrame = 2,
    eLocalTavroFrame = 3,
    ePortFrame = 4,
};

// One time, in PC milliseconds, with its source and accuracy (ms).
class CTimeStamp
{
public:
    bool m_bValid = false;
    std::string m_sSource;
    double m_dTime = 0.0;
    double m_dAccuracy = 0.0;
};

// The result of subtracting two tags: the frame (-1: none in common), its source, the first
// tag's time minus the second's, and the accuracy of that offset.
class CTimeTagOffset
{
public:
    int m_eFrame = -1;
    std::string m_sSource;
    double m_dOffset = 0.0;
    double m_dAccuracy = 0.0;
};

class CTimeTag
{
public:
    static constexpr int kFrameCount = 5;

    // An out-of-range frame is ignored.
    void SetTimeStamp(ETimeFrame frame, const std::string& source, double time, double accuracy);
    // The source is the application name of the process.
    void SetApplicationTimeStamp(double time, double accuracy);
    void SetUtcTimeStamp(const std::string& source, double time, double accuracy);
    void SetCommonTavroTimeStamp(const std::string& source, double time, double accuracy);
    void SetLocalTavroTimeStamp(const std::string& source, double time, double accuracy);
    void SetPortTimeStamp(const std::string& source, double time, double accuracy);

    // Copies; an out-of-range frame gives an invalid stamp.
    CTimeStamp oGetTimeStamp(ETimeFrame frame) const;
    CTimeStamp oGetApplicationTimeStamp() const { return oGetTimeStamp(eApplicationFrame); }
    CTimeStamp oGetUtcTimeStamp() const { return oGetTimeStamp(eUtcFrame); }
    CTimeStamp oGetCommonTavroTimeStamp() const { return oGetTimeStamp(eCommonTavroFrame); }
    CTimeStamp oGetLocalTavroTimeStamp() const { return oGetTimeStamp(eLocalTavroFrame); }
    CTimeStamp oGetPortTimeStamp() const { return oGetTimeStamp(ePortFrame); }

    // Offset in the most specific frame (port first, application last) that both tags carry
    // from the same source (case counts).
    CTimeTagOffset operator-(const CTimeTag& other) const;

private:
    CTimeStamp m_aStamps[kFrameCount];
};

// Framing filters for sensor formats that no end character delimits. The device hands every
// received byte to its filter, which returns a frame when the byte completes one. Frames only:
// no checksum is checked and no field decoded.
#pragma once

#include <cstdint>
#include <memory>

// A ring of size + 1 cells (size is 2^k - 1 and serves as the index mask); holds at most size.
class CCircularBuffer
{
public:
    explicit CCircularBuffer(const int& size);
    CCircularBuffer(const CCircularBuffer&) = delete;
    CCircularBuffer& operator=(const CCircularBuffer&) = delete;

    // Drops the oldest byte when full.
    void Put(const char* byte);
    // Mode 0: every held byte, oldest first, and the ring is emptied. Mode 1: the newest bytes,
    // newest first, at most 4 and never the oldest held byte; the ring stays. Other modes copy
    // nothing. Bytes of the output beyond those copied keep their earlier values (zero at first).
    char* Get(int mode);
    int Count() const { return (m_nWrite - m_nRead) & m_nMask; }
    // Bytes copied by the last Get.
    int Copied() const { return m_nCopied; }

private:
    int m_nMask;
    std::unique_ptr<char[]> m_pRing;
    std::unique_ptr<char[]> m_pOut;
    int m_nWrite = 0;
    int m_nRead = 0;
    int m_nCopied = 0;
};

class CTelegramFilter
{
public:
    virtual ~CTelegramFilter();
    // Takes one byte. When it completes a frame, *frame points to the frame's bytes (valid until
    // the next call) and the result is its length; otherwise *frame is null.
    virtual int Filter(const char* byte, char** frame) = 0;

protected:
    explicit CTelegramFilter(int ringSize);

    std::unique_ptr<CCircularBuffer> m_pRing;
    int m_nCount = 0;
    unsigned char m_cPrevious = 0;
    bool m_bOpen = false;
    bool m_bStarSeen = false;
};

// EM1000 and EM3000 frames: a start (00 90, or any 90 for EM3000) and eight bytes. The frame
// handed on is the ten newest bytes, so noise before a frame never ends up in it.
class CTelegramFilter_EM1000 : public CTelegramFilter
{
public:
    CTelegramFilter_EM1000();
    int Filter(const char* byte, char** frame) override;

protected:
    CTelegramFilter_EM1000(int ringSize, bool anyStart);

private:
    static constexpr int kFrame = 10;
    bool m_bAnyStart;
    char m_aRecent[kFrame] = {};
    int m_nRecent = 0;
    char m_aFrame[kFrame] = {};
};

class CTelegramFilter_EM3000 : public CTelegramFilter_EM1000
{
public:
    CTelegramFilter_EM3000();
};

// NMEA sentences: '$' to the second byte after '*', handed on with LF and CR behind it. A '$'
// always starts a new sentence; the bytes of one still open are handed on as they are, at the '$'.
class CTelegramFilter_NMEA : public CTelegramFilter
{
public:
    CTelegramFilter_NMEA();
    int Filter(const char* byte, char** frame) override;

private:
    int m_nAfterStar = 0;
};

// SKR80 ("ROBERTSON"): a byte with bits 4 and 5 set ends a frame of the four newest bytes.
class CTelegramFilter_SKR80 : public CTelegramFilter
{
public:
    CTelegramFilter_SKR80();
    int Filter(const char* byte, char** frame) override;
};

// Never frames (the format is not supported; choosing it is reported as an error).
class CTelegramFilter_XIO : public CTelegramFilter
{
public:
    CTelegramFilter_XIO();
    int Filter(const char* byte, char** frame) override;
};

class CTelegramFilter_RDIPD0 : public CTelegramFilter
{
public:
    CTelegramFilter_RDIPD0();
    int Filter(const char* byte, char** frame) override;
};

// '}' and the 88 bytes behind it, handed on as 89 bytes.
class CTelegramFilter_RDIPD5 : public CTelegramFilter
{
public:
    static constexpr int kFrame = 89;
    CTelegramFilter_RDIPD5();
    int Filter(const char* byte, char** frame) override;

private:
    char m_aStore[kFrame] = {};
    int m_nStored = 0;
};

// The framing filter of a device filter number (the receive format table), or null.
std::unique_ptr<CTelegramFilter> MakeTelegramFilter(int type);

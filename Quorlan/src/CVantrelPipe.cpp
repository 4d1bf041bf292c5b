/*
 * Frames outgoing telegrams with DLE byte stuffing and writes them to a local pipe, and
 * reassembles incoming frames on a receive thread. The thread reads the pipe in chunks of at most
 * kReadSize bytes. When the pipe's connection id changes it resets the unframer. It feeds each
 * chunk through CPipeUnframer inside one receive batch, and each telegram that unframer completes
 * goes to TelegramReceived. The unframer keeps its in-frame and DLE-seen state between chunks, so
 * one frame may span any number of reads.
 */
#include "CVantrelPipe.h"

#include <Sorbane/CSorbane.h>

#include <cstdio>

namespace
{
constexpr char kDle = 0x10;
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr double kStampAccuracy = 10.0;
} // namespace

// Example: data "A", 0x10, "B" becomes 10 02 41 10 10 42 10 03, eight bytes. The reserve covers
// the four framing bytes, and the string grows past it once per doubled DLE.
std::string FramePipeTelegram(std::string_view data)
{
    std::string frame;
    frame.reserve(data.size() + 4);
    frame += kDle;
    frame += kStx;
    for (const char c : data)
    {
        frame += c;
        if (c == kDle)
            frame += kDle;
    }
    frame += kDle;
    frame += kEtx;
    return frame;
}

void CPipeUnframer::Append(char c)
{
    // Bytes past the cap are counted, not stored; EndFrame reports the count and folds it into the
    // total.
    if (m_oTelegram.m_sData.size() < kMaxFrameBytes)
        m_oTelegram.m_sData += c;
    else
        ++m_nDroppedInFrame;
}

void CPipeUnframer::EndFrame(const std::string& source)
{
    // Only the frame state is cleared here; m_bDleSeen is left to the caller, and Reset clears it.
    m_bInFrame = false;
    m_oTelegram.m_sData.clear();
    if (m_nDroppedInFrame == 0)
        return;
    m_nDroppedTotal += m_nDroppedInFrame;
    std::printf("Pipe %s: a telegram over %zu bytes, %llu bytes dropped\n", source.c_str(), kMaxFrameBytes,
                static_cast<unsigned long long>(m_nDroppedInFrame));
    std::fflush(stdout);
    m_nDroppedInFrame = 0;
}

void CPipeUnframer::Reset(const std::string& source)
{
    // Any partial data is discarded without delivery, and its cap drops are reported under the old
    // stream.
    EndFrame(source);
    m_bDleSeen = false;
}

void CPipeUnframer::Feed(std::string_view bytes, const std::string& source, const Deliver& deliver)
{
    for (const char c : bytes)
    {
        if (!m_bInFrame)
        {
            // Toggling means DLE DLE outside a frame cancels itself, so 10 10 02 starts no frame,
            // while 10 02 does.
            if (c == kDle)
                m_bDleSeen = !m_bDleSeen;
            else if (c == kStx && m_bDleSeen)
            {
                m_bInFrame = true;
                m_bDleSeen = false;
                // The port and application stamps record when DLE STX arrived, not when the frame
                // ends.
                m_oTelegram = CTelegram();
                const double now = CSorbane::GetPCMilliSecs();
                m_oTelegram.m_oTimeTag.SetPortTimeStamp(source, now, kStampAccuracy);
                m_oTelegram.m_oTimeTag.SetApplicationTimeStamp(now, kStampAccuracy);
            }
            else
                m_bDleSeen = false;
            continue;
        }
        if (!m_bDleSeen)
        {
            if (c == kDle)
                m_bDleSeen = true;
            else
                Append(c);
            continue;
        }
        // A DLE inside a frame is resolved by the byte after it, which may come in a later Feed
        // call.
        m_bDleSeen = false;
        if (c == kDle)
            Append(kDle);
        else
        {
            // DLE ETX delivers the frame; DLE with anything else drops it.
            if (c == kEtx && deliver)
                deliver(m_oTelegram);
            // This byte is consumed, so a DLE STX inside a frame ends the current frame without
            // starting a new one; later bytes are ignored until the next DLE STX.
            EndFrame(source);
        }
    }
}

CVantrelPipe::CVantrelPipe(const std::string& pipeName)
    : m_pPipe(std::make_unique<CPipe>(pipeName)), m_hStop(Platform::CreateEvent(true, false))
{
    // The receive thread is running by the time unsolicited telegrams are enabled.
    m_oThread.Start("PipeReceive", [this] { ReceiveBody(); });
    EnableUnsolicitedTelegrams();
}

CVantrelPipe::~CVantrelPipe()
{
    // The stop event must be set before the join, or ReceiveBody would keep polling and the join
    // would never return. The pipe goes only after the join, so the thread never reads a freed
    // pipe.
    m_hStop->Set();
    m_oThread.Join();
    m_pPipe.reset();
}

void CVantrelPipe::ReceiveBody()
{
    char buffer[kReadSize];
    while (!m_hStop->IsSet())
    {
        uint64_t connection = 0;
        const int n = m_pPipe->Read(buffer, static_cast<int>(sizeof buffer), &connection);
        if (n > 0)
        {
            // The unframer's state belongs to one connection; a new client must not inherit a
            // half-read frame from the previous one.
            if (connection != m_nUnframedConnection)
            {
                m_oUnframer.Reset(sGetName());
                m_nUnframedConnection = connection;
            }
            // The batch spans one Feed call, so every telegram completed from this read is
            // delivered under the same batch.
            const CReceiveBatch batch(*this);
            m_oUnframer.Feed(std::string_view(buffer, static_cast<size_t>(n)), sGetName(),
                             [this](CTelegram& telegram) { TelegramReceived(telegram); });
            continue;
        }
        // Returns true to poll again; false ends the thread.
        if (!m_pPipe->WaitForInput(kPollMs, m_hStop))
            return;
    }
}

CVantrelPipe::EErrorCode CVantrelPipe::eReset(uint32_t)
{
    return 0;
}

CVantrelPipe::EErrorCode CVantrelPipe::eSetDeviceConfiguration(const std::string&)
{
    return 0;
}

CVantrelPipe::EErrorCode CVantrelPipe::eGetDeviceConfiguration(std::string&)
{
    return 0;
}

CVantrelPipe::EErrorCode CVantrelPipe::eSetDataConfiguration(const std::string& config)
{
    return CVantrel::eSetDataConfiguration(config);
}

CVantrelPipe::EErrorCode CVantrelPipe::eGetDataConfiguration(std::string&)
{
    return 0;
}

CVantrelPipe::EErrorCode CVantrelPipe::eTelegramTransmit(CTelegram& tx, uint32_t&)
{
    // An empty telegram is refused before anything is written.
    if (tx.m_sData.empty())
        return eTxNoData;
    const std::string frame = FramePipeTelegram(tx.m_sData);
    // A short write counts as a failure just like a failed one.
    if (m_pPipe->Write(frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size()))
        return CTelegram::eDevNoConnection;
    return 0;
}

// A broker over a local pipe: each telegram travels DLE-framed (DLE STX, the data with every DLE
// doubled, DLE ETX, whatever its type), so two processes exchange telegrams as if over a
// byte-stuffed serial port. A receive thread unframes what arrives into TelegramReceived.
#pragma once

#include "CPipe.h"

#include <Vantrel/CTelegram.h>
#include <Vantrel/CVantrel.h>

#include <Platform/Event.h>
#include <Platform/Thread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The framing of a pipe telegram.
std::string FramePipeTelegram(std::string_view data);

// Reassembles framed telegrams from a byte stream, one state per stream. Outside a frame a DLE
// toggles the DLE-seen flag and DLE STX starts a frame (stamped with the PC time); inside, DLE
// ETX delivers it, DLE DLE gives one DLE and DLE with any other byte drops the frame.
//
// A frame keeps at most kMaxFrameBytes of data, the most any broker puts in one telegram, so a
// frame start without an end cannot grow without bound: what is over is dropped, counted and
// told on standard output when the frame ends, and the frame is delivered with what it kept.
class CPipeUnframer
{
public:
    using Deliver = std::function<void(CTelegram&)>;

    static constexpr size_t kMaxFrameBytes = 64 * 1024;

    // `source` names the port time stamp of each telegram.
    void Feed(std::string_view bytes, const std::string& source, const Deliver& deliver);
    // A new stream (the next client of a pipe): a frame left unfinished by the last one is
    // dropped, so it cannot swallow the first frame of the next.
    void Reset(const std::string& source);
    // Data bytes dropped from frames over kMaxFrameBytes so far.
    uint64_t GetDroppedBytes() const { return m_nDroppedTotal; }

private:
    // The frame is over (delivered, dropped or cut off): says what its cap dropped.
    void EndFrame(const std::string& source);
    void Append(char c);

    bool m_bInFrame = false;
    bool m_bDleSeen = false;
    CTelegram m_oTelegram;
    uint64_t m_nDroppedInFrame = 0;
    uint64_t m_nDroppedTotal = 0;
};

class CVantrelPipe : public CVantrel
{
public:
    // How long the receive thread waits for input before it looks at its stop event again.
    static constexpr uint32_t kPollMs = 20;
    static constexpr size_t kReadSize = 256;

    explicit CVantrelPipe(const std::string& pipeName);
    // Stops and joins the receive thread before the pipe goes.
    ~CVantrelPipe() override;

    EErrorCode eReset(uint32_t flags) override;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override;
    EErrorCode eGetDeviceConfiguration(std::string& config) override;
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    EErrorCode eGetDataConfiguration(std::string& config) override;
    // 0x4 for empty data (nothing written); 0x10000 when the frame could not be written (a
    // server without a client, a peer that has gone); else 0.
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override;

    bool IsServer() const { return m_pPipe->IsServer(); }
    bool IsConnected() const { return m_pPipe->IsConnected(); }

    static constexpr EErrorCode eTxNoData = 0x4;

private:
    void ReceiveBody();

    std::unique_ptr<CPipe> m_pPipe;
    Platform::HEvent m_hStop;
    CPipeUnframer m_oUnframer;          // the receive thread's alone
    uint64_t m_nUnframedConnection = 0; // the connection the unframer's state belongs to
    Platform::CThread m_oThread;
};

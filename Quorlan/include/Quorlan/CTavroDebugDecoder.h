// The traffic view's decoder for a controller link: each link telegram is read as a packet and
// shown as its type, status, time stamp, length, port and sequence (and payload in the long
// form). Texts that are not packets (handshake prompts and version replies, CTS and break
// reports) pass unchanged. Nothing in the terminal plugs one in; a program may.
#pragma once

#include <Vantrel/CDebugDecoder.h>

#include <string>

class CPacket;

class CTavroDebugDecoder : public CDebugDecoder
{
public:
    // Long form (view mode 1), filter "Everything" (2).
    CTavroDebugDecoder();
    CTavroDebugDecoder(const CTavroDebugDecoder&) = default;
    CTavroDebugDecoder& operator=(const CTavroDebugDecoder&) = default;
    ~CTavroDebugDecoder() override;

    std::string DecodeData(const std::string& data) override;
    // With any error bit: shown. Otherwise by filter type: 0 Rx Data packets, 1 Sync packets
    // and CTS reports, 2 and 3 every packet; never a text that is not 8 to 215 bytes.
    int HasFilteredTelegram(const CTelegram& telegram) override;

private:
    // The type name, or the kind text for type 0.
    std::string GetPacketType(CPacket* packet) const;
    std::string GetTelegramStatus(CPacket* packet) const;
    // "TS=0", or "TS=<resolved time>(<controller time>)".
    std::string GetTimeStamp(CPacket* packet) const;
};

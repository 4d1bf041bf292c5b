// Restores a TAVRO controller's flash memory to its factory defaults through its boot loader, on
// the caller's thread: breaks the link, answers the prompts, asks for "Reformat", waits for the
// boot loader to report the end, then breaks the link again and drains it.
//
// The caller hands over a link broker that delivers received lines as Ascii telegrams and keeps
// every other reader off its unsolicited queue meanwhile.
#pragma once

#include <Brimlow/CErrorLog.h>

#include <cstdint>
#include <string>

class CVantrel;

enum EResetStatus : int
{
    eResetWaiting = 0,
    eResetRestoring = 1,
    eResetRestored = 2,
    eResetFailed = 3,
};

class CResetFlashMemory
{
public:
    // The dialogue's waits. Production keeps the defaults; tests shorten them.
    struct CTimeouts
    {
        uint32_t m_nFirstMs = 5000;    // for each line until the boot loader reports "Started"
        uint32_t m_nStartedMs = 10000; // added for each "Started"
        uint32_t m_nDrainMs = 1000;    // for each further line after the dialogue
    };

    explicit CResetFlashMemory(CVantrel* link);
    CResetFlashMemory(const CResetFlashMemory&) = default;
    CResetFlashMemory& operator=(const CResetFlashMemory&) = default;
    virtual ~CResetFlashMemory();

    // The whole dialogue, every call; false when the boot loader fell silent (status 3).
    bool DoReset();
    EResetStatus GetStatus(std::string& text) const;

    void SetTimeouts(const CTimeouts& timeouts) { m_oTimeouts = timeouts; }

private:
    void SendTelegram(const std::string& text);

    CVantrel* m_pLink;
    EResetStatus m_eStatus = eResetWaiting;
    std::string m_sStatus;
    CTimeouts m_oTimeouts;
    CErrorLog m_oErrorLog;
};

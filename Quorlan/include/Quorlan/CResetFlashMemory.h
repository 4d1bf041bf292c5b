// Restores a TAVRO controller's flash memory to its factory defaults through its boot loader, on
// the caller's thread: breaks the link, answers the prompts, asks for "Reformat", waits for the
// boot loader to report the end, then breaks the link again and drains it.
//
// The dialogue runs once: a prompt after "Reformat" means the boot loader restarted without
// reporting the end, and fails the reset. Its overall limit is the sum of its steps' waits, and
// Stop ends it from another thread.
//
// The caller hands over a link broker that delivers received lines as Ascii telegrams and keeps
// every other reader off its unsolicited queue meanwhile.
#pragma once

#include <Brimlow/CErrorLog.h>
#include <Platform/Event.h>

#include <cstdint>
#include <mutex>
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
        uint32_t m_nStartedMs = 10000; // added once "Started" came
        uint32_t m_nDrainMs = 1000;    // for each further line after the dialogue
    };

    explicit CResetFlashMemory(CVantrel* link);
    // A copy takes the link, the status, its text and the waits; it has a stop of its own.
    CResetFlashMemory(const CResetFlashMemory& other);
    CResetFlashMemory& operator=(const CResetFlashMemory& other);
    virtual ~CResetFlashMemory();

    // The whole dialogue, every call; false when it failed (status 3): the boot loader fell
    // silent or restarted, the overall limit passed, or Stop was called.
    bool DoReset();
    // The status and its text, which change together; may be read from another thread.
    EResetStatus GetStatus(std::string& text) const;
    // Ends the DoReset under way (or the next one, when none runs) as failed, without a second
    // break.
    void Stop();

    void SetTimeouts(const CTimeouts& timeouts) { m_oTimeouts = timeouts; }

private:
    void SendTelegram(const std::string& text);
    void SetStatus(EResetStatus status, const std::string& text);

    CVantrel* m_pLink;
    mutable std::mutex m_oStatusLock; // the status and its text
    EResetStatus m_eStatus = eResetWaiting;
    std::string m_sStatus;
    CTimeouts m_oTimeouts;
    Platform::HEvent m_hStop;
    CErrorLog m_oErrorLog;
};

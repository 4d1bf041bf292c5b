// Loads a new firmware file of S-record lines into a TAVRO controller through its boot loader.
// The upload works on the controller's link broker directly, with Ascii lines both ways: it
// breaks the link so that the controller restarts into its boot loader, answers the prompts,
// feeds the file one line per "S Record" request on a thread of its own, breaks the link again
// and drains it. The caller polls the status, its text and the progress, and may abort.
//
// The dialogue runs once: a prompt after the final answer (Complete or Abort) ends it, and so
// does its overall limit, one line wait for every step of the dialogue.
//
// The caller hands over a link broker configured Transmit(Ascii),Receive(Ascii) and keeps every
// other reader off its unsolicited queue meanwhile (a connected controller must be removed first).
#pragma once

#include <Brimlow/CErrorLog.h>
#include <Platform/Event.h>
#include <Platform/Thread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class CVantrel;

enum EUploadStatus : int
{
    eUploadNotStarted = 0,
    eUploadStarted = 1,
    eUploadResetting = 2, // waiting for the boot loader's first prompt
    eUploadConnected = 3,
    eUploadLoading = 4,
    eUploadComplete = 5,
    eUploadOpenFailed = 8,
    eUploadReadFailed = 9,
    eUploadThreadFailed = 10,
    eUploadAborted = 11,
    eUploadLostComms = 12,
    eUploadResetFailed = 13,
    eUploadConnectionFailed = 14,
};

class CUploadNewFirmware
{
public:
    // The dialogue's waits. Production keeps the defaults; tests shorten them.
    struct CTimeouts
    {
        uint32_t m_nLineMs = 6000;  // for each line from the boot loader
        uint32_t m_nDrainMs = 1000; // for each further line after the dialogue
    };

    // File lines are read in pieces of at most this many bytes, their line end included.
    static constexpr size_t kMaxLine = 1023;

    explicit CUploadNewFirmware(CVantrel* link);
    // Aborts a running upload and joins its thread (within the dialogue's time-outs and one
    // link reset); the file is closed.
    virtual ~CUploadNewFirmware();
    CUploadNewFirmware(const CUploadNewFirmware&) = delete;
    CUploadNewFirmware& operator=(const CUploadNewFirmware&) = delete;

    // Opens the file and starts the upload thread, which counts the file's lines before it
    // touches the link; true when it started. The file is announced to the boot loader as `name`,
    // which must not hold CR, LF or a comma. False (and the status says why) when the file cannot
    // be opened or is no regular file, the name is refused, or the thread cannot start; false
    // without a change while an upload is under way. A file that cannot be read, or holds a line
    // the boot loader would take for a command, ends the thread with status 9 before the link is
    // touched.
    bool UploadFile(const std::string& file, const std::string& name);
    // The status and its text change together: while the dialogue runs the text is empty, and the
    // final status comes with its text.
    EUploadStatus GetStatus(std::string& text) const;
    EUploadStatus GetProgress(int* percent) const;
    // The progress after `sent` of `total` lines, 0 to 100 (a total of 0 counts as 1).
    static int ProgressPercent(int64_t sent, int64_t total);
    // Answers the boot loader's next "S Record" with Abort; before the file was announced it ends
    // the dialogue at once. Only the upload under way is aborted.
    void AbortUpload();
    // True while the upload thread runs; the status is final once it is false. For the thread
    // that calls UploadFile.
    bool IsUploading() const;

    void SetTimeouts(const CTimeouts& timeouts);

private:
    void DownloadFile();
    // Counts the file's lines and checks them; false (with the final status set) when it cannot
    // be sent.
    bool CountLines();
    void RunDialogue(const CTimeouts& timeouts);
    void SetStatus(EUploadStatus status);
    void SetFinal(EUploadStatus status, const std::string& text);
    // The next piece of the file as text mode reads it (a CR before LF removed); false at the end
    // or on a read error (`error` then holds the errno).
    bool ReadLine(std::string& line, int& error);
    void SendTelegram(const std::string& text);
    void CloseFile();

    CVantrel* m_pLink;
    std::atomic<bool> m_bAbort{false};
    std::string m_sFile;
    std::string m_sName;
    std::FILE* m_pFile = nullptr;
    // In 64 bits: the percentage multiplies them by 100.
    int64_t m_nTotalLines = 0;
    int64_t m_nLinesSent = 0;
    CTimeouts m_oTimeouts;

    // Guards the status, its text and the percentage, which the caller polls.
    mutable std::mutex m_oStatusLock;
    EUploadStatus m_eStatus = eUploadNotStarted;
    std::string m_sStatus;
    int m_nPercent = 0;

    Platform::HEvent m_hStop;
    Platform::HEvent m_hAbort; // auto-reset: wakes the dialogue once per AbortUpload
    CErrorLog m_oErrorLog;
    Platform::CThread m_oThread;
};

#include <Quorlan/CUploadNewFirmware.h>

#include "BootLoaderLink.h"

#include <Platform/Clock.h>
#include <Platform/Text.h>
#include <Vantrel/CVantrel.h>

#include <algorithm>
#include <array>
#include <cerrno>

using Platform::StrFormat;

namespace
{

constexpr uint32_t kResetFlags = 10;

const char* const kResetFailedText =
    "TAVRO Reset failed\nTry manually resetting the TAVRO\nand then re-select this option";

// The errno of a failed call, never 0 (a text "Error 0" would look like no error).
int LastError(int fallback)
{
    return errno != 0 ? errno : fallback;
}

} // namespace

CUploadNewFirmware::CUploadNewFirmware(CVantrel* link)
    : m_pLink(link), m_hStop(Platform::CreateEvent(true, false))
{
    m_oErrorLog.SetModuleName("Quorlan");
    m_oErrorLog.SetClassName("CUploadNewFirmware");
}

CUploadNewFirmware::~CUploadNewFirmware()
{
    m_bAbort.store(true);
    m_hStop->Set();
    m_oThread.Join();
    CloseFile();
}

void CUploadNewFirmware::SetTimeouts(const CTimeouts& timeouts)
{
    std::lock_guard lock(m_oStatusLock);
    m_oTimeouts = timeouts;
}

EUploadStatus CUploadNewFirmware::GetStatus(std::string& text) const
{
    std::lock_guard lock(m_oStatusLock);
    text = m_sStatus;
    return m_eStatus;
}

EUploadStatus CUploadNewFirmware::GetProgress(int* percent) const
{
    std::lock_guard lock(m_oStatusLock);
    if (percent != nullptr)
        *percent = m_nPercent;
    return m_eStatus;
}

void CUploadNewFirmware::AbortUpload()
{
    m_bAbort.store(true);
}

bool CUploadNewFirmware::IsUploading() const
{
    return m_oThread.IsRunning();
}

void CUploadNewFirmware::SetStatus(EUploadStatus status)
{
    std::lock_guard lock(m_oStatusLock);
    m_eStatus = status;
}

void CUploadNewFirmware::SetStatusText(const std::string& text)
{
    std::lock_guard lock(m_oStatusLock);
    m_sStatus = text;
}

EUploadStatus CUploadNewFirmware::CurrentStatus() const
{
    std::lock_guard lock(m_oStatusLock);
    return m_eStatus;
}

void CUploadNewFirmware::CloseFile()
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
    m_pFile = nullptr;
}

bool CUploadNewFirmware::ReadLine(std::string& line, int& error)
{
    line.clear();
    error = 0;
    while (line.size() < kMaxLine)
    {
        errno = 0;
        int c = std::getc(m_pFile);
        if (c == EOF)
            break;
        if (c == '\r')
        {
            // A CR LF line end reads as LF, whatever system wrote the file.
            const int next = std::getc(m_pFile);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, m_pFile);
        }
        line += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (std::ferror(m_pFile))
    {
        error = LastError(EIO);
        return false;
    }
    return !line.empty();
}

bool CUploadNewFirmware::UploadFile(const std::string& file, const std::string& name)
{
    // The thread owns the file and the counters while it runs.
    if (m_oThread.IsRunning())
        return false;
    m_oThread.Join();
    m_hStop->Reset();

    m_sFile = file;
    m_sName = name;
    CloseFile();
    m_nTotalLines = 0;
    m_nLinesSent = 0;
    m_bAbort.store(false);
    {
        std::lock_guard lock(m_oStatusLock);
        m_nPercent = 0;
    }
    auto fail = [this](EUploadStatus status, const std::string& text)
    {
        CloseFile();
        std::lock_guard lock(m_oStatusLock);
        m_eStatus = status;
        m_sStatus = text;
        return false;
    };

    // The name goes into the boot loader's announcement line: a line end would smuggle in a
    // command of its own and a comma would shift its fields.
    if (name.find_first_of("\r\n,") != std::string::npos)
        return fail(eUploadOpenFailed, StrFormat("Error %d opening %s", EINVAL, name.c_str()));
    if (m_pLink == nullptr)
        return fail(eUploadThreadFailed, StrFormat("Error %d creating upload thread", EINVAL));

    errno = 0;
    m_pFile = std::fopen(file.c_str(), "rb");
    if (m_pFile == nullptr)
        return fail(eUploadOpenFailed, StrFormat("Error %d opening %s", LastError(ENOENT), name.c_str()));

    std::string line;
    int error = 0;
    while (ReadLine(line, error))
        ++m_nTotalLines;
    if (error != 0)
        return fail(eUploadReadFailed, StrFormat("Error %d reading file %s", error, name.c_str()));
    std::rewind(m_pFile);

    {
        std::lock_guard lock(m_oStatusLock);
        m_eStatus = eUploadStarted;
        m_sStatus.clear();
    }
    errno = 0;
    if (!m_oThread.Start("FirmwareUpload", [this] { DownloadFile(); }))
        return fail(eUploadThreadFailed, StrFormat("Error %d creating upload thread", LastError(EAGAIN)));
    return true;
}

void CUploadNewFirmware::SendTelegram(const std::string& text)
{
    Quorlan::SendBootLoaderLine(*m_pLink, text, m_oErrorLog);
}

void CUploadNewFirmware::DownloadFile()
{
    CTimeouts timeouts;
    {
        std::lock_guard lock(m_oStatusLock);
        timeouts = m_oTimeouts;
    }
    CVantrel& link = *m_pLink;
    SetStatus(eUploadResetting);
    // Enabled before the break, so a prompt that follows it at once is queued, not dropped.
    link.EnableUnsolicitedTelegrams();
    link.eReset(kResetFlags);

    EUploadStatus final = eUploadNotStarted;
    bool prompted = false;  // a "?" was answered
    bool finished = false;  // complete, aborted or a read error: nothing more to send
    bool lostComms = false; // the Abort after a silence went out
    bool allDone = false;
    const std::array<Platform::HEvent, 2> events{m_hStop, link.GetUnsolicitedEventHandle()};
    uint64_t deadline = Platform::GetTickCount64() + timeouts.m_nLineMs;

    while (!allDone)
    {
        const uint64_t now = Platform::GetTickCount64();
        const uint32_t wait = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        const uint32_t result = Platform::WaitForMultipleObjects(events, wait);
        if (result == Platform::WAIT_OBJECT_0 || m_hStop->IsSet())
            break;
        if (result == Platform::WAIT_TIMEOUT)
        {
            deadline = Platform::GetTickCount64() + timeouts.m_nLineMs;
            const EUploadStatus status = CurrentStatus();
            if (status == eUploadResetting)
            {
                SetStatusText(kResetFailedText);
                final = eUploadResetFailed;
                break;
            }
            if (status == eUploadConnected)
            {
                SetStatusText("TAVRO connection failed");
                final = eUploadConnectionFailed;
                break;
            }
            if (finished || lostComms)
                break; // after a lost-comms Abort one more silence ends it
            if (!prompted)
                continue;
            SetStatusText("Lost comms to the TAVRO");
            final = eUploadLostComms;
            SendTelegram("Abort");
            lostComms = true;
            continue;
        }
        if (result != Platform::WAIT_OBJECT_0 + 1)
            continue;

        // Every line queued since the last wake-up is answered: lines that arrive together set
        // the event only once.
        std::string line;
        bool any = false;
        while (!allDone && Quorlan::TakeBootLoaderLine(link, line))
        {
            any = true;
            if (line == "?")
            {
                SetStatus(eUploadConnected);
                prompted = true;
                SendTelegram("SAFE\r\n");
            }
            else if (line == "Safe?")
                SendTelegram("Load File\r\n");
            else if (line == "File Info")
            {
                SetStatus(eUploadLoading);
                SendTelegram(m_sName + ",V 0.00.00.00,BOOT,W");
            }
            else if (line == "S Record")
            {
                if (m_bAbort.load())
                {
                    SetStatusText("Received Abort");
                    final = eUploadAborted;
                    SendTelegram("Abort");
                    finished = true;
                    continue;
                }
                std::string piece;
                int error = 0;
                if (ReadLine(piece, error))
                {
                    // The piece keeps its LF, in front of the CR LF every line gets.
                    SendTelegram(piece);
                    ++m_nLinesSent;
                    const int percent = std::min(100, m_nLinesSent * 100 / std::max(m_nTotalLines, 1));
                    std::lock_guard lock(m_oStatusLock);
                    m_nPercent = percent;
                }
                else if (error == 0)
                {
                    {
                        std::lock_guard lock(m_oStatusLock);
                        m_sStatus = "Upload Complete";
                        m_nPercent = 100;
                    }
                    final = eUploadComplete;
                    SendTelegram("Complete");
                    finished = true;
                }
                else
                {
                    final = eUploadReadFailed;
                    SetStatusText(StrFormat("Error %d reading file %s", error, m_sName.c_str()));
                    SendTelegram("Abort");
                    finished = true;
                }
            }
            else if (line == "All Done")
                allDone = true;
        }
        if (any)
            deadline = Platform::GetTickCount64() + timeouts.m_nLineMs;
    }

    CloseFile();
    link.eReset(kResetFlags);
    Quorlan::DrainBootLoaderLines(link, timeouts.m_nDrainMs, m_hStop);
    SetStatus(final);
}

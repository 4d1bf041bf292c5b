#include <Quorlan/CUploadNewFirmware.h>

#include "BootLoaderLink.h"

#include <Platform/Clock.h>
#include <Platform/Text.h>
#include <Vantrel/CVantrel.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    : m_pLink(link), m_hStop(Platform::CreateEvent(true, false)),
      m_hAbort(Platform::CreateEvent(false, false))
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

int CUploadNewFirmware::ProgressPercent(int64_t sent, int64_t total)
{
    // In 64 bits: lines times 100 leaves 32 bits beyond 21,474,836 lines.
    return static_cast<int>(std::min<int64_t>(100, sent * 100 / std::max<int64_t>(total, 1)));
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
    m_hAbort->Set();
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

void CUploadNewFirmware::SetFinal(EUploadStatus status, const std::string& text)
{
    std::lock_guard lock(m_oStatusLock);
    m_eStatus = status;
    m_sStatus = text;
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
    m_hAbort->Reset();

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
        SetFinal(status, text);
        return false;
    };

    // The name goes into the boot loader's announcement line: a line end would smuggle in a
    // command of its own and a comma would shift its fields.
    if (name.find_first_of("\r\n,") != std::string::npos)
        return fail(eUploadOpenFailed, StrFormat("Error %d opening %s", EINVAL, name.c_str()));
    if (m_pLink == nullptr)
        return fail(eUploadThreadFailed, StrFormat("Error %d creating upload thread", EINVAL));

    // Opened without waiting and looked at before anything is read: a FIFO would block the open
    // and a device such as /dev/zero never ends.
    errno = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(eUploadOpenFailed, StrFormat("Error %d opening %s", LastError(ENOENT), name.c_str()));
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(eUploadOpenFailed, StrFormat("Error %d opening %s", error, name.c_str()));
    }
    m_pFile = ::fdopen(fd, "rb");
    if (m_pFile == nullptr)
    {
        const int error = LastError(ENOMEM);
        ::close(fd);
        return fail(eUploadOpenFailed, StrFormat("Error %d opening %s", error, name.c_str()));
    }

    SetFinal(eUploadStarted, std::string());
    errno = 0;
    if (!m_oThread.Start("FirmwareUpload", [this] { DownloadFile(); }))
        return fail(eUploadThreadFailed, StrFormat("Error %d creating upload thread", LastError(EAGAIN)));
    return true;
}

void CUploadNewFirmware::SendTelegram(const std::string& text)
{
    Quorlan::SendBootLoaderLine(*m_pLink, text, m_oErrorLog);
}

bool CUploadNewFirmware::CountLines()
{
    std::string line;
    int error = 0;
    while (ReadLine(line, error))
    {
        if (m_bAbort.load())
        {
            SetFinal(eUploadAborted, "Received Abort");
            return false;
        }
        // Sent as it stands, such a line would end or restart the dialogue in the middle of the
        // file, and the boot loader would keep what it had.
        if (Quorlan::IsBootLoaderCommand(line))
        {
            m_oErrorLog.Log(static_cast<int32_t>(0x80004005u), "UploadFile",
                            "Line %lld of %s is a boot-loader command",
                            static_cast<long long>(m_nTotalLines + 1), m_sName.c_str());
            error = EINVAL;
            break;
        }
        ++m_nTotalLines;
    }
    if (error != 0)
    {
        SetFinal(eUploadReadFailed, StrFormat("Error %d reading file %s", error, m_sName.c_str()));
        return false;
    }
    std::rewind(m_pFile);
    return true;
}

void CUploadNewFirmware::DownloadFile()
{
    CTimeouts timeouts;
    {
        std::lock_guard lock(m_oStatusLock);
        timeouts = m_oTimeouts;
    }
    // Nothing goes on the link for a file that cannot be sent whole.
    if (CountLines())
        RunDialogue(timeouts);
    CloseFile();
}

void CUploadNewFirmware::RunDialogue(const CTimeouts& timeouts)
{
    CVantrel& link = *m_pLink;
    SetStatus(eUploadResetting);
    // Enabled before the break, so a prompt that follows it at once is queued, not dropped.
    link.EnableUnsolicitedTelegrams();
    link.eReset(kResetFlags);

    // The final status and its text are published together when the dialogue has ended.
    EUploadStatus final = eUploadNotStarted;
    std::string finalText;
    auto setFinal = [&](EUploadStatus status, const std::string& text)
    {
        final = status;
        finalText = text;
    };
    EUploadStatus phase = eUploadResetting;
    bool announced = false; // the file was announced
    bool finished = false;  // the final answer (Complete or Abort) went out
    bool ended = false;
    // The failure that ends a dialogue cut short where it stands.
    auto failHere = [&]
    {
        if (phase == eUploadResetting)
            setFinal(eUploadResetFailed, kResetFailedText);
        else if (phase == eUploadConnected)
            setFinal(eUploadConnectionFailed, "TAVRO connection failed");
        else
            setFinal(eUploadLostComms, "Lost comms to the TAVRO");
    };

    // One line wait for each step: the prompt, Safe?, File Info, every S Record request (one per
    // line and the last), All Done, and the silence after a lost-comms Abort.
    const uint64_t steps = static_cast<uint64_t>(m_nTotalLines) + 6;
    const uint64_t limit = Platform::GetTickCount64() + steps * timeouts.m_nLineMs;
    const std::array<Platform::HEvent, 3> events{m_hStop, m_hAbort, link.GetUnsolicitedEventHandle()};
    uint64_t deadline = Platform::GetTickCount64() + timeouts.m_nLineMs;

    while (!ended)
    {
        const uint64_t now = Platform::GetTickCount64();
        const uint64_t until = std::min(deadline, limit);
        const uint32_t wait = now >= until ? 0 : static_cast<uint32_t>(until - now);
        const uint32_t result = Platform::WaitForMultipleObjects(events, wait);
        if (result == Platform::WAIT_OBJECT_0 || m_hStop->IsSet())
        {
            if (!finished)
                setFinal(eUploadAborted, "Received Abort");
            break;
        }
        if (result == Platform::WAIT_OBJECT_0 + 1)
        {
            // Once the file is announced the boot loader waits for its answer to the next
            // request; before that, and after the final answer, nothing is left to do.
            if (!announced)
            {
                setFinal(eUploadAborted, "Received Abort");
                break;
            }
            if (finished)
                break;
            continue;
        }
        if (result == Platform::WAIT_TIMEOUT)
        {
            const bool overall = Platform::GetTickCount64() >= limit;
            deadline = Platform::GetTickCount64() + timeouts.m_nLineMs;
            if (finished)
                break;
            if (phase == eUploadResetting || phase == eUploadConnected)
            {
                failHere();
                break;
            }
            // Loading: the boot loader is told to give up, then gets one more wait.
            setFinal(eUploadLostComms, "Lost comms to the TAVRO");
            SendTelegram("Abort");
            finished = true;
            if (overall)
                break;
            continue;
        }
        if (result != Platform::WAIT_OBJECT_0 + 2)
            continue;

        // Every line queued since the last wake-up is answered: lines that arrive together set
        // the event only once.
        std::string line;
        bool any = false;
        while (!ended && Quorlan::TakeBootLoaderLine(link, line))
        {
            any = true;
            if (line == "All Done")
            {
                // Before the final answer the boot loader gave up on its own.
                if (!finished)
                    failHere();
                ended = true;
            }
            else if (finished)
            {
                // The boot loader asks again after the final answer: it restarted without taking
                // it, so a completed file is not confirmed.
                if (line == "?" || line == "Safe?" || line == "File Info" || line == "S Record")
                {
                    if (final == eUploadComplete)
                        setFinal(eUploadLostComms, "Lost comms to the TAVRO");
                    ended = true;
                }
            }
            else if (line == "?")
            {
                // A prompt once the file is under way: the boot loader restarted, and the file
                // would go on from the middle.
                if (announced)
                {
                    setFinal(eUploadLostComms, "Lost comms to the TAVRO");
                    ended = true;
                    continue;
                }
                phase = eUploadConnected;
                SetStatus(eUploadConnected);
                SendTelegram("SAFE\r\n");
            }
            else if (line == "Safe?")
            {
                if (!announced)
                    SendTelegram("Load File\r\n");
            }
            else if (line == "File Info")
            {
                if (announced)
                {
                    setFinal(eUploadLostComms, "Lost comms to the TAVRO");
                    ended = true;
                    continue;
                }
                phase = eUploadLoading;
                announced = true;
                SetStatus(eUploadLoading);
                SendTelegram(m_sName + ",V 0.00.00.00,BOOT,W");
            }
            else if (line == "S Record")
            {
                if (m_bAbort.load())
                {
                    setFinal(eUploadAborted, "Received Abort");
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
                    const int percent = ProgressPercent(m_nLinesSent, m_nTotalLines);
                    std::lock_guard lock(m_oStatusLock);
                    m_nPercent = percent;
                }
                else if (error == 0)
                {
                    {
                        std::lock_guard lock(m_oStatusLock);
                        m_nPercent = 100;
                    }
                    setFinal(eUploadComplete, "Upload Complete");
                    SendTelegram("Complete");
                    finished = true;
                }
                else
                {
                    setFinal(eUploadReadFailed,
                             StrFormat("Error %d reading file %s", error, m_sName.c_str()));
                    SendTelegram("Abort");
                    finished = true;
                }
            }
        }
        if (any)
            deadline = Platform::GetTickCount64() + timeouts.m_nLineMs;
        if (!ended && Platform::GetTickCount64() >= limit)
        {
            // The boot loader kept talking without getting anywhere.
            if (!finished)
            {
                failHere();
                if (announced)
                    SendTelegram("Abort");
            }
            ended = true;
        }
    }
    CloseFile();
    link.eReset(kResetFlags);
    const uint64_t now = Platform::GetTickCount64();
    Quorlan::DrainBootLoaderLines(link, timeouts.m_nDrainMs, m_hStop,
                                  std::max<uint64_t>(limit > now ? limit - now : 0, timeouts.m_nDrainMs));
    SetFinal(final, finalText);
}

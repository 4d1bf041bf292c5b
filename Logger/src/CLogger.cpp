/*
 * Implements the one-file logger. ConfigureFilePath opens a fresh stamped file, and write, error
 * and WriteLines all go under one mutex into WriteCountedLocked. That method rolls to a new file
 * at the line limit, reopens a missing file, then writes any pending gap marker before the text.
 * WriteLocked tracks whether the file ends inside a line, and FailLocked counts lost bytes and
 * builds the operator's message at most once per file. Every caller runs the failure handler only
 * after releasing the lock, so a handler can call back into the logger.
 */
#include <Logger/CLogger.h>

#include <Platform/AppName.h>
#include <Platform/Clock.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

// Only the line limit is kept; the other arguments are accepted and dropped.
CLogger::CLogger(int, const std::string&, bool, int maxLinesPerFile, bool) : m_nMaxLines(maxLinesPerFile) {}

CLogger::~CLogger()
{
    CloseLogFile();
}

void CLogger::SetDebugTrace(bool on)
{
    std::lock_guard lock(m_lock);
    m_bTrace = on;
}

std::string CLogger::CleanName(std::string_view name)
{
    std::string clean;
    // The cut is made on the first 160 bytes, not characters; bytes at or above 0x80 pass
    // unchanged, so UTF-8 names keep their letters.
    for (unsigned char c : name.substr(0, 160))
        clean += (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) ? '_' : static_cast<char>(c);
    return clean;
}

std::string CLogger::DefaultFolder()
{
    return Platform::GetUserDataFolder("Logs");
}

void CLogger::Trace(const std::string& text) const
{
    if (m_bTrace)
        Platform::OutputDebugString("Logger: " + text + "\n");
}

void CLogger::SetFailureHandler(FailureHandler handler)
{
    std::lock_guard lock(m_lock);
    m_fnFailure = std::move(handler);
}

void CLogger::SetWriteFunction(WriteFunction write)
{
    std::lock_guard lock(m_lock);
    m_fnWrite = std::move(write);
}

uint64_t CLogger::GetLostBytes() const
{
    std::lock_guard lock(m_lock);
    return m_nLost;
}

bool CLogger::ConfigureFilePath(const std::string& folder, const std::string& name)
{
    std::unique_lock lock(m_lock);
    CloseLocked();
    m_sFolder = folder.empty() ? DefaultFolder() : folder;
    // Trailing slashes go so the path joins with exactly one '/', but a lone "/" stays.
    while (m_sFolder.size() > 1 && m_sFolder.back() == '/')
        m_sFolder.pop_back();
    m_sName = CleanName(name);
    // A new file starts with nothing lost, no torn line and the operator not yet told.
    m_nLost = 0;
    m_bTorn = false;
    m_bTold = false;
    m_bOpen = OpenLocked();
    if (!m_bOpen && m_fnFailure)
    {
        // The handler and message are copied under the lock, and the lock is dropped before the
        // call.
        const FailureHandler tell = m_fnFailure;
        const std::string message =
            Platform::StrFormat("No log file can be made in %s (%s).\nThe lines of this log are not kept.",
                                m_sFolder.c_str(), std::strerror(m_nError));
        m_bTold = true;
        lock.unlock();
        tell(message);
    }
    return m_bOpen;
}

bool CLogger::OpenLocked()
{
    std::error_code ec;
    // A folder that cannot be made is not reported here; the open below fails and records the
    // errno.
    fs::create_directories(m_sFolder, ec);

    const Platform::CUtcNow now = Platform::GetUtcNow();
    const std::time_t seconds = static_cast<std::time_t>(now.seconds);
    std::tm utc{};
    // gmtime_r fills the caller's struct, so threads opening files at once do not share the
    // broken-down time.
    gmtime_r(&seconds, &utc);
    const std::string stamp =
        Platform::StrFormat("%04d-%02d-%02d %02d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                            utc.tm_hour, utc.tm_min, utc.tm_sec);
    // A file is never reused: a second file in the same second gets a number.
    for (int n = 0; n < 1000; ++n)
    {
        // n = 0 adds nothing; a third file in the same second gets " (2)" before ".log".
        const std::string path =
            m_sFolder + "/" + m_sName + stamp + (n ? Platform::StrFormat(" (%d)", n) : "") + ".log";
        // O_EXCL makes a taken name fail with EEXIST, which moves on to the next number, and
        // O_NOFOLLOW refuses a symbolic link as the final name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            m_nError = errno;
            Trace("cannot open " + path + ": " + std::strerror(errno));
            return false;
        }
        m_fd = fd;
        m_sPath = path;
        m_nLines = 0;
        return true;
    }
    // Once all 1000 names are taken, the open fails with EEXIST as its error.
    m_nError = EEXIST;
    Trace("no free log file name in " + m_sFolder);
    return false;
}

void CLogger::CloseLocked()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Clearing the path with the descriptor makes GetFilePath return "" while no file is open.
    m_fd = -1;
    m_sPath.clear();
}

void CLogger::error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = Platform::StrFormatV(format, args);
    va_end(args);
    // The whole formatted text goes through write, so one error call counts as one line whatever
    // newlines it holds.
    write(text);
}

size_t CLogger::WriteLocked(std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const long n = m_fnWrite ? m_fnWrite(m_fd, bytes.data() + done, bytes.size() - done)
                                 : ::write(m_fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried without counting as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write of zero bytes makes no progress, so it ends the loop and counts as a full
            // disk.
            m_nError = n == 0 ? ENOSPC : errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done > 0)
        m_bTorn = bytes[done - 1] != '\n';
    return done;
}

std::string CLogger::FailLocked(size_t lost, int error)
{
    m_nLost += lost;
    // With no open file (a roll-over whose open failed), the message names the folder.
    const std::string where = m_fd >= 0 ? m_sPath : "a new file in " + m_sFolder;
    Trace("write failed on " + where + ": " + std::strerror(error));
    // Later failures of the same file are only counted.
    if (m_bTold || !m_fnFailure)
        return {};
    m_bTold = true;
    return Platform::StrFormat("The log file %s cannot be written (%s).\nWhat cannot be written is "
                               "counted and marked in the file once writing resumes.",
                               where.c_str(), std::strerror(error));
}

void CLogger::write(std::string_view text)
{
    std::string message;
    FailureHandler tell;
    {
        std::lock_guard lock(m_lock);
        // Writes after CloseLogFile or a failed configure are dropped without being counted.
        if (!m_bOpen)
            return;
        message = WriteCountedLocked(text, 1);
        if (!message.empty())
            tell = m_fnFailure;
    }
    if (!message.empty() && tell)
        tell(message);
}

void CLogger::WriteLines(std::string_view lines)
{
    std::string message;
    FailureHandler tell;
    {
        std::lock_guard lock(m_lock);
        if (!m_bOpen)
            return;
        while (!lines.empty())
        {
            // As many lines as the file still takes go in one write; the rest starts the next file.
            size_t end = lines.size();
            long count = 0;
            // The lines of the file this write goes to: a full or missing file is replaced first.
            const long already = m_fd < 0 || (m_nMaxLines > 0 && m_nLines >= m_nMaxLines) ? 0 : m_nLines;
            for (size_t at = 0; at < lines.size();)
            {
                const size_t newline = lines.find('\n', at);
                at = newline == std::string_view::npos ? lines.size() : newline + 1;
                ++count;
                // Using >= ends the chunk on the line that fills the file, so the next
                // WriteCountedLocked rolls over first.
                if (m_nMaxLines > 0 && already + count >= m_nMaxLines)
                {
                    end = at;
                    break;
                }
            }
            std::string failed = WriteCountedLocked(lines.substr(0, end), count);
            // Only the first failure message of the batch is kept.
            if (message.empty())
                message = std::move(failed);
            lines.remove_prefix(end);
        }
        if (!message.empty())
            tell = m_fnFailure;
    }
    if (!message.empty() && tell)
        tell(message);
}

std::string CLogger::WriteCountedLocked(std::string_view text, long lines)
{
    // A full file is closed only when the next text arrives, so the roll-over happens on demand.
    if (m_fd >= 0 && m_nMaxLines > 0 && m_nLines >= m_nMaxLines)
        CloseLocked();
    // A file that could not be opened is tried again with each write; a new file starts whole,
    // and what was lost meanwhile is marked at its top.
    if (m_fd < 0 && OpenLocked())
        m_bTorn = false;
    bool ready = m_fd >= 0;
    if (ready && (m_bTorn || m_nLost > 0))
    {
        // The gap first: the torn line ended, then one marker line for the bytes lost.
        std::string mark = m_bTorn ? "\n" : "";
        if (m_nLost > 0)
            mark += Platform::StrFormat("%llu bytes not logged\n", static_cast<unsigned long long>(m_nLost));
        // A marker that does not fit whole means the text is skipped and added to the count. For
        // example, "abcd\n" with 2 bytes free loses 3. Then "efg\n" with 1 byte free writes only
        // the newline that ends "ab" and loses 4. The next write marks 7.
        ready = WriteLocked(mark) == mark.size();
        if (ready)
            m_nLost = 0;
    }
    const size_t done = ready ? WriteLocked(text) : 0;
    // Lines count even when lost, so the limit follows the caller's lines, not what reached the
    // disk.
    m_nLines += lines;
    if (done < text.size())
        return FailLocked(text.size() - done, m_nError);
    return {};
}

void CLogger::CloseLogFile()
{
    std::lock_guard lock(m_lock);
    // m_bOpen is cleared under the writers' lock, so a write already holding it finishes whole and
    // every later one is dropped.
    m_bOpen = false;
    CloseLocked();
}

std::string CLogger::GetFilePath() const
{
    std::lock_guard lock(m_lock);
    return m_sPath;
}

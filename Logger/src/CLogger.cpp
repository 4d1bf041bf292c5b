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

bool CLogger::ConfigureFilePath(const std::string& folder, const std::string& name)
{
    std::lock_guard lock(m_lock);
    CloseLocked();
    m_sFolder = folder.empty() ? DefaultFolder() : folder;
    while (m_sFolder.size() > 1 && m_sFolder.back() == '/')
        m_sFolder.pop_back();
    m_sName = CleanName(name);
    return OpenLocked();
}

bool CLogger::OpenLocked()
{
    std::error_code ec;
    fs::create_directories(m_sFolder, ec);

    const Platform::CUtcNow now = Platform::GetUtcNow();
    const std::time_t seconds = static_cast<std::time_t>(now.seconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const std::string stamp =
        Platform::StrFormat("%04d-%02d-%02d %02d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                            utc.tm_hour, utc.tm_min, utc.tm_sec);
    // A file is never reused: a second file in the same second gets a number.
    for (int n = 0; n < 1000; ++n)
    {
        const std::string path =
            m_sFolder + "/" + m_sName + stamp + (n ? Platform::StrFormat(" (%d)", n) : "") + ".log";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            Trace("cannot open " + path + ": " + std::strerror(errno));
            return false;
        }
        m_file = ::fdopen(fd, "w");
        if (!m_file)
        {
            ::close(fd);
            return false;
        }
        m_sPath = path;
        m_nLines = 0;
        return true;
    }
    Trace("no free log file name in " + m_sFolder);
    return false;
}

void CLogger::CloseLocked()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_sPath.clear();
}

void CLogger::error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = Platform::StrFormatV(format, args);
    va_end(args);
    write(text);
}

void CLogger::write(std::string_view text)
{
    std::lock_guard lock(m_lock);
    if (!m_file)
        return;
    if (m_nMaxLines > 0 && m_nLines >= m_nMaxLines)
    {
        CloseLocked();
        if (!OpenLocked())
            return;
    }
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size() || std::fflush(m_file) != 0)
        Trace("write failed on " + m_sPath);
    ++m_nLines;
}

void CLogger::CloseLogFile()
{
    std::lock_guard lock(m_lock);
    CloseLocked();
}

std::string CLogger::GetFilePath() const
{
    std::lock_guard lock(m_lock);
    return m_sPath;
}

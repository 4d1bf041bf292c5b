#include "TimeField.h"

#include <Platform/Library.h>
#include <Platform/OleDate.h>
#include <Sorbane/SorbaneRuntime.h>

#include <memory>
#include <mutex>
#include <time.h>

namespace Brimlow
{

namespace
{

class CTimeBase
{
public:
    double Now()
    {
        std::lock_guard lock(m_lock);
        // Loaded at the first line, never during the library's own start-up: the time base
        // may not be initialised yet then.
        if (!m_bTried)
            Load();
        if (m_pfnGet != nullptr && m_pfnConvert != nullptr)
        {
            const double ms = m_pfnGet();
            // -1 is the time base's "clock unavailable"; converting it would give a date in 1999.
            if (ms != -1.0)
            {
                const double date = m_pfnConvert(ms);
                if (date != -1.0)
                    return date;
            }
        }
        return LocalDate();
    }

    void SetLocation(const std::string& folder, const std::string& fileName)
    {
        std::lock_guard lock(m_lock);
        m_sFolder = folder;
        m_sFile = fileName;
        m_pfnGet = nullptr;
        m_pfnConvert = nullptr;
        m_pLibrary.reset();
        m_bTried = false;
    }

    bool IsLoaded()
    {
        std::lock_guard lock(m_lock);
        return m_pfnGet != nullptr && m_pfnConvert != nullptr;
    }

private:
    void Load()
    {
        m_bTried = true;
        static const int anchor = 0;
        m_pLibrary = m_sFolder.empty() ? Platform::CLibrary::LoadBeside(&anchor, m_sFile)
                                       : Platform::CLibrary::Load(m_sFolder + "/" + m_sFile);
        if (!m_pLibrary)
            return;
        m_pfnGet =
            reinterpret_cast<PFN_SORBANE_GETPCMILLISECS>(m_pLibrary->Symbol(SORBANE_GETPCMILLISECS_SYMBOL));
        m_pfnConvert = reinterpret_cast<PFN_SORBANE_CONVERTPCMILLISECSTODATE>(
            m_pLibrary->Symbol(SORBANE_CONVERTPCMILLISECSTODATE_SYMBOL));
    }

    // The local wall clock as an OLE date; -1 when it cannot be read or converted.
    static double LocalDate()
    {
        timespec now{};
        tm local{};
        if (clock_gettime(CLOCK_REALTIME, &now) != 0 || localtime_r(&now.tv_sec, &local) == nullptr)
            return -1.0;
        Platform::SYSTEMTIME time;
        time.wYear = static_cast<Platform::WORD>(local.tm_year + 1900);
        time.wMonth = static_cast<Platform::WORD>(local.tm_mon + 1);
        time.wDay = static_cast<Platform::WORD>(local.tm_mday);
        time.wHour = static_cast<Platform::WORD>(local.tm_hour);
        time.wMinute = static_cast<Platform::WORD>(local.tm_min);
        // A leap second is folded into the second before it.
        time.wSecond = static_cast<Platform::WORD>(local.tm_sec < 60 ? local.tm_sec : 59);
        time.wMilliseconds = static_cast<Platform::WORD>(now.tv_nsec / 1000000);
        const Platform::COleDateTime date(time);
        return date.GetStatus() == Platform::COleDateTime::valid ? static_cast<double>(date) : -1.0;
    }

    std::mutex m_lock;
    std::string m_sFolder;
    std::string m_sFile = SORBANE_LIBRARY_FILE;
    bool m_bTried = false;
    std::unique_ptr<Platform::CLibrary> m_pLibrary;
    PFN_SORBANE_GETPCMILLISECS m_pfnGet = nullptr;
    PFN_SORBANE_CONVERTPCMILLISECSTODATE m_pfnConvert = nullptr;
};

// Lives for the whole process: lines may still be made while static objects are destroyed.
CTimeBase& TimeBase()
{
    static CTimeBase* timeBase = new CTimeBase;
    return *timeBase;
}

} // namespace

double GetLineDate()
{
    return TimeBase().Now();
}

void SetTimeBaseLocation(const std::string& folder, const std::string& fileName)
{
    TimeBase().SetLocation(folder, fileName);
}

bool IsTimeBaseLoaded()
{
    return TimeBase().IsLoaded();
}

} // namespace Brimlow

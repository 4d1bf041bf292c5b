#include "TimeField.h"

#include <Platform/Library.h>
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

    static double LocalDate()
    {
        timespec now{};
        tm local{};
        if (clock_gettime(CLOCK_REALTIME, &now) != 0 || localtime_r(&now.tv_sec, &local) == nullptr)
            return -1.0;
        return CalendarToOleDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                 local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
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

// Days from 1970-01-01 to the given civil date.
int64_t DaysFromCivil(int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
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

double CalendarToOleDate(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // 1899-12-30 is 25569 days before 1970-01-01.
    const double days = static_cast<double>(DaysFromCivil(year, month, day) + 25569);
    const double seconds = hour * 3600.0 + minute * 60.0 + second + millisecond / 1000.0;
    return days + seconds / 86400.0;
}

} // namespace Brimlow

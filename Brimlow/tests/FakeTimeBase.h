// Points the error log's time base at the test stand-in (a clock the test sets), at a file that
// does not exist, or back at the real time base beside the library.
#pragma once

#include "TimeField.h"

#include <Platform/Library.h>
#include <Sorbane/SorbaneRuntime.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace BrimlowTest
{

// The date the stand-in answers with by default, and how its time field is written.
inline constexpr double FIXED_DATE = 45123.5;
inline constexpr const char* FIXED_TIME = "45123.500000000";

inline const char* FakeFile()
{
    return "libBrimlowFakeSorbane.so";
}

// Sets the stand-in's clock and makes the error log use it.
inline void UseFakeTimeBase(double milliSecs = 1000.0, double date = FIXED_DATE)
{
    static std::unique_ptr<Platform::CLibrary> fake =
        Platform::CLibrary::Load(Platform::ProgramFolder() + "/" + FakeFile());
    ASSERT_NE(fake, nullptr);
    using PfnSet = void (*)(double, double);
    auto set = reinterpret_cast<PfnSet>(fake->Symbol("FakeSorbane_Set"));
    ASSERT_NE(set, nullptr);
    set(milliSecs, date);
    Brimlow::SetTimeBaseLocation(Platform::ProgramFolder(), FakeFile());
}

inline void UseMissingTimeBase()
{
    Brimlow::SetTimeBaseLocation(Platform::ProgramFolder(), "libBrimlowNoSuchTimeBase.so");
}

inline void UseRealTimeBase()
{
    Brimlow::SetTimeBaseLocation("", SORBANE_LIBRARY_FILE);
}

} // namespace BrimlowTest

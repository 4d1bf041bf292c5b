// The error log's way in: load the time base's file from beside the caller and take the two
// entry points by name.
#include <Sorbane/CSorbane.h>
#include <Sorbane/SorbaneRuntime.h>

#include <Platform/Library.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

int g_nAnchor = 0;

TEST(SorbaneRuntimeTest, LoaderFindsBothEntryPointsAndTheSameClock)
{
    std::string error;
    auto library = Platform::CLibrary::LoadBeside(&g_nAnchor, SORBANE_LIBRARY_FILE, &error);
    ASSERT_TRUE(library) << error;
    const auto getMilliSecs =
        reinterpret_cast<PFN_SORBANE_GETPCMILLISECS>(library->Symbol(SORBANE_GETPCMILLISECS_SYMBOL));
    const auto toDate = reinterpret_cast<PFN_SORBANE_CONVERTPCMILLISECSTODATE>(
        library->Symbol(SORBANE_CONVERTPCMILLISECSTODATE_SYMBOL));
    ASSERT_NE(getMilliSecs, nullptr);
    ASSERT_NE(toDate, nullptr);

    // One clock in the process: the loaded library is the one the test links.
    const double direct = CSorbane::GetPCMilliSecs();
    const double loaded = getMilliSecs();
    EXPECT_GE(loaded, direct);
    EXPECT_LE(std::fabs(loaded - direct), 1.0);
    EXPECT_EQ(toDate(1234.5), CSorbane::ConvertPCMilliSecsToDATE(1234.5));
    EXPECT_EQ(toDate(0.0), 36526.0);
}

} // namespace

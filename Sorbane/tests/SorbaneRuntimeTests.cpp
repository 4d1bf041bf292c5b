// The error log's way in: load the time base's file from beside the caller and take the two
// entry points by name.
#include <Sorbane/CSorbane.h>
#include <Sorbane/SorbaneRuntime.h>

#include <Platform/Library.h>

#include <gtest/gtest.h>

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

    // One clock in the process: the loaded library is the one the test links, so its reading
    // lies between two direct readings taken around it, however long the thread was held up.
    const double before = CSorbane::GetPCMilliSecs();
    const double loaded = getMilliSecs();
    const double after = CSorbane::GetPCMilliSecs();
    EXPECT_GE(loaded, before);
    EXPECT_LE(loaded, after);
    EXPECT_EQ(toDate(1234.5), CSorbane::ConvertPCMilliSecsToDATE(1234.5));
    EXPECT_EQ(toDate(0.0), 36526.0);
}

} // namespace

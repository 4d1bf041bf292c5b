#include "ColourPalette.h"

#include <gtest/gtest.h>

TEST(Placeholder, Builds)
{
    EXPECT_EQ(PaletteCellSize(2), 18);
}

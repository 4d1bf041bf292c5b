#include "QuickViewModel.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds)
{
    Mendrel::CQuickViewModel m;
    EXPECT_EQ(m.Count(), 0);
}

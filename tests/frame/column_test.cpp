#include <gtest/gtest.h>
#include "TavrinColumn.h"
TEST(Column, Placeholder) { CTavrinColumnList l; EXPECT_EQ(TavrinColumnAdd(l, 0, "ab", 2), 0); TavrinColumnRemoveAll(l); }

#include <gtest/gtest.h>
TEST(Movers, Placeholder) {}

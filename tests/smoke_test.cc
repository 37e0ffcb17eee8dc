/*
 * Runs the built binary with no arguments and expects exit status 2.
 */
#include <gtest/gtest.h>

#include "support.h"

TEST(Smoke, BinaryRuns) { EXPECT_EQ(testing_support::run_zintu({}).status, 2); }

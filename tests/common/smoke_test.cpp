/*
 * Checks that Com_TimeDiff yields a signed distance between two 32-bit times, also across the
 * wrap.
 */
#include <gtest/gtest.h>

#include "common/common.h"

TEST(Smoke, TimeDiffWraps) {
    EXPECT_EQ(Com_TimeDiff(5, -5), 10);
    // 0x80000005 is 10 steps past 0x7ffffffb, although as signed numbers the first is negative and
    // the second positive.
    EXPECT_EQ(Com_TimeDiff((int32_t)0x80000005, 0x7ffffffb), 10);
}

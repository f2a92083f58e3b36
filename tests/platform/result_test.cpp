/*
 * Checks that a Result yields either its value or its failure, and that a failure's message joins
 * reason and system text with a colon, or shows the reason alone when that text is empty.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

platform::Result<int> half(int number) {
    if (number % 2 != 0) return platform::Failure{"odd number", ""};
    return number / 2;
}

TEST(ResultTest, HoldsTheValueOrTheReasonWithTheSystemsText) {
    auto even = half(8);
    ASSERT_TRUE(even.ok());
    EXPECT_EQ(even.value(), 4);

    auto odd = half(7);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.failure().message(), "odd number");

    platform::Status refused = platform::Failure{"cannot connect to 127.0.0.1:2020", "Connection refused"};
    EXPECT_EQ(refused.failure().message(), "cannot connect to 127.0.0.1:2020: Connection refused");
    EXPECT_TRUE(platform::success().ok());
}

}  // namespace

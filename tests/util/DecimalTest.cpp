/*
 * Checks that Decimal accepts a text only if all of it is at most one sign followed by ASCII
 * digits and the value fits the result type, and otherwise returns no value. Both parsers run over
 * one table, so rows where they differ do so only by range.
 */
#include "kavro/util/Decimal.h"

#include <gtest/gtest.h>

#include <limits>

using kavro::util::Decimal;

TEST(DecimalTest, SignThenDigitsWithinTheRange) {
    struct Case {
        const char* text;
        std::optional<int32_t> asInt;
        std::optional<int64_t> asLong;
    };
    // Rows step across each limit: 2147483647 fits both types, while 2147483648 fits only the
    // 64-bit one. Leading zeros do not mean octal, so "+0064" is 64.
    const Case cases[] = {
        {"0", 0, 0},
        {"+1", 1, 1},
        {"-0", 0, 0},
        {"007", 7, 7},
        {"+0064", 64, 64},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min(), -2147483648LL},
        {"2147483648", std::nullopt, 2147483648LL},
        {"-2147483649", std::nullopt, -2147483649LL},
        {"9223372036854775807", std::nullopt, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::nullopt, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"\xD9\xA3", std::nullopt, std::nullopt},  // an Arabic-Indic digit is no ASCII digit
    };
    for (const Case& c : cases) {
        // An expected nullopt equals only an empty result, so a rejected text cannot pass as 0.
        EXPECT_EQ(Decimal::parseInt(c.text), c.asInt) << c.text;
        EXPECT_EQ(Decimal::parseLong(c.text), c.asLong) << c.text;
    }
}

/*
 * Checks SHA-1 hex digests built from one text, from two texts merged character by character, and
 * from every n-th digit of a digest. Expected values are either fixed digests or the digest of a
 * simpler text that must hash alike, so the one-text cases carry the later ones. Absent input
 * gives an absent result throughout, unlike the empty text, which has a digest of its own.
 */
#include "kavro/util/SecureHash.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using kavro::util::SecureHash;

namespace {

TEST(SecureHashTest, SingleTextDigests) {
    struct Case {
        std::string text;
        std::string digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"secret", "e53e230f35ee1f058832fec639bce320e95a6ebf"},
        // U+00E9 is the single ISO-8859-1 byte E9, not its two UTF-8 bytes.
        {"\u00e9", "1599e9fa41ec68c80230491902786bee889f5bcb"},
        // Above 255 a unit becomes "?": the euro sign hashes like "?", and U+1F600 (two units) like "??".
        {"\u20acx", "39d1b6506eeeee2cea07e92b7f3edccad5f7a943"},
        {"\U0001F600", "16c8f8ac7b57bd5b58b41327228e3fa21201db68"},
        // A received byte above 127 arrives as U+FF80..U+FFFF and hashes as "?".
        {"\uffe9", SecureHash::createHash(std::string("?")).value()},
    };
    for (const Case& c : cases) EXPECT_EQ(SecureHash::createHash(c.text), c.digest) << c.text;
    EXPECT_EQ(SecureHash::createHash(std::nullopt), std::nullopt);
}

// Characters are taken in turn, the first text leading, and once the shorter text runs out the
// rest of the longer one follows unbroken. Swapping the arguments therefore changes the digest:
// "12" with "abc" hashes "1a2bc", not "a1b2c".
TEST(SecureHashTest, InterleavedTwoTexts) {
    using Opt = std::optional<std::string>;
    struct Case {
        Opt a;
        Opt b;
        Opt digest;
    };
    const std::string abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
    const Case cases[] = {
        {"abc", "12", "063a72781526d15a18de0cdd933e86aa78fbf791"},  // "a1b2c"
        {"12", "abc", SecureHash::createHash(std::string("1a2bc"))},
        {"", "abc", abc},
        {"abc", "", abc},
        {"", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // Units are interleaved, so a supplementary character's two units are split, each hashing as "?".
        {"\U0001F600", "xy", SecureHash::createHash(std::string("?x?y"))},
        {std::nullopt, "x", std::nullopt},
        {"x", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SecureHash::createHash(c.a, c.b), c.digest)
            << c.a.value_or("null") << "|" << c.b.value_or("null");
    }
}

// The login proof: the two-text digest of the stored password digest and the session id.
TEST(SecureHashTest, LoginProofGoldenValue) {
    // The proof works on the 40 hex digits as text, not on the 20 raw bytes. With "e5e9..." and
    // "2024..." the hashed text begins "e250e294"; after 19 pairs the remaining 21 digits follow.
    std::optional<std::string> stored = SecureHash::createHash(std::string("secret"));
    EXPECT_EQ(SecureHash::createHash(stored, std::string("20240305T090102M007")),
              "b70b448e12c4dc2846981f90847dd306fa9fc2cc");
}

// Only the form is checked: exactly 40 hex digits, in either case or mixed. The third row passes
// although it is just a run of digits.
TEST(SecureHashTest, IsSecureHash) {
    const std::string lower = "a9993e364706816aba3e25717850c26c9cd0d89d";
    struct Case {
        std::optional<std::string> text;
        bool expected;
    };
    const Case cases[] = {
        {lower, true},
        {"A9993E364706816ABA3E25717850C26C9CD0D89D", true},
        {"0123456789abcdefABCDEF0123456789abcdefAB", true},
        {lower.substr(0, 39), false},
        {lower + "0", false},
        {"g" + lower.substr(1), false},
        {lower.substr(0, 39) + " ", false},
        {lower.substr(0, 38) + "\u00e9", false},  // 40 bytes but 39 characters
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecureHash::isSecureHash(c.text), c.expected) << c.text.value_or("null");
}

TEST(SecureHashTest, DividedHash) {
    const std::string digest = "a9993e364706816aba3e25717850c26c9cd0d89d";  // of "abc"
    // The length is 40 / step rounded down. Step 3 gives 13 digits, from indices 0, 3, ... 36;
    // index 39 exists in the digest but is left out.
    const size_t lengths[] = {40, 20, 13, 10, 8, 6, 5, 5, 4, 4};
    for (int32_t step = 1; step <= 10; ++step) {
        std::optional<std::string> divided = SecureHash::createDividedHash(std::string("abc"), step);
        // Must be an ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(divided.has_value()) << step;
        ASSERT_EQ(divided->size(), lengths[step - 1]) << step;
        for (size_t i = 0; i < divided->size(); ++i) EXPECT_EQ((*divided)[i], digest[i * step]) << step;
    }
    EXPECT_EQ(SecureHash::createDividedHash(std::string("abc"), 3), "a9378a35706cd");
    EXPECT_EQ(SecureHash::createDividedHash(std::string("abc"), 3, false), "a9378a35706cd");
    EXPECT_EQ(SecureHash::createDividedHash(std::string("abc"), 3, true), "A9378A35706CD");
    EXPECT_EQ(SecureHash::createDividedHash(std::string("abc"), 1, true),
              "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // Steps outside 1 to 10 give no result, even 40, which would divide the digest evenly.
    for (int32_t step : {0, 11, -1, 40}) {
        EXPECT_EQ(SecureHash::createDividedHash(std::string("abc"), step), std::nullopt) << step;
    }
    EXPECT_EQ(SecureHash::createDividedHash(std::nullopt, 3), std::nullopt);
}

}  // namespace

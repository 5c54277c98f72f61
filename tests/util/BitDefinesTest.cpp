/*
 * Checks the bit tables, the bit counts and the random choice of a set or clear bit. Positions run
 * from 0 to 30, so the sign bit is expected to play no part. Picks are tested first with draws
 * scripted through play, then with the normal source on values that leave one possible answer or
 * none.
 */
#include "kavro/util/BitDefines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <vector>

#include "kavro/util/Random.h"

using kavro::util::BitDefines;
using kavro::util::Random;

namespace {

// A scripted random source for the picks.
std::vector<double> script;
std::atomic<size_t> next{0};
double scripted() {
    return script[next++ % script.size()];
}

class BitDefinesTest : public ::testing::Test {
  protected:
    void TearDown() override { Random::reset(); }
    // Fills the script and rewinds it before installing the source, so the first draw gets the
    // first value. A one-value script repeats that value for every draw.
    void play(std::vector<double> values) {
        script = std::move(values);
        next = 0;
        Random::setSource(&scripted);
    }
};

TEST_F(BitDefinesTest, Tables) {
    EXPECT_EQ(BitDefines::BITS.size(), 31u);
    EXPECT_EQ(BitDefines::BITS[0], 1);
    EXPECT_EQ(BitDefines::BITS[30], 1073741824);
    EXPECT_EQ(std::string(BitDefines::HEX.begin(), BitDefines::HEX.end()), "0123456789ABCDEF");
}

TEST_F(BitDefinesTest, SingleBitsAndCounts) {
    // A position is expected for exactly one set bit among 0 to 30. Zero, several bits (6 is 4 +
    // 2) and INT32_MIN, whose one set bit is the sign, all give -1.
    const std::pair<int32_t, int32_t> bits[] = {{1, 0},  {1 << 30, 30}, {0, -1},
                                                {6, -1}, {-1, -1},      {INT32_MIN, -1}};
    for (auto [value, bit] : bits) EXPECT_EQ(BitDefines::getBit(value), bit) << value;

    struct Count {
        int32_t value, n, set, clear;
    };
    // Here n is how many low bits are looked at; 0 and 32 give zero for both counts. In range the
    // counts add up to n: 0b1011 over 4 bits has 3 set and 1 clear.
    const Count counts[] = {
        {-1, 31, 31, 0}, {-1, 8, 8, 0},          {5, 0, 0, 0},      {5, 32, 0, 0},
        {0, 31, 0, 31},  {INT32_MIN, 31, 0, 31}, {0b1011, 4, 3, 1},
    };
    for (const auto& c : counts) {
        EXPECT_EQ(BitDefines::countBits(c.value, c.n), c.set) << c.value << "," << c.n;
        EXPECT_EQ(BitDefines::countZeroBits(c.value, c.n), c.clear) << c.value << "," << c.n;
    }
    EXPECT_EQ(BitDefines::countBits(-1), 31);
    EXPECT_EQ(BitDefines::countZeroBits(0), 31);
}

TEST_F(BitDefinesTest, RandomPicksFollowTheDraw) {
    // 0b1011 has bits 0, 1 and 3 set. Draw times 3, cut to a whole number, gives index 0, 1 and 2
    // (0.99 x 3 = 2.97), hence bits 0, 1 and 3.
    play({0.0, 0.5, 0.99});
    EXPECT_EQ(BitDefines::getRandomBit(0b1011), 0);
    EXPECT_EQ(BitDefines::getRandomBit(0b1011), 1);
    EXPECT_EQ(BitDefines::getRandomBit(0b1011), 3);
    play({1.0});  // clamped below 1: still a valid pick
    EXPECT_EQ(BitDefines::getRandomBit(0b1011), 3);
    Random::reset();
    // With one candidate, bit 3, the answer must not depend on the draw.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(BitDefines::getRandomBit(8), 3);
    EXPECT_EQ(BitDefines::getRandomBit(0), -1);
    EXPECT_EQ(BitDefines::getRandomBit(5, 0), -1);
    // All 31 positions are set, so there is no clear bit to pick; clearing bit 0 in the next case
    // leaves just that one.
    EXPECT_EQ(BitDefines::getRandomZeroBit(0x7FFFFFFF), -1);
    EXPECT_EQ(BitDefines::getRandomZeroBit(0x7FFFFFFE), 0);
    EXPECT_EQ(BitDefines::getRandomZeroBit(-1), -1);
    for (int i = 0; i < 1000; ++i) {
        const double value = Random::nextDouble();
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
    }
}

}  // namespace

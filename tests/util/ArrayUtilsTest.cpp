/*
 * Checks the conversion between separated text and integer arrays, and the shuffles. Shuffle
 * results are made predictable by replacing the source behind Random with scripted, which replays
 * the numbers in script and counts its calls in draws. The fixture puts the normal source back
 * after each test.
 */
#include "kavro/util/ArrayUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

#include "kavro/util/Random.h"

using kavro::util::ArrayUtils;
using kavro::util::Random;

namespace {

using Ints = std::vector<int32_t>;
// The value expected for a piece that is not a 32-bit number. A real -2147483648 reads the same,
// so the result cannot tell the two apart.
constexpr int32_t MIN = INT32_MIN;

std::vector<double> script;
std::atomic<size_t> draws{0};
double scripted() {
    // Starts over when the script runs out; script must not be empty, as the remainder would
    // divide by zero.
    return script[draws++ % script.size()];
}

class ArrayUtilsTest : public ::testing::Test {
  protected:
    // Runs even when an assertion ends the test early, so a scripted source cannot leak into the
    // next test.
    void TearDown() override { Random::reset(); }
};

TEST_F(ArrayUtilsTest, TextToArray) {
    struct Case {
        std::string text;
        char separator;
        std::optional<Ints> values;
    };
    // Empty pieces in the middle or in front count as MIN, while trailing ones are dropped:
    // "1,x,,3,," gives four values. With ",,," nothing is left and the result is absent, yet the
    // empty text gives a single MIN.
    const Case cases[] = {
        {"1,x,,3,,", ',', Ints{1, MIN, MIN, 3}},
        {"", ',', Ints{MIN}},
        {",,,", ',', std::nullopt},
        {",1", ',', Ints{MIN, 1}},
        {"+5", ',', Ints{5}},
        {"-7", ',', Ints{-7}},
        {" 5", ',', Ints{MIN}},
        {"+-5", ',', Ints{MIN}},
        {"2147483647,-2147483648", ',', Ints{INT32_MAX, MIN}},
        {"2147483648", ',', Ints{MIN}},
        {"1.2", '.', Ints{1, 2}},
        {"1|2||", '|', Ints{1, 2}},
        {"1;2", ',', Ints{MIN}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArrayUtils::stringToArray(c.text, c.separator), c.values) << "\"" << c.text << "\"";
    }
    EXPECT_EQ(ArrayUtils::stringToArray(std::optional<std::string>(), ','), std::nullopt);
}

TEST_F(ArrayUtilsTest, ArrayToText) {
    const Ints numbers{1, 2, 3};
    const Ints single{-7};
    const Ints empty;
    EXPECT_EQ(ArrayUtils::arrayToString(&numbers, ','), "1,2,3");
    EXPECT_EQ(ArrayUtils::arrayToString(&single, ';'), "-7");
    EXPECT_EQ(ArrayUtils::arrayToString(&empty, ','), std::nullopt);
    EXPECT_EQ(ArrayUtils::arrayToString(nullptr, ','), std::nullopt);
    EXPECT_EQ(ArrayUtils::stringToArray(*ArrayUtils::arrayToString(&numbers, '.'), '.'), numbers);
}

TEST_F(ArrayUtilsTest, SequencesAndShuffles) {
    EXPECT_EQ(ArrayUtils::getSequentialArray(4), (Ints{0, 1, 2, 3}));
    EXPECT_EQ(ArrayUtils::getSequentialArray(0), std::nullopt);
    EXPECT_EQ(ArrayUtils::getRandomizedArray(-1), std::nullopt);

    // j = truncate(random x (L - i) + i): with 0.5, 0.0, 0.99, 0.0 on [0,1,2,3]:
    // i=0: j=2 -> [2,1,0,3]; i=1: j=1; i=2: j=trunc(0.99*2+2)=3 -> [2,1,3,0]; i=3: j=3.
    script = {0.5, 0.0, 0.99, 0.0};
    // Restarts the script at its first number; the draw count checked below also relies on it.
    draws = 0;
    Random::setSource(&scripted);
    Ints array{0, 1, 2, 3};
    ArrayUtils::randomize(&array);
    EXPECT_EQ(array, (Ints{2, 1, 3, 0}));
    EXPECT_EQ(draws.load(), 4u) << "the last exchange still draws";

    draws = 0;
    std::vector<std::string> names{"a", "b", "c", "d"};
    ArrayUtils::randomizeObjects(&names);
    // The same draws make the same exchanges, so the order 2, 1, 3, 0 from above appears here as
    // c, b, d, a.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "d", "a"}));
    Random::reset();

    // With the normal source the order is unknown, so sorting the result and comparing it with 0
    // to 9 shows that no value was lost or doubled.
    for (int round = 0; round < 20; ++round) {
        auto shuffled = ArrayUtils::getRandomizedArray(10);
        ASSERT_TRUE(shuffled.has_value());
        std::sort(shuffled->begin(), shuffled->end());
        EXPECT_EQ(shuffled, ArrayUtils::getSequentialArray(10));
    }
    // One element, no elements and null must all pass without a crash, and the single element must
    // stay.
    Ints one{7};
    ArrayUtils::randomize(&one);
    EXPECT_EQ(one, Ints{7});
    ArrayUtils::randomize(nullptr);
    std::vector<int> none;
    ArrayUtils::randomizeObjects(&none);
    ArrayUtils::randomizeObjects<int>(nullptr);
}

}  // namespace

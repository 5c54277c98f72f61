/*
 * Checks a fixed-size buffer that drops its oldest object once full, seen through both index
 * directions: getObject counts from the oldest, getLastObject from the newest. Optional strings
 * serve as elements so that a missing object shows as an empty value, and shared pointers are used
 * for the smallest buffers.
 */
#include "kavro/util/RingBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using kavro::util::RingBuffer;

namespace {

using Text = std::optional<std::string>;

TEST(RingBufferTest, WrapsAroundKeepingTheNewest) {
    RingBuffer<Text> buffer(3);
    for (const char* letter : {"A", "B", "C", "D"}) buffer.addObject(std::string(letter));
    // A made way for D, so the order is B, C, D: getObject(0) and getLastObject(2) both name B,
    // and indexes outside 0 to 2 give an empty value.
    EXPECT_EQ(buffer.getSize(), 3);
    EXPECT_EQ(buffer.getMaxSize(), 3);
    EXPECT_EQ(buffer.getObject(0), "B");
    EXPECT_EQ(buffer.getObject(2), "D");
    EXPECT_EQ(buffer.getLastObject(0), "D");
    EXPECT_EQ(buffer.getLastObject(2), "B");
    EXPECT_EQ(buffer.getObject(3), std::nullopt);
    EXPECT_EQ(buffer.getObject(-1), std::nullopt);
    EXPECT_EQ(buffer.getLastObject(3), std::nullopt);
    EXPECT_EQ(buffer.toString(), "RingBuffer:\n  B\n  C\n  D\n");

    // Several laps: the order stays oldest first.
    for (const char* letter : {"E", "F", "G", "H", "I"}) buffer.addObject(std::string(letter));
    EXPECT_EQ(buffer.toString(), "RingBuffer:\n  G\n  H\n  I\n");
    buffer.setLastObject(std::string("Z"));
    EXPECT_EQ(buffer.getLastObject(0), "Z");
    EXPECT_EQ(buffer.getObject(0), "G");
}

TEST(RingBufferTest, PartlyFilledEmptiedAndTinyBuffers) {
    RingBuffer<Text> buffer(4);
    buffer.addObject(std::string("A"));
    // An empty value is stored like any other and counts in the size, so getLastObject(0) finds
    // this element.
    buffer.addObject(std::nullopt);
    EXPECT_EQ(buffer.getSize(), 2);
    EXPECT_EQ(buffer.getLastObject(0), std::nullopt);
    EXPECT_EQ(buffer.getLastObject(1), "A");
    EXPECT_EQ(buffer.toString(), "RingBuffer:\n  A\n  null\n");
    buffer.removeAll();
    EXPECT_EQ(buffer.getSize(), 0);
    EXPECT_EQ(buffer.toString(), "RingBuffer:\n");
    buffer.setLastObject(std::string("X"));  // nothing to replace
    EXPECT_EQ(buffer.getSize(), 0);
    buffer.addObject(std::string("N"));
    EXPECT_EQ(buffer.getObject(0), "N");

    // Capacities below 1 are raised to 1, and each new object then replaces the one before.
    for (int32_t capacity : {1, 0, -5}) {
        RingBuffer<std::shared_ptr<int>> single(capacity);
        EXPECT_EQ(single.getMaxSize(), 1) << capacity;
        single.setLastObject(std::make_shared<int>(0));
        single.addObject(std::make_shared<int>(1));
        single.addObject(std::make_shared<int>(2));
        EXPECT_EQ(single.getSize(), 1);
        EXPECT_EQ(*single.getObject(0), 2);
        EXPECT_EQ(*single.getLastObject(0), 2);
    }
}

}  // namespace

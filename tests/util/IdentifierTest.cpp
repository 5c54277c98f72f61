#include "kavro/util/Identifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnvironment.h"
#include "kavro/util/Clock.h"

using kavro::util::Clock;
using kavro::util::Identifier;

namespace {

std::atomic<int64_t> fakeNow{0};
std::atomic<int32_t> pauses{0};
std::atomic<int32_t> pausedMillis{0};

int64_t fakeClock() {
    return fakeNow.load();
}

// A pause that lets the clock run on by the time paused.
void advancingPause(int32_t milliseconds) {
    ++pauses;
    pausedMillis += milliseconds;
    fakeNow += milliseconds;
}

// A pause that ends at once with the clock unmoved (interrupted, or a clock that stands still).
void stuckPause(int32_t) {
    ++pauses;
}

// Identifiers are process-wide and never go back within a run, so each test starts at a time later than
// anything an earlier test in the same process issued.
int64_t highWater = 1906502400000;  // 2030-06-01T00:00:00Z; then the latest time a test reached

int64_t nextTestStart() {
    return highWater + int64_t{40} * 86400 * 1000;
}

// 19 characters: 8 digits, "T", 6 digits, "M", 3 digits.
bool hasIdentifierShape(const std::string& id) {
    if (id.size() != 19) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        char expected = i == 8 ? 'T' : i == 15 ? 'M' : '#';
        if (expected == '#' ? (id[i] < '0' || id[i] > '9') : id[i] != expected) return false;
    }
    return true;
}

class IdentifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setTimeZone("UTC0");
        start_ = nextTestStart();
        fakeNow = start_;
        pauses = 0;
        pausedMillis = 0;
        Clock::setSource(&fakeClock);
        Identifier::setPause(&advancingPause);
    }
    void TearDown() override {
        highWater = std::max(highWater, fakeNow.load()) + 60 * 1000;
        Identifier::setPause(nullptr);
        Clock::reset();
        // The identifiers issued on the clock set ahead would make later ones count on from them.
        Identifier::forgetIssued();
        environment.restore();
    }
    void setTimeZone(const char* zone) { environment.set("TZ", std::string(zone)); }
    testenv::ScopedEnvironment environment;
    static std::string expectedPrefix(int64_t millis) {
        std::time_t seconds = static_cast<std::time_t>(millis / 1000);
        std::tm fields{};
        localtime_r(&seconds, &fields);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SM", &fields);
        return text;
    }
    int64_t start_ = 0;
};

TEST_F(IdentifierTest, FormatFollowsLocalCalendar) {
    // UTC, a half-hour zone and one with daylight saving time (summer: UTC-4).
    for (const char* zone : {"UTC0", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0"}) {
        setTimeZone(zone);
        fakeNow += 86400 * 1000;  // a later day for each zone, so every prefix is a new one
        std::string id = Identifier::createUniqueID();
        EXPECT_TRUE(hasIdentifierShape(id)) << id;
        EXPECT_EQ(id.size(), 19u);
        EXPECT_EQ(id.substr(0, 16), expectedPrefix(fakeNow)) << zone;
        EXPECT_EQ(id.substr(16), "000") << zone;
    }
}

TEST_F(IdentifierTest, ThousandPerSecondThenPause) {
    std::string prefix = expectedPrefix(start_);
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(Identifier::createUniqueID(), prefix + Identifier::formatValue(i, 3));
    }
    EXPECT_EQ(pauses.load(), 0);
    std::string next = Identifier::createUniqueID();
    EXPECT_EQ(pauses.load(), 1);
    EXPECT_EQ(pausedMillis.load(), 1000);
    EXPECT_EQ(next, expectedPrefix(start_ + 1000) + "000");
    EXPECT_EQ(Identifier::createUniqueID(), expectedPrefix(start_ + 1000) + "001");
}

TEST_F(IdentifierTest, LaterSecondStartsAtZero) {
    for (int i = 0; i < 500; ++i) Identifier::createUniqueID();
    fakeNow += 1000;
    EXPECT_EQ(Identifier::createUniqueID(), expectedPrefix(fakeNow) + "000");
    fakeNow += 3600 * 1000;
    EXPECT_EQ(Identifier::createUniqueID(), expectedPrefix(fakeNow) + "000");
    EXPECT_EQ(pauses.load(), 0);
}

TEST_F(IdentifierTest, ClockSteppingBackNeverRepeats) {
    fakeNow += 500;
    std::string first = Identifier::createUniqueID();
    std::string second = Identifier::createUniqueID();
    // An hour back (the daylight-saving fall-back repeats a local hour), then just one second back.
    fakeNow -= 3600 * 1000;
    std::string third = Identifier::createUniqueID();
    fakeNow += 3600 * 1000 - 1000;
    std::string fourth = Identifier::createUniqueID();
    EXPECT_EQ(first.substr(16), "000");
    EXPECT_EQ(third, first.substr(0, 16) + "002");
    EXPECT_EQ(fourth, first.substr(0, 16) + "003");
    EXPECT_LT(second, third);
    // Once the clock passes the last second again, counting starts afresh.
    fakeNow += 2000;
    EXPECT_EQ(Identifier::createUniqueID(), expectedPrefix(fakeNow) + "000");
}

TEST_F(IdentifierTest, DaylightSavingFallBackNeverRepeats) {
    // The next autumn night after the test's start where 01:30 local time comes twice (EDT, then EST).
    setTimeZone("EST5EDT,M3.2.0,M11.1.0");
    int64_t seconds = start_ / 1000 - start_ / 1000 % 3600 + 1800;
    auto local = [](int64_t at) {
        std::time_t t = static_cast<std::time_t>(at);
        std::tm fields{};
        localtime_r(&t, &fields);
        return fields;
    };
    for (int hours = 0; hours < 24 * 400; ++hours, seconds += 3600) {
        std::tm now = local(seconds);
        std::tm later = local(seconds + 3600);
        if (now.tm_isdst > 0 && later.tm_isdst == 0 && now.tm_hour == later.tm_hour) break;
    }
    fakeNow = seconds * 1000;
    std::string before = Identifier::createUniqueID();
    fakeNow += 3600 * 1000;
    std::string after = Identifier::createUniqueID();
    EXPECT_EQ(before.substr(9, 4), "0130");
    EXPECT_EQ(before.substr(4, 2), "11");
    EXPECT_EQ(after, before.substr(0, 16) + "001");
}

TEST_F(IdentifierTest, PauseThatDoesNotAdvanceTheClockStillMovesOn) {
    Identifier::setPause(&stuckPause);
    // The last second of a year, so the next calendar second rolls every field over.
    std::time_t startSeconds = static_cast<std::time_t>(start_ / 1000);
    std::tm fields{};
    gmtime_r(&startSeconds, &fields);
    int year = fields.tm_year + 1900;
    fields = std::tm{};
    fields.tm_year = year - 1900;
    fields.tm_mon = 11;
    fields.tm_mday = 31;
    fields.tm_hour = 23;
    fields.tm_min = 59;
    fields.tm_sec = 59;
    fakeNow = int64_t{timegm(&fields)} * 1000;
    std::string last;
    for (int i = 0; i < 1000; ++i) last = Identifier::createUniqueID();
    EXPECT_EQ(last, std::to_string(year) + "1231T235959M999");
    std::string newYear = std::to_string(year + 1) + "0101T000000M";
    EXPECT_EQ(Identifier::createUniqueID(), newYear + "000");
    EXPECT_EQ(pauses.load(), 1);
    // The clock still stands in the old second: counting goes on in the new one.
    EXPECT_EQ(Identifier::createUniqueID(), newYear + "001");
}

TEST_F(IdentifierTest, ConcurrentCallersGetDistinctIncreasingIds) {
    constexpr int THREADS = 8;
    constexpr int CALLS = 300;
    std::vector<std::vector<std::string>> made(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < CALLS; ++i) made[t].push_back(Identifier::createUniqueID());
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> all;
    for (const std::vector<std::string>& ids : made) {
        for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), size_t{THREADS * CALLS});
    // 2400 ids from a frozen clock: two pauses, three seconds.
    EXPECT_EQ(pauses.load(), 2);
    EXPECT_EQ(*all.rbegin(), expectedPrefix(start_ + 2000) + "399");
}

TEST(IdentifierFormatTest, FormatValue) {
    struct Case {
        int32_t value;
        int32_t digits;
        const char* text;
    };
    const Case cases[] = {
        {7, 3, "007"},
        {1234, 2, "1234"},
        {-5, 3, "0-5"},
        {0, 0, "0"},
        {0, 1, "0"},
        {0, 4, "0000"},
        {59, 2, "59"},
        {5, -3, "5"},
        {-12, 2, "-12"},
        {2024, 4, "2024"},
        {INT_MIN, 3, "-2147483648"},
        {INT_MAX, 12, "002147483647"},
    };
    for (const Case& c : cases) EXPECT_EQ(Identifier::formatValue(c.value, c.digits), c.text) << c.value;
}

TEST(IdentifierFormatTest, Versions) {
    struct Case {
        int32_t version;
        const char* text;
    };
    const Case cases[] = {{0, "1.0"}, {6, "1.6"}, {10, "2.0"}, {15, "2.5"}, {99, "10.9"}, {-5, "0.-5"}};
    for (const Case& c : cases) EXPECT_EQ(Identifier::formatVersion(c.version), c.text) << c.version;
    EXPECT_EQ(Identifier::formatVersion(INT_MAX), "214748365.7");
    for (int32_t v = 0; v <= 200; ++v)
        EXPECT_EQ(Identifier::parseVersion(Identifier::formatVersion(v)), v) << v;
    EXPECT_EQ(Identifier::parseVersion("1.6"), 6);
    EXPECT_EQ(Identifier::parseVersion("2.5"), 15);
    // The parts are decimal integers as everywhere else: a sign is part of the number.
    EXPECT_EQ(Identifier::parseVersion("+2.+5"), 15);
    EXPECT_EQ(Identifier::parseVersion("1.-5"), -5);
    for (const char* malformed :
         {"", "16", "1.", ".6", "a.b", "1.6x", " 1.6", "99999999999.0", "+.6", "1.+", "1.6.0"}) {
        EXPECT_EQ(Identifier::parseVersion(malformed), INT32_MIN) << malformed;
    }
}

}  // namespace

#include "Identifier.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "Clock.h"
#include "Decimal.h"

namespace kavro::util {

namespace {

std::mutex lock;
std::optional<std::string> uniqueID;  // time prefix of the last identifier, 16 characters ending in 'M'
int32_t uniquefier = 0;               // count of the last identifier within its second

void sleepPause(int32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<Identifier::Pause> pauseHook{&sleepPause};

std::string buildPrefix(const std::tm& fields) {
    std::string prefix = Identifier::formatValue(fields.tm_year + 1900, 4);
    prefix += Identifier::formatValue(fields.tm_mon + 1, 2);
    prefix += Identifier::formatValue(fields.tm_mday, 2);
    prefix += Identifier::TIME_OF_DAY_SEPARATOR;
    prefix += Identifier::formatValue(fields.tm_hour, 2);
    prefix += Identifier::formatValue(fields.tm_min, 2);
    prefix += Identifier::formatValue(fields.tm_sec, 2);
    prefix += Identifier::MILLISECOND_SEPARATOR;
    return prefix;
}

// Prefix of the local calendar now; every field from one snapshot.
std::string currentPrefix() {
    int64_t millis = Clock::currentTimeMillis();
    int64_t seconds = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
    std::time_t now = static_cast<std::time_t>(seconds);
    std::tm fields{};
    localtime_r(&now, &fields);
    return buildPrefix(fields);
}

// Prefixes are fixed-width digit fields, so text order is time order; a longer year sorts later.
bool after(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a > b;
}

int32_t field(const std::string& prefix, size_t from, size_t count) {
    int32_t value = 0;
    std::from_chars(prefix.data() + from, prefix.data() + from + count, value);
    return value;
}

// The prefix of the calendar second after the given one (pure calendar arithmetic, no time zone).
std::string nextSecond(const std::string& prefix) {
    size_t yearDigits = prefix.size() - 12;
    std::tm fields{};
    fields.tm_year = field(prefix, 0, yearDigits) - 1900;
    fields.tm_mon = field(prefix, yearDigits, 2) - 1;
    fields.tm_mday = field(prefix, yearDigits + 2, 2);
    fields.tm_hour = field(prefix, yearDigits + 5, 2);
    fields.tm_min = field(prefix, yearDigits + 7, 2);
    fields.tm_sec = field(prefix, yearDigits + 9, 2) + 1;
    std::time_t asUtc = timegm(&fields);
    std::tm normalised{};
    gmtime_r(&asUtc, &normalised);
    return buildPrefix(normalised);
}

}  // namespace

void Identifier::setPause(Pause newPause) {
    pauseHook.store(newPause != nullptr ? newPause : &sleepPause);
}

Identifier::Pause Identifier::getPause() {
    const Pause current = pauseHook.load();
    return current == &sleepPause ? nullptr : current;
}

std::string Identifier::createUniqueID() {
    std::lock_guard guard(lock);
    std::string prefix = currentPrefix();
    if (uniqueID.has_value() && !after(prefix, *uniqueID)) {
        // Same second as the last identifier, or the clock is back before it: count on from the last one.
        prefix = *uniqueID;
        ++uniquefier;
        if (uniquefier >= 1000) {
            pauseHook.load()(1000);
            prefix = currentPrefix();
            // After the pause the clock normally stands in a later second. When it does not (it stepped back,
            // or the pause ended early), the next calendar second after the last one keeps ids unique.
            if (!after(prefix, *uniqueID)) prefix = nextSecond(*uniqueID);
            uniquefier = 0;
        }
    } else {
        uniquefier = 0;
    }
    uniqueID = prefix;
    return prefix + formatValue(uniquefier, 3);
}

void Identifier::forgetIssued() {
    std::lock_guard guard(lock);
    uniqueID.reset();
    uniquefier = 0;
}

std::optional<std::string> Identifier::getLastIssued() {
    std::lock_guard guard(lock);
    if (!uniqueID) return std::nullopt;
    return *uniqueID + formatValue(uniquefier, 3);
}

std::string Identifier::formatValue(int32_t value, int32_t digits) {
    std::string text = std::to_string(value);
    if (digits > 0 && text.size() < static_cast<size_t>(digits)) {
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    }
    return text;
}

std::string Identifier::formatVersion(int32_t version) {
    // In 64 bits so that the largest version does not overflow.
    int64_t major = (static_cast<int64_t>(version) + 10) / 10;
    return std::to_string(major) + "." + std::to_string(version % 10);
}

int32_t Identifier::parseVersion(std::string_view text) {
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return INT32_MIN;
    // Both parts are decimal integers; 32 bits each, so the result is computed exactly in 64.
    const std::optional<int32_t> major = Decimal::parseInt(text.substr(0, dot));
    const std::optional<int32_t> minor = Decimal::parseInt(text.substr(dot + 1));
    if (!major || !minor) return INT32_MIN;
    const int64_t version = 10 * static_cast<int64_t>(*major) - 10 + *minor;
    if (version < INT32_MIN || version > INT32_MAX) return INT32_MIN;
    return static_cast<int32_t>(version);
}

}  // namespace kavro::util

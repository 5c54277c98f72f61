#include "kavro/util/Decimal.h"

#include <algorithm>
#include <limits>

namespace kavro::util {

namespace {

template <class Int>
std::optional<Int> parse(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) return std::nullopt;
    // Accumulated negatively, so that the most negative value fits.
    Int value = 0;
    constexpr Int lowest = std::numeric_limits<Int>::min();
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<Int>(c - '0');
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = static_cast<Int>(value * 10 - digit);
    }
    if (negative) return value;
    if (value == lowest) return std::nullopt;
    return static_cast<Int>(-value);
}

}  // namespace

bool Decimal::isInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int32_t> Decimal::parseInt(std::string_view text) {
    return parse<int32_t>(text);
}

std::optional<int64_t> Decimal::parseLong(std::string_view text) {
    return parse<int64_t>(text);
}

}  // namespace kavro::util

// Decimal: the reader of decimal integers of documents, options, commands, character references, shell
// status lines, versions and the tree panel's colours and cell widths. A decimal integer is an optional plus
// or minus sign followed by one or more ASCII digits and nothing else (no blanks), within the range of the
// type; anything else is none.
//
// Static only and stateless; any thread may call it. The readers are inline: the parser reads every
// character reference with them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace kavro::util {

class Decimal {
  public:
    static std::optional<int32_t> parseInt(std::string_view text) { return parse<int32_t>(text); }
    static std::optional<int64_t> parseLong(std::string_view text) { return parse<int64_t>(text); }
    // Whether the text has the form of a decimal integer, whatever its size.
    static bool isInteger(std::string_view text);

    Decimal() = delete;

  private:
    template <class Int>
    static std::optional<Int> parse(std::string_view text);
};

template <class Int>
inline std::optional<Int> Decimal::parse(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) return std::nullopt;
    if constexpr (sizeof(Int) < sizeof(int64_t)) {
        // The magnitude in 64 bits: past the range after at most one digit more, so it cannot overflow.
        constexpr int64_t most = -static_cast<int64_t>(std::numeric_limits<Int>::min());
        int64_t magnitude = 0;
        for (; pos < text.size(); ++pos) {
            const char c = text[pos];
            if (c < '0' || c > '9') return std::nullopt;
            magnitude = magnitude * 10 + (c - '0');
            if (magnitude > most) return std::nullopt;
        }
        if (!negative && magnitude == most) return std::nullopt;
        return static_cast<Int>(negative ? -magnitude : magnitude);
    } else {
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
}

}  // namespace kavro::util

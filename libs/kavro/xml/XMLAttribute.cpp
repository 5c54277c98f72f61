/*
 * Writes attributes as text and reads comma lists back. The static toString() forms turn their
 * value into text and meet in formatted(), which adds the leading blank and the quotes; the member
 * form instead escapes the stored value and has no blank. formatDouble() rearranges the digits of
 * std::to_chars into the notation used here.
 */
#include "kavro/xml/XMLAttribute.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "kavro/xml/XMLTree.h"

namespace kavro::xml {

std::string XMLAttribute::toString() const {
    if (!value) return std::string();
    std::string out;
    // The three extra bytes are the equals sign and two quotes; escaping may lengthen the value,
    // and the string then grows.
    out.reserve(name.size() + value->size() + 3);
    out += name;
    out += "=\"";
    XMLTree::appendEntities(out, *value);
    out += '"';
    return out;
}

std::string XMLAttribute::formatted(std::string_view name, std::string_view value) {
    std::string out;
    out.reserve(name.size() + value.size() + 4);
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
    return out;
}

std::string XMLAttribute::toString(const std::optional<std::string>& name,
                                   const std::optional<std::string>& value) {
    if (!name || !value) return std::string();
    return formatted(*name, *value);
}

std::string XMLAttribute::toString(const std::optional<std::string>& name, int32_t value) {
    if (!name) return std::string();
    return formatted(*name, std::to_string(value));
}

std::string XMLAttribute::toString(const std::optional<std::string>& name, double value) {
    if (!name) return std::string();
    return formatted(*name, formatDouble(value));
}

std::string XMLAttribute::formatDouble(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    // Zero is taken out first: its magnitude is under 0.001, so the code below would give "0.0E0".
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits and exponent, then laid out in our notation.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<size_t>(result.ptr - buffer));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t e = sci.find('e');
    std::string digits;
    // The point is dropped, so 1234.5, which arrives as 1.2345e+03, becomes digits 12345 with
    // exponent 3.
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponentText = sci.substr(e + 1);
    // std::from_chars accepts a minus sign but no plus.
    if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-3 && magnitude < 1e7) {
        if (exponent >= 0) {
            const size_t intDigits = static_cast<size_t>(exponent) + 1;
            // For 100 the digits are 1 and the exponent 2, so two zeros and ".0" are added; 1234.5
            // instead is split after its fourth digit.
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, intDigits);
                out += '.';
                out.append(digits, intDigits, std::string::npos);
            }
        } else {
            out += "0.";
            // 0.05 has digit 5 and exponent -2, so one zero goes between the point and the digit.
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        out += '.';
        if (digits.size() > 1)
            out.append(digits, 1, std::string::npos);
        else
            out += '0';
        out += 'E';
        out += std::to_string(exponent);
    }
    return out;
}

std::string XMLAttribute::vectorToString(const std::vector<std::string>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        // Commas inside a text are not marked, so such a text comes back from stringToVector() as
        // several.
        out += list[i];
    }
    return out;
}

std::vector<std::string> XMLAttribute::stringToVector(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // start may equal the size, so a text ending in a comma yields its empty last piece too.
    // "a,,b,," gives a, empty, b, empty, empty, and the two at the end are then dropped; "," gives
    // an empty list.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        pieces.emplace_back(text.substr(start, end - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

std::vector<std::string> XMLAttribute::stringToVector(const std::optional<std::string>& text) {
    return text ? stringToVector(std::string_view(*text)) : std::vector<std::string>();
}

}  // namespace kavro::xml

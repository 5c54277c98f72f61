/*
 * Converts between message text and its wire bytes. On the way out, frame runs escape and hands
 * the result to frameEscaped, which cuts it into chunks with a header byte each. On the way in,
 * unescape undoes the entity step alone, on text whose chunk headers are already removed. Both
 * directions work on UTF-16 units where characters above 127 are involved, because the numeric
 * references count units, not bytes.
 */
#include "WireFraming.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavro/util/CodeUnits.h"

namespace systest {

namespace {

// Parses an optional sign and one or more decimal digits within the 32-bit signed range.
std::optional<int64_t> parseInt32(std::u16string_view digits) {
    size_t i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'-' || digits[i] == u'+')) {
        negative = digits[i] == u'-';
        ++i;
    }
    // Refuses an empty number or a lone sign, so "&#;" and "&#-;" make the whole unescape fail.
    if (i == digits.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < digits.size(); ++i) {
        if (digits[i] < u'0' || digits[i] > u'9') return std::nullopt;
        value = value * 10 + (digits[i] - u'0');
        // Checking after each digit keeps value small enough that the next multiplication cannot
        // overflow 64 bits, however long the input. 2147483648 passes here because it is valid
        // after a minus; the range check below refuses it without one.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
    return value;
}

}  // namespace

std::string WireFraming::escape(std::string_view text) {
    const std::u16string units = kavro::util::CodeUnits::toUtf16(text);
    std::string out;
    out.reserve(units.size() + units.size() / 8);
    for (char16_t unit : units) {
        switch (unit) {
            case u'"':
                out += "&quot;";
                break;
            case u'&':
                out += "&amp;";
                break;
            case u'<':
                out += "&lt;";
                break;
            case u'>':
                out += "&gt;";
                break;
            case u'=':
                out += "&equal;";
                break;
            default:
                // U+00E9 becomes "&#233;". A character beyond U+FFFF takes two references, one per
                // surrogate: U+1F600 becomes "&#55357;&#56832;".
                if (unit > 127) {
                    out += "&#";
                    out += std::to_string(static_cast<unsigned>(unit));
                    out += ';';
                } else {
                    out += static_cast<char>(unit);
                }
        }
    }
    return out;
}

namespace {

// unescape for a text of codes 0 to 127 without a numeric reference, byte by byte (the load program reads
// every message through it).
std::optional<std::string> unescapePlain(std::string_view text) {
    static constexpr std::pair<std::string_view, char> named[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&equal;", '='}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        // The piece runs to the first ";" after the "&", whatever lies between. In "&a&lt;" the
        // piece is the whole text, matches no name and so adds nothing.
        const size_t end = text.find(';', amp);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view piece = text.substr(amp, end - amp + 1);
        for (const auto& [name, character] : named) {
            if (piece == name) {
                out += character;
                break;
            }
        }
        i = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> WireFraming::unescape(std::string_view text) {
    // Without numeric references or bytes above 127, bytes and units are the same thing, so the
    // UTF-16 round trip can be skipped. Both paths must give equal results for such text.
    const bool plain = text.find("&#") == std::string_view::npos &&
                       std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (plain) return unescapePlain(text);
    const std::u16string units = kavro::util::CodeUnits::toUtf16(text);
    std::u16string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] != u'&') {
            out += units[i];
            continue;
        }
        const size_t end = units.find(u';', i);
        if (end == std::u16string::npos) return std::nullopt;
        const std::u16string_view piece(units.data() + i, end - i + 1);
        if (piece.size() > 2 && piece[1] == u'#') {
            // The 3 removed characters are "&#" in front and ";" behind.
            const auto value = parseInt32(piece.substr(2, piece.size() - 3));
            if (!value) return std::nullopt;
            // Keeps the low 16 bits: "&#65601;" gives 65, the letter A, and "&#-1;" gives 65535.
            // Surrogates are appended as separate units and join in the final conversion.
            out += static_cast<char16_t>(static_cast<uint32_t>(*value) & 0xFFFFu);
        } else if (piece == u"&quot;") {
            out += u'"';
        } else if (piece == u"&amp;") {
            out += u'&';
        } else if (piece == u"&lt;") {
            out += u'<';
        } else if (piece == u"&gt;") {
            out += u'>';
        } else if (piece == u"&equal;") {
            out += u'=';
        }
        // Stops on the ";" itself; the loop's own increment steps past it.
        i = end;
    }
    return kavro::util::CodeUnits::toUtf8(out);
}

std::string WireFraming::frame(std::string_view text) {
    return frameEscaped(escape(text));
}

std::string WireFraming::frameEscaped(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size() + escaped.size() / 126 + 1);
    // 126 is the largest chunk because a header of 127 means that more follows. 300 characters
    // give headers 127, 127 and 48, 303 bytes in all; exactly 252 give 127 and 126, with no empty
    // chunk at the end.
    for (size_t start = 0; start < escaped.size(); start += 126) {
        const size_t length = std::min<size_t>(126, escaped.size() - start);
        const bool more = start + length < escaped.size();
        out += static_cast<char>(more ? 127 : length);
        out.append(escaped.substr(start, length));
    }
    return out;
}

}  // namespace systest

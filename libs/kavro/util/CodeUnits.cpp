#include "kavro/util/CodeUnits.h"

namespace kavro::util {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Appends the units of one code point.
inline void pushUnits(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace

char32_t CodeUnits::next(std::string_view s, size_t& pos) {
    const auto c0 = static_cast<unsigned char>(s[pos]);
    if (c0 < 0x80) {
        ++pos;
        return c0;
    }
    size_t need;
    char32_t cp;
    char32_t min;
    if ((c0 & 0xE0) == 0xC0) {
        need = 1, cp = c0 & 0x1F, min = 0x80;
    } else if ((c0 & 0xF0) == 0xE0) {
        need = 2, cp = c0 & 0x0F, min = 0x800;
    } else if ((c0 & 0xF8) == 0xF0) {
        need = 3, cp = c0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    if (pos + need >= s.size()) {
        ++pos;
        return kReplacement;
    }
    for (size_t i = 1; i <= need; ++i) {
        const auto c = static_cast<unsigned char>(s[pos + i]);
        if (!isContinuation(c)) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF) {
        ++pos;
        return kReplacement;
    }
    pos += need + 1;
    return cp;
}

std::u16string CodeUnits::toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[pos]);
        if (c < 0x80) {
            out.push_back(c);
            ++pos;
            continue;
        }
        pushUnits(out, next(utf8, pos));
    }
    return out;
}

void CodeUnits::appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void CodeUnits::appendUnit(std::string& out, char16_t unit) {
    appendCodePoint(out, unit);
}

std::string CodeUnits::toUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            const char32_t cp =
                0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            appendCodePoint(out, cp);
            ++i;
        } else {
            appendCodePoint(out, u);
        }
    }
    return out;
}

size_t CodeUnits::length(std::string_view utf8) {
    size_t n = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
            ++n;
            ++pos;
            continue;
        }
        n += next(utf8, pos) >= 0x10000 ? 2 : 1;
    }
    return n;
}

namespace {

// The UTF-16 units of a text, one at a time, from a character boundary on.
class UnitReader {
  public:
    UnitReader(std::string_view text, size_t pos) : text(text), pos(pos) {}
    bool atEnd() const { return low == 0 && pos >= text.size(); }
    char32_t next() {
        if (low != 0) {
            const char32_t unit = low;
            low = 0;
            return unit;
        }
        const char32_t cp = CodeUnits::next(text, pos);
        if (cp < 0x10000) return cp;
        low = 0xDC00 + ((cp - 0x10000) & 0x3FF);
        return 0xD800 + ((cp - 0x10000) >> 10);
    }

  private:
    std::string_view text;
    size_t pos;
    char32_t low = 0;  // the second unit of a pair, still to come
};

}  // namespace

int CodeUnits::compare(std::string_view a, std::string_view b) {
    // The common prefix of bytes is a common prefix of units; from the character where the bytes first
    // differ the units are compared one by one (a lone high surrogate then meets the units of a pair in
    // their own order).
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t k = 0;
    while (k < n && a[k] == b[k]) ++k;
    if (k == n) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    size_t start = k;
    while (start > 0 && isContinuation(static_cast<unsigned char>(a[start]))) --start;
    UnitReader ra(a, start), rb(b, start);
    while (!ra.atEnd() && !rb.atEnd()) {
        const char32_t ua = ra.next(), ub = rb.next();
        if (ua != ub) return ua < ub ? -1 : 1;
    }
    if (!ra.atEnd() || !rb.atEnd()) return ra.atEnd() ? -1 : 1;
    // The same units from different bytes (invalid bytes read as U+FFFD, a pair written as two lone
    // surrogates): ordered by their bytes, so distinct texts never tie.
    return static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]) ? -1 : 1;
}

}  // namespace kavro::util

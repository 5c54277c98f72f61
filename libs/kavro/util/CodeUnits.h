// CodeUnits: the 16-bit code-unit rules of texts.
//
// Texts are held as UTF-8 std::string, but lengths, comparisons, entity references and digests count and
// compare 16-bit code units. A lone surrogate unit is kept in its 3-byte encoded form so that it survives a
// round trip. Every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::util {

class CodeUnits {
  public:
    // UTF-8 -> UTF-16 units. A 3-byte encoded lone surrogate decodes to that unit; a byte that starts no
    // valid sequence gives U+FFFD.
    static std::u16string toUtf16(std::string_view utf8);

    // UTF-16 units -> UTF-8. A high surrogate followed by a low one joins into one 4-byte character; a lone
    // surrogate is written in its 3-byte form.
    static std::string toUtf8(std::u16string_view units);

    // Appends one unit as UTF-8 (a surrogate as its 3-byte form; use toUtf8 to join pairs).
    static void appendUnit(std::string& utf8, char16_t unit);

    // Appends one code point (0 to 0x10FFFF) as UTF-8.
    static void appendCodePoint(std::string& utf8, char32_t codePoint);

    // Decodes the character at pos and advances pos past it. Returns the code point (a lone surrogate as
    // itself, an invalid byte as U+FFFD, consuming one byte). REQUIRES: pos < utf8.size().
    static char32_t next(std::string_view utf8, size_t& pos);

    // Number of 16-bit units of the text.
    static size_t length(std::string_view utf8);

    // Compares in 16-bit code-unit order: negative, 0 or positive.
    static int compare(std::string_view a, std::string_view b);

    static bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }
};

}  // namespace kavro::util

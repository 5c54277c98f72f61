/*
 * Turns texts into hexadecimal SHA-1 digests by way of UTF-16 units, which are narrowed to bytes
 * and hashed in one helper shared by both createHash() forms. createDividedHash() picks characters
 * from such a digest, and isSecureHash() checks only the form of a text. Failures, exceptions
 * during hashing included, come back as an absent result.
 */
#include "SecureHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string_view>

#include "CodeUnits.h"

namespace kavro::util {

namespace {

// The texts hashed are passwords and their digests: every copy made of them here is overwritten before it is
// freed.
template <class Text>
void wipe(Text& text) {
    // The length is in bytes, so two-byte UTF-16 units are covered whole. Unlike a plain memset
    // before a free, OPENSSL_cleanse is not optimised away.
    OPENSSL_cleanse(text.data(), text.size() * sizeof(text[0]));
}

std::optional<std::string> digestOfUnits(std::u16string_view units) {
    std::string bytes;
    // Reserved in full so that appending never reallocates, which would free an earlier buffer
    // that wipe() cannot reach.
    bytes.reserve(units.size());
    for (char16_t unit : units) bytes += unit <= 255 ? static_cast<char>(unit) : '?';

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* sha1 = EVP_sha1();
    const bool made =
        sha1 != nullptr && EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha1, nullptr) == 1;
    wipe(bytes);
    // SHA-1 gives 20 bytes; createDividedHash() relies on the resulting 40 digits when it indexes
    // the text.
    if (!made || length != 20) return std::nullopt;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa9 becomes "a9".
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0x0f];
    }
    return text;
}

}  // namespace

std::optional<std::string> SecureHash::createHash(const std::optional<std::string>& text) {
    if (!text.has_value()) return std::nullopt;
    try {
        std::u16string units = CodeUnits::toUtf16(*text);
        std::optional<std::string> digest = digestOfUnits(units);
        wipe(units);
        return digest;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> SecureHash::createHash(const std::optional<std::string>& a,
                                                  const std::optional<std::string>& b) {
    if (!a.has_value() || !b.has_value()) return std::nullopt;
    try {
        std::u16string first = CodeUnits::toUtf16(*a);
        std::u16string second = CodeUnits::toUtf16(*b);
        std::u16string mixed;
        // Room for both texts, for the same reason as in digestOfUnits(): no unwiped buffer is
        // left behind by growth.
        mixed.reserve(first.size() + second.size());
        size_t common = std::min(first.size(), second.size());
        for (size_t i = 0; i < common; ++i) {
            mixed += first[i];
            mixed += second[i];
        }
        // At least one of these two appends adds nothing, since common is the shorter length. For
        // "abc" and "12" the loop gives "a1b2", then "c" is added.
        mixed.append(first, common);
        mixed.append(second, common);
        std::optional<std::string> digest = digestOfUnits(mixed);
        wipe(first);
        wipe(second);
        wipe(mixed);
        return digest;
    } catch (...) {
        return std::nullopt;
    }
}

bool SecureHash::isSecureHash(const std::optional<std::string>& text) {
    if (!text.has_value() || text->size() != 40) return false;
    for (char c : *text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::optional<std::string> SecureHash::createDividedHash(const std::optional<std::string>& text, int32_t step,
                                                         bool upperCase) {
    if (!text.has_value() || step < 1 || step > 10) return std::nullopt;
    std::optional<std::string> hash = createHash(text);
    if (!hash.has_value()) return std::nullopt;
    std::string divided;
    // Integer division keeps i * step below 40: step 3 gives 13 characters from positions 0 to 36,
    // step 10 gives 4 from 0, 10, 20 and 30.
    int32_t count = 40 / step;
    for (int32_t i = 0; i < count; ++i) {
        char c = (*hash)[static_cast<size_t>(i * step)];
        divided += upperCase && c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return divided;
}

std::optional<std::string> SecureHash::createDividedHash(const std::optional<std::string>& text,
                                                         int32_t step) {
    return createDividedHash(text, step, false);
}

}  // namespace kavro::util

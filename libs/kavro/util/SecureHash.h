// SecureHash: the SHA-1 digest of a text's ISO-8859-1 bytes as 40 lowercase hexadecimal digits, used for
// stored passwords and login proofs.
//
// Every UTF-16 unit of the text becomes one byte: units up to 255 their own value, higher units "?" (so a
// character outside the basic plane, two units, becomes "??"). Results are new texts owned by the caller.
//
// Static only and stateless; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavro::util {

class SecureHash {
  public:
    // Absent for an absent text or when the digest cannot be computed.
    static std::optional<std::string> createHash(const std::optional<std::string>& text);

    // The digest of a and b interleaved unit by unit, the longer text's rest appended: "abc" and "12" hash
    // "a1b2c". Absent when either is absent.
    static std::optional<std::string> createHash(const std::optional<std::string>& a,
                                                 const std::optional<std::string>& b);

    // True for a present text of exactly 40 characters 0-9, a-f, A-F.
    static bool isSecureHash(const std::optional<std::string>& text);

    // Every step-th character of createHash(text), 40 / step of them, upper case when asked. Absent for an
    // absent text, a step outside 1-10 or an absent digest.
    static std::optional<std::string> createDividedHash(const std::optional<std::string>& text, int32_t step,
                                                        bool upperCase);
    static std::optional<std::string> createDividedHash(const std::optional<std::string>& text, int32_t step);

    SecureHash() = delete;
};

}  // namespace kavro::util

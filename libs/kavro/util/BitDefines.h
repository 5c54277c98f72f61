// BitDefines: static bit helpers over 32-bit values, with the table of the 31 single-bit values (the sign
// bit is never part of it) and the table of upper-case hexadecimal digit characters.
//
// No state besides the random source (Random); any thread may call every operation.
#pragma once

#include <array>
#include <cstdint>

namespace kavro::util {

class BitDefines {
  public:
    BitDefines() = delete;

    static constexpr std::array<int32_t, 31> BITS = [] {
        std::array<int32_t, 31> bits{};
        for (int k = 0; k < 31; ++k) bits[k] = int32_t{1} << k;
        return bits;
    }();
    static constexpr std::array<char, 16> HEX = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

    // k when the value is exactly 2 to the power k (k from 0 to 30), else -1.
    static int32_t getBit(int32_t value);
    // Set (or clear) bits among bits 0 to n - 1; 0 when n is outside 1 to 31. The short forms use n = 31.
    static int32_t countBits(int32_t value);
    static int32_t countBits(int32_t value, int32_t n);
    static int32_t countZeroBits(int32_t value);
    static int32_t countZeroBits(int32_t value, int32_t n);
    // The number of one set (or clear) bit among bits 0 to n - 1, chosen uniformly; -1 when there is none or
    // n is outside 1 to 31.
    static int32_t getRandomBit(int32_t value);
    static int32_t getRandomBit(int32_t value, int32_t n);
    static int32_t getRandomZeroBit(int32_t value);
    static int32_t getRandomZeroBit(int32_t value, int32_t n);
};

}  // namespace kavro::util

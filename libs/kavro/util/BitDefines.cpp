/*
 * Tests, counts and randomly picks bits by walking the BITS table from bit 0 upward. The short
 * forms pass n = 31, and the set and clear variants of the random pick share pickBit, which counts
 * the candidates first and then scans for the chosen one. An n outside 1 to 31 is turned away
 * before the table is indexed with it.
 */
#include "kavro/util/BitDefines.h"

#include "kavro/util/Random.h"

namespace kavro::util {

namespace {

bool validCount(int32_t n) {
    return n >= 1 && n <= 31;
}

// Picks the r-th (r = truncate(random x c) + 1) bit of the wanted kind among bits 0 to n - 1.
int32_t pickBit(int32_t value, int32_t n, bool set) {
    if (!validCount(n)) return -1;
    const int32_t c = set ? BitDefines::countBits(value, n) : BitDefines::countZeroBits(value, n);
    if (c <= 0) return -1;
    int32_t r = static_cast<int32_t>(Random::nextDouble() * c) + 1;
    for (int32_t k = 0; k < n; ++k) {
        // r drops on a matching bit and not otherwise: value 10 (bits 1 and 3), n = 4 and random
        // 0.5 give c = 2 and r = 2, so 3 is returned.
        if (((value & BitDefines::BITS[k]) != 0) == set && --r == 0) return k;
    }
    return -1;
}

}  // namespace

int32_t BitDefines::getBit(int32_t value) {
    for (int32_t k = 0; k < 31; ++k) {
        if (value == BITS[k]) return k;
    }
    return -1;
}

int32_t BitDefines::countBits(int32_t value) {
    return countBits(value, 31);
}

int32_t BitDefines::countBits(int32_t value, int32_t n) {
    if (!validCount(n)) return 0;
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k) {
        if ((value & BITS[k]) != 0) ++count;
    }
    return count;
}

int32_t BitDefines::countZeroBits(int32_t value) {
    return countZeroBits(value, 31);
}

int32_t BitDefines::countZeroBits(int32_t value, int32_t n) {
    if (!validCount(n)) return 0;
    return n - countBits(value, n);
}

int32_t BitDefines::getRandomBit(int32_t value) {
    return getRandomBit(value, 31);
}

int32_t BitDefines::getRandomBit(int32_t value, int32_t n) {
    return pickBit(value, n, true);
}

int32_t BitDefines::getRandomZeroBit(int32_t value) {
    return getRandomZeroBit(value, 31);
}

int32_t BitDefines::getRandomZeroBit(int32_t value, int32_t n) {
    return pickBit(value, n, false);
}

}  // namespace kavro::util

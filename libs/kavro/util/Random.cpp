/*
 * Supplies doubles from 0 up to but not including 1, from a randomly seeded generator or a
 * replaceable source whose results are forced into that range.
 */
#include "kavro/util/Random.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>

namespace kavro::util {

namespace {

std::atomic<Random::Source> source{nullptr};

double generated() {
    // The engine changes state with each draw, so threads must take turns.
    static std::mutex lock;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard guard(lock);
    // The top 53 bits as a fraction: exactly representable, never 1.
    return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

}  // namespace

double Random::nextDouble() {
    const Source replaced = source.load();
    if (replaced == nullptr) return generated();
    const double value = replaced();
    // The negated test also turns NaN into 0, which value < 0.0 would let through.
    if (!(value >= 0.0)) return 0.0;
    if (value >= 1.0) return std::nextafter(1.0, 0.0);
    return value;
}

void Random::setSource(Source replacement) {
    source.store(replacement);
}

void Random::reset() {
    source.store(nullptr);
}

Random::Source Random::getSource() {
    return source.load();
}

}  // namespace kavro::util

// Random: the process-wide source of uniform random numbers in [0, 1) of the library's helpers (shuffles,
// random bits, particle effects). Not for secrets: never use it for passwords, tokens or keys.
//
// All state is static. Any thread may call it; draws are serialised by one lock. Tests replace the source
// with a captureless function (for example one reading a scripted sequence) and restore it with reset().
#pragma once

namespace kavro::util {

class Random {
  public:
    Random() = delete;

    // A uniformly distributed value v with 0 <= v < 1.
    static double nextDouble();

    using Source = double (*)();
    // Replaces the generator; values outside [0, 1) from a replacement are clamped into it.
    static void setSource(Source source);
    // Back to the built-in generator.
    static void reset();
    // The replacement in use; nullptr for the built-in generator.
    static Source getSource();
};

}  // namespace kavro::util

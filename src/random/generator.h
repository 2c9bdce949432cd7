// The generator of one trajectory's stream: xoshiro256++ (Blackman and
// Vigna 2019) as a plain state of four words and a free next(), so that
// the scalar stream and the lock-step driver's vector registers carry the
// same representation. Seeded as dqrng's xoshiro256plusplus(seed) is: the
// four words are the first four outputs of SplitMix64 started at seed.
// Plain C++, no R header.
#ifndef QUORVANE_RANDOM_GENERATOR_H
#define QUORVANE_RANDOM_GENERATOR_H

#include <cstdint>

namespace quorvane {

// SplitMix64's output function: a bijective 64-bit mix (Steele, Lea and
// Flood 2014).
inline std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ULL;

struct GeneratorState {
    std::uint64_t s[4];
};

// The state of seed: SplitMix64's first four outputs.
inline GeneratorState seededState(std::uint64_t seed)
{
    GeneratorState g;
    for (int w = 0; w < 4; ++w) g.s[w] = mix64(seed += kGoldenGamma);
    return g;
}

inline std::uint64_t rotateLeft(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// The next 64-bit output; advances the state.
inline std::uint64_t next(GeneratorState& g)
{
    std::uint64_t* s = g.s;
    const std::uint64_t result = rotateLeft(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotateLeft(s[3], 45);
    return result;
}

// A state seen as a uniform random bit generator, for Boost's
// distributions; draws advance the state it refers to.
struct GeneratorBits {
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type(0); }
    result_type operator()() { return next(state); }
    GeneratorState& state;
};

}  // namespace quorvane

#endif

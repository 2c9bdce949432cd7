// Typical surface-layer inputs for the unit tests.
#ifndef QUORVANE_TESTS_TEST_INPUTS_H
#define QUORVANE_TESTS_TEST_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/model_inputs.h"
#include "engine/step.h"

namespace quorvane::testing {

inline ScalarInputs typicalInputs(double invL)
{
    ScalarInputs in{};
    in.zRelease = 2;
    in.uStar = 0.3;
    in.invL = invL;
    in.z0 = 0.02;
    in.sigmaWRatio = 1.25;
    in.sigmaURatio = 2.5;
    in.sigmaVRatio = 2.0;
    in.kappa = 0.4;
    in.c0 = 4.44;
    in.stepFraction = 0.025;
    in.fetchLimit = 60;
    return in;
}

constexpr Triplet kNoDeviates{0, 0, 0};

// Uniform numbers in [0, 1), reproducibly (xorshift64).
struct Uniform {
    std::uint64_t x;
    double operator()()
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<double>(x >> 11) / 9007199254740992.0;
    }
};

// A crude but deterministic spread of n values in (-1.7, 1.7).
inline std::vector<double> spreadValues(std::size_t n,
                                        std::uint64_t seed = 88172645463325252ULL)
{
    Uniform u{seed};
    std::vector<double> t(n);
    for (auto& v : t) v = (u() - 0.5) * 3.4;
    return t;
}

}  // namespace quorvane::testing

#endif

// How the threaded engine's trajectories treat the lateral velocity: as
// the exact engine does (v and y sampled), sampled and also followed as a
// Gaussian given the path (each touchdown gets the standard deviation sY
// of its y), or followed as a Gaussian alone (v not integrated: two
// deviates a step instead of three, no sampled y). Plain C++.
#ifndef QUORVANE_THREADS_LATERAL_MODE_H
#define QUORVANE_THREADS_LATERAL_MODE_H

#include <type_traits>
#include <utility>

#include "engine/lateral_spread.h"
#include "engine/step.h"

namespace quorvane {

enum class LateralMode { Sampled = 0, SampledAndSpread = 1, Spread = 2 };

// Whether a trajectory of the mode records sY, and whether it draws xiV.
constexpr bool recordsSpread(LateralMode m) { return m != LateralMode::Sampled; }
constexpr bool drawsLateral(LateralMode m) { return m != LateralMode::Spread; }

// What a trajectory of the mode carries along.
template <LateralMode mode>
using LateralOf = std::conditional_t<recordsSpread(mode), LateralSpread,
                                     NoLateralSpread>;

template <LateralMode mode>
LateralOf<mode> lateralAtRelease(double sigmaV2)
{
    if constexpr (recordsSpread(mode)) {
        return LateralSpread(sigmaV2);
    } else {
        return NoLateralSpread{};
    }
}

// Whether a source of deviates draws single normals.
template <class Deviates, class = void>
struct DrawsSingleNormals : std::false_type {};
template <class Deviates>
struct DrawsSingleNormals<
    Deviates, std::void_t<decltype(std::declval<Deviates&>().nextNormal())>>
    : std::true_type {};

// The deviates of a trajectory whose v is not integrated: xiU then xiW
// from the source, xiV zero.
template <class Deviates>
struct WithoutLateralDeviates {
    Deviates& deviates;
    Triplet nextTriplet()
    {
        if constexpr (DrawsSingleNormals<Deviates>::value) {
            const double xiU = deviates.nextNormal();
            const double xiW = deviates.nextNormal();
            return Triplet{xiU, 0, xiW};
        } else {
            Triplet xi = deviates.nextTriplet();
            xi.xiV = 0;
            return xi;
        }
    }
};

}  // namespace quorvane

#endif

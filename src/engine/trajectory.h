// The step loop of one trajectory. Plain C++, no R header: the deviates
// come from any source with nextTriplet() and the touchdowns go to any
// callable, so the loop can be driven without R.
#ifndef QUORVANE_ENGINE_TRAJECTORY_H
#define QUORVANE_ENGINE_TRAJECTORY_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/step.h"
#include "engine/velocity_statistics.h"

namespace quorvane {

// A trajectory ends once it rises to this height (m).
constexpr double kDomainTop = 1000;

// The error for a step that does not advance in time: with dt = 0 neither
// x nor z would ever change and the loop would not end.
[[noreturn]] inline void throwZeroTimeStep()
{
    throw std::domain_error(
        "the time step is zero, so the trajectories would never end: "
        "stepFraction and sigmaWRatio must not be 0");
}

// Consecutive steps that leave the height unchanged after which a
// trajectory counts as stalled. Turbulent w moves every real step; only a
// vanishing time step (extreme inputs such as c0 = 1e300 or a subnormal
// stepFraction) keeps z + dz == z, and then the trajectory would run for
// an unbounded time.
constexpr long kMaxStalledSteps = 1000;

[[noreturn]] inline void throwStalledTrajectory()
{
    throw std::domain_error(
        "the time step is too small to move the particles, so the "
        "trajectories would never end: check stepFraction, c0, kappa, "
        "sigmaWRatio, uStar and invL");
}

// The range a trajectory can physically keep to. Its lateral and vertical
// velocities stay below kMaxSigmas times the largest standard deviation
// of v and w the closure gives anywhere below the domain top (sigma_w
// grows with height in unstable air, so that is at the top): a Gaussian
// velocity never comes near. And it goes no farther downwind of its
// release than kDownwindFetches times the fetch, and at least
// kMinDownwind: backward in time the mean wind carries it upwind. A
// trajectory that leaves the range has run away from the model (its steps
// left their numerical domain): it ends there, the touchdown of its last
// step is not recorded, and its driver counts it. A NaN leaves the range
// too. Trajectories inside the range are followed exactly as without it.
constexpr double kMaxSigmas = 100;
constexpr double kDownwindFetches = 10;
constexpr double kMinDownwind = 1000;  // m

struct TrajectoryBounds {
    double fetchLimit;
    double maxSpeed;
    double maxDownwind;
};

template <class Closure>
inline TrajectoryBounds trajectoryBounds(const Closure& closure, double fetchLimit)
{
    const VelocityStatistics top = closure.velocityStatistics(kDomainTop);
    return TrajectoryBounds{
        fetchLimit, kMaxSigmas * std::sqrt(std::max(top.sigmaV2, top.sigmaW2)),
        std::max(kMinDownwind, kDownwindFetches * fetchLimit)};
}

// Whether s keeps to the physically possible range of bounds.
inline bool withinBounds(const TrajectoryState& s, const TrajectoryBounds& b)
{
    return std::fabs(s.w) < b.maxSpeed && std::fabs(s.v) < b.maxSpeed &&
           s.x < b.maxDownwind;
}

// Whether trajectory s is still being followed: below the top of the
// domain, not yet fetchLimit upwind, and within the range it can keep to
// (a NaN in z or x ends it too).
inline bool stillFollowed(const TrajectoryState& s, const TrajectoryBounds& b)
{
    return s.z < kDomainTop && s.x > -b.fetchLimit && withinBounds(s, b);
}

// Takes step r, computed from state s, with the checks every step passes:
// a zero time step fails, and so does the kMaxStalledSteps-th step in a row
// that leaves z unchanged (stalled counts them). A touchdown is written to
// *row; returns true for one. lateral (LateralSpread or NoLateralSpread)
// follows the step's lateral map and gives a touchdown its sY.
template <TouchdownRule rule, class Closure, class Result, class Lateral>
QUORVANE_ALWAYS_INLINE bool takeStep(const Closure& closure, TrajectoryState& s,
                     const Result& r, long& stalled, TouchdownRow* row,
                     Lateral& lateral)
{
    if (r.dt == 0) throwZeroTimeStep();
    if (s.z + r.dz != s.z) {
        stalled = 0;
    } else if (++stalled == kMaxStalledSteps) {
        throwStalledTrajectory();
    }
    const auto meanWind = [&closure](double z) { return closure.U(z); };
    const bool touchdown = applyStep<rule>(s, r, closure.z0, meanWind, row);
    if (touchdown) {
        row->sY = lateral.touchdown(r.lateral, row->frac);
    } else {
        lateral.step(r.lateral);
    }
    return touchdown;
}

template <TouchdownRule rule, class Closure, class Result>
inline bool takeStep(const Closure& closure, TrajectoryState& s,
                     const Result& r, long& stalled, TouchdownRow* row)
{
    NoLateralSpread none;
    return takeStep<rule>(closure, s, r, stalled, row, none);
}

// Steps trajectory s until it is no longer followed; each step takes the
// next triplet of deviates, and lateral follows the lateral spread (see
// takeStep). Returns the number of steps; a trajectory that ran away ends
// outside bounds (withinBounds() of its final state is false).
template <TouchdownRule rule, auto step, class Closure, class Deviates,
          class Lateral, class OnTouchdown>
inline long followTrajectory(const Closure& closure, TrajectoryState& s,
                             const TrajectoryBounds& bounds, Deviates& deviates,
                             Lateral& lateral, OnTouchdown&& onTouchdown)
{
    long steps = 0;
    long stalled = 0;
    while (stillFollowed(s, bounds)) {
        const Triplet xi = deviates.nextTriplet();
        const auto r = step(closure, s.z, s.u, s.v, s.w, xi);
        TouchdownRow row;
        if (takeStep<rule>(closure, s, r, stalled, &row, lateral) &&
            withinBounds(s, bounds)) {
            onTouchdown(row);
        }
        ++steps;
    }
    return steps;
}

template <TouchdownRule rule, auto step, class Closure, class Deviates,
          class Lateral, class OnTouchdown>
inline long followTrajectory(const Closure& closure, TrajectoryState& s,
                             double fetchLimit, Deviates& deviates,
                             Lateral& lateral, OnTouchdown&& onTouchdown)
{
    return followTrajectory<rule, step>(closure, s,
                                        trajectoryBounds(closure, fetchLimit),
                                        deviates, lateral, onTouchdown);
}

template <TouchdownRule rule, auto step, class Closure, class Deviates,
          class OnTouchdown>
inline long followTrajectory(const Closure& closure, TrajectoryState& s,
                             double fetchLimit, Deviates& deviates,
                             OnTouchdown&& onTouchdown)
{
    NoLateralSpread none;
    return followTrajectory<rule, step>(closure, s, fetchLimit, deviates, none,
                                        onTouchdown);
}

}  // namespace quorvane

#endif

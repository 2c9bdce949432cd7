// Plain-C++ vocabulary shared by the closures, the steps and the driver:
// the outcome of one step, the trajectory state, the touchdown rules and the
// application of a step to the state (touchdown and reflection at z0).
//
// No R header is included here, so that the arithmetic can be unit-tested
// and read on its own.
#ifndef QUORVANE_ENGINE_STEP_H
#define QUORVANE_ENGINE_STEP_H

#include "engine/lateral_spread.h"

// For the few functions of the step loop that must be inlined into it
// (taking a step in a lane costs a few nanoseconds; a call more than that).
#if defined(__GNUC__)
#define QUORVANE_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QUORVANE_ALWAYS_INLINE inline
#endif

namespace quorvane {

// The three standard normal deviates that drive one step: xiU drives u,
// xiV drives v, xiW drives w. Closures and steps are written for any number
// type T: double for one trajectory, a lane type for several in lock-step.
template <class T>
struct BasicTriplet {
    T xiU;
    T xiV;
    T xiW;
};
using Triplet = BasicTriplet<double>;

// T itself, in a parameter T is not deduced from: a step's number type is
// that of its height, and its velocities may be given as any number.
template <class T>
struct NumberType {
    using type = T;
};
template <class T>
using SameAs = typename NumberType<T>::type;

// A triplet from a source of single deviates, drawn in the order xiU, xiV,
// xiW.
template <class Next>
inline Triplet drawTriplet(Next&& next)
{
    const double xiU = next();
    const double xiV = next();
    const double xiW = next();
    return Triplet{xiU, xiV, xiW};
}

// Outcome of one step of a variant. All increments are over the full step;
// dt is negative because trajectories run backward in time. lateral holds
// the step's map of (v, xiV) to v_new and dy, which only a trajectory that
// follows its lateral spread reads.
template <class T>
struct BasicStepResult {
    T u_new;
    T v_new;
    T w_new;
    T dx;
    T dy;
    T dz;
    T dt;
    BasicLateralMap<T> lateral;
};
using StepResult = BasicStepResult<double>;

// An Euler step also reports the mean wind at the height it started from,
// about which the FinalVelocity rule reflects u.
template <class T>
struct BasicEulerStepResult : BasicStepResult<T> {
    T Uz;
};
using EulerStepResult = BasicEulerStepResult<double>;

// Position, travel time and velocity of the trajectory being integrated.
struct TrajectoryState {
    double x;
    double y;
    double z;
    double t;
    double u;
    double v;
    double w;
};

// What a touchdown records as vertical velocity and about which mean wind
// u is reflected.
enum class TouchdownRule {
    FinalVelocity,  // w_new and U at the step's starting height (Euler)
    StepAverage     // dz/dt and U at the mirrored height (Runge-Kutta)
};

// The crossing of z0 as it goes into the catalogue: frac is the part of
// the step completed at the crossing, sY the standard deviation of y given
// the path where the trajectory follows its lateral spread.
struct TouchdownRow {
    double t;
    double x;
    double y;
    double wTD;
    double frac;
    double sY;
};

// Applies step r, taken from state s, to s. A step whose end would lie
// strictly below z0 is cut at the crossing, which is written to *row, and
// the particle is reflected: the rest of the step is completed upward from
// z0 with v and w reversed and u reflected about the mean wind the rule
// names. Returns true for a touchdown.
//
// meanWind(z) gives U(z) of the variant's closure; only StepAverage calls
// it. For FinalVelocity, Result must carry Uz (EulerStepResult).
//
// The operand grouping below fixes the bits of the catalogue: keep it.
template <TouchdownRule Rule, class Result, class MeanWind>
QUORVANE_ALWAYS_INLINE bool applyStep(TrajectoryState& s, const Result& r, double z0,
                      const MeanWind& meanWind, TouchdownRow* row)
{
    s.u = r.u_new;
    s.v = r.v_new;
    s.w = r.w_new;
    if (!(z0 > s.z + r.dz)) {
        s.x = s.x + r.dx;
        s.y = s.y + r.dy;
        s.t = s.t + r.dt;
        s.z = s.z + r.dz;
        return false;
    }

    // Part of the step completed when the particle reaches z0.
    const double frac = (z0 - s.z) / r.dz;
    row->frac = frac;
    s.x = s.x + r.dx * frac;
    s.y = s.y + r.dy * frac;
    s.t = s.t + r.dt * frac;
    row->t = s.t;
    row->x = s.x;
    row->y = s.y;
    if constexpr (Rule == TouchdownRule::FinalVelocity) {
        row->wTD = r.w_new;
    } else {
        row->wTD = r.dz / r.dt;
    }

    const double rest = 1 - frac;
    s.v = -r.v_new;
    s.w = -r.w_new;
    s.y = s.y - r.dy * rest;
    // Mirror image of z + dz about z0.
    const double zMirror = s.z + (2 * (z0 - s.z) - r.dz);
    s.z = zMirror;
    s.t = s.t + r.dt * rest;
    if constexpr (Rule == TouchdownRule::FinalVelocity) {
        s.u = 2 * r.Uz - r.u_new;
        s.x = s.x + (s.u * r.dt) * rest;
    } else {
        const double Ur = meanWind(zMirror);
        s.u = 2 * Ur - r.u_new;
        s.x = s.x + (2 * Ur - r.dx / r.dt) * (r.dt * rest);
    }
    return true;
}

}  // namespace quorvane

#endif

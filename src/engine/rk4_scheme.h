// The four-stage Runge-Kutta scheme for the velocity equations, written once
// and filled by a closure. Plain C++, no R header.
//
// A closure supplies z0 and stageRates(z, u, v, w), returning the stage's
// time step, its three drifts and its noise amplitude at height z.
#ifndef QUORVANE_ENGINE_RK4_SCHEME_H
#define QUORVANE_ENGINE_RK4_SCHEME_H

#include <cmath>

#include "engine/step.h"

namespace quorvane {

// What a closure yields for one stage: dt_s, the deterministic accelerations
// and the amplitude of each deviate term.
template <class T>
struct BasicStageRates {
    T dt;
    T driftU;
    T driftV;
    T driftW;
    T noiseScale;
};
using StageRates = BasicStageRates<double>;

namespace rk4 {

// One stage: velocity increments (drift over dt_s plus the full random term)
// and displacements dt_s times the stage velocities.
template <class T>
struct Stage {
    T dt;
    T ku, kv, kw;
    T dx, dy, dz;
};

template <class Closure, class T>
inline Stage<T> evaluateStage(const Closure& closure, const T& z, const T& u,
                              const T& v, const T& w,
                              const BasicTriplet<T>& xi)
{
    const BasicStageRates<T> r = closure.stageRates(z, u, v, w);
    return Stage<T>{r.dt,
                 r.dt * r.driftU + r.noiseScale * xi.xiU,
                 r.dt * r.driftV + r.noiseScale * xi.xiV,
                 r.dt * r.driftW + r.noiseScale * xi.xiW,
                 r.dt * u,
                 r.dt * v,
                 r.dt * w};
}

// Weights 1, 2, 2, 1 over 6, summed in this order for reproducible bits.
template <class T>
inline T weightedMean(const T& q1, const T& q2, const T& q3, const T& q4)
{
    return ((q2 + q3) + (q2 + q3) + q1 + q4) / 6;
}

// A stage height below z0 is mirrored at z0; stage velocities are not.
template <class T>
inline T mirroredHeight(double z0, const T& z)
{
    using std::fabs;
    return z0 + fabs(z - z0);
}

}  // namespace rk4

// One Runge-Kutta step from (z, u, v, w). Every stage reads the same
// triplet in full; stage inputs are measured from the start-of-step state;
// increments come from the stage displacements and stage time steps, never
// from the new velocities.
template <class Closure, class T>
inline BasicStepResult<T> rk4Step(const Closure& closure, const T& z,
                                  const T& u, const T& v, const T& w,
                                  const BasicTriplet<T>& xi)
{
    using rk4::evaluateStage;
    using rk4::mirroredHeight;
    using rk4::weightedMean;
    const double z0 = closure.z0;

    const rk4::Stage<T> s1 = evaluateStage(closure, z, u, v, w, xi);
    const rk4::Stage<T> s2 = evaluateStage(
        closure, mirroredHeight(z0, z + 0.5 * s1.dz),
        u + 0.5 * s1.ku, v + 0.5 * s1.kv, w + 0.5 * s1.kw, xi);
    const rk4::Stage<T> s3 = evaluateStage(
        closure, mirroredHeight(z0, z + 0.5 * s2.dz),
        u + 0.5 * s2.ku, v + 0.5 * s2.kv, w + 0.5 * s2.kw, xi);
    const rk4::Stage<T> s4 = evaluateStage(
        closure, mirroredHeight(z0, z + s3.dz),
        u + s3.ku, v + s3.kv, w + s3.kw, xi);

    BasicStepResult<T> r;
    r.u_new = u + weightedMean(s1.ku, s2.ku, s3.ku, s4.ku);
    r.v_new = v + weightedMean(s1.kv, s2.kv, s3.kv, s4.kv);
    r.w_new = w + weightedMean(s1.kw, s2.kw, s3.kw, s4.kw);
    r.dx = weightedMean(s1.dx, s2.dx, s3.dx, s4.dx);
    r.dy = weightedMean(s1.dy, s2.dy, s3.dy, s4.dy);
    r.dz = weightedMean(s1.dz, s2.dz, s3.dz, s4.dz);
    r.dt = weightedMean(s1.dt, s2.dt, s3.dt, s4.dt);
    return r;
}

}  // namespace quorvane

#endif

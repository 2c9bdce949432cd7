// The four-stage Runge-Kutta scheme for the velocity equations, written once
// and filled by a closure. Plain C++, no R header.
//
// A closure supplies z0 and stageRates(z, u, v, w), returning the stage's
// time step, its three drifts, the coefficient of v in the v drift and its
// noise amplitude at height z.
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
    T relaxV;  // driftV per unit v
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
    T relaxV, noiseScale;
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
                 r.dt * w,
                 r.relaxV,
                 r.noiseScale};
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

// The step's lateral map: each stage's v is p v + q xiV (p = 1, q = 0 at
// the first), its increment dt_s relaxV_s v_s + noise_s xiV, and the new v
// and dy combine the stages as the step does.
template <class T>
inline BasicLateralMap<T> lateralMap(const Stage<T>& s1, const Stage<T>& s2,
                                     const Stage<T>& s3, const Stage<T>& s4)
{
    const T kp1 = s1.dt * s1.relaxV;
    const T kq1 = s1.noiseScale;
    const T p2 = 1 + 0.5 * kp1, q2 = 0.5 * kq1;
    const T kp2 = s2.dt * (s2.relaxV * p2);
    const T kq2 = s2.dt * (s2.relaxV * q2) + s2.noiseScale;
    const T p3 = 1 + 0.5 * kp2, q3 = 0.5 * kq2;
    const T kp3 = s3.dt * (s3.relaxV * p3);
    const T kq3 = s3.dt * (s3.relaxV * q3) + s3.noiseScale;
    const T p4 = 1 + kp3, q4 = kq3;
    const T kp4 = s4.dt * (s4.relaxV * p4);
    const T kq4 = s4.dt * (s4.relaxV * q4) + s4.noiseScale;
    BasicLateralMap<T> m;
    m.A = 1 + weightedMean(kp1, kp2, kp3, kp4);
    m.B = weightedMean(kq1, kq2, kq3, kq4);
    m.G = weightedMean(s1.dt, s2.dt * p2, s3.dt * p3, s4.dt * p4);
    m.D = weightedMean(T(0.0), s2.dt * q2, s3.dt * q3, s4.dt * q4);
    return m;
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
    r.lateral = rk4::lateralMap(s1, s2, s3, s4);
    return r;
}

}  // namespace quorvane

#endif

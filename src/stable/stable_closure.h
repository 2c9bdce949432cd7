// Stable (and neutral) Monin-Obukhov surface layer: per-call constants and
// height functions, and the Euler and Runge-Kutta steps that use them.
// Plain C++, no R header.
//
// Mean wind: log-linear profile (Businger-Dyer, coefficient 4.8);
// dissipation with the stability term 5 z/L; velocity variances and the
// u-w covariance -uStar^2 are the same at every height.
//
// Every formula keeps the operand grouping it is computed with: the
// catalogue must be reproducible bit for bit. The height functions and the
// steps are written for a number type T: double for one trajectory, or a
// lane type that carries several trajectories through the same formulas
// (its log found beside the type).
#ifndef QUORVANE_STABLE_STABLE_CLOSURE_H
#define QUORVANE_STABLE_STABLE_CLOSURE_H

#include <cmath>

#include "engine/model_inputs.h"
#include "engine/rk4_scheme.h"
#include "engine/step.h"
#include "engine/velocity_statistics.h"
#include "engine/well_mixed_drift.h"

namespace quorvane {

// Stability coefficient of the wind profile and shear.
constexpr double kStableProfileCoefficient = 4.8;
// Stability coefficient of the dissipation rate.
constexpr double kStableDissipationCoefficient = 5;

// The closure evaluated at one height: what one stage or step needs.
template <class T>
struct BasicStableHeightValues {
    T U;      // mean wind along x
    T dUdz;   // mean wind shear
    T c0Eps;  // c0 times the dissipation rate
    T dt;     // time step of a step starting here (negative)
};
using StableHeightValues = BasicStableHeightValues<double>;

struct StableClosure {
    explicit StableClosure(const ScalarInputs& in);

    // Inputs the height functions read directly.
    double invL;
    double z0;

    double uStar2;
    double sigmaU2;
    double sigmaW2;
    double sigmaV2;            // only for release statistics
    double halfInvSigmaV2;     // 0.5/sigmaV2
    double halfInvDet;         // 0.5/det of the (u, w) covariance matrix
    double uStarOverKappa;
    double c0UStar3OverKappa;  // c0 uStar^3/kappa
    double stableSlope;        // 4.8 invL
    double stableOffset;       // 4.8 z0 invL
    double noiseScale;         // amplitude of every deviate term
    double dtNumerator;        // dt(z) c0Eps(z), negative

    // U(z) = uStar/kappa (ln(z/z0) + 4.8 invL (z - z0)), the two stability
    // products kept apart.
    double U(double z) const { return meanWind(z); }
    // uStar phiM(z)/(kappa z), phiM = 1 + 4.8 z invL.
    double dUdz(double z) const { return dUdzFromInverse(1 / z); }
    // c0 uStar^3 (1 + 5 z invL)/(kappa z).
    double c0Eps(double z) const { return c0EpsFromInverse(1 / z); }
    // -stepFraction times the Lagrangian time scale 2 sigmaW2/c0Eps(z).
    double dt(double z) const { return dtNumerator / c0Eps(z); }

    // One evaluation at z; the reciprocal 1/z serves shear and dissipation.
    template <class T>
    BasicStableHeightValues<T> at(const T& z) const
    {
        const T invZ = 1 / z;
        BasicStableHeightValues<T> h;
        h.U = meanWind(z);
        h.dUdz = dUdzFromInverse(invZ);
        h.c0Eps = c0EpsFromInverse(invZ);
        h.dt = dtNumerator / h.c0Eps;
        return h;
    }

    // The Gaussian of (u, v, w) at height z.
    VelocityStatistics velocityStatistics(double z) const
    {
        return VelocityStatistics{U(z), sigmaU2, sigmaV2, sigmaW2, -uStar2};
    }

    // Runge-Kutta stage at (z, u, v, w): c0Eps(z) |dt(z)| is the same at
    // every height, so the per-call noise amplitude serves every stage.
    template <class T>
    BasicStageRates<T> stageRates(const T& z, const SameAs<T>& u,
                                  const SameAs<T>& v,
                                  const SameAs<T>& w) const
    {
        const BasicStableHeightValues<T> h = at(z);
        const T halfInvDetC0Eps = halfInvDet * h.c0Eps;
        const T uPrime = u - h.U;
        BasicStageRates<T> r;
        r.dt = h.dt;
        r.driftU = wellMixedDriftU(sigmaW2, uStar2, halfInvDetC0Eps, uPrime,
                                   w, h.dUdz);
        r.driftV = wellMixedDriftV(h.c0Eps, v, halfInvSigmaV2);
        r.driftW = wellMixedDampingW(uStar2, sigmaU2, halfInvDetC0Eps,
                                     uPrime, w);
        r.noiseScale = T(noiseScale);
        r.relaxV = h.c0Eps * halfInvSigmaV2;
        return r;
    }

private:
    template <class T>
    T meanWind(const T& z) const
    {
        using std::log;
        return (log(z / z0) + stableSlope * z - stableOffset) *
               uStarOverKappa;
    }
    template <class T>
    T dUdzFromInverse(const T& invZ) const
    {
        return (invZ + stableSlope) * uStarOverKappa;
    }
    template <class T>
    T c0EpsFromInverse(const T& invZ) const
    {
        return (kStableDissipationCoefficient * invL + invZ) *
               c0UStar3OverKappa;
    }
};

// First-order step of the velocity equations, backward in time. The w
// update reads the already updated u_new; the closure is evaluated once, at
// the start-of-step height.
template <class T>
inline BasicEulerStepResult<T> stableEulerStep(const StableClosure& c,
                                               const T& z, const SameAs<T>& u,
                                               const SameAs<T>& v,
                                               const SameAs<T>& w,
                                               const BasicTriplet<T>& xi)
{
    const BasicStableHeightValues<T> h = c.at(z);
    const T dt = h.dt;
    const T halfInvDetC0Eps = c.halfInvDet * h.c0Eps;

    BasicEulerStepResult<T> r;
    r.u_new = u +
              dt * wellMixedDriftU(c.sigmaW2, c.uStar2, halfInvDetC0Eps,
                                   u - h.U, w, h.dUdz) +
              c.noiseScale * xi.xiU;
    r.v_new = v + (wellMixedDriftV(h.c0Eps, v, c.halfInvSigmaV2) * dt +
                   c.noiseScale * xi.xiV);
    r.w_new = w +
              dt * wellMixedDampingW(c.uStar2, c.sigmaU2, halfInvDetC0Eps,
                                     r.u_new - h.U, w) +
              c.noiseScale * xi.xiW;
    r.dx = r.u_new * dt;
    r.dy = r.v_new * dt;
    r.dz = r.w_new * dt;
    r.dt = dt;
    r.Uz = h.U;
    r.lateral = eulerLateralMap(T(h.c0Eps * c.halfInvSigmaV2), dt,
                                T(c.noiseScale));
    return r;
}

// Four-stage Runge-Kutta step with the stable closure.
template <class T>
inline BasicStepResult<T> stableRk4Step(const StableClosure& c, const T& z,
                                        const SameAs<T>& u, const SameAs<T>& v,
                                        const SameAs<T>& w,
                                        const BasicTriplet<T>& xi)
{
    return rk4Step(c, z, u, v, w, xi);
}

}  // namespace quorvane

#endif

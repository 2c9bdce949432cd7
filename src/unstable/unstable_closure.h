// Unstable Monin-Obukhov surface layer: per-call constants and height
// functions, and the Euler and Runge-Kutta steps that use them.
// Plain C++, no R header.
//
// Mean wind and shear from the Businger-Dyer stability function for
// momentum (constant 16); sigma_w grows with height as (1 - 3 z/L)^(1/3)
// times its neutral value; sigma_u, sigma_v and the u-w covariance -uStar^2
// are the same at every height. The w equation carries the well-mixed term
// in dSigmaW2/dz (Thomson 1987).
//
// Every formula keeps the operand grouping it is computed with: the
// catalogue must be reproducible bit for bit. The height functions and the
// steps are written for a number type T: double for one trajectory, or a
// lane type that carries several trajectories through the same formulas
// (its log, atan, pow and sqrt found beside the type).
#ifndef QUORVANE_UNSTABLE_UNSTABLE_CLOSURE_H
#define QUORVANE_UNSTABLE_UNSTABLE_CLOSURE_H

#include <cmath>

#include "engine/model_inputs.h"
#include "engine/rk4_scheme.h"
#include "engine/step.h"
#include "engine/velocity_statistics.h"
#include "engine/well_mixed_drift.h"

namespace quorvane {

// Coefficients of z/L in the stability functions.
constexpr double kMomentumCoefficient = 16;   // phiM = (1 - 16 z/L)^(-1/4)
constexpr double kSigmaWCoefficient = 3;      // phiW = (1 - 3 z/L)^(1/3)
constexpr double kDissipationCoefficient = 6; // (1 - 6 z/L)^(1/4) in eps
// pi/2, as the double it is written with.
constexpr double kHalfPi = 1.5707963267948966;
// The double nearest one third, the exponent of phiW.
constexpr double kOneThird = 0.3333333333333333;

// x^(1/3) as the scalar formulas take it: pow with the double nearest one
// third (not cbrt, which rounds differently).
inline double oneThirdPower(double x) { return std::pow(x, kOneThird); }

// The closure evaluated at one height: what one step or stage needs.
template <class T>
struct BasicUnstableHeightValues {
    T U;           // mean wind along x
    T dUdz;        // mean wind shear
    T sigmaW2;     // variance of w
    T dSigmaW2dz;  // its height derivative
    T halfInvDet;  // 1/(2 det) of the (u, w) covariance matrix
    T c0Eps;       // c0 times the dissipation rate
    T dt;          // time step of a step starting here (negative)
};
using UnstableHeightValues = BasicUnstableHeightValues<double>;

struct UnstableClosure {
    explicit UnstableClosure(const ScalarInputs& in);

    // Inputs the height functions read directly.
    double invL;
    double z0;

    double uStar2;
    double uStar4;             // square of the u-w covariance
    double sigmaU2;
    double sigmaV2;            // only for release statistics
    double halfInvSigmaV2;     // 1/(2 sigmaV2)
    double sigmaWRatio2;
    double sigmaWRatio4;
    double uStarOverKappa;
    double c0UStar3OverKappa;  // c0 uStar^3/kappa
    double psiCorr0;           // psiCorr(z0): makes U(z0) zero
    double twoStepFraction;
    double negTwoStepFraction;

    // (1 - 16 z invL)^(1/4), always as the square root of a square root.
    double xM(double z) const { return std::sqrt(root16(z * invL)); }
    // Minus the Businger-Dyer integrated stability function psi_m(z/L):
    // 2 atan(xM) + ln(8/((1 + xM)^2 (1 + xM^2))) - pi/2.
    double psiCorr(double z) const
    {
        const double r16 = root16(z * invL);
        return psiCorrFrom(std::sqrt(r16), r16);
    }
    double U(double z) const { return meanWind(z, psiCorr(z)); }
    double dUdz(double z) const { return (uStarOverKappa / z) / xM(z); }
    double phiW(double z) const { return cubeRoot(lin3(z * invL)); }
    double sigmaW2(double z) const { return sigmaW2From(phiW(z)); }
    double dSigmaW2dz(double z) const { return dSigmaW2dzFrom(phiW(z)); }
    double halfInvDet(double z) const { return halfInvDetFrom(sigmaW2(z)); }
    double c0Eps(double z) const
    {
        const double zL = z * invL;
        return c0EpsFrom(z, lin3(zL), phiW(z), quart6(zL));
    }
    double dt(double z) const { return dtFrom(sigmaW2(z), c0Eps(z)); }
    // Amplitude of each deviate in the Euler step: noiseScale^2 = c0Eps|dt|.
    double noiseScale(double z) const { return noiseScaleFrom(sigmaW2(z)); }

    // Every height function at z from one set of intermediate values.
    template <class T>
    BasicUnstableHeightValues<T> at(const T& z) const
    {
        using std::sqrt;
        const T zL = z * invL;
        const T r16 = root16(zL);
        const T l3 = lin3(zL);
        const T q6 = quart6(zL);
        const T x = sqrt(r16);
        const T phi = cubeRoot(l3);

        BasicUnstableHeightValues<T> h;
        h.U = meanWind(z, psiCorrFrom(x, r16));
        h.dUdz = (uStarOverKappa / z) / x;
        h.sigmaW2 = sigmaW2From(phi);
        h.dSigmaW2dz = dSigmaW2dzFrom(phi);
        h.halfInvDet = halfInvDetFrom(h.sigmaW2);
        h.c0Eps = c0EpsFrom(z, l3, phi, q6);
        h.dt = dtFrom(h.sigmaW2, h.c0Eps);
        return h;
    }

    // The Gaussian of (u, v, w) at height z.
    VelocityStatistics velocityStatistics(double z) const
    {
        const UnstableHeightValues h = at(z);
        return VelocityStatistics{h.U, sigmaU2, sigmaV2, h.sigmaW2, -uStar2};
    }

    // Well-mixed drift of w: relaxation plus the term that keeps a
    // height-dependent sigma_w well mixed.
    template <class T>
    T driftW(const BasicUnstableHeightValues<T>& h, const T& uPrime,
             const T& w) const
    {
        const T halfInvDetC0Eps = h.halfInvDet * h.c0Eps;
        return wellMixedDampingW(uStar2, sigmaU2, halfInvDetC0Eps, uPrime,
                                 w) +
               ((h.halfInvDet * (((uPrime * uStar2) * w) +
                                 ((sigmaU2 * w) * w))) +
                0.5) *
                   h.dSigmaW2dz;
    }

    // Runge-Kutta stage at (z, u, v, w): the whole closure at the stage
    // height, the stage's own noise amplitude sqrt(dt_s (-c0Eps(z_s))), and
    // the w drift reading the stage's own u.
    template <class T>
    BasicStageRates<T> stageRates(const T& z, const SameAs<T>& u,
                                  const SameAs<T>& v,
                                  const SameAs<T>& w) const
    {
        using std::sqrt;
        const BasicUnstableHeightValues<T> h = at(z);
        const T uPrime = u - h.U;
        BasicStageRates<T> r;
        r.dt = h.dt;
        r.driftU = wellMixedDriftU(h.sigmaW2, uStar2, h.halfInvDet * h.c0Eps,
                                   uPrime, w, h.dUdz);
        r.driftV = wellMixedDriftV(h.c0Eps, v, halfInvSigmaV2);
        r.driftW = driftW(h, uPrime, w);
        r.noiseScale = sqrt(h.dt * (-h.c0Eps));
        r.relaxV = h.c0Eps * halfInvSigmaV2;
        return r;
    }

    template <class T>
    T noiseScaleFrom(const T& sigmaW2AtZ) const
    {
        using std::sqrt;
        return sqrt(twoStepFraction * sigmaW2AtZ);
    }

private:
    template <class T>
    static T root16(const T& zL)
    {
        using std::sqrt;
        return sqrt(1 - zL * kMomentumCoefficient);
    }
    template <class T>
    static T lin3(const T& zL) { return 1 - zL * kSigmaWCoefficient; }
    template <class T>
    static T quart6(const T& zL)
    {
        using std::sqrt;
        return sqrt(sqrt(1 - zL * kDissipationCoefficient));
    }
    // phiW's power 1/3: for double, pow with the double nearest one third;
    // a lane type gives its own oneThirdPower.
    template <class T>
    static T cubeRoot(const T& l3)
    {
        return oneThirdPower(l3);
    }
    // atan(xM) is computed once and added to itself.
    template <class T>
    static T psiCorrFrom(const T& x, const T& r16)
    {
        using std::atan;
        using std::log;
        const T atanXM = atan(x);
        return ((atanXM + atanXM) +
                log((8 / (((x + x) + 1) + r16)) / (r16 + 1))) -
               kHalfPi;
    }
    template <class T>
    T meanWind(const T& z, const T& psi) const
    {
        using std::log;
        return ((log(z / z0) + psi) - psiCorr0) * uStarOverKappa;
    }
    template <class T>
    T sigmaW2From(const T& phi) const
    {
        return ((uStar2 * phi) * phi) * sigmaWRatio2;
    }
    template <class T>
    T dSigmaW2dzFrom(const T& phi) const
    {
        return (((-2 * invL) / phi) * sigmaWRatio2) * uStar2;
    }
    template <class T>
    T halfInvDetFrom(const T& sigmaW2AtZ) const
    {
        return 0.5 / ((sigmaU2 * sigmaW2AtZ) - uStar4);
    }
    // eps: weighted sum of (1 - 3 z/L) and its -1/3 power (weights
    // sigmaWRatio^4 and 1) over their sum, over (1 - 6 z/L)^(1/4).
    template <class T>
    T c0EpsFrom(const T& z, const T& l3, const T& phi, const T& q6) const
    {
        return ((((l3 * sigmaWRatio4) + (1 / phi)) /
                 ((sigmaWRatio4 + 1) * q6)) *
                c0UStar3OverKappa) /
               z;
    }
    template <class T>
    T dtFrom(const T& sigmaW2AtZ, const T& c0EpsAtZ) const
    {
        return (negTwoStepFraction * sigmaW2AtZ) / c0EpsAtZ;
    }
};

// First-order step: u first, then v, then w reading the updated u; the
// closure is evaluated once, at the start-of-step height.
template <class T>
inline BasicEulerStepResult<T> unstableEulerStep(const UnstableClosure& c,
                                                 const T& z, const SameAs<T>& u,
                                                 const SameAs<T>& v,
                                                 const SameAs<T>& w,
                                                 const BasicTriplet<T>& xi)
{
    const BasicUnstableHeightValues<T> h = c.at(z);
    const T dt = h.dt;
    const T noiseScale = c.noiseScaleFrom(h.sigmaW2);

    BasicEulerStepResult<T> r;
    const T driftU = wellMixedDriftU(h.sigmaW2, c.uStar2,
                                     h.halfInvDet * h.c0Eps, u - h.U, w,
                                     h.dUdz);
    r.u_new = ((driftU * dt) + (xi.xiU * noiseScale)) + u;
    const T driftV = wellMixedDriftV(h.c0Eps, v, c.halfInvSigmaV2);
    r.v_new = v + ((driftV * dt) + (xi.xiV * noiseScale));
    const T driftW = c.driftW(h, T(r.u_new - h.U), w);
    r.w_new = ((driftW * dt) + (noiseScale * xi.xiW)) + w;
    r.dx = r.u_new * dt;
    r.dy = r.v_new * dt;
    r.dz = r.w_new * dt;
    r.dt = dt;
    r.Uz = h.U;
    r.lateral = eulerLateralMap(T(h.c0Eps * c.halfInvSigmaV2), dt, noiseScale);
    return r;
}

// Four-stage Runge-Kutta step with the unstable closure, evaluated afresh
// at each of the four stage heights.
template <class T>
inline BasicStepResult<T> unstableRk4Step(const UnstableClosure& c,
                                          const T& z, const SameAs<T>& u,
                                          const SameAs<T>& v,
                                          const SameAs<T>& w,
                                          const BasicTriplet<T>& xi)
{
    return rk4Step(c, z, u, v, w, xi);
}

}  // namespace quorvane

#endif

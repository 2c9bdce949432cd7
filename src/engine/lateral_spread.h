// The lateral velocity v and position y as a Gaussian given the rest of the
// path. Plain C++, no R header.
//
// Nothing in a step but v's own update and the lateral displacement reads
// v: u, w, z, dt, the stage heights, the touchdown test, the cut fraction
// and the reflection are computed without it. Each step therefore maps
// (v, y) linearly, with coefficients that the (z, u, w) path fixes:
//   v_new = A v + B xiV,   dy = G v + D xiV.
// The release v is Gaussian (variance sigma_v^2, independent of u and w)
// and every xiV is a fresh standard normal, so given the path v and y stay
// jointly Gaussian with mean zero, and three moments follow them exactly.
#ifndef QUORVANE_ENGINE_LATERAL_SPREAD_H
#define QUORVANE_ENGINE_LATERAL_SPREAD_H

#include <cmath>

namespace quorvane {

// The coefficients of one step's lateral map.
template <class T>
struct BasicLateralMap {
    T A;  // v_new per unit v
    T B;  // v_new per unit xiV
    T G;  // dy per unit v
    T D;  // dy per unit xiV
};
using LateralMap = BasicLateralMap<double>;

// An Euler step's map: v_new = v + (relaxV v dt + noiseScale xiV) and
// dy = v_new dt.
template <class T>
inline BasicLateralMap<T> eulerLateralMap(const T& relaxV, const T& dt,
                                          const T& noiseScale)
{
    BasicLateralMap<T> m;
    m.A = 1 + relaxV * dt;
    m.B = noiseScale;
    m.G = m.A * dt;
    m.D = m.B * dt;
    return m;
}

// The covariance of (v, y) given the path so far.
struct LateralCovariance {
    double vv;
    double vy;
    double yy;
};

// A step without touchdown, v -> v_new and y -> y + dy, on the covariance
// (vv, vy, yy): for one trajectory, or for several in lock-step.
template <class T>
inline void advanceLateral(T& vv, T& vy, T& yy, const BasicLateralMap<T>& m)
{
    const T vDy = m.A * (m.G * vv) + m.B * m.D;  // Cov(v_new, dy)
    const T dyDy = (m.G * m.G) * vv + m.D * m.D;  // Var(dy)
    const T vyNew = m.A * vy + vDy;
    yy = yy + 2 * (m.G * vy) + dyDy;
    vv = (m.A * m.A) * vv + m.B * m.B;
    vy = vyNew;
}

// A step cut at the fraction frac of it by a touchdown: returns the
// standard deviation of y at the touchdown (y + frac dy) and carries the
// reflection (v -> -v_new, y -> y + (2 frac - 1) dy) into p.
inline double lateralTouchdown(LateralCovariance& p, const LateralMap& m,
                               double frac)
{
    const double vDy = m.A * (m.G * p.vv) + m.B * m.D;
    const double dyDy = (m.G * m.G) * p.vv + m.D * m.D;
    const double atTouchdown =
        p.yy + 2 * frac * (m.G * p.vy) + (frac * frac) * dyDy;
    const double part = 2 * frac - 1;
    const double vyNew = -(m.A * p.vy + part * vDy);
    p.yy = p.yy + 2 * part * (m.G * p.vy) + (part * part) * dyDy;
    p.vv = (m.A * m.A) * p.vv + m.B * m.B;
    p.vy = vyNew;
    return std::sqrt(atTouchdown > 0 ? atTouchdown : 0);
}

// What a trajectory carries when its touchdowns record their lateral
// spread: the covariance from the release on.
class LateralSpread {
public:
    // At release: v of variance sigmaV2, y = 0 exactly.
    explicit LateralSpread(double sigmaV2 = 0) : p_{sigmaV2, 0, 0} {}

    void step(const LateralMap& m) { advanceLateral(p_.vv, p_.vy, p_.yy, m); }

    double touchdown(const LateralMap& m, double frac)
    {
        return lateralTouchdown(p_, m, frac);
    }

    const LateralCovariance& covariance() const { return p_; }

private:
    LateralCovariance p_;
};

// What a trajectory carries when it records no lateral spread.
struct NoLateralSpread {
    void step(const LateralMap&) {}
    double touchdown(const LateralMap&, double) { return 0; }
};

}  // namespace quorvane

#endif

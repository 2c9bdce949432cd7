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

// What a trajectory carries when its touchdowns record their lateral
// spread: the covariance from the release on.
class LateralSpread {
public:
    // At release: v of variance sigmaV2, y = 0 exactly.
    explicit LateralSpread(double sigmaV2 = 0) : p_{sigmaV2, 0, 0} {}

    // A step without touchdown: v -> v_new, y -> y + dy.
    void step(const LateralMap& m) { advance(m, 1, 1); }

    // A step cut at the fraction frac of it by a touchdown: returns the
    // standard deviation of y at the touchdown (y + frac dy), then carries
    // the reflection (v -> -v_new, y -> y + (2 frac - 1) dy).
    double touchdown(const LateralMap& m, double frac)
    {
        const double GvD2 = (m.G * m.G) * p_.vv + m.D * m.D;
        const double yy = p_.yy + 2 * frac * (m.G * p_.vy) + (frac * frac) * GvD2;
        advance(m, -1, 2 * frac - 1);
        return std::sqrt(yy > 0 ? yy : 0);
    }

    const LateralCovariance& covariance() const { return p_; }

private:
    // v' = sign (A v + B xi), y' = y + part (G v + D xi).
    void advance(const LateralMap& m, double sign, double part)
    {
        const LateralCovariance p = p_;
        const double vDy = m.A * (m.G * p.vv) + m.B * m.D;  // Cov(v_new, dy)
        const double dyDy = (m.G * m.G) * p.vv + m.D * m.D;  // Var(dy)
        p_.vv = (m.A * m.A) * p.vv + m.B * m.B;
        p_.vy = sign * (m.A * p.vy + part * vDy);
        p_.yy = p.yy + 2 * part * (m.G * p.vy) + (part * part) * dyDy;
    }

    LateralCovariance p_;
};

// What a trajectory carries when it records no lateral spread.
struct NoLateralSpread {
    void step(const LateralMap&) {}
    double touchdown(const LateralMap&, double) { return 0; }
};

}  // namespace quorvane

#endif

// Drift terms of Thomson's (1987) well-mixed Langevin model for Gaussian
// turbulence with a u-w covariance of -uStar^2, shared by both closures.
// Plain C++, no R header. T is double or a lane type (several trajectories
// at once); sigmaW2 is a number of either (the stable closure's is the
// same at every height).
//
// halfInvDetC0Eps is c0Eps/(2 det): c0Eps/2 times the inverse covariance
// matrix of (u, w) is [[sigmaW2, uStar2], [uStar2, sigmaU2]] times it.
// Multiplied by the negative time step, these terms draw u - U and w back
// toward the mean state.
#ifndef QUORVANE_ENGINE_WELL_MIXED_DRIFT_H
#define QUORVANE_ENGINE_WELL_MIXED_DRIFT_H

namespace quorvane {

// Along-wind drift: relaxation of (u - U, w) plus the mean-shear term.
template <class Sigma, class T>
inline T wellMixedDriftU(const Sigma& sigmaW2, double uStar2,
                         const T& halfInvDetC0Eps, const T& uPrime,
                         const T& w, const T& dUdz)
{
    return (sigmaW2 * uPrime + uStar2 * w) * halfInvDetC0Eps + dUdz * w;
}

// Lateral drift: v is independent of (u, w).
template <class T>
inline T wellMixedDriftV(const T& c0Eps, const T& v, double halfInvSigmaV2)
{
    return c0Eps * v * halfInvSigmaV2;
}

// Vertical relaxation; the unstable closure adds the term in dSigmaW2/dz.
template <class T>
inline T wellMixedDampingW(double uStar2, double sigmaU2,
                           const T& halfInvDetC0Eps, const T& uPrime,
                           const T& w)
{
    return halfInvDetC0Eps * (uStar2 * uPrime + sigmaU2 * w);
}

}  // namespace quorvane

#endif

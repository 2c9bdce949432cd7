// The roughness length that makes a closure's own mean wind profile give a
// measured mean wind at the measuring height, and the closure's sigma_w
// there for a neutral ratio of one. Plain C++, no R header.
//
// U(z) falls as z0 grows and is close to linear in ln z0 (the log law and
// the stability functions' small z0/L terms), so a bracketed secant search
// in ln z0 (the Illinois form of regula falsi) converges in a few closure
// evaluations; the bracket is z * 1e-7 to z / 2.
#ifndef QUORVANE_ENGINE_WIND_PROFILE_H
#define QUORVANE_ENGINE_WIND_PROFILE_H

#include <cmath>

#include "engine/model_inputs.h"

namespace quorvane {

enum class WindProfileFit { kFound = 0, kTooStrong = 1, kTooWeak = 2 };

struct WindProfileInputs {
    WindProfileFit fit;
    double z0;           // m; NaN unless found
    double sigmaWRatio;  // the closure's sigma_w / uStar at zRelease for a
                         // neutral ratio of one; NaN unless found
};

// The inputs in with z0 set, their U(zRelease) less the measured wind.
template <class Closure>
double windExcess(ScalarInputs in, double logZ0, double measured)
{
    in.z0 = std::exp(logZ0);
    return Closure(in).velocityStatistics(in.zRelease).U - measured;
}

template <class Closure>
WindProfileInputs fitWindProfile(const ScalarInputs& given, double measured)
{
    const double nan = std::nan("");
    double lo = std::log(given.zRelease * 1e-7);
    double hi = std::log(given.zRelease * 0.5);
    double fLo = windExcess<Closure>(given, lo, measured);
    double fHi = windExcess<Closure>(given, hi, measured);
    if (!(fLo >= 0)) return {WindProfileFit::kTooStrong, nan, nan};
    if (!(fHi <= 0)) return {WindProfileFit::kTooWeak, nan, nan};
    double root = fLo == 0 ? lo : hi;
    int side = 0;
    for (int k = 0; k < 200 && fLo != 0 && fHi != 0 && hi - lo > 1e-12; ++k) {
        root = (lo * fHi - hi * fLo) / (fHi - fLo);
        if (!(root > lo && root < hi)) root = lo + (hi - lo) / 2;
        const double f = windExcess<Closure>(given, root, measured);
        if (f == 0) break;
        if (f > 0) {
            lo = root;
            fLo = f;
            if (side == 1) fHi /= 2;
            side = 1;
        } else {
            hi = root;
            fHi = f;
            if (side == -1) fLo /= 2;
            side = -1;
        }
    }
    ScalarInputs in = given;
    in.z0 = std::exp(root);
    in.sigmaWRatio = 1;
    const double sigmaW2 = Closure(in).velocityStatistics(in.zRelease).sigmaW2;
    return {WindProfileFit::kFound, in.z0, std::sqrt(sigmaW2) / in.uStar};
}

}  // namespace quorvane

#endif

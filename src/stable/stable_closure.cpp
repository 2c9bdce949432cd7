/*
 * Computes once per call the stable closure's height-independent constants, which its height
 * functions and steps combine with z and the velocities.
 */
#include "stable/stable_closure.h"

#include <cmath>

namespace quorvane {

// Per-call constants, in order of dependence; each in the grouping it is
// computed with.
StableClosure::StableClosure(const ScalarInputs& in)
    : invL(in.invL), z0(in.z0)
{
    uStar2 = in.uStar * in.uStar;
    sigmaU2 = (in.sigmaURatio * in.sigmaURatio) * uStar2;
    sigmaW2 = uStar2 * (in.sigmaWRatio * in.sigmaWRatio);
    sigmaV2 = (in.sigmaVRatio * in.sigmaVRatio) * uStar2;
    halfInvSigmaV2 = 0.5 / sigmaV2;
    uStarOverKappa = in.uStar / in.kappa;
    // The determinant equals uStar^4 ((sigmaURatio sigmaWRatio)^2 - 1), positive only if that
    // product exceeds 1 in magnitude: ratios 2 and 1 give 3 uStar^4.
    halfInvDet = 0.5 / (sigmaU2 * sigmaW2 - uStar2 * uStar2);
    c0UStar3OverKappa = (uStar2 * in.c0) * uStarOverKappa;
    stableSlope = in.invL * kStableProfileCoefficient;
    stableOffset = (in.z0 * kStableProfileCoefficient) * in.invL;
    // Square root of -dtNumerator: sigmaW2 = 0.25 and stepFraction = 0.02 give sqrt(0.01) = 0.1.
    noiseScale = std::sqrt(sigmaW2 * (2 * in.stepFraction));
    dtNumerator = -(sigmaW2 * (2 * in.stepFraction));
}

}  // namespace quorvane

#include "unstable/unstable_closure.h"

namespace quorvane {

// Per-call constants; each in the grouping it is computed with. psiCorr0
// is the psiCorr formula itself evaluated at z0.
UnstableClosure::UnstableClosure(const ScalarInputs& in)
    : invL(in.invL), z0(in.z0)
{
    uStar2 = in.uStar * in.uStar;
    uStar4 = uStar2 * uStar2;
    sigmaU2 = (in.sigmaURatio * in.sigmaURatio) * uStar2;
    sigmaV2 = uStar2 * (in.sigmaVRatio * in.sigmaVRatio);
    halfInvSigmaV2 = 0.5 / sigmaV2;
    sigmaWRatio2 = in.sigmaWRatio * in.sigmaWRatio;
    sigmaWRatio4 = sigmaWRatio2 * sigmaWRatio2;
    uStarOverKappa = in.uStar / in.kappa;
    c0UStar3OverKappa = uStarOverKappa * (uStar2 * in.c0);
    psiCorr0 = psiCorr(in.z0);
    twoStepFraction = in.stepFraction + in.stepFraction;
    negTwoStepFraction = -twoStepFraction;
}

}  // namespace quorvane

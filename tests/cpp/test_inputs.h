// Typical surface-layer inputs for the unit tests.
#ifndef QUORVANE_TESTS_TEST_INPUTS_H
#define QUORVANE_TESTS_TEST_INPUTS_H

#include "engine/model_inputs.h"
#include "engine/step.h"

namespace quorvane::testing {

inline ScalarInputs typicalInputs(double invL)
{
    ScalarInputs in{};
    in.zRelease = 2;
    in.uStar = 0.3;
    in.invL = invL;
    in.z0 = 0.02;
    in.sigmaWRatio = 1.25;
    in.sigmaURatio = 2.5;
    in.sigmaVRatio = 2.0;
    in.kappa = 0.4;
    in.c0 = 4.44;
    in.stepFraction = 0.025;
    in.fetchLimit = 60;
    return in;
}

constexpr Triplet kNoDeviates{0, 0, 0};

}  // namespace quorvane::testing

#endif

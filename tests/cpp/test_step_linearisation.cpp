#include <gtest/gtest.h>

#include <cmath>

#include "engine/step_linearisation.h"
#include "routines/variants.h"
#include "test_inputs.h"

namespace quorvane {
namespace {

using testing::typicalInputs;

// The Euler steps relax v by 1 - stepFraction sigma_w(z)^2 / sigma_v^2 per
// step, whatever C0 and the dissipation (they cancel in dt c0Eps), and
// leave v apart from u and w.
template <class V>
void expectEulerVFactor(double invL)
{
    const ScalarInputs in = typicalInputs(invL);
    const typename V::Closure c(in);
    for (double z : {0.1, 2.0, 20.0}) {
        const StepLinearisation s = linearisedStep<V>(c, z, 1e-6);
        const VelocityStatistics st = c.velocityStatistics(z);
        EXPECT_NEAR(s.J[1][1], 1 - in.stepFraction * st.sigmaW2 / st.sigmaV2,
                    1e-9) << z;
        EXPECT_NEAR(s.J[1][0], 0, 1e-12);
        EXPECT_NEAR(s.J[1][2], 0, 1e-12);
        EXPECT_NEAR(s.J[0][1], 0, 1e-12);
        EXPECT_NEAR(s.J[2][1], 0, 1e-12);
        EXPECT_DOUBLE_EQ(s.U, c.U(z));
        EXPECT_LT(s.dt, 0);
    }
}

TEST(StepLinearisation, EulerRelaxesVAsDerived)
{
    expectEulerVFactor<csFsVariant>(0.01);
    expectEulerVFactor<csFiVariant>(-0.02);
}

// A linear map is read exactly: the Euler v factor does not depend on the
// size of the departure.
TEST(StepLinearisation, IndependentOfTheDeparture)
{
    const StableClosure c(typicalInputs(0.01));
    const double a = linearisedStep<csFsVariant>(c, 2, 1e-7).J[1][1];
    const double b = linearisedStep<csFsVariant>(c, 2, 1e-3).J[1][1];
    EXPECT_NEAR(a, b, 1e-10);
}

// Halving the step fraction halves every relaxation rate of the Euler
// step, 1 - factor, to first order.
TEST(StepLinearisation, RatesScaleWithTheStepFraction)
{
    ScalarInputs in = typicalInputs(0.01);
    const double full = 1 - linearisedStep<csFsVariant>(StableClosure(in), 2, 1e-6).J[2][2];
    in.stepFraction /= 2;
    const double half = 1 - linearisedStep<csFsVariant>(StableClosure(in), 2, 1e-6).J[2][2];
    EXPECT_NEAR(half / full, 0.5, 1e-2);
}

}  // namespace
}  // namespace quorvane

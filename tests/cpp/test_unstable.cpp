/*
 * Checks the height functions of UnstableClosure first, then the single step that
 * unstableEulerStep computes from them. The closure is compared with closed forms at invL = 0,
 * with a numerical derivative and with its own bundled evaluation at(z). The step tests take their
 * expected values from at(z) and noiseScale, so a failure in the closure tests should be resolved
 * before reading theirs. Many comparisons are exact, which makes them sensitive to the order of
 * floating-point operations.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_inputs.h"
#include "unstable/unstable_closure.h"

namespace quorvane {
namespace {

using testing::kNoDeviates;
using testing::typicalInputs;

TEST(UnstableClosure, NeutralLimit)
{
    const ScalarInputs in = typicalInputs(0);
    const UnstableClosure c(in);
    // With invL = 0 the root's argument 1 - 16 z invL is exactly 1, so equality needs no
    // tolerance.
    EXPECT_EQ(c.xM(2.0), 1);
    EXPECT_NEAR(c.psiCorr0, 0, 1e-15);
    const double sigmaW2 = std::pow(in.sigmaWRatio * in.uStar, 2);
    const double c0UStar3OverKappa = in.c0 * std::pow(in.uStar, 3) / in.kappa;
    for (double z : {0.05, 0.5, 2.0, 30.0, 400.0}) {
        EXPECT_NEAR(c.psiCorr(z), 0, 1e-15);
        EXPECT_NEAR(c.U(z), c.uStarOverKappa * std::log(z / in.z0), 1e-14);
        EXPECT_DOUBLE_EQ(c.dUdz(z), c.uStarOverKappa / z);
        EXPECT_EQ(c.phiW(z), 1);
        EXPECT_DOUBLE_EQ(c.sigmaW2(z), sigmaW2);
        EXPECT_EQ(c.dSigmaW2dz(z), 0);
        EXPECT_DOUBLE_EQ(c.c0Eps(z), c0UStar3OverKappa / z);
        // The step is negative because trajectories run backward in time. Since c0Eps falls as
        // 1/z, its length grows in proportion to z: at 30 m it is 15 times that at 2 m.
        EXPECT_DOUBLE_EQ(c.dt(z),
                         -2 * in.stepFraction * sigmaW2 * z /
                             c0UStar3OverKappa);
    }
}

TEST(UnstableClosure, MeanWindVanishesAtZ0)
{
    for (double invL : {0.0, -0.001, -0.02, -0.1, -1.0, -10.0}) {
        const UnstableClosure c(typicalInputs(invL));
        EXPECT_NEAR(c.U(c.z0), 0, 1e-15) << invL;
    }
}

TEST(UnstableClosure, SigmaWGrowsWithHeight)
{
    for (double invL : {-0.005, -0.05, -0.5}) {
        const UnstableClosure c(typicalInputs(invL));
        // Starting from 0 makes the first comparison also require a positive variance at the
        // lowest height.
        double previous = 0;
        for (double z : {0.05, 1.0, 10.0, 100.0, 999.0}) {
            EXPECT_GT(c.sigmaW2(z), previous);
            EXPECT_GT(c.dSigmaW2dz(z), 0);
            previous = c.sigmaW2(z);
        }
        // The height derivative is that of sigmaW2.
        const double z = 5, h = 1e-4;
        // The central difference between 4.9999 and 5.0001 has an error of order h squared, hence
        // the tolerance of 1e-8.
        EXPECT_NEAR(c.dSigmaW2dz(z), (c.sigmaW2(z + h) - c.sigmaW2(z - h)) /
                                         (2 * h),
                    1e-8);
    }
}

TEST(UnstableClosure, OneEvaluationGivesEveryHeightFunction)
{
    const UnstableClosure c(typicalInputs(-0.03));
    const double z = 7.5;
    const UnstableHeightValues h = c.at(z);
    // Exact equality holds only while at() and the single functions round alike; regrouping a
    // product in one of them can break it.
    EXPECT_EQ(h.U, c.U(z));
    EXPECT_EQ(h.dUdz, c.dUdz(z));
    EXPECT_EQ(h.sigmaW2, c.sigmaW2(z));
    EXPECT_EQ(h.dSigmaW2dz, c.dSigmaW2dz(z));
    EXPECT_EQ(h.halfInvDet, c.halfInvDet(z));
    EXPECT_EQ(h.c0Eps, c.c0Eps(z));
    EXPECT_EQ(h.dt, c.dt(z));
    // The minus sign turns the negative dt into a positive variance c0Eps * |dt|, whose root is
    // the noise scale.
    EXPECT_DOUBLE_EQ(c.noiseScale(z) * c.noiseScale(z), h.c0Eps * -h.dt);
}

TEST(UnstableEulerStep, ZeroDeviatesOnTheMeanFlow)
{
    const UnstableClosure c(typicalInputs(-0.05));
    const double z = 2, v = 0.3;
    const UnstableHeightValues h = c.at(z);
    // With u = U, w = 0 and no noise, the only change left in w is the drift from the sigmaW2
    // gradient.
    const EulerStepResult r = unstableEulerStep(c, z, h.U, v, 0, kNoDeviates);
    EXPECT_EQ(r.u_new, h.U);
    EXPECT_EQ(r.w_new, 0.5 * h.dSigmaW2dz * h.dt);
    EXPECT_LT(r.w_new, 0);
    // For v > 0 the added term is negative because dt is, so v is damped toward zero. The
    // parentheses matter to the exact comparison.
    EXPECT_EQ(r.v_new, v + ((h.c0Eps * v) * c.halfInvSigmaV2) * h.dt);
    EXPECT_EQ(r.Uz, h.U);
    EXPECT_EQ(r.dt, h.dt);
    // dt < 0: the increments have the signs opposite to the velocities.
    EXPECT_LT(r.dx, 0);
    EXPECT_GT(r.dz, 0);
}

TEST(UnstableEulerStep, EachDeviateMovesItsOwnVelocity)
{
    const UnstableClosure c(typicalInputs(-0.05));
    const double z = 3, u = 3.2, v = 0.1, w = -0.2;
    const EulerStepResult base = unstableEulerStep(c, z, u, v, w, kNoDeviates);

    // Deviates are ordered u, v, w, so the third entry drives w alone.
    const EulerStepResult xiW = unstableEulerStep(c, z, u, v, w, {0, 0, 1});
    EXPECT_EQ(xiW.u_new, base.u_new);
    EXPECT_EQ(xiW.v_new, base.v_new);
    EXPECT_NE(xiW.w_new, base.w_new);

    const EulerStepResult xiV = unstableEulerStep(c, z, u, v, w, {0, 1, 0});
    EXPECT_EQ(xiV.u_new, base.u_new);
    EXPECT_EQ(xiV.w_new, base.w_new);
    EXPECT_NEAR(xiV.v_new - base.v_new, c.noiseScale(z), 1e-15);

    // xiU reaches w_new through uPrime = u_new - U.
    const EulerStepResult xiU = unstableEulerStep(c, z, u, v, w, {1, 0, 0});
    EXPECT_EQ(xiU.v_new, base.v_new);
    EXPECT_NE(xiU.u_new, base.u_new);
    EXPECT_NE(xiU.w_new, base.w_new);

    // v_new depends on v alone, never on u or w.
    const EulerStepResult other = unstableEulerStep(c, z, -1, v, 2, kNoDeviates);
    EXPECT_EQ(other.v_new, base.v_new);
}

TEST(UnstableEulerStep, StableInputEndsInNaNAboveTheRootLimit)
{
    const double invL = 0.01;  // 1 - 16 z invL < 0 above z = 6.25
    const UnstableClosure c(typicalInputs(invL));
    // At z = 6 the root's argument is 1 - 0.96 = 0.04; at 6.5 it is 1 - 1.04 = -0.04, which gives
    // NaN.
    const EulerStepResult below = unstableEulerStep(c, 6.0, 3, 0, 0.1,
                                                    {0.1, 0.2, 0.3});
    EXPECT_FALSE(std::isnan(below.dz));
    const EulerStepResult above = unstableEulerStep(c, 6.5, 3, 0, 0.1,
                                                    {0.1, 0.2, 0.3});
    EXPECT_TRUE(std::isnan(c.xM(6.5)));
    EXPECT_TRUE(std::isnan(above.u_new));
    EXPECT_TRUE(std::isnan(above.w_new));
    EXPECT_TRUE(std::isnan(above.dz));
    // Comparisons with NaN are false, so the form z0 > z + dz rejects such a step; a negated >=
    // would accept it.
    EXPECT_FALSE(0.02 > 6.5 + above.dz);  // no touchdown from a NaN step
}

}  // namespace
}  // namespace quorvane

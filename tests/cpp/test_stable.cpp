/*
 * Checks the stable closure's profiles in their neutral and strongly stable limits, then single
 * Euler steps taken with it. The step tests change one input at a time, or start on the mean flow,
 * so that each expected value follows from a short formula. Exact comparisons mark results that
 * must come out bit for bit; tolerances are kept for those that pass through rounding.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "stable/stable_closure.h"
#include "test_inputs.h"

namespace quorvane {
namespace {

using testing::kNoDeviates;
using testing::typicalInputs;

TEST(StableClosure, NeutralLimit)
{
    const ScalarInputs in = typicalInputs(0);
    const StableClosure c(in);
    // Neutral dissipation times C0 falls as 1 / z, so this product is the same at all heights; the
    // time step, inversely proportional to it, grows as z.
    const double c0UStar3OverKappa = in.c0 * std::pow(in.uStar, 3) / in.kappa;
    for (double z : {0.05, 0.5, 2.0, 30.0, 400.0}) {
        EXPECT_EQ(c.U(z), c.uStarOverKappa * std::log(z / in.z0));
        EXPECT_DOUBLE_EQ(c.dUdz(z), in.uStar / (in.kappa * z));
        EXPECT_DOUBLE_EQ(c.c0Eps(z), c0UStar3OverKappa / z);
        // |dt| grows in proportion to z.
        EXPECT_DOUBLE_EQ(c.dt(z) / z, c.dt(1.0));
    }
}

TEST(StableClosure, MeanWindVanishesAtZ0)
{
    for (double invL : {0.0, 0.001, 0.01, 0.1, 1.0}) {
        const StableClosure c(typicalInputs(invL));
        EXPECT_NEAR(c.U(c.z0), 0, 1e-15) << invL;
    }
    // Exact where 0.02 is the roughness length of the inputs, since log(z / z0) is then log 1.
    EXPECT_EQ(StableClosure(typicalInputs(0)).U(0.02), 0);
}

TEST(StableClosure, TimeStepApproachesItsStableLimit)
{
    const ScalarInputs in = typicalInputs(0.05);
    const StableClosure c(in);
    // Far up, a dissipation going as (1 + 5 z / L) / z becomes constant, and |dt| levels off. At z
    // = 1e4 and 1 / L = 0.05, 5 z / L is 2500, which leaves dt about 4e-4 short of the limit,
    // inside the 1e-3 allowed.
    const double limit = 2 * in.stepFraction * c.sigmaW2 * in.kappa /
                         (5 * in.invL * in.c0 * std::pow(in.uStar, 3));
    // Carries |dt| from one height to the next to show that it rises; after the loop it holds the
    // value at 1e4 for the comparison with the limit.
    double previous = 0;
    for (double z : {0.1, 1.0, 10.0, 100.0, 1e4}) {
        EXPECT_LT(c.dt(z), 0);
        EXPECT_GT(std::fabs(c.dt(z)), previous);
        previous = std::fabs(c.dt(z));
    }
    EXPECT_NEAR(previous, limit, 1e-3 * limit);
}

TEST(StableEulerStep, ZeroDeviatesOnTheMeanFlowStayOnIt)
{
    const ScalarInputs in = typicalInputs(0.01);
    const StableClosure c(in);
    const double z = 2, v = 0.4;
    const double U = c.U(z);
    const EulerStepResult r = stableEulerStep(c, z, U, v, 0, kNoDeviates);
    EXPECT_EQ(r.u_new, U);
    EXPECT_EQ(r.w_new, 0);
    EXPECT_EQ(r.dz, 0);
    EXPECT_EQ(r.dx, U * c.dt(z));
    EXPECT_EQ(r.dt, c.dt(z));
    EXPECT_EQ(r.Uz, U);
    EXPECT_LT(r.dx, 0);  // backward in time: upwind
    const double sigmaV2 = std::pow(in.sigmaVRatio * in.uStar, 2);
    // The first-order factor 1 + a, where the Runge-Kutta step has the polynomial up to a^4.
    EXPECT_NEAR(r.v_new, v * (1 - in.stepFraction * c.sigmaW2 / sigmaV2),
                1e-15);
}

TEST(StableEulerStep, LateralRelaxationIsTheSameAtEveryHeight)
{
    const ScalarInputs in = typicalInputs(0.02);
    const StableClosure c(in);
    // Twice halfInvSigmaV2 is 1 / sigma_v^2. The dissipation cancels between dt and the drift,
    // which removes the height.
    const double factor =
        1 - in.stepFraction * c.sigmaW2 * (2 * c.halfInvSigmaV2);
    for (double z : {0.03, 1.0, 50.0, 900.0}) {
        const EulerStepResult r =
            stableEulerStep(c, z, 1.0, 0.7, -0.2, kNoDeviates);
        EXPECT_NEAR(r.v_new, 0.7 * factor, 1e-15) << z;
        // The displacement uses the velocity after the update, not the 0.7 it started with.
        EXPECT_EQ(r.dy, r.v_new * r.dt);
    }
}

TEST(StableEulerStep, EachDeviateMovesItsOwnVelocity)
{
    const StableClosure c(typicalInputs(0.01));
    const double z = 3, u = 3.2, v = 0.1, w = -0.2;
    const EulerStepResult base = stableEulerStep(c, z, u, v, w, kNoDeviates);

    // Triplets are ordered xiU, xiV, xiW, so this one drives w alone.
    const EulerStepResult xiW = stableEulerStep(c, z, u, v, w, {0, 0, 1});
    EXPECT_EQ(xiW.u_new, base.u_new);
    EXPECT_EQ(xiW.v_new, base.v_new);
    EXPECT_NEAR(xiW.w_new - base.w_new, c.noiseScale, 1e-15);

    const EulerStepResult xiV = stableEulerStep(c, z, u, v, w, {0, 1, 0});
    EXPECT_EQ(xiV.u_new, base.u_new);
    EXPECT_EQ(xiV.w_new, base.w_new);

    // xiU reaches w_new through the updated u_new.
    const EulerStepResult xiU = stableEulerStep(c, z, u, v, w, {1, 0, 0});
    EXPECT_EQ(xiU.v_new, base.v_new);
    EXPECT_NEAR(xiU.u_new - base.u_new, c.noiseScale, 1e-14);
    // The change in w_new when u_new shifts by noiseScale. A step that used the old u would give
    // zero here, which is why the coupling is first required to be nonzero.
    const double coupling =
        base.dt * c.halfInvDet * c.c0Eps(z) * c.uStar2 * c.noiseScale;
    EXPECT_NE(coupling, 0);
    EXPECT_NEAR(xiU.w_new - base.w_new, coupling, 1e-15);
}

TEST(StableEulerStep, HasNoMemory)
{
    // Two calls with equal arguments must agree bit for bit, so nothing may be carried over inside
    // the closure or the step.
    const StableClosure c(typicalInputs(0.01));
    const Triplet xi{0.3, -1.2, 0.8};
    const EulerStepResult a = stableEulerStep(c, 1.5, 2.0, 0.1, 0.3, xi);
    const EulerStepResult b = stableEulerStep(c, 1.5, 2.0, 0.1, 0.3, xi);
    EXPECT_EQ(a.u_new, b.u_new);
    EXPECT_EQ(a.w_new, b.w_new);
    EXPECT_EQ(a.dz, b.dz);
}

}  // namespace
}  // namespace quorvane

/*
 * Checks a single fourth-order Runge-Kutta step, for the stable and the unstable closure, against
 * closed forms and against the stages it passes through. The lateral velocity obeys a linear
 * equation, so its result is known as a polynomial, while the mean flow is a fixed point that the
 * step has to reproduce. For the stages themselves, a recording wrapper stands between rk4Step and
 * a real closure and keeps the heights and time steps of the four evaluations. The tests share no
 * state: each builds its closure from typicalInputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/rk4_scheme.h"
#include "stable/stable_closure.h"
#include "test_inputs.h"
#include "unstable/unstable_closure.h"

namespace quorvane {
namespace {

using testing::kNoDeviates;
using testing::typicalInputs;

// exp(a) to fourth order, and its companion series of the noise term.
double taylor4(double a) { return 1 + a + a * a / 2 + a * a * a / 6 + a * a * a * a / 24; }
// Equals (taylor4(a) - 1) / a, which is what the four stages make of a constant term added to a
// linear relaxation; written out, it stays 1 at a = 0 instead of 0 / 0.
double noiseSeries(double a) { return 1 + a / 2 + a * a / 6 + a * a * a / 24; }

TEST(StableRk4Step, LateralVelocityFollowsTheTaylorPolynomial)
{
    const ScalarInputs in = typicalInputs(0.01);
    const StableClosure c(in);
    // The relaxation over one step. Both sigmas are ratios to uStar, which cancels, and height
    // does not enter, so one value of a serves all three heights below.
    const double a = -in.stepFraction * std::pow(in.sigmaWRatio, 2) /
                     std::pow(in.sigmaVRatio, 2);
    for (double z : {0.05, 2.0, 80.0}) {
        const StepResult r = stableRk4Step(c, z, 2.0, 0.8, 0.3, kNoDeviates);
        EXPECT_NEAR(r.v_new, 0.8 * taylor4(a), 1e-15) << z;
    }
}

TEST(UnstableRk4Step, NeutralLateralVelocityWithItsDeviateTerm)
{
    const ScalarInputs in = typicalInputs(0);
    const UnstableClosure c(in);
    const double a = -in.stepFraction * std::pow(in.sigmaWRatio, 2) /
                     std::pow(in.sigmaVRatio, 2);
    const double xiV = 0.7;
    const StepResult r = unstableRk4Step(c, 3.0, 2.0, 0.8, -0.3, {0.4, xiV, -1});
    // The start velocity decays by taylor4 and the deviate enters with amplitude sigma_w sqrt(2
    // stepFraction). The nonzero xiU and xiW must leave no trace in v.
    const double expected =
        0.8 * taylor4(a) + xiV * in.uStar * in.sigmaWRatio *
                               std::sqrt(2 * in.stepFraction) * noiseSeries(a);
    EXPECT_NEAR(r.v_new, expected, 1e-14);
}

// Starts on the mean wind with v = w = 0. Every stage then sees the same height, so the combined
// dt is that of z and dx is U dt. The vertical results are left to the callers, because the stable
// closure gives exact zeros and the unstable one only zeros to rounding.
template <class Closure, class Step>
void expectMeanFlowFixedPoint(const Closure& c, Step step, double z)
{
    const double U = c.U(z);
    const StepResult r = step(c, z, U, 0, 0, kNoDeviates);
    EXPECT_NEAR(r.u_new, U, 1e-14);
    EXPECT_EQ(r.v_new, 0);
    EXPECT_EQ(r.dy, 0);
    EXPECT_DOUBLE_EQ(r.dt, c.dt(z));
    EXPECT_DOUBLE_EQ(r.dx, U * c.dt(z));
}

TEST(Rk4Step, MeanFlowFixedPointWithZeroDeviates)
{
    const StableClosure stable(typicalInputs(0.01));
    expectMeanFlowFixedPoint(stable, stableRk4Step<double>, 2.0);
    const StepResult rs = stableRk4Step(stable, 2.0, stable.U(2.0), 0, 0,
                                        kNoDeviates);
    EXPECT_EQ(rs.w_new, 0);
    EXPECT_EQ(rs.dz, 0);
    // In neutral air the unstable closure has no sigma_w gradient either.
    const UnstableClosure neutral(typicalInputs(0));
    expectMeanFlowFixedPoint(neutral, unstableRk4Step<double>, 2.0);
    const StepResult rn = unstableRk4Step(neutral, 2.0, neutral.U(2.0), 0, 0,
                                          kNoDeviates);
    EXPECT_NEAR(rn.w_new, 0, 1e-17);
    EXPECT_NEAR(rn.dz, 0, 1e-17);
}

// Wraps a closure and records the heights at which stages are evaluated.
template <class Closure>
struct RecordingClosure {
    const Closure& inner;
    double z0;
    // Mutable because stageRates is const. Nothing clears the lists, so a recorder serves one
    // step: a second would make eight entries.
    mutable std::vector<double> heights;
    mutable std::vector<double> dts;
    StageRates stageRates(double z, double u, double v, double w) const
    {
        heights.push_back(z);
        const StageRates r = inner.stageRates(z, u, v, w);
        dts.push_back(r.dt);
        return r;
    }
};

TEST(Rk4Step, StageHeightsBelowZ0AreMirrored)
{
    const StableClosure c(typicalInputs(0.01));
    RecordingClosure<StableClosure> rec{c, c.z0, {}, {}};
    // dt is negative, so a positive w carries the particle down, and a start 1 mm above z0 is
    // crossed at once.
    const double z = c.z0 + 0.001, w = 20;  // w > 0: downward backward in time
    const StepResult r = rk4Step(rec, z, 2.0, 0.0, w, kNoDeviates);
    ASSERT_EQ(rec.heights.size(), 4u);
    const double dt1 = rec.dts[0];
    // Makes sure the unmirrored second stage really falls below z0; otherwise the mirror would go
    // untested.
    ASSERT_LT(z + 0.5 * (dt1 * w), c.z0);
    // Reflection about z0: with z0 = 0.1, a stage at 0.04 would be evaluated at 0.16.
    EXPECT_DOUBLE_EQ(rec.heights[1], 2 * c.z0 - z - 0.5 * dt1 * w);
    for (double h : rec.heights) EXPECT_GE(h, c.z0);
    // The step itself is not mirrored: it ends below z0.
    EXPECT_LT(z + r.dz, c.z0);
    // The same step through the real closure gives the same bits.
    const StepResult direct = stableRk4Step(c, z, 2.0, 0.0, w, kNoDeviates);
    EXPECT_EQ(direct.dz, r.dz);
    EXPECT_EQ(direct.u_new, r.u_new);
}

TEST(Rk4Step, TimeStepLiesBetweenTheStageTimeSteps)
{
    const UnstableClosure c(typicalInputs(-0.05));
    RecordingClosure<UnstableClosure> rec{c, c.z0, {}, {}};
    const StepResult r = rk4Step(rec, 1.0, 2.5, 0.2, 0.9, {0.5, -0.3, 1.1});
    ASSERT_EQ(rec.dts.size(), 4u);
    // Start values that the first stage replaces. A mean with positive weights summing to one
    // cannot leave the range from lo to hi.
    double lo = 1e300, hi = 0;
    for (double dt : rec.dts) {
        EXPECT_LT(dt, 0);
        lo = std::min(lo, std::fabs(dt));
        hi = std::max(hi, std::fabs(dt));
    }
    EXPECT_LT(lo, hi);  // the stage heights differ
    EXPECT_LT(r.dt, 0);
    EXPECT_GE(std::fabs(r.dt), lo);
    EXPECT_LE(std::fabs(r.dt), hi);
    EXPECT_NE(r.dt, c.dt(1.0));
}

TEST(Rk4Step, UnstableStageNoiseIsFormedFromTheStageTimeStep)
{
    const UnstableClosure c(typicalInputs(-0.05));
    const double z = 4;
    const StageRates r = c.stageRates(z, 2, 0, 0);
    // dt is negative and c0Eps positive, so the minus sign keeps the root real.
    EXPECT_EQ(r.noiseScale, std::sqrt(c.dt(z) * (-c.c0Eps(z))));
    EXPECT_DOUBLE_EQ(r.noiseScale, c.noiseScale(z));
}

TEST(Rk4Step, OneTripletEntersEveryStageInFull)
{
    // Deviates act on the new velocities with the amplitude noiseScale,
    // since the weights sum to one, and further only through the stages.
    const StableClosure c(typicalInputs(0.01));
    const StepResult base = stableRk4Step(c, 2.0, 3, 0.1, 0.2, kNoDeviates);
    // A deviate this small gives the response per unit of xiW. The 5 % margin leaves room for what
    // feeds back through the later stages.
    const StepResult xiW = stableRk4Step(c, 2.0, 3, 0.1, 0.2, {0, 0, 1e-6});
    EXPECT_NEAR((xiW.w_new - base.w_new) / 1e-6, c.noiseScale,
                0.05 * c.noiseScale);
}

}  // namespace
}  // namespace quorvane

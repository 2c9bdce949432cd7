#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exact/progress.h"
#include "engine/step.h"
#include "engine/trajectory.h"

#include <stdexcept>
#include <vector>

namespace quorvane {
namespace {

constexpr double kZ0 = 0.125;

// A step from z = 0.5 that would end at -0.2: it crosses z0 after
// frac = 0.375/0.7 of the step. Its mean vertical velocity dz/dt = 1.4
// differs from w_new.
EulerStepResult downwardStep()
{
    EulerStepResult r;
    r.u_new = 2.5;
    r.v_new = 0.4;
    r.w_new = 1.3;
    r.dt = -0.5;
    r.dx = -1.5;
    r.dy = 0.2;
    r.dz = -0.7;
    r.Uz = 2.0;
    return r;
}

TrajectoryState startState()
{
    return TrajectoryState{-10, 1, 0.5, -3, 9, 9, 9};
}

// U(z) = 3 z, a mean wind the StepAverage rule evaluates at zMirror.
double linearWind(double z) { return 3 * z; }

TEST(Touchdown, StepThatStaysAboveZ0IsAppliedInFull)
{
    TrajectoryState s = startState();
    EulerStepResult r = downwardStep();
    r.dz = -0.3;
    TouchdownRow row{};
    EXPECT_FALSE(applyStep<TouchdownRule::FinalVelocity>(s, r, kZ0,
                                                         linearWind, &row));
    EXPECT_EQ(s.x, -10 + r.dx);
    EXPECT_EQ(s.y, 1 + r.dy);
    EXPECT_EQ(s.z, 0.5 + r.dz);
    EXPECT_EQ(s.t, -3 + r.dt);
    EXPECT_EQ(s.u, r.u_new);
    EXPECT_EQ(s.v, r.v_new);
    EXPECT_EQ(s.w, r.w_new);
}

TEST(Touchdown, StepEndingExactlyAtZ0IsNoTouchdown)
{
    TrajectoryState s = startState();
    EulerStepResult r = downwardStep();
    r.dz = kZ0 - s.z;
    ASSERT_EQ(s.z + r.dz, kZ0);
    TouchdownRow row{};
    EXPECT_FALSE(applyStep<TouchdownRule::StepAverage>(s, r, kZ0,
                                                       linearWind, &row));
    EXPECT_EQ(s.z, kZ0);
    EXPECT_EQ(s.w, r.w_new);
}

TEST(Touchdown, NaNStepIsNoTouchdown)
{
    TrajectoryState s = startState();
    EulerStepResult r = downwardStep();
    r.dz = std::numeric_limits<double>::quiet_NaN();
    TouchdownRow row{};
    EXPECT_FALSE(applyStep<TouchdownRule::FinalVelocity>(s, r, kZ0,
                                                         linearWind, &row));
    EXPECT_TRUE(std::isnan(s.z));
}

// What both rules share: the crossing, v, w, y, z and t.
void expectCommonReflection(const TrajectoryState& s, const TouchdownRow& row,
                            const EulerStepResult& r, double frac)
{
    EXPECT_DOUBLE_EQ(row.t, -3 + r.dt * frac);
    EXPECT_LT(row.t, -3);
    EXPECT_DOUBLE_EQ(row.x, -10 + r.dx * frac);
    EXPECT_DOUBLE_EQ(row.y, 1 + r.dy * frac);
    EXPECT_EQ(s.v, -r.v_new);
    EXPECT_EQ(s.w, -r.w_new);
    EXPECT_DOUBLE_EQ(s.y, row.y - r.dy * (1 - frac));
    EXPECT_DOUBLE_EQ(s.z, 2 * kZ0 - (0.5 + r.dz));  // mirrored about z0
    EXPECT_GT(s.z, kZ0);
    EXPECT_DOUBLE_EQ(s.t, -3 + r.dt);
}

TEST(Touchdown, FinalVelocityRule)
{
    TrajectoryState s = startState();
    const EulerStepResult r = downwardStep();
    const double frac = 0.375 / 0.7;
    TouchdownRow row{};
    ASSERT_TRUE(applyStep<TouchdownRule::FinalVelocity>(s, r, kZ0,
                                                        linearWind, &row));
    expectCommonReflection(s, row, r, frac);
    EXPECT_EQ(row.wTD, r.w_new);
    // u reflected about U at the starting height, x completed with it.
    EXPECT_EQ(s.u, 2 * r.Uz - r.u_new);
    EXPECT_DOUBLE_EQ(s.x, row.x + s.u * r.dt * (1 - frac));
}

TEST(Touchdown, FinalVelocityOnTheMeanWindKeepsIt)
{
    TrajectoryState s = startState();
    EulerStepResult r = downwardStep();
    r.u_new = r.Uz;
    TouchdownRow row{};
    ASSERT_TRUE(applyStep<TouchdownRule::FinalVelocity>(s, r, kZ0,
                                                        linearWind, &row));
    EXPECT_EQ(s.u, r.Uz);
}

TEST(Touchdown, StepAverageRule)
{
    TrajectoryState s = startState();
    const EulerStepResult r = downwardStep();
    const double frac = 0.375 / 0.7;
    TouchdownRow row{};
    ASSERT_TRUE(applyStep<TouchdownRule::StepAverage>(s, r, kZ0,
                                                      linearWind, &row));
    expectCommonReflection(s, row, r, frac);
    EXPECT_EQ(row.wTD, r.dz / r.dt);
    EXPECT_NE(row.wTD, r.w_new);
    // u reflected about U(zMirror); x over the rest of the step from the
    // mean velocity dx/dt of the step, not from u_new.
    const double Ur = linearWind(s.z);
    EXPECT_EQ(s.u, 2 * Ur - r.u_new);
    EXPECT_DOUBLE_EQ(s.x,
                     row.x + (2 * Ur - r.dx / r.dt) * (r.dt * (1 - frac)));
}

TEST(Progress, TenthsFromTenTrajectoriesOn)
{
    auto lines = [](int n) {
        std::vector<int> values;
        const ProgressSchedule p(n);
        for (int k = 0; k < n; ++k) {
            int v;
            if (p.due(k, &v)) values.push_back(v);
        }
        return values;
    };
    EXPECT_EQ(lines(10), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70,
                                           80, 90}));
    EXPECT_EQ(lines(25).back(), 120);
    EXPECT_EQ(lines(25).size(), 13u);
    EXPECT_EQ(lines(5), (std::vector<int>{0, 20, 40, 60, 80}));
    EXPECT_EQ(lines(0).size(), 0u);
    // No int overflow in k*10 for very large calls.
    const ProgressSchedule large(2000000000);
    int v = -1;
    EXPECT_TRUE(large.due(1800000000, &v));
    EXPECT_EQ(v, 90);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Deviates from a fixed list, for driving a trajectory without R.
struct FixedDeviates {
    Triplet xi;
    int handedOut = 0;
    Triplet nextTriplet()
    {
        ++handedOut;
        return xi;
    }
};

// A closure whose steps move at the given velocity for 0.5 s.
struct FallingClosure {
    double z0 = 0.5;
    double U(double) const { return 0; }
    // Unit variances: a trajectory runs away beyond 100 m/s.
    VelocityStatistics velocityStatistics(double) const
    {
        return VelocityStatistics{0, 1, 1, 1, 0};
    }
};
EulerStepResult fall(const FallingClosure&, double, double u, double v,
                     double w, const Triplet&)
{
    EulerStepResult r;
    r.u_new = u; r.v_new = v; r.w_new = w;
    r.dt = -0.5;
    r.dx = u * r.dt; r.dy = 0; r.dz = w * r.dt;
    r.Uz = u;  // u is kept by the reflection
    return r;
}
EulerStepResult stall(const FallingClosure& c, double z, double u, double v,
                      double w, const Triplet& xi)
{
    EulerStepResult r = fall(c, z, u, v, w, xi);
    r.dt = r.dx = r.dz = 0;
    return r;
}

TEST(FollowTrajectory, StepsUntilTheFetchIsReached)
{
    FixedDeviates deviates{{0, 0, 0}};
    TrajectoryState s{0, 0, 2.0, 0, 4.0, 0, 2.0};  // 2 m upwind per step
    std::vector<TouchdownRow> rows;
    const long steps = followTrajectory<TouchdownRule::FinalVelocity, fall>(
        FallingClosure{}, s, 9.0, deviates,
        [&rows](const TouchdownRow& row) { rows.push_back(row); });
    EXPECT_EQ(steps, 5);  // x = -2, -4, -6, -8, -10
    EXPECT_EQ(deviates.handedOut, 5);
    EXPECT_EQ(s.x, -10);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].t, -0.75);  // z 2 -> 1 -> 0.5 after 1.5 steps
}

TEST(FollowTrajectory, NoStepAtTheTopOrBeyondTheFetch)
{
    FixedDeviates deviates{{0, 0, 0}};
    TrajectoryState top{0, 0, 1000, 0, 4, 0, 2};
    EXPECT_EQ((followTrajectory<TouchdownRule::FinalVelocity, fall>(
                  FallingClosure{}, top, 9.0, deviates,
                  [](const TouchdownRow&) {})),
              0);
    TrajectoryState here{0, 0, 2, 0, 4, 0, 2};
    EXPECT_EQ((followTrajectory<TouchdownRule::FinalVelocity, fall>(
                  FallingClosure{}, here, 0.0, deviates,
                  [](const TouchdownRow&) {})),
              0);
    EXPECT_EQ(deviates.handedOut, 0);
}

TEST(FollowTrajectory, ZeroTimeStepIsAnError)
{
    FixedDeviates deviates{{0, 0, 0}};
    TrajectoryState s{0, 0, 2, 0, 4, 0, 2};
    EXPECT_THROW((followTrajectory<TouchdownRule::FinalVelocity, stall>(
                     FallingClosure{}, s, 9.0, deviates,
                     [](const TouchdownRow&) {})),
                 std::domain_error);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

EulerStepResult creep(const FallingClosure& c, double z, double u, double v,
                      double w, const Triplet& xi)
{
    EulerStepResult r = fall(c, z, u, v, w, xi);
    r.dt = -1e-300;
    r.dx = u * r.dt;
    r.dz = w * r.dt;
    return r;
}

TEST(FollowTrajectory, StalledTrajectoryIsAnError)
{
    FixedDeviates deviates{{0, 0, 0}};
    TrajectoryState s{0, 0, 2, 0, 4, 0, 2};
    EXPECT_THROW((followTrajectory<TouchdownRule::FinalVelocity, creep>(
                     FallingClosure{}, s, 9.0, deviates,
                     [](const TouchdownRow&) {})),
                 std::domain_error);
    EXPECT_EQ(deviates.handedOut, kMaxStalledSteps);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Falls with w doubling each step: it runs away within a few steps.
EulerStepResult blowUp(const FallingClosure& c, double z, double u, double v,
                       double w, const Triplet& xi)
{
    EulerStepResult r = fall(c, z, u, v, w, xi);
    r.w_new = 2 * w;
    r.dz = r.w_new * r.dt;
    return r;
}

TEST(FollowTrajectory, ARunawayEndsOutsideItsBoundsWithoutItsLastTouchdown)
{
    const TrajectoryBounds bounds = trajectoryBounds(FallingClosure{}, 9.0);
    EXPECT_EQ(bounds.maxSpeed, 100);
    EXPECT_EQ(bounds.maxDownwind, 1000);
    FixedDeviates deviates{{0, 0, 0}};
    // Rising at 1 m/s backward in time, faster each step: touchdowns are
    // impossible until w flips; here w grows to 128 within 7 steps.
    TrajectoryState s{0, 0, 2, 0, 0.1, 0, -1};
    std::vector<TouchdownRow> rows;
    followTrajectory<TouchdownRule::FinalVelocity, blowUp>(
        FallingClosure{}, s, 9.0, deviates,
        [&rows](const TouchdownRow& row) { rows.push_back(row); });
    EXPECT_FALSE(withinBounds(s, bounds));
    EXPECT_EQ(deviates.handedOut, 7);
    // Falling ever faster: the step that crosses z0 at 120 m/s is the one
    // that runs away, and its touchdown is not recorded.
    TrajectoryState falling{0, 0, 40, 0, 0.1, 0, 30};
    FixedDeviates two{{0, 0, 0}};
    followTrajectory<TouchdownRule::FinalVelocity, blowUp>(
        FallingClosure{}, falling, 9.0, two,
        [&rows](const TouchdownRow& row) { rows.push_back(row); });
    EXPECT_EQ(two.handedOut, 2);
    EXPECT_FALSE(withinBounds(falling, bounds));
    EXPECT_TRUE(rows.empty());
    // Inside the range nothing changes: the falling trajectory of the
    // first test ends at the fetch, within its bounds.
    TrajectoryState calm{0, 0, 2.0, 0, 4.0, 0, 2.0};
    FixedDeviates more{{0, 0, 0}};
    followTrajectory<TouchdownRule::FinalVelocity, fall>(
        FallingClosure{}, calm, 9.0, more, [](const TouchdownRow&) {});
    EXPECT_TRUE(withinBounds(calm, bounds));
    // A NaN is outside every range; so is a position far downwind.
    EXPECT_FALSE(withinBounds(TrajectoryState{0, 0, 2, 0, 0, 0, NAN}, bounds));
    EXPECT_FALSE(withinBounds(TrajectoryState{1000, 0, 2, 0, 0, 0, 0}, bounds));
}

}  // namespace
}  // namespace quorvane

// The lateral map of every routine's step, and the Gaussian of (v, y) it
// carries: v and y of a trajectory are A v + B xiV and G v + D xiV step by
// step, whatever xiV is, and nothing else in the path reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/lateral_spread.h"
#include "engine/trajectory.h"
#include "routines/variants.h"
#include "test_inputs.h"

namespace quorvane {
namespace {

using testing::spreadValues;
using testing::typicalInputs;

struct Followed {
    std::vector<TrajectoryState> states;  // after each step
    std::vector<LateralMap> maps;         // of each step
    std::vector<double> xiV;
    std::vector<bool> touchdown;
    std::vector<double> frac;
};

// steps steps of variant V from release velocities (u, v0, w), with xiU
// and xiW from one table and xiV from another.
template <class V>
Followed follow(const typename V::Closure& c, double z, double u, double v0,
                double w, const std::vector<double>& uw,
                const std::vector<double>& lateral, int steps)
{
    Followed f;
    TrajectoryState s{0, 0, z, 0, u, v0, w};
    long stalled = 0;
    for (int i = 0; i < steps && s.z < kDomainTop; ++i) {
        const Triplet xi{uw[2 * i], lateral[i], uw[2 * i + 1]};
        const auto r = V::step(c, s.z, s.u, s.v, s.w, xi);
        TouchdownRow row{};
        const bool td = takeStep<V::rule>(c, s, r, stalled, &row);
        f.states.push_back(s);
        f.maps.push_back(r.lateral);
        f.xiV.push_back(xi.xiV);
        f.touchdown.push_back(td);
        f.frac.push_back(td ? row.frac : 1);
    }
    return f;
}

template <class V>
void expectLateralMapOf(double invL)
{
    ScalarInputs in = typicalInputs(invL);
    in.stepFraction = 0.2;  // long steps: the path reaches the ground often
    const typename V::Closure c(in);
    const double z = 0.1, u = c.U(0.1) + 0.4, w = 0.3;
    const int steps = 3000;
    const auto uw = spreadValues(2 * steps, 88172645463325252ULL);
    const Followed a = follow<V>(c, z, u, 0.3, w, uw,
                                 spreadValues(steps, 1234567), steps);
    const Followed b = follow<V>(c, z, u, -1.1, w, uw,
                                 spreadValues(steps, 7654321), steps);
    ASSERT_EQ(a.states.size(), b.states.size());
    int touchdowns = 0;
    for (std::size_t i = 0; i < a.states.size(); ++i) {
        // v and y enter nothing else: the same path, bit for bit.
        ASSERT_EQ(a.states[i].z, b.states[i].z) << i;
        ASSERT_EQ(a.states[i].u, b.states[i].u) << i;
        ASSERT_EQ(a.states[i].w, b.states[i].w) << i;
        ASSERT_EQ(a.states[i].x, b.states[i].x) << i;
        ASSERT_EQ(a.states[i].t, b.states[i].t) << i;
        ASSERT_EQ(a.touchdown[i], b.touchdown[i]) << i;
        EXPECT_EQ(a.maps[i].A, b.maps[i].A);
        EXPECT_EQ(a.maps[i].D, b.maps[i].D);
        touchdowns += a.touchdown[i];
        // The step's v and dy from its map, for both sets of deviates.
        for (const Followed* f : {&a, &b}) {
            const double vBefore = i ? f->states[i - 1].v : (f == &a ? 0.3 : -1.1);
            const double yBefore = i ? f->states[i - 1].y : 0;
            const LateralMap& m = f->maps[i];
            const double vNew = m.A * vBefore + m.B * f->xiV[i];
            const double dy = m.G * vBefore + m.D * f->xiV[i];
            const double sign = f->touchdown[i] ? -1 : 1;
            const double part = f->touchdown[i] ? 2 * f->frac[i] - 1 : 1;
            const double scale = std::fabs(vBefore) + std::fabs(f->xiV[i]) + 1;
            EXPECT_NEAR(f->states[i].v, sign * vNew, 1e-13 * scale) << i;
            EXPECT_NEAR(f->states[i].y, yBefore + part * dy,
                        1e-13 * (std::fabs(yBefore) + scale)) << i;
        }
    }
    EXPECT_GT(touchdowns, 2) << a.states.size() << " steps, last z " << a.states.back().z;
}

TEST(LateralMap, GivesEveryStepsVAndY)
{
    expectLateralMapOf<csFsVariant>(0.01);
    expectLateralMapOf<csFsRK4Variant>(0.01);
    expectLateralMapOf<csFiVariant>(-0.05);
    expectLateralMapOf<csFiRK4Variant>(-0.05);
}

// Over many draws of the release v and the xiV along one path, y at a
// touchdown scatters with the spread the recursion gives it.
template <class V>
void expectSpreadOfY(double invL)
{
    ScalarInputs in = typicalInputs(invL);
    in.stepFraction = 0.2;
    const typename V::Closure c(in);
    const int steps = 3000;
    const auto uw = spreadValues(2 * steps, 99991);
    // The touchdowns' sY along this path.
    LateralSpread spread(c.sigmaV2);
    const Followed path = follow<V>(c, 0.1, c.U(0.1), 0, 0.3, uw,
                                    std::vector<double>(steps, 0), steps);
    std::vector<double> sY;
    for (std::size_t i = 0; i < path.maps.size(); ++i) {
        if (path.touchdown[i]) {
            sY.push_back(spread.touchdown(path.maps[i], path.frac[i]));
        } else {
            spread.step(path.maps[i]);
        }
    }
    ASSERT_GE(sY.size(), 2u);
    // y at the first two touchdowns, as the step writes it, over draws of
    // the release v and the xiV (uniform of variance 1: only the first two
    // moments matter to the variance of a linear map).
    const int draws = 4000;
    std::vector<double> sum2(2, 0);
    std::uint64_t x = 31;
    const auto uniform = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return (static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) *
               std::sqrt(12.0);
    };
    for (int d = 0; d < draws; ++d) {
        TrajectoryState s{0, 0, 0.1, 0, c.U(0.1), std::sqrt(c.sigmaV2) * uniform(), 0.3};
        long stalled = 0;
        int found = 0;
        for (int i = 0; i < steps && found < 2; ++i) {
            const Triplet xi{uw[2 * i], uniform(), uw[2 * i + 1]};
            const auto r = V::step(c, s.z, s.u, s.v, s.w, xi);
            TouchdownRow row{};
            if (takeStep<V::rule>(c, s, r, stalled, &row)) {
                sum2[found] += row.y * row.y;
                ++found;
            }
        }
    }
    for (int j = 0; j < 2; ++j) {
        // The relative SE of the scatter over 4000 draws is about 1 %.
        EXPECT_NEAR(std::sqrt(sum2[j] / draws) / sY[j], 1, 0.05) << j;
    }
}

TEST(LateralSpread, IsTheScatterOfYAtTouchdown)
{
    expectSpreadOfY<csFsVariant>(0.01);
    expectSpreadOfY<csFsRK4Variant>(0.01);
    expectSpreadOfY<csFiVariant>(-0.05);
    expectSpreadOfY<csFiRK4Variant>(-0.05);
}

}  // namespace
}  // namespace quorvane

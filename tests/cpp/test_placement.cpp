// C/Q of a sensor at many positions from one sorted catalogue: each
// position's sum is the touchdowns' cross-wind probabilities, weighted,
// as the section's own routine gives them one position at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "estimate/cross_wind_section.h"
#include "estimate/sensor_placement.h"
#include "test_inputs.h"

namespace quorvane {
namespace {

using testing::Uniform;

// A counter-clockwise polygon's edges in the wind's axes: the inside lies
// to the left, at larger b where an edge runs towards larger a.
std::vector<SourceEdge> edgesOf(const std::vector<std::pair<double, double>>& v)
{
    std::vector<SourceEdge> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto& p = v[i];
        const auto& q = v[(i + 1) % v.size()];
        if (p.first == q.first) continue;
        out.push_back({p.first, p.second, q.first, q.second, q.first > p.first ? -1.0 : 1.0});
    }
    return out;
}

struct Catalogue {
    std::vector<double> a, s, w, blocks;
    SortedTouchdowns view() const { return {a.data(), s.data(), w.data(), a.size(), blocks.data()}; }
};

Catalogue randomCatalogue(std::size_t k, std::uint64_t seed)
{
    Uniform u{seed};
    Catalogue c;
    for (std::size_t i = 0; i < k; ++i) c.a.push_back(-150 * u());
    std::sort(c.a.begin(), c.a.end());
    for (std::size_t i = 0; i < k; ++i) {
        // The spread grows with the distance travelled, with scatter.
        c.s.push_back((0.3 + 0.12 * -c.a[i]) * (0.5 + u()));
        c.w.push_back(0.001 / (0.05 + u()));
    }
    c.blocks = blockMaxima(c.s.data(), k);
    return c;
}

// The sum at position j one touchdown at a time.
double direct(const Catalogue& c, double pa, double pb, double da, double db,
              const std::vector<SourceEdge>& edges)
{
    const std::size_t k = c.a.size();
    std::vector<double> a0(k), b0(k, pb), p(k);
    for (std::size_t i = 0; i < k; ++i) a0[i] = pa + c.a[i];
    crossWindProbabilities(a0.data(), b0.data(), c.s.data(), k, da, db, edges, p.data());
    double sum = 0;
    for (std::size_t i = 0; i < k; ++i) sum += c.w[i] * p[i];
    return sum;
}

TEST(Placement, EachPositionIsTheSumOfItsTouchdownsProbabilities)
{
    const Catalogue c = randomCatalogue(3000, 88172645463325252ULL);
    const auto triangle = edgesOf({{0, 0}, {30, 10}, {10, 30}});
    const auto square = edgesOf({{-10, -40}, {15, -40}, {15, -15}, {-10, -15}});
    // Positions downwind, beside and upwind of the sources.
    std::vector<double> pa, pb;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 15; ++j) {
            pa.push_back(-30 + 15 * i);
            pb.push_back(-150 + 20 * j);
        }
    }
    double total = 0;
    for (double w : c.w) total += w;
    struct Path { double da, db; };
    for (const auto& edges : {triangle, square}) {
        for (const Path path : {Path{0, 0}, Path{0, 60}, Path{25, -35}, Path{-40, 5}}) {
            std::vector<double> cq(pa.size(), -1), shared(pa.size(), -1);
            cqAtPositions(c.view(), pa.data(), pb.data(), 0, pa.size(), 1, path.da,
                          path.db, edges, cq.data());
            // Every third position to each of three workers: the same sums.
            for (std::size_t t = 0; t < 3; ++t) {
                cqAtPositions(c.view(), pa.data(), pb.data(), t, pa.size(), 3, path.da,
                              path.db, edges, shared.data());
            }
            int seeing = 0;
            for (std::size_t j = 0; j < pa.size(); ++j) {
                const double expected = direct(c, pa[j], pb[j], path.da, path.db, edges);
                EXPECT_NEAR(cq[j], expected, 1e-13 * total + 1e-12 * expected)
                    << "position " << j << " path " << path.da << ", " << path.db;
                EXPECT_EQ(shared[j], cq[j]);
                seeing += expected > 1e-6 * total;
            }
            EXPECT_GT(seeing, 10);
        }
    }
}

TEST(Placement, TouchdownsBesideTheSourcePassedOverAddNothing)
{
    // Only narrow touchdowns: a position far across the wind reads none.
    Catalogue c;
    c.a = {-20, -15, -10, -5};
    c.s = {1, 1, 1, 1};
    c.w = {1, 1, 1, 1};
    c.blocks = blockMaxima(c.s.data(), c.a.size());
    const auto square = edgesOf({{-30, -5}, {-1, -5}, {-1, 5}, {-30, 5}});
    const std::vector<double> pa = {0, 0, 0, 0}, pb = {0, 13, 13.3, 200};
    std::vector<double> cq(4);
    cqAtPositions(c.view(), pa.data(), pb.data(), 0, 4, 1, 0, 0, square, cq.data());
    EXPECT_NEAR(cq[0], 4 * (normalCdf(5) - normalCdf(-5)), 1e-14);
    // 8 standard deviations beside the source: read, the far tail kept.
    EXPECT_NEAR(cq[1], 4 * (normalCdf(-8) - normalCdf(-18)), 1e-27);
    // 8.3 and more: passed over, what they hold below 1e-15 of a weight.
    EXPECT_EQ(cq[2], 0);
    EXPECT_LT(4 * normalCdf(-8.3), 1e-15);
    EXPECT_EQ(cq[3], 0);
}

TEST(LateralSums, EachTrajectorysTouchdownsWeightedInTheirOrder)
{
    // Touchdowns of 400 trajectories, a few each, in trajectory order but
    // one trajectory's touchdowns split, released along a line sensor.
    Catalogue c = randomCatalogue(2000, 0x9E3779B97F4A7C15ULL);
    std::vector<int> traj(c.a.size());
    for (std::size_t i = 0; i < traj.size(); ++i) traj[i] = static_cast<int>(i / 5);
    traj[1999] = 3;
    const auto square = edgesOf({{-10, -40}, {15, -40}, {15, -15}, {-10, -15}});
    const double aPath = 30, bPath = -60, da = 20, db = 50, lo = -10, hi = 15;
    const LateralSums got = lateralSums(c.a.data(), c.s.data(), c.w.data(), traj.data(),
                                        c.a.size(), aPath, bPath, da, db, lo, hi, square);
    // One touchdown at a time, all of them: those whose line misses the
    // source give nothing.
    const std::size_t k = c.a.size();
    std::vector<double> a0(k), b0(k, bPath), p(k), expected(400, 0);
    for (std::size_t i = 0; i < k; ++i) a0[i] = aPath + c.a[i];
    crossWindProbabilities(a0.data(), b0.data(), c.s.data(), k, da, db, square, p.data());
    double count = 0;
    std::vector<int> order;  // trajectories by their first touchdown inside
    for (std::size_t i = 0; i < k; ++i) {
        expected[traj[i]] += c.w[i] * p[i];
        count += p[i];
        if (p[i] > 0 && std::find(order.begin(), order.end(), traj[i]) == order.end()) {
            order.push_back(traj[i]);
        }
    }
    EXPECT_EQ(got.trajectory, order);
    ASSERT_EQ(got.trajectory.size(), got.sum.size());
    ASSERT_GT(got.trajectory.size(), 20u);
    std::vector<int> seen(400, 0);
    for (std::size_t j = 0; j < got.trajectory.size(); ++j) {
        const int t = got.trajectory[j];
        EXPECT_EQ(seen[t]++, 0) << "trajectory " << t << " twice";
        EXPECT_NEAR(got.sum[j], expected[t], 1e-15 + 1e-13 * expected[t]);
    }
    for (int t = 0; t < 400; ++t) {
        if (!seen[t]) EXPECT_EQ(expected[t], 0) << "trajectory " << t << " left out";
    }
    EXPECT_NEAR(got.count, count, 1e-12 * count);
    // Nothing near: empty.
    const LateralSums none = lateralSums(c.a.data(), c.s.data(), c.w.data(), traj.data(),
                                         k, 500, bPath, 0, 0, lo, hi, square);
    EXPECT_TRUE(none.trajectory.empty());
    EXPECT_EQ(none.count, 0);
}

}  // namespace
}  // namespace quorvane

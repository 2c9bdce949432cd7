// The touchdowns' weights over a partially absorbing ground: the inert
// weight 2 / (n |w|) less (1 - f) sqrt(2 pi) / (n sigma_w), f the product
// of the reflection probabilities of the trajectory's earlier touchdowns
// within the fetch; untouched at a reflection probability of 1.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "estimate/sensitivity_sums.h"

namespace quorvane {
namespace {

struct Fixture {
    // Three trajectories; trajectory 1's second touchdown lies beyond the
    // fetch (x < -50) and is neither kept nor counted as met.
    std::vector<double> x{-5, -12, -30, -8, -60, -20, -3};
    std::vector<double> s{1, 1, 1, 1, 1, 1, 1};
    std::vector<double> w{0.2, 0.4, 0.1, 0.5, 0.3, 0.25, 0.8};
    std::vector<int> traj{0, 0, 0, 1, 1, 1, 2};
    TouchdownView view() const { return {x.data(), s.data(), w.data(), traj.data(), x.size()}; }
};

TEST(Deposition, WeightsLessTheDepositedShareFluxWeighted)
{
    const Fixture td;
    const double n = 4, r = 0.5, sigmaW = 0.375;
    const FetchedTouchdowns got = withinFetch(td.view(), 50, n, GroundUptake{r, sigmaW});
    // Rows kept: all but the fifth; f per kept row.
    const std::vector<double> f{1, 0.5, 0.25, 1, 0.5, 1};
    const std::vector<double> w{0.2, 0.4, 0.1, 0.5, 0.25, 0.8};
    ASSERT_EQ(got.weight.size(), f.size());
    const double flux = std::sqrt(2 * M_PI) / (n * sigmaW);
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_DOUBLE_EQ(got.weight[i], 2 / (n * w[i]) - (1 - f[i]) * flux) << "row " << i;
    }
}

TEST(Deposition, NoUptakeIsTheInertWeightBitForBit)
{
    const Fixture td;
    const FetchedTouchdowns inert = withinFetch(td.view(), 50, 4);
    const FetchedTouchdowns none = withinFetch(td.view(), 50, 4, GroundUptake{1, 0.375});
    EXPECT_EQ(inert.weight, none.weight);
    EXPECT_EQ(inert.traj, none.traj);
}

}  // namespace
}  // namespace quorvane

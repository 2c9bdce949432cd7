// The per-trajectory streams of the threaded engine and the tables it
// replays: the generator as seeded and stepped, Boost's normals finished
// from a first draw (the path the vector draws take for the rare cases),
// a lane's state handed back, the order of R's blocks, and a trajectory's
// start independent of where a run's slice begins.
#include <gtest/gtest.h>

#include <boost/random/normal_distribution.hpp>
#include <cstdint>
#include <vector>

#include "engine/release_gaussian.h"
#include "random/block_layout.h"
#include "random/generator.h"
#include "random/trajectory_stream.h"
#include "threads/lanes.h"
#include "threads/sources.h"

namespace quorvane {
namespace {

// dqrng 0.4.1's xoshiro256plusplus(seed): its first five outputs.
TEST(Generator, SeededAndSteppedAsDqrngsXoshiro256PlusPlus)
{
    const struct {
        std::uint64_t seed;
        std::uint64_t first[5];
    } cases[] = {
        {0,
         {0x53175d61490b23dfULL, 0x61da6f3dc380d507ULL, 0x5c0fdf91ec9a7bfcULL,
          0x02eebf8c3bbe5e1aULL, 0x7eca04ebaf4a5eeaULL}},
        {20261222,
         {0x6e38e9bae69f8956ULL, 0x7a1aca1ef9f7b1abULL, 0x4dfaf4b39ddc7486ULL,
          0x73b1f3b7259325c2ULL, 0x8f395705af6d0c6aULL}},
        {9007199254740991ULL,
         {0x8a4b44dd22696a64ULL, 0x95fd839afe27e9ebULL, 0xdcdfbcfcf11b8134ULL,
          0x3fb8d8006842c916ULL, 0x60ac6bf708584740ULL}},
    };
    for (const auto& c : cases) {
        GeneratorState g = seededState(c.seed);
        for (std::uint64_t expected : c.first) EXPECT_EQ(next(g), expected);
    }
}

// zigguratFrom() after the first draw gives Boost's deviate and leaves
// the state where Boost leaves it, over enough draws to take the tail and
// the wedges many times.
TEST(Generator, ZigguratFinishedFromItsFirstDrawIsBoosts)
{
    GeneratorState boostState = seededState(7);
    GeneratorState ours = boostState;
    boost::random::normal_distribution<double> normal;
    for (int i = 0; i < 200000; ++i) {
        GeneratorBits bits{boostState};
        const double expected = normal(bits);
        const std::uint64_t draw = next(ours);
        ASSERT_EQ(zigguratFrom(ours, draw), expected) << "draw " << i;
        for (int w = 0; w < 4; ++w) ASSERT_EQ(ours.s[w], boostState.s[w]);
    }
}

// A lane's rare draw finished from its words of LaneStreams (the vector
// code has taken the first draw and stored the state after it): the
// scalar stream's deviate, and the lane's words advanced as the stream's
// state, the other lanes' untouched.
TEST(Generator, LaneRestAdvancesThatLaneAsTheScalarStream)
{
    LaneStreams streams{};
    GeneratorState states[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        states[i] = seededState(100 + i);
        for (int w = 0; w < 4; ++w) streams.s[w][i] = states[i].s[w];
    }
    const int lane = 5;
    for (int k = 0; k < 1000; ++k) {
        GeneratorState expectedState = states[lane];
        const std::uint64_t draw = next(expectedState);
        for (int w = 0; w < 4; ++w) streams.s[w][lane] = expectedState.s[w];
        const double expected = zigguratFrom(expectedState, draw);
        EXPECT_EQ(laneNormalRest(streams, lane, draw), expected);
        states[lane] = expectedState;
        for (int i = 0; i < kLanes; ++i) {
            for (int w = 0; w < 4; ++w) {
                ASSERT_EQ(streams.s[w][i], states[i].s[w]);
            }
        }
    }
}

TEST(BlockTable, TripletsFromEachBlockStartAndTheLastElementSkipped)
{
    std::vector<double> table(3 * BlockLayout::kLength);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = double(i);
    BlockTableDeviates d(table.data());
    for (int block = 0; block < 3; ++block) {
        for (int t = 0; t < BlockLayout::kTriplets; ++t) {
            const double at = block * BlockLayout::kLength + 3 * t;
            const Triplet xi = d.nextTriplet();
            ASSERT_EQ(xi.xiU, at);
            ASSERT_EQ(xi.xiV, at + 1);
            ASSERT_EQ(xi.xiW, at + 2);
        }
    }
    EXPECT_EQ(BlockLayout::kTriplets, 334);
}

// Trajectory k of a slice starting at first is trajectory first + k of
// the run: its release velocities and its deviates. The release draws
// xiU, xiW, xiV in that order.
TEST(StreamSource, TrajectoryOwnsItsStreamWhereverTheSliceStarts)
{
    const VelocityStatistics release{3.1, 0.56, 0.36, 0.14, -0.09};
    const StreamSource whole(42, 0, 2, release);
    const StreamSource slice(42, 1000, 2, release);
    for (int k : {0, 1, 17}) {
        auto a = whole.start(1000 + k);
        auto b = slice.start(k);
        EXPECT_EQ(a.state.u, b.state.u);
        EXPECT_EQ(a.state.v, b.state.v);
        EXPECT_EQ(a.state.w, b.state.w);
        for (int i = 0; i < 50; ++i) {
            const Triplet x = a.deviates.nextTriplet();
            const Triplet y = b.deviates.nextTriplet();
            ASSERT_EQ(x.xiU, y.xiU);
            ASSERT_EQ(x.xiV, y.xiV);
            ASSERT_EQ(x.xiW, y.xiW);
        }
    }
    TrajectoryStream stream(42, 1017);
    const double xiU = stream.nextNormal();
    const double xiW = stream.nextNormal();
    const double xiV = stream.nextNormal();
    TrajectoryState expected{};
    ReleaseGaussian(release).map(xiU, xiW, xiV, expected);
    const auto s = whole.start(1017);
    EXPECT_EQ(s.state.u, expected.u);
    EXPECT_EQ(s.state.v, expected.v);
    EXPECT_EQ(s.state.w, expected.w);
    EXPECT_EQ(s.state.z, 2);
}

}  // namespace
}  // namespace quorvane

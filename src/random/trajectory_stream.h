// The random stream of one trajectory of the threaded engine: a
// xoshiro256++ generator whose state depends only on (seed, k), and exact
// standard normal deviates from Boost's ziggurat. No R header: worker
// threads use it.
#ifndef QUORVANE_RANDOM_TRAJECTORY_STREAM_H
#define QUORVANE_RANDOM_TRAJECTORY_STREAM_H

#include <boost/random/exponential_distribution.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/uniform_01.hpp>
#include <cmath>
#include <cstdint>

#include "engine/step.h"
#include "random/generator.h"

namespace quorvane {

// The 64-bit seed of trajectory k's generator, in O(1): the trajectory,
// not the thread, owns its stream, so a result does not depend on how
// trajectories are spread over threads. The generator expands it into its
// 256-bit state with SplitMix64.
inline std::uint64_t trajectorySeed(std::uint64_t seed, std::uint64_t k)
{
    return mix64(mix64(seed + kGoldenGamma) ^
                 (k * 0xd1b54a32d192ed03ULL + 0x8cb92ba72f3d8dd7ULL));
}

// The rest of Boost's ziggurat for standard normals (128 layers and a sign
// bit, its tables and its arithmetic) once its first 64-bit draw has been
// taken and did not fall in the body of its layer: the tail, the wedges
// and the draws after a rejection, as boost::random::normal_distribution
// <double> makes them. The vector draws of the lock-step driver take the
// common case themselves and come here for the rest.
inline double zigguratFrom(GeneratorState& state, std::uint64_t draw)
{
    GeneratorBits engine{state};
    using Table = boost::random::detail::normal_table<double>;
    const double* const tableX = Table::table_x;
    const double* const tableY = Table::table_y;
    for (;;) {
        // Boost's pair of an 8-bit int and a 56-bit fraction from one
        // 64-bit draw (bit 11 cleared, as Boost does for doubles).
        int i = static_cast<int>(draw & 0xff);
        const std::uint64_t fraction = draw & ~(std::uint64_t(1) << 11);
        const double r =
            static_cast<double>(fraction >> 8) * (1.0 / 72057594037927936.0);
        const int sign = (i & 1) * 2 - 1;
        i = i >> 1;
        const double x = r * tableX[i];
        if (x < tableX[i + 1]) return x * sign;
        if (i == 0) {
            // The tail beyond tableX[1], by rejection from a shifted
            // exponential.
            const double tailStart = tableX[1];
            boost::random::exponential_distribution<double> expX(tailStart);
            boost::random::exponential_distribution<double> expY;
            for (;;) {
                const double tx = expX(engine);
                const double ty = expY(engine);
                if (2 * ty > tx * tx) return (tx + tailStart) * sign;
            }
        }
        // The wedge of layer i, between the tangent and the chord.
        const double y01 = boost::random::uniform_01<double>()(engine);
        const double y = tableY[i] + y01 * (tableY[i + 1] - tableY[i]);
        double yAboveUpper, yAboveLower;
        if (tableX[i] >= 1) {
            yAboveUpper = (tableX[i] - tableX[i + 1]) * y01 - (tableX[i] - x);
            yAboveLower =
                y - (tableY[i] + (tableX[i] - x) * tableY[i] * tableX[i]);
        } else {
            yAboveLower = (tableX[i] - tableX[i + 1]) * y01 - (tableX[i] - x);
            yAboveUpper =
                y - (tableY[i] + (tableX[i] - x) * tableY[i] * tableX[i]);
        }
        if (yAboveUpper < 0 &&
            (yAboveLower < 0 || y < std::exp(-(x * x / 2)))) {
            return x * sign;
        }
        draw = next(state);
    }
}

class TrajectoryStream {
public:
    TrajectoryStream(std::uint64_t seed, std::uint64_t k)
        : state_(seededState(trajectorySeed(seed, k)))
    {
    }

    double nextNormal()
    {
        GeneratorBits bits{state_};
        return normal_(bits);
    }

    Triplet nextTriplet()
    {
        return drawTriplet([this] { return nextNormal(); });
    }

    GeneratorState& state() { return state_; }

private:
    GeneratorState state_;
    boost::random::normal_distribution<double> normal_;
};

}  // namespace quorvane

#endif

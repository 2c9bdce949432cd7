// The random stream of one trajectory of the threaded engine: a
// xoshiro256++ generator whose state depends only on (seed, k), and exact
// standard normal deviates from Boost's ziggurat. No R header: worker
// threads use it.
#ifndef QUORVANE_THREADS_TRAJECTORY_STREAM_H
#define QUORVANE_THREADS_TRAJECTORY_STREAM_H

#include <xoshiro.h>

#include <array>
#include <boost/random/exponential_distribution.hpp>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/uniform_01.hpp>
#include <cmath>
#include <cstdint>

#include "engine/step.h"

namespace quorvane {

// SplitMix64's output function: a bijective 64-bit mix (Steele, Lea and
// Flood 2014).
inline std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The 64-bit seed of trajectory k's generator, in O(1): the trajectory,
// not the thread, owns its stream, so a result does not depend on how
// trajectories are spread over threads. The generator expands it into its
// 256-bit state with SplitMix64.
inline std::uint64_t trajectorySeed(std::uint64_t seed, std::uint64_t k)
{
    return mix64(mix64(seed + 0x9e3779b97f4a7c15ULL) ^
                 (k * 0xd1b54a32d192ed03ULL + 0x8cb92ba72f3d8dd7ULL));
}

// dqrng's xoshiro256++ with its state open: the lock-step driver carries
// several trajectories' states in vector registers and draws from them
// there.
class TrajectoryGenerator final : public dqrng::xoshiro256plusplus {
public:
    explicit TrajectoryGenerator(std::uint64_t seed)
        : dqrng::xoshiro256plusplus(seed)
    {
    }
    std::array<std::uint64_t, 4>& state() { return s; }
};

// The rest of Boost's ziggurat for standard normals (128 layers and a sign
// bit, its tables and its arithmetic) once its first 64-bit draw has been
// taken and did not fall in the body of its layer: the tail, the wedges
// and the draws after a rejection, as boost::random::normal_distribution
// <double> makes them. The vector draws of the lock-step driver take the
// common case themselves and come here for the rest.
template <class Engine>
double zigguratFrom(Engine& engine, std::uint64_t draw)
{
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
        draw = engine();
    }
}

class TrajectoryStream {
public:
    TrajectoryStream(std::uint64_t seed, std::uint64_t k)
        : generator_(trajectorySeed(seed, k))
    {
    }

    double nextNormal() { return normal_(generator_); }

    Triplet nextTriplet()
    {
        return drawTriplet([this] { return nextNormal(); });
    }

    TrajectoryGenerator& generator() { return generator_; }

private:
    TrajectoryGenerator generator_;
    boost::random::normal_distribution<double> normal_;
};

}  // namespace quorvane

#endif

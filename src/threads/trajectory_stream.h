// The random stream of one trajectory of the threaded engine: a
// xoshiro256++ generator whose state depends only on (seed, k), and exact
// standard normal deviates from Boost's ziggurat. No R header: worker
// threads use it.
#ifndef QUORVANE_THREADS_TRAJECTORY_STREAM_H
#define QUORVANE_THREADS_TRAJECTORY_STREAM_H

#include <xoshiro.h>

#include <boost/random/normal_distribution.hpp>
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

private:
    dqrng::xoshiro256plusplus generator_;
    boost::random::normal_distribution<double> normal_;
};

}  // namespace quorvane

#endif

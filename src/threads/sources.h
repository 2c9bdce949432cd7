// Where the threaded driver's trajectories start and draw their deviates
// from. Plain C++, no R header.
#ifndef QUORVANE_THREADS_SOURCES_H
#define QUORVANE_THREADS_SOURCES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/step.h"
#include "engine/release_gaussian.h"
#include "random/block_layout.h"
#include "random/trajectory_stream.h"

namespace quorvane {

// The threaded engine's own source: trajectory k draws its release
// velocities and then its steps' deviates from its own stream.
class StreamSource {
public:
    struct Start {
        TrajectoryState state;
        TrajectoryStream deviates;
    };

    // Trajectory k of the driver is trajectory first + k of the run.
    StreamSource(std::uint64_t seed, std::uint64_t first, double zRelease,
                 const VelocityStatistics& release)
        : seed_(seed), first_(first), zRelease_(zRelease), release_(release)
    {
    }

    Start start(int k) const
    {
        Start s{TrajectoryState{0, 0, zRelease_, 0, 0, 0, 0},
                TrajectoryStream(seed_, first_ + static_cast<std::uint64_t>(k))};
        release_.draw([&s] { return s.deviates.nextNormal(); }, s.state);
        return s;
    }

private:
    std::uint64_t seed_;
    std::uint64_t first_;
    double zRelease_;
    ReleaseGaussian release_;
};

// Given release velocities and a table of deviates with each trajectory's
// first block at offsets[k]: fed R's stream in the exact routines' order,
// the threaded driver reproduces an exact routine.
class ReplaySource {
public:
    struct Start {
        TrajectoryState state;
        BlockTableDeviates deviates;
    };

    ReplaySource(const std::vector<double>& u, const std::vector<double>& v,
                 const std::vector<double>& w, double zRelease,
                 const std::vector<double>& deviates,
                 const std::vector<double>& offsets)
        : u_(u), v_(v), w_(w), zRelease_(zRelease), deviates_(deviates),
          offsets_(offsets)
    {
    }

    Start start(int k) const
    {
        return Start{TrajectoryState{0, 0, zRelease_, 0, u_[k], v_[k], w_[k]},
                     BlockTableDeviates(deviates_.data() +
                                        static_cast<std::size_t>(offsets_[k]))};
    }

private:
    const std::vector<double>& u_;
    const std::vector<double>& v_;
    const std::vector<double>& w_;
    double zRelease_;
    const std::vector<double>& deviates_;
    const std::vector<double>& offsets_;
};

// Deviates read in turn from a table of normals, from a start that depends
// on the trajectory, wrapping round: the engine's loop without the cost of
// generating deviates (the benchmark's floor).
class CyclicTableDeviates {
public:
    CyclicTableDeviates(const std::vector<double>& table, std::size_t start)
        : table_(table), i_(start % table.size())
    {
    }

    double next()
    {
        const double x = table_[i_];
        if (++i_ == table_.size()) i_ = 0;
        return x;
    }

    Triplet nextTriplet()
    {
        return drawTriplet([this] { return next(); });
    }

private:
    const std::vector<double>& table_;
    std::size_t i_;
};

class TableSource {
public:
    struct Start {
        TrajectoryState state;
        CyclicTableDeviates deviates;
    };

    TableSource(const std::vector<double>& table, double zRelease,
                const VelocityStatistics& release)
        : table_(table), zRelease_(zRelease), release_(release)
    {
    }

    Start start(int k) const
    {
        Start s{TrajectoryState{0, 0, zRelease_, 0, 0, 0, 0},
                CyclicTableDeviates(table_, mix64(static_cast<std::uint64_t>(k)))};
        release_.draw([&s] { return s.deviates.next(); }, s.state);
        return s;
    }

private:
    const std::vector<double>& table_;
    double zRelease_;
    ReleaseGaussian release_;
};

}  // namespace quorvane

#endif

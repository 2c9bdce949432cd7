// Trajectories kLanes at a time: each lane follows one trajectory with the
// same step checks, touchdown rules and end conditions as followTrajectory,
// the step itself taken for all lanes at once by the routine's vector form.
// A lane whose trajectory ends takes the next one, from the next chunk
// once its own chunk's are all taken. Plain C++, no R header.
#ifndef QUORVANE_THREADS_LANE_DRIVER_H
#define QUORVANE_THREADS_LANE_DRIVER_H

#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/step.h"
#include "engine/trajectory.h"
#include "threads/chunk_rows.h"
#include "random/generator.h"
#include "threads/lanes.h"
#include "threads/lateral_mode.h"

namespace quorvane {

// Whether a source's trajectories draw from a TrajectoryStream, whose
// generator state the vector draws can carry.
template <class Start, class = void>
struct DrawsFromStream : std::false_type {};
template <class Start>
struct DrawsFromStream<
    Start, std::void_t<decltype(std::declval<Start&>().deviates.state())>>
    : std::true_type {};

// A lane's lateral spread as takeStep() follows it: the covariance kept in
// the lane inputs and advanced there by the vector step as it is where the
// step has no touchdown; a touchdown takes it on from the covariance before
// the step and the step's map, both in the outcomes.
template <bool kSpread>
struct LaneLateral {
    LaneInputs& in;
    const LaneOutcomes& out;
    int i;
    void step(const LateralMap&) {}
    double touchdown(const LateralMap&, double frac)
    {
        if constexpr (kSpread) {
            LateralCovariance p{out.vv[i], out.vy[i], out.yy[i]};
            const LateralMap m{out.lateralA[i], out.lateralB[i],
                               out.lateralG[i], out.lateralD[i]};
            const double sY = lateralTouchdown(p, m, frac);
            in.vv[i] = p.vv;
            in.vy[i] = p.vy;
            in.yy[i] = p.yy;
            return sY;
        } else {
            return 0;
        }
    }
};

// The trajectories of the chunks that nextChunk() hands out (it returns a
// chunk's index, or -1 once there are none left) into their rows,
// chunks[c], each chunk's in trajectory order whatever order they end in.
// Chunk c holds trajectories c * chunkSize to min(n, (c + 1) * chunkSize)
// - 1. The lanes go from one chunk to the next without waiting for the
// chunk's last trajectories to end, so they stay full until the chunks
// run out. Stops starting trajectories once stop is set. With
// laneTriplets, trajectories that draw from their streams have their
// triplets drawn for all lanes at once (the same deviates); otherwise each
// lane draws its own. mode says how the lateral velocity is treated; where
// the trajectories record their spread, laneStep must give the steps'
// lateral maps.
template <class Variant, LateralMode mode, class Source, class NextChunk>
void followInLanes(const typename Variant::Closure& closure, double fetchLimit,
                   const Source& source, int n, int chunkSize,
                   NextChunk&& nextChunk, LaneStepFunction laneStep,
                   LaneTripletFunction laneTriplets,
                   const std::atomic<bool>& stop, std::vector<ChunkRows>& chunks)
{
    using Start = decltype(source.start(0));
    constexpr bool kStreams = DrawsFromStream<Start>::value;
    using Result = std::decay_t<decltype(Variant::step(
        closure, 0.0, 0.0, 0.0, 0.0, Triplet{0, 0, 0}))>;
    constexpr bool kEuler = std::is_same<Result, EulerStepResult>::value;
    const TrajectoryBounds bounds = trajectoryBounds(closure, fetchLimit);

    // A chunk whose trajectories are not all done: each trajectory's
    // touchdowns until they are.
    struct OpenChunk {
        int chunk, first, last;
        int started = 0;   // trajectories taken from it
        int running = 0;   // of those, in a lane now
        double steps = 0;
        std::vector<std::vector<TouchdownRow>> found;
        std::vector<char> ranAway;   // per trajectory: it ran away
        bool allTaken() const { return started == last - first; }
    };
    // At most one chunk being started and the chunks of the lanes' other
    // trajectories: a list keeps the lanes' pointers valid.
    std::list<OpenChunk> open;
    OpenChunk* current = nullptr;
    bool exhausted = false;
    bool ended = false;   // a trajectory ended since the last look
    // Writes a chunk's rows in trajectory order.
    const auto close = [&](const OpenChunk& c) {
        ChunkRows& rows = chunks[c.chunk];
        for (int k = c.first; k < c.first + c.started; ++k) {
            for (const TouchdownRow& row : c.found[k - c.first]) {
                rows.append(k, row, recordsSpread(mode));
            }
            if (c.ranAway[k - c.first]) rows.ranAway.push_back(k);
        }
        rows.steps += c.steps;
        rows.shrink();
    };
    const auto closeFinished = [&]() {
        for (auto it = open.begin(); it != open.end();) {
            if (it->allTaken() && it->running == 0) {
                if (&*it == current) current = nullptr;
                close(*it);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    };

    std::optional<Start> lane[kLanes];
    OpenChunk* owner[kLanes] = {};
    int trajectory[kLanes] = {};
    long stalled[kLanes] = {};

    LaneInputs in{};
    LaneOutcomes out{};
    LaneStreams streams{};
    const bool vectorDraws = kStreams && laneTriplets != nullptr;
    for (;;) {
        // Empty lanes take the next trajectories that have a step to take,
        // from the next chunk once this one's are all taken.
        int busy = -1;
        for (int i = 0; i < kLanes; ++i) {
            while (!lane[i] && !exhausted && !stop.load()) {
                if (!current || current->allTaken()) {
                    const int c = nextChunk();
                    if (c < 0) {
                        exhausted = true;
                        break;
                    }
                    OpenChunk& fresh = open.emplace_back();
                    fresh.chunk = c;
                    fresh.first = c * chunkSize;
                    fresh.last = std::min(n, fresh.first + chunkSize);
                    fresh.found.resize(fresh.last - fresh.first);
                    fresh.ranAway.assign(fresh.last - fresh.first, 0);
                    current = &fresh;
                }
                const int k = current->first + current->started;
                ++current->started;
                lane[i].emplace(source.start(k));
                if constexpr (!drawsLateral(mode)) lane[i]->state.v = 0;
                in.vv[i] = closure.sigmaV2;
                in.vy[i] = 0;
                in.yy[i] = 0;
                if (stillFollowed(lane[i]->state, bounds)) {
                    trajectory[i] = k;
                    owner[i] = current;
                    ++current->running;
                    stalled[i] = 0;
                    if constexpr (kStreams) {
                        if (vectorDraws) {
                            const GeneratorState& state =
                                lane[i]->deviates.state();
                            for (int w = 0; w < 4; ++w) {
                                streams.s[w][i] = state.s[w];
                            }
                        }
                    }
                } else {
                    lane[i].reset();
                    ended = true;
                }
            }
            if (lane[i]) busy = i;
        }
        if (ended) {
            closeFinished();
            ended = false;
        }
        if (busy < 0) break;

        for (int i = 0; i < kLanes; ++i) {
            // An empty lane repeats a busy one; its outcome is not used.
            const int from = lane[i] ? i : busy;
            const TrajectoryState& s = lane[from]->state;
            in.z[i] = s.z;
            in.u[i] = s.u;
            in.v[i] = s.v;
            in.w[i] = s.w;
            if (vectorDraws) continue;
            if (lane[i]) {
                Triplet xi;
                if constexpr (drawsLateral(mode)) {
                    xi = lane[i]->deviates.nextTriplet();
                } else {
                    xi = WithoutLateralDeviates<decltype(lane[i]->deviates)>{
                        lane[i]->deviates}.nextTriplet();
                }
                in.xiU[i] = xi.xiU;
                in.xiV[i] = xi.xiV;
                in.xiW[i] = xi.xiW;
            } else {
                in.xiU[i] = in.xiU[busy];
                in.xiV[i] = in.xiV[busy];
                in.xiW[i] = in.xiW[busy];
            }
        }
        // An empty lane's stream is a finished trajectory's or none: its
        // draws are not used.
        if (vectorDraws) laneTriplets(streams, in);
        laneStep(&closure, in, out);

        for (int i = 0; i < kLanes; ++i) {
            if (!lane[i]) continue;
            Result r;
            r.u_new = out.u_new[i];
            r.v_new = out.v_new[i];
            r.w_new = out.w_new[i];
            r.dx = out.dx[i];
            r.dy = out.dy[i];
            r.dz = out.dz[i];
            r.dt = out.dt[i];
            if constexpr (kEuler) r.Uz = out.Uz[i];
            TrajectoryState& s = lane[i]->state;
            OpenChunk& c = *owner[i];
            TouchdownRow row;
            LaneLateral<recordsSpread(mode)> lateral{in, out, i};
            if (takeStep<Variant::rule>(closure, s, r, stalled[i], &row,
                                        lateral) &&
                withinBounds(s, bounds)) {
                c.found[trajectory[i] - c.first].push_back(row);
            }
            c.steps += 1;
            if (!stillFollowed(s, bounds)) {
                if (!withinBounds(s, bounds)) c.ranAway[trajectory[i] - c.first] = 1;
                lane[i].reset();
                --c.running;
                ended = true;
            }
        }
    }

    // Stopped: what the open chunks have (the caller discards the run).
    for (const OpenChunk& c : open) close(c);
}

}  // namespace quorvane

#endif

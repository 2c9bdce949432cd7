// A chunk's trajectories kLanes at a time: each lane follows one trajectory
// with the same step checks, touchdown rules and end conditions as
// followTrajectory, the step itself taken for all lanes at once by the
// routine's vector form. A lane whose trajectory ends takes the chunk's next
// one. Plain C++, no R header.
#ifndef QUORVANE_THREADS_LANE_DRIVER_H
#define QUORVANE_THREADS_LANE_DRIVER_H

#include <atomic>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/step.h"
#include "engine/trajectory.h"
#include "threads/chunk_rows.h"
#include "threads/lanes.h"

namespace quorvane {

// The generator of a source's streams where its trajectories draw from a
// TrajectoryStream, whose state the vector draws can carry; NoStream for
// the other sources.
struct NoStream {};
template <class Start, class = void>
struct StreamGenerator {
    using type = NoStream;
};
template <class Start>
struct StreamGenerator<
    Start, std::void_t<decltype(std::declval<Start&>().deviates.generator())>> {
    using type = std::decay_t<decltype(std::declval<Start&>().deviates.generator())>;
};

// Trajectories first to last - 1 of source into rows, in trajectory order
// whatever order they end in. Stops starting trajectories once stop is set.
// With laneTriplets, trajectories that draw from their streams have their
// triplets drawn for all lanes at once (the same deviates); otherwise each
// lane draws its own.
template <class Variant, class Source>
void followInLanes(const typename Variant::Closure& closure, double fetchLimit,
                   const Source& source, int first, int last,
                   LaneStepFunction laneStep, LaneTripletFunction laneTriplets,
                   const std::atomic<bool>& stop, ChunkRows& rows)
{
    using Start = decltype(source.start(0));
    using Generator = typename StreamGenerator<Start>::type;
    constexpr bool kStreams = !std::is_same<Generator, NoStream>::value;
    using Result = std::decay_t<decltype(Variant::step(
        closure, 0.0, 0.0, 0.0, 0.0, Triplet{0, 0, 0}))>;
    constexpr bool kEuler = std::is_same<Result, EulerStepResult>::value;

    std::optional<Start> lane[kLanes];
    int trajectory[kLanes] = {};
    long stalled[kLanes] = {};
    // Each trajectory's touchdowns until the chunk is done.
    std::vector<std::vector<TouchdownRow>> found(last - first);
    int next = first;

    LaneInputs in;
    LaneOutcomes out;
    LaneStreams streams{};
    // The generator laneNormalRest() finishes a lane's rare draws with.
    std::optional<Generator> scratch;
    const bool vectorDraws = kStreams && laneTriplets != nullptr;
    if constexpr (kStreams) {
        if (vectorDraws) {
            scratch.emplace(0);
            streams.scratch = &*scratch;
        }
    }
    for (;;) {
        // Empty lanes take the next trajectories that have a step to take.
        int busy = -1;
        for (int i = 0; i < kLanes; ++i) {
            while (!lane[i] && next < last && !stop.load()) {
                lane[i].emplace(source.start(next));
                if (stillFollowed(lane[i]->state, fetchLimit)) {
                    trajectory[i] = next;
                    stalled[i] = 0;
                    if constexpr (kStreams) {
                        if (vectorDraws) {
                            const auto& state =
                                lane[i]->deviates.generator().state();
                            for (int w = 0; w < 4; ++w) {
                                streams.s[w][i] = state[w];
                            }
                        }
                    }
                } else {
                    lane[i].reset();
                }
                ++next;
            }
            if (lane[i]) busy = i;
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
                const Triplet xi = lane[i]->deviates.nextTriplet();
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
            TouchdownRow row;
            if (takeStep<Variant::rule>(closure, s, r, stalled[i], &row)) {
                found[trajectory[i] - first].push_back(row);
            }
            rows.steps += 1;
            if (!stillFollowed(s, fetchLimit)) lane[i].reset();
        }
    }

    for (int k = first; k < next; ++k) {
        for (const TouchdownRow& row : found[k - first]) rows.append(k, row);
    }
}

}  // namespace quorvane

#endif

// The trajectory driver shared by every model routine. The variant (its
// closure, its step and its touchdown rule; routines/variants.h) is bound at
// compile time, so the step loop has no indirect call.
#ifndef QUORVANE_EXACT_DRIVER_H
#define QUORVANE_EXACT_DRIVER_H

#include <Rcpp.h>

#include <cmath>
#include <vector>

#include "engine/model_inputs.h"
#include "exact/normal_block.h"
#include "exact/progress.h"
#include "engine/step.h"
#include "exact/touchdown_catalogue.h"
#include "engine/trajectory.h"
#include "routines/variants.h"

namespace quorvane {

// Throws unless there can be one trajectory per element of uRelease, with
// vRelease and wRelease at least as long. Longer vectors are accepted and
// their extra elements ignored.
int checkedTrajectoryCount(const ModelInputs& in);

// Writes "\t<value>%" and a flushed end of line to the R console. An
// interrupt answered there leaves as a C++ exception (unwinding the call)
// that Rcpp's exception boundary turns back into R's jump.
void writeProgressLine(int value);

// How the trajectories of a call that the step loop ended early ended, by
// index: those that ran away from the model (see TrajectoryBounds) and
// those whose release velocities were missing (NaN in u, v or w: they
// take no step). A missing input is not a runaway.
struct TrajectoryEnds {
    std::vector<int> ranAway;
    std::vector<int> missingRelease;
};

// Runs the backward trajectories of one call and returns the touchdown
// catalogue: the five columns and nothing else, whatever the bounds did.
// Draws from R's generator: one block of deviates at the start of each
// trajectory and one more after every BlockLayout::kTriplets steps. Where
// ends is given, the trajectories ended early are noted there; the
// catalogue and the draws are the same either way.
template <class Variant>
Rcpp::List runTrajectories(const ModelInputs& in, TrajectoryEnds* ends = nullptr)
{
    using Closure = typename Variant::Closure;
    Rcpp::RNGScope rngScope;  // closed last, after the block and columns
    NormalBlock block;
    TouchdownCatalogue catalogue;
    const Closure closure(in.scalars);
    const int n = checkedTrajectoryCount(in);
    const ProgressSchedule progress(n);

    const double zRelease = in.scalars.zRelease;
    const TrajectoryBounds bounds = trajectoryBounds(closure, in.scalars.fetchLimit);

    {
        // The generator state stays in R's generator through the loop: the
        // scope of every block then neither reads nor writes it back
        // (writing it allocates a new .Random.seed each time). Nothing in
        // the loop can leave it by a jump (the progress line is written
        // under unwind protection), so the suspension always ends here;
        // one left in force would keep every later call of the session
        // from writing the state back.
        Rcpp::SuspendRNGSynchronizationScope sameStateThroughout;
        for (int k = 0; k < n; ++k) {
            TrajectoryState s{0, 0, zRelease, 0,
                              in.uRelease[k], in.vRelease[k], in.wRelease[k]};
            block.draw();
            NoLateralSpread none;
            followTrajectory<Variant::rule, Variant::step>(
                closure, s, bounds, block, none,
                [&catalogue, k](const TouchdownRow& row) {
                    catalogue.append(k, row);
                });
            if (ends != nullptr && !withinBounds(s, bounds)) {
                if (std::isnan(in.uRelease[k]) || std::isnan(in.vRelease[k]) ||
                    std::isnan(in.wRelease[k])) {
                    ends->missingRelease.push_back(k);
                } else {
                    ends->ranAway.push_back(k);
                }
            }
            int value;
            if (progress.due(k, &value)) writeProgressLine(value);
        }
    }
    return catalogue.toList();
}

}  // namespace quorvane

#endif

// Several trajectories in lock-step: the inputs and outcomes of one step of
// kLanes trajectories at once, and the vector form of a routine's step where
// this build and this processor have one. Plain C++, no R header.
//
// The vector form evaluates the closure's formulas (the same templates as
// the scalar form) on kLanes trajectories with the processor's vector
// instructions and the C library's vector log, atan and cbrt. Those round
// differently from the scalar functions in the last bits, so a catalogue
// of the vector form is not the scalar form's bit for bit; each
// trajectory still depends on its own inputs alone, so it is the same for
// any number of threads and any grouping of trajectories into lanes.
#ifndef QUORVANE_THREADS_LANES_H
#define QUORVANE_THREADS_LANES_H

#include <string>

namespace quorvane {

constexpr int kLanes = 8;

// One step's inputs: lane i is trajectory i's start-of-step height and
// velocities and its triplet of deviates.
struct LaneInputs {
    double z[kLanes], u[kLanes], v[kLanes], w[kLanes];
    double xiU[kLanes], xiV[kLanes], xiW[kLanes];
};

// One step's outcome per lane, as StepResult has it; Uz only from Euler
// steps.
struct LaneOutcomes {
    double u_new[kLanes], v_new[kLanes], w_new[kLanes];
    double dx[kLanes], dy[kLanes], dz[kLanes], dt[kLanes];
    double Uz[kLanes];
};

// The vector form of one routine's step; closure points to the routine's
// closure.
using LaneStepFunction = void (*)(const void* closure, const LaneInputs& in,
                                  LaneOutcomes& out);

// The vector form of the named routine's step on this processor, or
// nullptr where this build or processor has none for it.
LaneStepFunction laneStepFor(const std::string& routine);

// Whether the threaded engine's vector form runs here at all.
bool lanesAvailable();

}  // namespace quorvane

#endif

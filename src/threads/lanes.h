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

#include <cstdint>
#include <string>

namespace quorvane {

constexpr int kLanes = 8;

// One step's inputs: lane i is trajectory i's start-of-step height and
// velocities and its triplet of deviates; for the forms that give lateral
// maps, also the covariance of its (v, y) given the path (LateralSpread),
// which the step advances in place as it is where the step has no
// touchdown.
struct LaneInputs {
    double z[kLanes], u[kLanes], v[kLanes], w[kLanes];
    double xiU[kLanes], xiV[kLanes], xiW[kLanes];
    double vv[kLanes], vy[kLanes], yy[kLanes];
};

// One step's outcome per lane, as StepResult has it; Uz only from Euler
// steps. The forms that give lateral maps also keep the covariance of
// (v, y) from before the step, for a lane whose step has a touchdown.
struct LaneOutcomes {
    double u_new[kLanes], v_new[kLanes], w_new[kLanes];
    double dx[kLanes], dy[kLanes], dz[kLanes], dt[kLanes];
    double Uz[kLanes];
    double lateralA[kLanes], lateralB[kLanes], lateralG[kLanes],
        lateralD[kLanes];
    double vv[kLanes], vy[kLanes], yy[kLanes];
};

// The xoshiro256++ states of kLanes trajectories' streams, word by word
// (s[w][i] is word w of lane i: GeneratorState's words, transposed so that
// one register holds one word of several lanes).
struct LaneStreams {
    std::uint64_t s[4][kLanes];
};

// Finishes lane's normal deviate from its first 64-bit draw where the
// vector draw's common case did not hold: the tail, a wedge or a
// rejection, as the scalar stream does it, advancing lane's state.
double laneNormalRest(LaneStreams& streams, int lane, std::uint64_t draw);

// Draws a triplet into in.xiU, in.xiV and in.xiW for every lane, each from
// its own stream in the order xiU, xiV, xiW: the deviates of the scalar
// stream, bit for bit.
using LaneTripletFunction = void (*)(LaneStreams& streams, LaneInputs& in);

// The vector draws of triplets on this processor, or nullptr. Without
// lateral, of xiU and xiW alone (in that order, xiV set to zero).
LaneTripletFunction laneTripletsFor(bool lateral = true);

// The vector form of one routine's step; closure points to the routine's
// closure.
using LaneStepFunction = void (*)(const void* closure, LaneInputs& in,
                                  LaneOutcomes& out);

// The vector form of the named routine's step on this processor, or
// nullptr where this build or processor has none for it. With
// lateralMaps, it also gives the steps' lateral maps.
LaneStepFunction laneStepFor(const std::string& routine,
                             bool lateralMaps = false);

// Whether the threaded engine's vector form runs here at all.
bool lanesAvailable();

}  // namespace quorvane

#endif

// Whether the vector form runs here: compiled for every processor, so that
// the code compiled for AVX2 (threads/lanes_avx2.cpp) is entered only after
// the processor has been asked.
#include "threads/lanes.h"

#include <algorithm>

#include "random/trajectory_stream.h"

namespace quorvane {

double laneNormalRest(LaneStreams& streams, int lane, std::uint64_t draw)
{
    GeneratorState state;
    for (int w = 0; w < 4; ++w) state.s[w] = streams.s[w][lane];
    const double x = zigguratFrom(state, draw);
    for (int w = 0; w < 4; ++w) streams.s[w][lane] = state.s[w];
    return x;
}

#ifdef QUORVANE_LANES

LaneStepFunction avx2LaneStep(const char* routine, bool lateralMaps);
void avx2LaneTriplets(LaneStreams& streams, LaneInputs& in);
void avx2LanePairs(LaneStreams& streams, LaneInputs& in);

bool lanesAvailable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

LaneStepFunction laneStepFor(const std::string& routine, bool lateralMaps)
{
    return lanesAvailable() ? avx2LaneStep(routine.c_str(), lateralMaps)
                            : nullptr;
}

LaneTripletFunction laneTripletsFor(bool lateral)
{
    if (!lanesAvailable()) return nullptr;
    return lateral ? &avx2LaneTriplets : &avx2LanePairs;
}

#else

bool lanesAvailable() { return false; }

LaneStepFunction laneStepFor(const std::string&, bool) { return nullptr; }

LaneTripletFunction laneTripletsFor(bool) { return nullptr; }

#endif

}  // namespace quorvane

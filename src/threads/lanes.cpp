// Whether the vector form runs here: compiled for every processor, so that
// the code compiled for AVX2 (threads/lanes_avx2.cpp) is entered only after
// the processor has been asked.
#include "threads/lanes.h"

namespace quorvane {

#ifdef QUORVANE_LANES

LaneStepFunction avx2LaneStep(const char* routine);

bool lanesAvailable()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

LaneStepFunction laneStepFor(const std::string& routine)
{
    return lanesAvailable() ? avx2LaneStep(routine.c_str()) : nullptr;
}

#else

bool lanesAvailable() { return false; }

LaneStepFunction laneStepFor(const std::string&) { return nullptr; }

#endif

}  // namespace quorvane

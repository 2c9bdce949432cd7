// The inputs of a model routine. Plain C++, no R header.
#ifndef QUORVANE_ENGINE_MODEL_INPUTS_H
#define QUORVANE_ENGINE_MODEL_INPUTS_H

#include <stdexcept>
#include <string>
#include <vector>

// The scalar inputs of every model routine, in argument order (they
// follow the three release vectors uRelease, vRelease, wRelease). This list
// is the one statement of that order: the struct below, the routines'
// parameters, the entry points and the names R reads are all expanded from
// it.
#define QUORVANE_SCALAR_INPUTS(X)                                          \
    X(zRelease)     /* release height, m */                                \
    X(uStar)        /* friction velocity, m/s */                           \
    X(invL)         /* inverse Obukhov length, 1/m */                      \
    X(z0)           /* roughness length: touchdown and reflection, m */    \
    X(sigmaWRatio)  /* sigma_w/uStar (neutral value in unstable air) */    \
    X(sigmaURatio)  /* sigma_u/uStar */                                    \
    X(sigmaVRatio)  /* sigma_v/uStar */                                    \
    X(kappa)        /* von Karman constant */                              \
    X(c0)           /* Kolmogorov constant of the structure function */    \
    X(stepFraction) /* time step over the Lagrangian time scale */         \
    X(fetchLimit)   /* upwind distance at which a trajectory ends, m */

namespace quorvane {

struct ScalarInputs {
#define QUORVANE_SCALAR_MEMBER(name) double name;
    QUORVANE_SCALAR_INPUTS(QUORVANE_SCALAR_MEMBER)
#undef QUORVANE_SCALAR_MEMBER
};

#define QUORVANE_COUNT_ONE(name) +1
constexpr int kScalarCount = 0 QUORVANE_SCALAR_INPUTS(QUORVANE_COUNT_ONE);
#undef QUORVANE_COUNT_ONE

// The scalar names, in argument order.
#define QUORVANE_SCALAR_NAME(name) #name,
constexpr const char* kScalarNames[kScalarCount] = {
    QUORVANE_SCALAR_INPUTS(QUORVANE_SCALAR_NAME)};
#undef QUORVANE_SCALAR_NAME

// The scalar inputs from their values in argument order; throws unless
// there are exactly kScalarCount.
inline ScalarInputs scalarInputsFrom(const std::vector<double>& values)
{
    if (values.size() != static_cast<std::size_t>(kScalarCount)) {
        throw std::invalid_argument(
            "expected the " + std::to_string(kScalarCount) +
            " scalar inputs, not " + std::to_string(values.size()));
    }
    ScalarInputs in;
    int i = 0;
#define QUORVANE_SCALAR_FROM(name) in.name = values[i++];
    QUORVANE_SCALAR_INPUTS(QUORVANE_SCALAR_FROM)
#undef QUORVANE_SCALAR_FROM
    return in;
}

// Release velocities of the N trajectories (element k belongs to trajectory
// k; N is the length of uRelease) and the scalar inputs.
struct ModelInputs {
    const std::vector<double>& uRelease;
    const std::vector<double>& vRelease;
    const std::vector<double>& wRelease;
    ScalarInputs scalars;
};

}  // namespace quorvane

#endif

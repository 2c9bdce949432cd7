// The inputs of a model routine. Plain C++, no R header.
#ifndef QUORVANE_ENGINE_MODEL_INPUTS_H
#define QUORVANE_ENGINE_MODEL_INPUTS_H

#include <vector>

namespace quorvane {

// The eleven scalar inputs, in argument order. Units: m, m/s, 1/m.
struct ScalarInputs {
    double zRelease;      // release height
    double uStar;         // friction velocity
    double invL;          // inverse Obukhov length
    double z0;            // roughness length: touchdown and reflection height
    double sigmaWRatio;   // sigma_w/uStar (neutral value in unstable air)
    double sigmaURatio;   // sigma_u/uStar
    double sigmaVRatio;   // sigma_v/uStar
    double kappa;         // von Karman constant
    double c0;            // Kolmogorov constant of the structure function
    double stepFraction;  // time step over the Lagrangian time scale
    double fetchLimit;    // upwind distance at which a trajectory ends
};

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

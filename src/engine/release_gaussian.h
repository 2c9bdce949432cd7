// The release velocities: the model's own Gaussian at the release height,
// as both engines draw it. Plain C++, no R header.
#ifndef QUORVANE_ENGINE_RELEASE_GAUSSIAN_H
#define QUORVANE_ENGINE_RELEASE_GAUSSIAN_H

#include <cmath>

#include "engine/step.h"
#include "engine/velocity_statistics.h"

namespace quorvane {

// The model's Gaussian of the release velocities at the release height:
// mean wind U, sigma_u, sigma_v, sigma_w and the u-w correlation.
class ReleaseGaussian {
public:
    explicit ReleaseGaussian(const VelocityStatistics& s)
        : U_(s.U), sigmaU_(std::sqrt(s.sigmaU2)), sigmaV_(std::sqrt(s.sigmaV2)),
          sigmaW_(std::sqrt(s.sigmaW2)),
          rho_(s.covUW / (sigmaU_ * sigmaW_)),
          rhoComplement_(std::sqrt(1 - rho_ * rho_))
    {
    }

    // The velocities of the deviates xiU, xiW and xiV into s.
    void map(double xiU, double xiW, double xiV, TrajectoryState& s) const
    {
        s.u = U_ + sigmaU_ * xiU;
        s.v = sigmaV_ * xiV;
        s.w = sigmaW_ * (rho_ * xiU + rhoComplement_ * xiW);
    }

    // Draws xiU, xiW and xiV, in that order, from next().
    template <class Next>
    void draw(Next&& next, TrajectoryState& s) const
    {
        const double xiU = next();
        const double xiW = next();
        const double xiV = next();
        map(xiU, xiW, xiV, s);
    }

private:
    double U_, sigmaU_, sigmaV_, sigmaW_, rho_, rhoComplement_;
};

}  // namespace quorvane

#endif

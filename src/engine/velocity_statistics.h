// One-point velocity statistics of a closure at a height: the Gaussian from
// which release velocities are drawn. Plain C++, no R header.
#ifndef QUORVANE_ENGINE_VELOCITY_STATISTICS_H
#define QUORVANE_ENGINE_VELOCITY_STATISTICS_H

namespace quorvane {

struct VelocityStatistics {
    double U;        // mean wind along x
    double sigmaU2;  // variance of u
    double sigmaV2;  // variance of v
    double sigmaW2;  // variance of w
    double covUW;    // u-w covariance, -uStar^2
};

}  // namespace quorvane

#endif

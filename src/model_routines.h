// The four model routines: the trajectory driver run with the closure, the
// step and the touchdown rule of each variant. They are exported from the
// shared library with their full C++ signatures.
//
//   csFs     stable    Euler         FinalVelocity
//   csFi     unstable  Euler         FinalVelocity
//   csFsRK4  stable    Runge-Kutta   StepAverage
//   csFiRK4  unstable  Runge-Kutta   StepAverage
#ifndef QUORVANE_MODEL_ROUTINES_H
#define QUORVANE_MODEL_ROUTINES_H

#include <Rcpp.h>

#include <vector>

#include "engine/model_inputs.h"

// The parameters of every model routine, in argument order: the release
// velocities (one trajectory per element of uRelease) by value, then the
// eleven scalars.
#define QUORVANE_MODEL_PARAMETERS                                            \
    std::vector<double> uRelease, std::vector<double> vRelease,              \
        std::vector<double> wRelease, const double &zRelease,                \
        const double &uStar, const double &invL, const double &z0,           \
        const double &sigmaWRatio, const double &sigmaURatio,                \
        const double &sigmaVRatio, const double &kappa, const double &c0,    \
        const double &stepFraction, const double &fetchLimit

Rcpp::List csFs(QUORVANE_MODEL_PARAMETERS);
Rcpp::List csFi(QUORVANE_MODEL_PARAMETERS);
Rcpp::List csFsRK4(QUORVANE_MODEL_PARAMETERS);
Rcpp::List csFiRK4(QUORVANE_MODEL_PARAMETERS);

// The Gaussian of the release velocities at zRelease, from the closure the
// routines integrate with (stable for invL >= 0, unstable otherwise): a
// list of U, sigmaU2, sigmaV2, sigmaW2 and covUW.
Rcpp::List velocityStatistics(const quorvane::ScalarInputs& in);

#endif

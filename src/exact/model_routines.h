// The four model routines of the variant table (routines/variants.h): the
// trajectory driver run with each variant's closure, step and touchdown
// rule. They are exported from the shared library with their full C++
// signatures.
#ifndef QUORVANE_EXACT_MODEL_ROUTINES_H
#define QUORVANE_EXACT_MODEL_ROUTINES_H

#include <Rcpp.h>

#include <string>
#include <vector>

#include "engine/model_inputs.h"
#include "exact/driver.h"
#include "routines/variants.h"

// The parameters of every model routine, in argument order: the release
// velocities (one trajectory per element of uRelease) by value, then the
// scalars (QUORVANE_SCALAR_INPUTS) by constant reference.
#define QUORVANE_CONST_REF_PARAMETER(name) , const double& name
#define QUORVANE_MODEL_PARAMETERS                                          \
    std::vector<double> uRelease, std::vector<double> vRelease,            \
        std::vector<double> wRelease                                       \
            QUORVANE_SCALAR_INPUTS(QUORVANE_CONST_REF_PARAMETER)

#define QUORVANE_DECLARE_ROUTINE(routine, closure, step, rule, regime,     \
                                 integrator)                               \
    Rcpp::List routine(QUORVANE_MODEL_PARAMETERS);
QUORVANE_VARIANTS(QUORVANE_DECLARE_ROUTINE)
#undef QUORVANE_DECLARE_ROUTINE

// The named routine's trajectories exactly as its model routine runs them
// (the same catalogue, draws and progress lines), with the trajectories
// that the step loop ended early noted in *ends: the package's own run,
// which must know them, while the model routines return the catalogue
// alone.
Rcpp::List exactTrajectories(const std::string& routine,
                             const quorvane::ModelInputs& in,
                             quorvane::TrajectoryEnds* ends);

// The Gaussian of the release velocities at zRelease, from the closure that
// the named routine integrates with: a list of U, sigmaU2, sigmaV2, sigmaW2
// and covUW.
Rcpp::List velocityStatistics(const std::string& routine,
                              const quorvane::ScalarInputs& in);

// One step of the named routine from (z, u, v, w) with the given deviates:
// u_new, v_new, w_new, dx, dy, dz, dt.
Rcpp::NumericVector singleStep(const std::string& routine,
                               const quorvane::ScalarInputs& in,
                               const quorvane::TrajectoryState& start,
                               const quorvane::Triplet& xi);

// The named routine's step linearised at each height (see
// engine/step_linearisation.h): a matrix with one row per height and the
// columns U, dt and the Jacobian J11, J12, ..., J33 by rows.
Rcpp::NumericMatrix stepLinearisations(const std::string& routine,
                                       const quorvane::ScalarInputs& in,
                                       const std::vector<double>& heights);

#endif

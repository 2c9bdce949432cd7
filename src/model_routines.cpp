/*
 * Binds each of four model routines to a closure, a step function and a touchdown rule, and
 * reports the release-velocity statistics of a closure. The bindings are template arguments, so
 * the choice is made by which routine is called and not by a test inside the run. The statistics
 * function has no routine to go by and chooses its closure from the sign of invL.
 */
#include "model_routines.h"

#include "engine/driver.h"
#include "stable/stable_closure.h"
#include "unstable/unstable_closure.h"

using quorvane::ModelInputs;
using quorvane::runTrajectories;
using quorvane::StableClosure;
using quorvane::TouchdownRule;
using quorvane::UnstableClosure;

// The routine's parameters gathered into ModelInputs.
#define QUORVANE_MODEL_INPUTS                                                \
    ModelInputs{uRelease, vRelease, wRelease,                                \
                {zRelease, uStar, invL, z0, sigmaWRatio, sigmaURatio,        \
                 sigmaVRatio, kappa, c0, stepFraction, fetchLimit}}

// The inputs macro picks up the parameters by name, so it works only inside a function declared
// with QUORVANE_MODEL_PARAMETERS.
Rcpp::List csFs(QUORVANE_MODEL_PARAMETERS)
{
    return runTrajectories<StableClosure, quorvane::stableEulerStep,
                           TouchdownRule::FinalVelocity>(QUORVANE_MODEL_INPUTS);
}

Rcpp::List csFi(QUORVANE_MODEL_PARAMETERS)
{
    return runTrajectories<UnstableClosure, quorvane::unstableEulerStep,
                           TouchdownRule::FinalVelocity>(QUORVANE_MODEL_INPUTS);
}

// The RK4 routines pair their step with the StepAverage rule, where the Euler ones use
// FinalVelocity; step and rule are chosen together.
Rcpp::List csFsRK4(QUORVANE_MODEL_PARAMETERS)
{
    return runTrajectories<StableClosure, quorvane::stableRk4Step,
                           TouchdownRule::StepAverage>(QUORVANE_MODEL_INPUTS);
}

Rcpp::List csFiRK4(QUORVANE_MODEL_PARAMETERS)
{
    return runTrajectories<UnstableClosure, quorvane::unstableRk4Step,
                           TouchdownRule::StepAverage>(QUORVANE_MODEL_INPUTS);
}

namespace {

template <class Closure>
Rcpp::List statisticsList(const quorvane::ScalarInputs& in)
{
    const quorvane::VelocityStatistics s =
        Closure(in).velocityStatistics(in.zRelease);
    return Rcpp::List::create(
        Rcpp::Named("U") = s.U, Rcpp::Named("sigmaU2") = s.sigmaU2,
        Rcpp::Named("sigmaV2") = s.sigmaV2, Rcpp::Named("sigmaW2") = s.sigmaW2,
        Rcpp::Named("covUW") = s.covUW);
}

}  // namespace

Rcpp::List velocityStatistics(const quorvane::ScalarInputs& in)
{
    // Zero counts as stable: invL = 0 and 0.02 take the stable closure, -0.02 the unstable one.
    return in.invL >= 0 ? statisticsList<StableClosure>(in)
                        : statisticsList<UnstableClosure>(in);
}

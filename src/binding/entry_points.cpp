// The entry points R reaches through .Call, found by their exported names:
// Quorvane_<routine>(uRelease, vRelease, wRelease, zRelease, uStar, invL,
// z0, sigmaWRatio, sigmaURatio, sigmaVRatio, kappa, c0, stepFraction,
// fetchLimit).
#include <Rcpp.h>

#include <utility>
#include <vector>

#include "model_routines.h"

namespace {

using ModelRoutine = Rcpp::List(QUORVANE_MODEL_PARAMETERS);

constexpr int kScalarCount = 11;

// The eleven scalars, converted in argument order.
quorvane::ScalarInputs convertScalars(const SEXP (&scalarSEXP)[kScalarCount])
{
    double s[kScalarCount];
    for (int i = 0; i < kScalarCount; ++i) {
        s[i] = Rcpp::as<double>(scalarSEXP[i]);
    }
    return quorvane::ScalarInputs{s[0], s[1], s[2], s[3], s[4], s[5],
                                  s[6], s[7], s[8], s[9], s[10]};
}

// One call of a model routine from R. The generator scope is opened before
// any conversion, so a failed conversion draws nothing. Arguments are
// converted one statement at a time, never inside the call's argument list:
// the first failure decides the message, so the order is fixed here, the
// eleven scalars in argument order and then the vectors from wRelease back
// to uRelease. The result is declared before the scope, so it stays
// protected while closing the outermost scope writes the generator state
// back. Failures become R errors at Rcpp's standard exception boundary.
template <ModelRoutine routine>
SEXP callModelRoutine(SEXP uReleaseSEXP, SEXP vReleaseSEXP,
                      SEXP wReleaseSEXP,
                      const SEXP (&scalarSEXP)[kScalarCount])
{
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;

    const quorvane::ScalarInputs s = convertScalars(scalarSEXP);
    std::vector<double> wRelease =
        Rcpp::as<std::vector<double>>(wReleaseSEXP);
    std::vector<double> vRelease =
        Rcpp::as<std::vector<double>>(vReleaseSEXP);
    std::vector<double> uRelease =
        Rcpp::as<std::vector<double>>(uReleaseSEXP);

    result = routine(std::move(uRelease), std::move(vRelease),
                     std::move(wRelease), s.zRelease, s.uStar, s.invL, s.z0,
                     s.sigmaWRatio, s.sigmaURatio, s.sigmaVRatio, s.kappa,
                     s.c0, s.stepFraction, s.fetchLimit);
    return result;
    END_RCPP
}

}  // namespace

// Defines the exported entry point Quorvane_<routine>.
#define QUORVANE_ENTRY_POINT(routine)                                        \
    extern "C" SEXP Quorvane_##routine(                                      \
        SEXP uRelease, SEXP vRelease, SEXP wRelease, SEXP zRelease,          \
        SEXP uStar, SEXP invL, SEXP z0, SEXP sigmaWRatio, SEXP sigmaURatio,  \
        SEXP sigmaVRatio, SEXP kappa, SEXP c0, SEXP stepFraction,            \
        SEXP fetchLimit)                                                     \
    {                                                                        \
        const SEXP scalars[kScalarCount] = {                                 \
            zRelease,    uStar, invL, z0,           sigmaWRatio, sigmaURatio,\
            sigmaVRatio, kappa, c0,   stepFraction, fetchLimit};             \
        return callModelRoutine<routine>(uRelease, vRelease, wRelease,       \
                                         scalars);                           \
    }

QUORVANE_ENTRY_POINT(csFs)
QUORVANE_ENTRY_POINT(csFi)
QUORVANE_ENTRY_POINT(csFsRK4)
QUORVANE_ENTRY_POINT(csFiRK4)

// The Gaussian of the release velocities at zRelease, from the same closure
// code the routines integrate with; takes the eleven scalar arguments of
// the routines.
extern "C" SEXP Quorvane_velocityStatistics(
    SEXP zRelease, SEXP uStar, SEXP invL, SEXP z0, SEXP sigmaWRatio,
    SEXP sigmaURatio, SEXP sigmaVRatio, SEXP kappa, SEXP c0,
    SEXP stepFraction, SEXP fetchLimit)
{
    BEGIN_RCPP
    const SEXP scalars[kScalarCount] = {zRelease,    uStar, invL, z0,
                                        sigmaWRatio, sigmaURatio,
                                        sigmaVRatio, kappa, c0,
                                        stepFraction, fetchLimit};
    return velocityStatistics(convertScalars(scalars));
    END_RCPP
}

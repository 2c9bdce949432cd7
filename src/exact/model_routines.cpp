/*
 * Turns a routine's name, or the routine's own C++ symbol, into a call on one compile-time
 * variant. The macros stamp out one exported function per row of the variant table, each running
 * the shared driver. The named functions go through withVariant(), which hands their lambda an
 * object whose type selects the closure and step. Trajectory runs draw from R's generator, while
 * the statistics, single step and linearisation build a closure and evaluate it directly.
 */
#include "exact/model_routines.h"

#include "exact/driver.h"
#include "engine/step_linearisation.h"

using quorvane::ModelInputs;
using quorvane::runTrajectories;
using quorvane::ScalarInputs;

// The trailing comma is legal in a braced list. Values bind by position, so the macro list's order
// must match what ScalarInputs expects.
#define QUORVANE_SCALAR_ARGUMENT(name) name,
// Token pasting picks the variant: a row named abc runs abcVariant. The other columns go unused
// here, and ends stays null, so early endings are not noted.
#define QUORVANE_DEFINE_ROUTINE(routine, closure, step, rule, regime,      \
                                integrator)                                \
    Rcpp::List routine(QUORVANE_MODEL_PARAMETERS)                          \
    {                                                                      \
        return runTrajectories<quorvane::routine##Variant>(ModelInputs{    \
            uRelease, vRelease, wRelease,                                  \
            ScalarInputs{QUORVANE_SCALAR_INPUTS(QUORVANE_SCALAR_ARGUMENT)}}); \
    }
QUORVANE_VARIANTS(QUORVANE_DEFINE_ROUTINE)
#undef QUORVANE_DEFINE_ROUTINE
#undef QUORVANE_SCALAR_ARGUMENT

Rcpp::List exactTrajectories(const std::string& routine,
                             const ModelInputs& in,
                             quorvane::TrajectoryEnds* ends)
{
    return quorvane::withVariant(routine, [&](auto variant) {
        // Only the argument's type matters; the step loop is instantiated separately for each
        // variant.
        return runTrajectories<decltype(variant)>(in, ends);
    });
}

Rcpp::List velocityStatistics(const std::string& routine,
                              const ScalarInputs& in)
{
    return quorvane::withVariant(routine, [&in](auto variant) {
        using Closure = typename decltype(variant)::Closure;
        const quorvane::VelocityStatistics s =
            Closure(in).velocityStatistics(in.zRelease);
        return Rcpp::List::create(
            Rcpp::Named("U") = s.U, Rcpp::Named("sigmaU2") = s.sigmaU2,
            Rcpp::Named("sigmaV2") = s.sigmaV2,
            Rcpp::Named("sigmaW2") = s.sigmaW2,
            Rcpp::Named("covUW") = s.covUW);
    });
}

Rcpp::NumericVector singleStep(const std::string& routine,
                               const ScalarInputs& in,
                               const quorvane::TrajectoryState& start,
                               const quorvane::Triplet& xi)
{
    return quorvane::withVariant(routine, [&](auto variant) {
        using V = decltype(variant);
        const typename V::Closure closure(in);
        // Just z, u, v and w of the start are read. The step is called outside the driver, so
        // neither its bounds nor its touchdown rule is applied.
        const quorvane::StepResult r =
            V::step(closure, start.z, start.u, start.v, start.w, xi);
        return Rcpp::NumericVector::create(
            Rcpp::Named("u_new") = r.u_new, Rcpp::Named("v_new") = r.v_new,
            Rcpp::Named("w_new") = r.w_new, Rcpp::Named("dx") = r.dx,
            Rcpp::Named("dy") = r.dy, Rcpp::Named("dz") = r.dz,
            Rcpp::Named("dt") = r.dt);
    });
}

Rcpp::NumericMatrix stepLinearisations(const std::string& routine,
                                       const ScalarInputs& in,
                                       const std::vector<double>& heights)
{
    return quorvane::withVariant(routine, [&](auto variant) {
        using V = decltype(variant);
        const typename V::Closure closure(in);
        const int n = static_cast<int>(heights.size());
        // Eleven columns: U, dt and nine Jacobian entries. J[1][2] lands in column 2 + 3 + 2 = 7,
        // J[2][2] in the last, 10.
        Rcpp::NumericMatrix out(n, 11);
        for (int i = 0; i < n; ++i) {
            const double z = heights[i];
            // A departure far below the velocities' spread, far above the
            // rounding of the mean wind.
            const double sigmaW = std::sqrt(closure.velocityStatistics(z).sigmaW2);
            const quorvane::StepLinearisation s =
                quorvane::linearisedStep<V>(closure, z, 1e-6 * sigmaW);
            out(i, 0) = s.U;
            out(i, 1) = s.dt;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) out(i, 2 + 3 * r + c) = s.J[r][c];
            }
        }
        return out;
    });
}

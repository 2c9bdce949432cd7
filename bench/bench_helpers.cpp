// Compiled helpers of the benchmark (built by bench.R with R CMD SHLIB,
// never part of the package):
//  - bench_draw_normals(n): the floor, n deviates from norm_rand;
//  - bench_count_steps(routine, ...): the number of steps of a call and of
//    the deviates it draws, from the same trajectories as the routine (same
//    variant, same block draws, same steps).
#include <Rcpp.h>

#include <string>
#include <vector>

#include "exact/normal_block.h"
#include "engine/trajectory.h"
#include "routines/variants.h"

using namespace quorvane;

extern "C" SEXP bench_draw_normals(SEXP nSEXP)
{
    const double n = Rf_asReal(nSEXP);
    Rcpp::RNGScope scope;
    double sum = 0;
    for (double i = 0; i < n; ++i) sum += norm_rand();
    return Rf_ScalarReal(sum);
}

namespace {

struct Counts {
    double steps = 0;
    double deviates = 0;
};

template <class Variant>
Counts countSteps(const std::vector<double>& u, const std::vector<double>& v,
                  const std::vector<double>& w, const ScalarInputs& in)
{
    Rcpp::RNGScope scope;
    NormalBlock block;
    const typename Variant::Closure closure(in);
    Counts counts;
    for (std::size_t k = 0; k < u.size(); ++k) {
        TrajectoryState s{0, 0, in.zRelease, 0, u[k], v[k], w[k]};
        block.draw();
        const long steps = followTrajectory<Variant::rule, Variant::step>(
            closure, s, in.fetchLimit, block, [](const TouchdownRow&) {});
        counts.steps += steps;
        counts.deviates +=
            NormalBlock::kLength * (1 + steps / BlockLayout::kTriplets);
    }
    return counts;
}

}  // namespace

// scalars: the scalar inputs in the routines' argument order.
extern "C" SEXP bench_count_steps(SEXP routineSEXP, SEXP uSEXP, SEXP vSEXP,
                                  SEXP wSEXP, SEXP scalarsSEXP)
{
    BEGIN_RCPP
    const std::string routine = Rcpp::as<std::string>(routineSEXP);
    const auto u = Rcpp::as<std::vector<double>>(uSEXP);
    const auto v = Rcpp::as<std::vector<double>>(vSEXP);
    const auto w = Rcpp::as<std::vector<double>>(wSEXP);
    const ScalarInputs in =
        scalarInputsFrom(Rcpp::as<std::vector<double>>(scalarsSEXP));
    const Counts c = withVariant(routine, [&](auto variant) {
        return countSteps<decltype(variant)>(u, v, w, in);
    });
    return Rcpp::NumericVector::create(c.steps, c.deviates);
    END_RCPP
}

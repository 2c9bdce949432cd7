// The entry points of the exact engine and the module's facts, as R reaches
// them through .Call (registered in binding/registration.cpp):
// Quorvane_<routine>(uRelease, vRelease, wRelease, <the scalars in the
// order of QUORVANE_SCALAR_INPUTS>), one per row of the variant table,
// and the small helpers of the package's R code.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/entry_points.h"
#include "binding/interrupts.h"
#include "binding/scalar_list.h"
#include "binding/source_edges.h"
#include "engine/release_gaussian.h"
#include "engine/trajectory.h"
#include "engine/wind_profile.h"
#include "routines/variants.h"
#include "estimate/cross_wind_section.h"
#include "estimate/sensitivity_sums.h"
#include "exact/model_routines.h"
#include "exact/touchdown_catalogue.h"

namespace {

using quorvane::kScalarCount;
using quorvane::ScalarInputs;
using quorvane::convertScalarList;
using quorvane::convertScalars;

// One call of a model routine from R. The generator scope is opened before
// any conversion, so a failed conversion draws nothing. Arguments are
// converted one statement at a time, never inside the call's argument list:
// the first failure decides the message, so the order is fixed here, the
// scalars in argument order and then the vectors from wRelease back
// to uRelease. The result is declared before the scope, so it stays
// protected while closing the outermost scope writes the generator state
// back. Failures become R errors at Rcpp's standard exception boundary.
template <Rcpp::List (*routine)(QUORVANE_MODEL_PARAMETERS)>
SEXP callModelRoutine(SEXP uReleaseSEXP, SEXP vReleaseSEXP,
                      SEXP wReleaseSEXP,
                      const SEXP (&scalarSEXP)[kScalarCount])
{
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;

    const ScalarInputs s = convertScalars(scalarSEXP);
    std::vector<double> wRelease =
        Rcpp::as<std::vector<double>>(wReleaseSEXP);
    std::vector<double> vRelease =
        Rcpp::as<std::vector<double>>(vReleaseSEXP);
    std::vector<double> uRelease =
        Rcpp::as<std::vector<double>>(uReleaseSEXP);

#define QUORVANE_SCALAR_FIELD(name) , s.name
    result = routine(std::move(uRelease), std::move(vRelease),
                     std::move(wRelease)
                         QUORVANE_SCALAR_INPUTS(QUORVANE_SCALAR_FIELD));
#undef QUORVANE_SCALAR_FIELD
    return result;
    END_RCPP
}

}  // namespace

// Defines the exported entry point Quorvane_<routine> of one row of the
// variant table.
#define QUORVANE_SEXP_PARAMETER(name) , SEXP name
#define QUORVANE_SEXP_ELEMENT(name) name,
#define QUORVANE_ENTRY_POINT(routine, closure, step, rule, regime,         \
                             integrator)                                   \
    SEXP Quorvane_##routine(                                               \
        SEXP uRelease, SEXP vRelease,                                      \
        SEXP wRelease QUORVANE_SCALAR_INPUTS(QUORVANE_SEXP_PARAMETER))     \
    {                                                                      \
        const SEXP scalars[kScalarCount] = {                               \
            QUORVANE_SCALAR_INPUTS(QUORVANE_SEXP_ELEMENT)};                \
        return callModelRoutine<routine>(uRelease, vRelease, wRelease,     \
                                         scalars);                         \
    }
QUORVANE_VARIANTS(QUORVANE_ENTRY_POINT)
#undef QUORVANE_ENTRY_POINT
#undef QUORVANE_SEXP_ELEMENT
#undef QUORVANE_SEXP_PARAMETER

// A model routine's trajectories for the package's own runs: the same
// call as Quorvane_<routine> (the same catalogue, draws from R's generator
// and progress lines), with the trajectories the step loop ended early:
// list(catalogue, ranAway, missingRelease), the last two 0-based indices.
// routine names a row of the variant table; scalars is the list of the
// scalar inputs in argument order.
SEXP Quorvane_exactTrajectories(SEXP routine, SEXP uReleaseSEXP,
                                SEXP vReleaseSEXP, SEXP wReleaseSEXP,
                                SEXP scalars)
{
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    const std::string name = Rcpp::as<std::string>(routine);
    const ScalarInputs s = convertScalarList(scalars);
    const std::vector<double> wRelease = Rcpp::as<std::vector<double>>(wReleaseSEXP);
    const std::vector<double> vRelease = Rcpp::as<std::vector<double>>(vReleaseSEXP);
    const std::vector<double> uRelease = Rcpp::as<std::vector<double>>(uReleaseSEXP);
    quorvane::TrajectoryEnds ends;
    Rcpp::List catalogue = exactTrajectories(
        name, quorvane::ModelInputs{uRelease, vRelease, wRelease, s}, &ends);
    result = Rcpp::List::create(
        Rcpp::Named("catalogue") = catalogue,
        Rcpp::Named("ranAway") = Rcpp::wrap(ends.ranAway),
        Rcpp::Named("missingRelease") = Rcpp::wrap(ends.missingRelease));
    return result;
    END_RCPP
}

// What the package's R code must know of the module, stated here once: the
// scalar arguments in order, the variant table, the catalogue's columns
// and the domain top.
SEXP Quorvane_moduleFacts()
{
    BEGIN_RCPP
    Rcpp::CharacterVector scalars(kScalarCount);
    for (int i = 0; i < kScalarCount; ++i) scalars[i] = quorvane::kScalarNames[i];
    const int nVariants = sizeof quorvane::kVariantRows /
                          sizeof quorvane::kVariantRows[0];
    Rcpp::CharacterVector routine(nVariants), regime(nVariants),
        integrator(nVariants);
    for (int i = 0; i < nVariants; ++i) {
        routine[i] = quorvane::kVariantRows[i].routine;
        regime[i] = quorvane::kVariantRows[i].regime;
        integrator[i] = quorvane::kVariantRows[i].integrator;
    }
    return Rcpp::List::create(
        Rcpp::Named("scalars") = scalars,
        Rcpp::Named("variants") = Rcpp::DataFrame::create(
            Rcpp::Named("routine") = routine, Rcpp::Named("regime") = regime,
            Rcpp::Named("integrator") = integrator,
            Rcpp::Named("stringsAsFactors") = false),
        Rcpp::Named("columns") = quorvane::catalogueColumnNames(),
        Rcpp::Named("spreadColumn") = quorvane::kSpreadColumnName,
        Rcpp::Named("domainTop") = quorvane::kDomainTop);
    END_RCPP
}

// The Gaussian of the release velocities at zRelease, from the closure of
// the named routine; scalars is the list of the scalar inputs.
SEXP Quorvane_velocityStatistics(SEXP routine, SEXP scalars)
{
    BEGIN_RCPP
    return velocityStatistics(Rcpp::as<std::string>(routine),
                              convertScalarList(scalars));
    END_RCPP
}

// The roughness length of each measured mean wind U at zRelease (the
// closure's own profile inverted) and the closure's sigma_w / uStar there
// for a neutral ratio of one: a list of z0, sigmaWRatio and fit (0 found,
// 1 the wind too strong for any z0 in the bracket, 2 too weak). scalars
// are the scalar inputs of the named routine; uStar, invL and U are
// vectors of one length that replace theirs row by row.
SEXP Quorvane_windProfileInputs(SEXP routine, SEXP scalars, SEXP uStar,
                                SEXP invL, SEXP U)
{
    BEGIN_RCPP
    const std::string name = Rcpp::as<std::string>(routine);
    ScalarInputs in = convertScalarList(scalars);
    const Rcpp::NumericVector s(uStar), l(invL), u(U);
    const R_xlen_t n = s.size();
    if (l.size() != n || u.size() != n) {
        throw std::invalid_argument("uStar, invL and U must have one length");
    }
    Rcpp::NumericVector z0(n), ratio(n);
    Rcpp::IntegerVector fit(n);
    quorvane::withVariant(name, [&](auto variant) {
        using Closure = typename decltype(variant)::Closure;
        for (R_xlen_t i = 0; i < n; ++i) {
            in.uStar = s[i];
            in.invL = l[i];
            const quorvane::WindProfileInputs r =
                quorvane::fitWindProfile<Closure>(in, u[i]);
            z0[i] = r.z0;
            ratio[i] = r.sigmaWRatio;
            fit[i] = static_cast<int>(r.fit);
        }
        return 0;
    });
    return Rcpp::List::create(Rcpp::Named("z0") = z0,
                              Rcpp::Named("sigmaWRatio") = ratio,
                              Rcpp::Named("fit") = fit);
    END_RCPP
}

// Release velocities of the deviates xiU, xiW and xiV (one trajectory
// per element) from the Gaussian of statistics, a list as
// Quorvane_velocityStatistics returns it: a list of u, v and w.
SEXP Quorvane_releaseVelocities(SEXP statistics, SEXP xiU, SEXP xiW, SEXP xiV)
{
    BEGIN_RCPP
    const Rcpp::List s(statistics);
    const quorvane::ReleaseGaussian release(quorvane::VelocityStatistics{
        Rcpp::as<double>(s["U"]), Rcpp::as<double>(s["sigmaU2"]),
        Rcpp::as<double>(s["sigmaV2"]), Rcpp::as<double>(s["sigmaW2"]),
        Rcpp::as<double>(s["covUW"])});
    const Rcpp::NumericVector a(xiU), b(xiW), c(xiV);
    const R_xlen_t n = a.size();
    if (b.size() != n || c.size() != n) {
        throw std::invalid_argument("xiU, xiW and xiV must have one length");
    }
    Rcpp::NumericVector u(n), v(n), w(n);
    for (R_xlen_t i = 0; i < n; ++i) {
        quorvane::TrajectoryState state{};
        release.map(a[i], b[i], c[i], state);
        u[i] = state.u;
        v[i] = state.v;
        w[i] = state.w;
    }
    return Rcpp::List::create(Rcpp::Named("u") = u, Rcpp::Named("v") = v,
                              Rcpp::Named("w") = w);
    END_RCPP
}

// One step of the named routine: start is (z, u, v, w), xi the triplet.
SEXP Quorvane_singleStep(SEXP routine, SEXP start, SEXP xi,
                                    SEXP scalars)
{
    BEGIN_RCPP
    const ScalarInputs in = convertScalarList(scalars);
    const auto s = Rcpp::as<std::vector<double>>(start);
    const auto d = Rcpp::as<std::vector<double>>(xi);
    if (s.size() != 4 || d.size() != 3) {
        throw std::invalid_argument(
            "start must be (z, u, v, w) and xi three deviates");
    }
    const quorvane::TrajectoryState state{0, 0, s[0], 0, s[1], s[2], s[3]};
    return singleStep(Rcpp::as<std::string>(routine), in, state,
                      quorvane::Triplet{d[0], d[1], d[2]});
    END_RCPP
}

// The named routine's step linearised at the given heights: one row per
// height, columns U, dt and the Jacobian of the velocities by rows.
SEXP Quorvane_stepLinearisations(SEXP routine, SEXP scalars,
                                            SEXP heights)
{
    BEGIN_RCPP
    return stepLinearisations(Rcpp::as<std::string>(routine),
                              convertScalarList(scalars),
                              Rcpp::as<std::vector<double>>(heights));
    END_RCPP
}

// How many scopes that suspend the synchronisation of R's generator state
// are open: 0 between calls. A scope left open (a jump out of a routine that
// skipped its destructor) would keep every later call from writing the
// state back, so the tests read it after interrupted runs.
SEXP Quorvane_generatorSuspension()
{
    BEGIN_RCPP
    const unsigned long depth =
        Rcpp::internal::beginSuspendRNGSynchronization() - 1;
    Rcpp::internal::endSuspendRNGSynchronization();
    return Rf_ScalarInteger(static_cast<int>(depth));
    END_RCPP
}

// The probability, averaged over a sensor's path, that each touchdown's
// cross-wind position lies inside a source (estimate/cross_wind_section.h):
// a0, b0 and s per touchdown, the path's da and db, and the source's edges
// as a matrix of columns ap, bp, aq, bq and side.
SEXP Quorvane_crossWindProbabilities(SEXP a0, SEXP b0, SEXP s, SEXP da, SEXP db,
                                     SEXP edges)
{
    BEGIN_RCPP
    const Rcpp::NumericVector a(a0), b(b0), sd(s);
    if (b.size() != a.size() || sd.size() != a.size()) {
        throw std::invalid_argument("a0, b0 and s need one value per touchdown");
    }
    const std::vector<quorvane::SourceEdge> e = quorvane::sourceEdgesFrom(edges);
    Rcpp::NumericVector p(a.size());
    quorvane::crossWindProbabilities(a.begin(), b.begin(), sd.begin(), a.size(),
                                     Rcpp::as<double>(da), Rcpp::as<double>(db),
                                     e, p.begin());
    return p;
    END_RCPP
}

// What a catalogue's touchdowns give one sensor path and one source by the
// lateral estimator (estimate/cross_wind_section.h): x, s, w and traj per
// touchdown (traj in the catalogue's order), the path as (a, b, da, db) in
// the wind's axes, the source's range in a as (lo, hi) and its edges as
// for crossWindProbabilities: list(trajectory, sk, count).
SEXP Quorvane_lateralSums(SEXP x, SEXP s, SEXP w, SEXP traj, SEXP path,
                          SEXP range, SEXP edges)
{
    BEGIN_RCPP
    const Rcpp::NumericVector xv(x), sv(s), wv(w), pv(path), rv(range);
    const Rcpp::IntegerVector tv(traj);
    if (sv.size() != xv.size() || wv.size() != xv.size() || tv.size() != xv.size()) {
        throw std::invalid_argument("x, s, w and traj need one value per touchdown");
    }
    if (pv.size() != 4 || rv.size() != 2) {
        throw std::invalid_argument("path needs 4 values and range 2");
    }
    const std::vector<quorvane::SourceEdge> e = quorvane::sourceEdgesFrom(edges);
    const quorvane::LateralSums got = quorvane::lateralSums(
        xv.begin(), sv.begin(), wv.begin(), tv.begin(), xv.size(), pv[0], pv[1],
        pv[2], pv[3], rv[0], rv[1], e);
    return Rcpp::List::create(Rcpp::Named("trajectory") = Rcpp::wrap(got.trajectory),
                              Rcpp::Named("sk") = Rcpp::wrap(got.sum),
                              Rcpp::Named("count") = got.count);
    END_RCPP
}

// The sensitivities of a cell's runs (runSensitivities()): catalogues, a
// list of the base and the perturbed catalogues (NULL where one was not
// drawn), each a list of x, s, w and traj; runs, a list per run of its
// fetch and its directions, each a list of parts (a matrix of columns
// sensor (1-based), share, a, b, da, db) and sources (a list per source of
// its range in a and its edges) and, with dry deposition, its reflection
// and sigma_w (the ground's reflection probability under each catalogue
// and sigma_w at the ground on its scale, one value per catalogue; absent
// for an inert gas); n trajectories a catalogue; the number
// of sensors. Runs are shared out over `threads` threads, which touch no
// R object. Returns per run list(sum, var), a list per perturbation of
// the sensors-by-sources values (NULL where not drawn; no var for the
// base).
SEXP Quorvane_sensitivitySums(SEXP catalogues, SEXP runs, SEXP n, SEXP sensors,
                              SEXP threads)
{
    BEGIN_RCPP
    const Rcpp::List cl(catalogues), rl(runs);
    const int trajectories = Rcpp::as<int>(n);
    const int sensorCount = Rcpp::as<int>(sensors);
    if (trajectories < 1 || sensorCount < 1) {
        throw std::invalid_argument("n and sensors must be at least 1");
    }
    if (cl.size() < 1 || Rf_isNull(cl[0])) {
        throw std::invalid_argument("catalogues need the base first");
    }
    std::vector<quorvane::TouchdownView> views(cl.size());
    std::vector<const quorvane::TouchdownView*> present(cl.size(), nullptr);
    for (R_xlen_t k = 0; k < cl.size(); ++k) {
        if (Rf_isNull(cl[k])) continue;
        const Rcpp::List td(cl[k]);
        const Rcpp::NumericVector x(td["x"]), s(td["s"]), w(td["w"]);
        const Rcpp::IntegerVector traj(td["traj"]);
        if (s.size() != x.size() || w.size() != x.size() || traj.size() != x.size()) {
            throw std::invalid_argument("x, s, w and traj need one value per touchdown");
        }
        for (const int t : traj) {
            if (t < 0 || t >= trajectories) {
                throw std::invalid_argument("a touchdown's trajectory lies outside 0 to n - 1");
            }
        }
        views[k] = quorvane::TouchdownView{x.begin(), s.begin(), w.begin(), traj.begin(),
                                           static_cast<std::size_t>(x.size())};
        present[k] = &views[k];
    }
    struct RunGeometry {
        double fetch;
        std::vector<quorvane::DirectionGeometry> directions;
        std::vector<quorvane::GroundUptake> ground;
    };
    std::vector<RunGeometry> geometry(rl.size());
    for (R_xlen_t r = 0; r < rl.size(); ++r) {
        const Rcpp::List run(rl[r]);
        geometry[r].fetch = Rcpp::as<double>(run["fetch"]);
        if (run.containsElementNamed("reflection")) {
            const Rcpp::NumericVector reflection(run["reflection"]), sigmaW(run["sigma_w"]);
            if (reflection.size() != cl.size() || sigmaW.size() != cl.size()) {
                throw std::invalid_argument(
                    "reflection and sigma_w need one value per catalogue");
            }
            for (R_xlen_t k = 0; k < reflection.size(); ++k) {
                if (!(reflection[k] >= 0 && reflection[k] <= 1)) {
                    throw std::invalid_argument("a reflection probability lies outside 0 to 1");
                }
                if (!(sigmaW[k] > 0) || !std::isfinite(sigmaW[k])) {
                    throw std::invalid_argument("sigma_w must be positive and finite");
                }
                geometry[r].ground.push_back(quorvane::GroundUptake{reflection[k], sigmaW[k]});
            }
        }
        const Rcpp::List directions(run["directions"]);
        if (directions.size() < 1) throw std::invalid_argument("a run needs a direction");
        for (R_xlen_t d = 0; d < directions.size(); ++d) {
            const Rcpp::List dir(directions[d]);
            const Rcpp::NumericMatrix parts(Rcpp::as<SEXP>(dir["parts"]));
            const Rcpp::List sources(dir["sources"]);
            if (parts.ncol() != 6) throw std::invalid_argument("parts need six columns");
            quorvane::DirectionGeometry g;
            for (int p = 0; p < parts.nrow(); ++p) {
                const int i = static_cast<int>(parts(p, 0));
                if (i < 1 || i > sensorCount) {
                    throw std::invalid_argument("a part's sensor lies outside 1 to sensors");
                }
                g.parts.push_back(quorvane::PartPath{static_cast<std::size_t>(i - 1),
                                                     parts(p, 1), parts(p, 2), parts(p, 3),
                                                     parts(p, 4), parts(p, 5)});
            }
            for (R_xlen_t j = 0; j < sources.size(); ++j) {
                const Rcpp::List src(sources[j]);
                const Rcpp::NumericVector range(src["range"]);
                if (range.size() != 2) throw std::invalid_argument("range needs 2 values");
                g.sources.push_back(quorvane::SourceSpan{
                    range[0], range[1], quorvane::sourceEdgesFrom(src["edges"])});
            }
            if (d > 0 && g.sources.size() != geometry[r].directions[0].sources.size()) {
                throw std::invalid_argument("every direction needs the same sources");
            }
            geometry[r].directions.push_back(std::move(g));
        }
    }
    std::vector<quorvane::RunSensitivities> got(geometry.size());
    quorvane::interruptibleFor(
        geometry.size(), std::max(1, Rcpp::as<int>(threads)),
        [&](std::size_t r, const std::atomic<bool>&) {
            got[r] = quorvane::runSensitivities(present, geometry[r].directions,
                                                geometry[r].fetch,
                                                static_cast<std::size_t>(trajectories),
                                                static_cast<std::size_t>(sensorCount),
                                                geometry[r].ground);
        });
    Rcpp::List out(got.size());
    const auto values = [](const std::vector<std::vector<double>>& v) {
        Rcpp::List l(v.size());
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (!v[k].empty()) l[k] = Rcpp::wrap(v[k]);
        }
        return l;
    };
    for (std::size_t r = 0; r < got.size(); ++r) {
        out[r] = Rcpp::List::create(Rcpp::Named("sum") = values(got[r].sum),
                                    Rcpp::Named("var") = values(got[r].variance));
    }
    return out;
    END_RCPP
}


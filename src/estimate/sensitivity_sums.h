// C/Q of a run under every perturbation of its inputs, from one cell's
// catalogues: the base and the perturbed catalogues (drawn with the same
// random numbers), each run with its own fetch, sensors, sources and wind
// direction, and the base turned to the wind direction's other nodes.
// Each trajectory's contribution to every sensor's and source's C/Q by the
// lateral estimator (lateralSums()), then per perturbation the sum over
// trajectories and the Monte Carlo variance of its difference from the
// base, paired trajectory by trajectory. Plain C++, no R header.
//
// Sums and variances follow R's colSums() and var() step for step (long
// double accumulators, var()'s two-pass mean), so that they equal what R
// makes of the same per-trajectory table.
#ifndef QUORVANE_ESTIMATE_SENSITIVITY_SUMS_H
#define QUORVANE_ESTIMATE_SENSITIVITY_SUMS_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "estimate/cross_wind_section.h"

namespace quorvane {

// A catalogue's touchdowns at u* = 1: along-wind offsets x, lateral
// spreads s, vertical velocities w, trajectories traj (0-based, in
// trajectory order).
struct TouchdownView {
    const double* x;
    const double* s;
    const double* w;
    const int* traj;
    std::size_t k;
};

// One part of a sensor released at the catalogue's height: its sensor's
// index, its share of the sensor, the first point of its path and the path
// (da, db), in the wind's axes.
struct PartPath {
    std::size_t sensor;
    double share, a, b, da, db;
};

// A source in the wind's axes: the span of its points in a, its edges.
struct SourceSpan {
    double lo, hi;
    std::vector<SourceEdge> edges;
};

// The geometry of one wind direction: the parts and the sources.
struct DirectionGeometry {
    std::vector<PartPath> parts;
    std::vector<SourceSpan> sources;
};

// R's sum of a column: in order, in long double.
inline double columnSum(const double* v, std::size_t n)
{
    long double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i];
    return static_cast<double>(sum);
}

// R's var() of n values: the mean in two passes, then the squares about it,
// each in long double.
inline double columnVariance(const double* v, std::size_t n)
{
    if (n < 2) return NAN;
    long double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i];
    long double mean = sum / static_cast<long double>(n);
    if (std::isfinite(static_cast<double>(mean))) {
        sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += (v[i] - mean);
        mean = mean + sum / static_cast<long double>(n);
    }
    const long double m = static_cast<double>(mean);
    sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += (v[i] - m) * (v[i] - m);
    return static_cast<double>(sum / static_cast<long double>(n - 1));
}

// A partially absorbing ground (dry deposition): its reflection
// probability at a touchdown, and sigma_w at the ground on the
// catalogue's scale. reflection = 1 is an inert gas.
struct GroundUptake {
    double reflection = 1, sigmaW = 1;
};

// The touchdowns within the fetch (x >= -fetch), in their order, with
// each one's weight 2 / (n |w|). Over a partially absorbing ground a
// touchdown's gas reaches the sensor only in the share f, the product of
// the reflection probabilities of its trajectory's earlier touchdowns
// within the fetch, and its weight is 2 / (n |w|) less (1 - f)
// sqrt(2 pi) / (n sigma_w): the deposited part weighted as a surface flux
// leaves the ground, flux weighted (R's deposited_weight() says why). At
// reflection 1 the weights are the inert ones, untouched.
struct FetchedTouchdowns {
    std::vector<double> x, s, weight;
    std::vector<int> traj;
};

inline FetchedTouchdowns withinFetch(const TouchdownView& td, double fetch, double n,
                                     GroundUptake ground = {})
{
    FetchedTouchdowns out;
    const bool absorbing = ground.reflection != 1;
    const double fluxWeight = 2.5066282746310002 / (n * ground.sigmaW);  // sqrt(2 pi)
    double survival = 1;
    for (std::size_t i = 0; i < td.k; ++i) {
        if (!(td.x[i] >= -fetch)) continue;
        if (absorbing && (out.traj.empty() || out.traj.back() != td.traj[i])) survival = 1;
        out.x.push_back(td.x[i]);
        out.s.push_back(td.s[i]);
        const double weight = 2 / (n * std::fabs(td.w[i]));
        out.weight.push_back(absorbing ? weight - (1 - survival) * fluxWeight : weight);
        out.traj.push_back(td.traj[i]);
        if (absorbing) survival *= ground.reflection;
    }
    return out;
}

// Each trajectory's contribution to C/Q of every sensor and source: a
// table of n trajectories by sensors by sources (R's array order), the
// parts of a sensor added in their order.
inline std::vector<double> perTrajectorySums(const FetchedTouchdowns& td,
                                             const DirectionGeometry& g,
                                             std::size_t n, std::size_t sensors)
{
    std::vector<double> out(n * sensors * g.sources.size(), 0.0);
    for (const PartPath& part : g.parts) {
        for (std::size_t j = 0; j < g.sources.size(); ++j) {
            const SourceSpan& src = g.sources[j];
            const LateralSums got = lateralSums(td.x.data(), td.s.data(), td.weight.data(),
                                                td.traj.data(), td.x.size(), part.a, part.b,
                                                part.da, part.db, src.lo, src.hi, src.edges);
            double* cell = out.data() + n * (part.sensor + sensors * j);
            for (std::size_t t = 0; t < got.trajectory.size(); ++t) {
                double& to = cell[static_cast<std::size_t>(got.trajectory[t])];
                to = to + part.share * got.sum[t];
            }
        }
    }
    return out;
}

// What one run gets: for each perturbation (the base first), C/Q of every
// sensor and source (sensors vary fastest), and for each but the base n
// times the variance over trajectories of its difference from the base.
struct RunSensitivities {
    std::vector<std::vector<double>> sum, variance;
};

// A run's sensitivities: catalogues[0] is the base, the others perturbed
// (nullptr where one could not be drawn: its entries are left empty);
// directions[0] is the run's wind direction, the others the base's turns.
// The perturbations come in the order of the catalogues after the base,
// then of the directions after the first. ground: the ground's uptake
// under each catalogue (empty: none, an inert gas); the directions' turns
// take the base's.
inline RunSensitivities runSensitivities(const std::vector<const TouchdownView*>& catalogues,
                                         const std::vector<DirectionGeometry>& directions,
                                         double fetch, std::size_t n, std::size_t sensors,
                                         const std::vector<GroundUptake>& ground = {})
{
    const double nn = static_cast<double>(n);
    const auto reflectionOf = [&](std::size_t k) {
        return k < ground.size() ? ground[k] : GroundUptake{};
    };
    const auto sums = [&](const TouchdownView& td, std::size_t k, const DirectionGeometry& g) {
        return perTrajectorySums(withinFetch(td, fetch, nn, reflectionOf(k)), g, n, sensors);
    };
    const FetchedTouchdowns base = withinFetch(*catalogues[0], fetch, nn, reflectionOf(0));
    const std::vector<double> s0 = perTrajectorySums(base, directions[0], n, sensors);
    const std::size_t cells = sensors * directions[0].sources.size();
    RunSensitivities out;
    const auto add = [&](const std::vector<double>& sk) {
        std::vector<double> total(cells), variance(cells);
        std::vector<double> d(n);
        for (std::size_t c = 0; c < cells; ++c) {
            const double* a = sk.data() + n * c;
            const double* b = s0.data() + n * c;
            total[c] = columnSum(a, n);
            for (std::size_t t = 0; t < n; ++t) d[t] = a[t] - b[t];
            variance[c] = nn * columnVariance(d.data(), n);
        }
        out.sum.push_back(total);
        out.variance.push_back(variance);
    };
    std::vector<double> total(cells);
    for (std::size_t c = 0; c < cells; ++c) total[c] = columnSum(s0.data() + n * c, n);
    out.sum.push_back(total);
    out.variance.emplace_back();
    for (std::size_t k = 1; k < catalogues.size(); ++k) {
        if (catalogues[k] == nullptr) {
            out.sum.emplace_back();
            out.variance.emplace_back();
        } else {
            add(sums(*catalogues[k], k, directions[0]));
        }
    }
    for (std::size_t d = 1; d < directions.size(); ++d) {
        add(perTrajectorySums(base, directions[d], n, sensors));
    }
    return out;
}

}  // namespace quorvane

#endif

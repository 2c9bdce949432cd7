// The probability that a touchdown's cross-wind position, Gaussian about
// its release point, lies inside a source: the geometry of the lateral
// estimator of C/Q. Plain C++, no R header.
//
// Coordinates are the wind's axes: a along the mean wind, b across it. A
// touchdown released at the fraction f of a sensor's path lies on the
// cross-wind line a = a0 + f da, its position there Gaussian about
// b0 + f db with standard deviation s (a point sensor: da = db = 0). Its
// probability is averaged over the path, f from 0 to 1, exactly: over the
// stretch of the path where its line crosses one edge, the edge's
// crossing and the mean move linearly in f, so the integral of the normal
// distribution function has a closed form.
#ifndef QUORVANE_ESTIMATE_CROSS_WIND_SECTION_H
#define QUORVANE_ESTIMATE_CROSS_WIND_SECTION_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace quorvane {

// One edge of a source, (ap, bp) to (aq, bq) with ap != aq, and the side
// of it that is inside: +1 where the inside lies at smaller b (a line
// going up in b leaves the source there), -1 where it lies at larger b.
struct SourceEdge {
    double ap, bp, aq, bq, side;
};

inline double normalCdf(double z) { return 0.5 * std::erfc(-z * 0.7071067811865476); }
inline double normalDensity(double z)
{
    return 0.3989422804014327 * std::exp(-0.5 * (z * z));
}

// The mean of the normal distribution function over the segment from z1
// to z2: the difference of its integral z Phi(z) + phi(z) over their
// distance, or Phi at the middle where they are too close for that (or not
// finite: s = 0).
//
// Beyond 8.3 standard deviations the integral is z, or 0, to within 1e-17
// (its difference from them is phi(z) / z^2 at most): those ends are not
// evaluated.
inline double meanNormalCdf(double z1, double z2)
{
    const double dz = z2 - z1;
    if (!std::isfinite(dz) || std::fabs(dz) < 1e-4) return normalCdf(0.5 * (z1 + z2));
    const auto integral = [](double z) {
        if (z > 8.3) return z;
        if (z < -8.3) return 0.0;
        return z * normalCdf(z) + normalDensity(z);
    };
    return (integral(z2) - integral(z1)) / dz;
}

// p[i] for the k touchdowns: the probability, averaged over the path,
// that touchdown i lies inside the source whose edges are given. For a
// segment above zero the mean is kept as 1 minus the mean over -z2 to -z1,
// the ones summed apart from the rest, so that the far tails keep their
// precision where an entry and an exit cancel. Clamped to [0, 1].
inline void crossWindProbabilities(const double* a0, const double* b0,
                                   const double* s, std::size_t k, double da,
                                   double db, const std::vector<SourceEdge>& edges,
                                   double* p)
{
    std::vector<double> whole(k, 0), tail(k, 0);
    const double width = std::fabs(da);
    const double back = std::min(0.0, da);
    // The touchdowns sorted by the start of their stretch in a.
    std::vector<std::size_t> order(k);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return a0[x] + back < a0[y] + back;
    });
    std::vector<double> start(k);
    for (std::size_t j = 0; j < k; ++j) start[j] = a0[order[j]] + back;

    for (const SourceEdge& e : edges) {
        const double lo = std::min(e.ap, e.aq), hi = std::max(e.ap, e.aq);
        const double slope = (e.bq - e.bp) / (e.aq - e.ap);
        // Stretches that reach [lo, hi): start in [lo - width, hi).
        const auto from = std::lower_bound(start.begin(), start.end(), lo - width);
        const auto to = std::lower_bound(from, start.end(), hi);
        for (auto it = from; it != to; ++it) {
            const std::size_t i = order[it - start.begin()];
            double f1 = 0, f2 = 1;
            if (width == 0) {
                if (!(a0[i] >= lo && a0[i] < hi)) continue;
            } else {
                const double g1 = (lo - a0[i]) / da, g2 = (hi - a0[i]) / da;
                f1 = std::max(0.0, std::min(g1, g2));
                f2 = std::min(1.0, std::max(g1, g2));
                if (!(f2 > f1)) continue;
            }
            const auto zAt = [&](double f) {
                const double a = a0[i] + f * da;
                const double c = e.bp + (a - e.ap) * slope;
                return (c - (b0[i] + f * db)) / s[i];
            };
            const double z1 = zAt(f1), z2 = zAt(f2);
            const double part = e.side * (f2 - f1);
            if (z1 > 0 && z2 > 0) {
                whole[i] += part;
                tail[i] -= part * meanNormalCdf(-z1, -z2);
            } else {
                tail[i] += part * meanNormalCdf(z1, z2);
            }
        }
    }
    for (std::size_t i = 0; i < k; ++i) {
        const double q = whole[i] + tail[i];
        p[i] = q < 0 ? 0 : (q > 1 ? 1 : q);
    }
}

// What a catalogue's touchdowns give one sensor path and one source by the
// lateral estimator: each trajectory's sum of its touchdowns' weights
// times their probabilities of lying inside (trajectories in the order of
// their first such touchdown), and the expected number of touchdowns
// inside.
struct LateralSums {
    std::vector<int> trajectory;
    std::vector<double> sum;
    double count = 0;
};

// LateralSums of k touchdowns (along-wind offsets x from the release,
// spreads s, weights w, trajectories traj) released along a sensor's path
// from (aPath, bPath) by (da, db), for a source whose edges span [lo, hi]
// in a. Only touchdowns whose cross-wind line meets [lo, hi] somewhere on
// the path are weighed. Sums run in touchdown order, the count in long
// double, as R's rowsum() and sum() do.
inline LateralSums lateralSums(const double* x, const double* s, const double* w,
                               const int* traj, std::size_t k, double aPath,
                               double bPath, double da, double db, double lo,
                               double hi, const std::vector<SourceEdge>& edges)
{
    LateralSums out;
    std::vector<std::size_t> near;
    std::vector<double> a0, b0, sd;
    const double ahead = std::max(0.0, da), behind = std::min(0.0, da);
    for (std::size_t i = 0; i < k; ++i) {
        const double a = aPath + x[i];
        if (a + ahead >= lo && a + behind <= hi) {
            near.push_back(i);
            a0.push_back(a);
            sd.push_back(s[i]);
        }
    }
    if (near.empty()) return out;
    b0.assign(near.size(), bPath);
    std::vector<double> p(near.size());
    crossWindProbabilities(a0.data(), b0.data(), sd.data(), near.size(), da, db,
                           edges, p.data());
    long double count = 0;
    int last = -1, largest = -1;
    std::size_t at = 0;
    for (std::size_t j = 0; j < near.size(); ++j) {
        if (!(p[j] > 0)) continue;
        const std::size_t i = near[j];
        const double contribution = w[i] * p[j];
        count += p[j];
        if (out.trajectory.empty() || traj[i] != last) {
            // Catalogues are in trajectory order: a trajectory after the
            // largest seen is new, any other is looked up.
            const auto seen = !out.trajectory.empty() && traj[i] > largest
                ? out.trajectory.end()
                : std::find(out.trajectory.begin(), out.trajectory.end(), traj[i]);
            if (seen == out.trajectory.end()) {
                out.trajectory.push_back(traj[i]);
                out.sum.push_back(0);
                at = out.sum.size() - 1;
            } else {
                at = static_cast<std::size_t>(seen - out.trajectory.begin());
            }
            last = traj[i];
            largest = std::max(largest, last);
        }
        out.sum[at] += contribution;
    }
    out.count = static_cast<double>(count);
    return out;
}

}  // namespace quorvane

#endif

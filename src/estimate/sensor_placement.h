// C/Q of one sensor placed at many positions, from one catalogue turned to
// one wind direction. Plain C++, no R header.
//
// The flow is horizontally homogeneous, so a catalogue's touchdown offsets
// from their release point serve a sensor anywhere at that height: moving
// the sensor moves its touchdowns with it. For every position the lateral
// estimate of C/Q is the sum over touchdowns of 2/(N |w|) times the
// touchdown's probability of lying inside the source, averaged over the
// sensor's path (cross_wind_section.h); here the touchdowns are sorted once
// by their along-wind offset, and each position reads only those whose
// cross-wind line meets an edge of the source.
#ifndef QUORVANE_ESTIMATE_SENSOR_PLACEMENT_H
#define QUORVANE_ESTIMATE_SENSOR_PLACEMENT_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "estimate/cross_wind_section.h"

namespace quorvane {

// Touchdowns are read in blocks of this many, each with the largest s of
// its touchdowns.
constexpr std::size_t kPlacementBlock = 16;

// A catalogue as placement reads it: along-wind offsets `a` (ascending),
// each touchdown's cross-wind standard deviation `s` and its weight
// 2/(N |w|), k of each; blockMax[b] is the largest s of touchdowns
// b kPlacementBlock to (b + 1) kPlacementBlock - 1 (blockMaxima()).
struct SortedTouchdowns {
    const double* a;
    const double* s;
    const double* weight;
    std::size_t k;
    const double* blockMax;
};

inline std::vector<double> blockMaxima(const double* s, std::size_t k)
{
    std::vector<double> out((k + kPlacementBlock - 1) / kPlacementBlock, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
        double& m = out[i / kPlacementBlock];
        m = std::max(m, s[i]);
    }
    return out;
}

// Beyond this many standard deviations a touchdown's normal tail is below
// 1e-16 of its weight and is not evaluated.
constexpr double kNegligibleTail = 8.3;

// cq[j] for the positions first, first + stride, ... below last: the
// sensor's path starts at (pa[j], pb[j]) in the wind's axes (a along the
// mean wind, b across it) and runs (da, db) from there (0, 0 for a point
// sensor); the edges are one source's. The entries and exits of the
// source's edges are summed apart from the normal tails, as in
// crossWindProbabilities(), so that the tails keep their precision.
//
// A touchdown whose every cross-wind position along the path lies more
// than kNegligibleTail standard deviations beside the whole source adds
// nothing: on its far side its tails are negligible, and where the
// source lies beyond it its line's entries and exits cancel. Such
// touchdowns are passed over a block at a time.
inline void cqAtPositions(const SortedTouchdowns& td, const double* pa,
                          const double* pb, std::size_t first, std::size_t last,
                          std::size_t stride, double da, double db,
                          const std::vector<SourceEdge>& edges, double* cq)
{
    const double width = std::fabs(da);
    const double back = std::min(0.0, da);
    const double* const begin = td.a;
    const double* const end = td.a + td.k;
    double sourceLo = HUGE_VAL, sourceHi = -HUGE_VAL, largest = 0;
    for (const SourceEdge& e : edges) {
        sourceLo = std::min(sourceLo, std::min(e.bp, e.bq));
        sourceHi = std::max(sourceHi, std::max(e.bp, e.bq));
    }
    for (std::size_t b = 0; b * kPlacementBlock < td.k; ++b) {
        largest = std::max(largest, td.blockMax[b]);
    }
    for (std::size_t j = first; j < last; j += stride) {
        const double pathLo = pb[j] + std::min(0.0, db);
        const double pathHi = pb[j] + std::max(0.0, db);
        const double gap = std::max(sourceLo - pathHi, pathLo - sourceHi);
        const double smallest = gap > 0 ? gap / kNegligibleTail : 0;
        if (!(smallest < largest)) {
            cq[j] = 0;
            continue;
        }
        double whole = 0, tail = 0;
        for (const SourceEdge& e : edges) {
            const double lo = std::min(e.ap, e.aq), hi = std::max(e.ap, e.aq);
            const double slope = (e.bq - e.bp) / (e.aq - e.ap);
            // Stretches that reach [lo, hi): pa + a + back in [lo - width, hi).
            const double* from = std::lower_bound(begin, end, lo - width - back - pa[j]);
            const double* to = std::lower_bound(from, end, hi - back - pa[j]);
            for (const double* it = from; it != to; ++it) {
                const std::size_t i = static_cast<std::size_t>(it - begin);
                if (td.blockMax[i / kPlacementBlock] <= smallest) {
                    // The rest of this block: none reaches the source.
                    const std::size_t blockEnd = (i / kPlacementBlock + 1) * kPlacementBlock;
                    it = begin + std::min(blockEnd, static_cast<std::size_t>(to - begin)) - 1;
                    continue;
                }
                if (td.s[i] <= smallest) continue;
                const double a0 = pa[j] + td.a[i];
                double f1 = 0, f2 = 1;
                if (width == 0) {
                    if (!(a0 >= lo && a0 < hi)) continue;
                } else {
                    const double g1 = (lo - a0) / da, g2 = (hi - a0) / da;
                    f1 = std::max(0.0, std::min(g1, g2));
                    f2 = std::min(1.0, std::max(g1, g2));
                    if (!(f2 > f1)) continue;
                }
                const auto zAt = [&](double f) {
                    const double a = a0 + f * da;
                    const double c = e.bp + (a - e.ap) * slope;
                    return (c - (pb[j] + f * db)) / td.s[i];
                };
                const double z1 = zAt(f1), z2 = zAt(f2);
                const double part = td.weight[i] * (e.side * (f2 - f1));
                if (z1 > 0 && z2 > 0) {
                    whole += part;
                    if (z1 < kNegligibleTail || z2 < kNegligibleTail) {
                        tail -= part * meanNormalCdf(-z1, -z2);
                    }
                } else if (z1 > -kNegligibleTail || z2 > -kNegligibleTail) {
                    tail += part * meanNormalCdf(z1, z2);
                }
            }
        }
        const double q = whole + tail;
        cq[j] = q > 0 ? q : 0;
    }
}

}  // namespace quorvane

#endif

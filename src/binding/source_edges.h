// A source's edges as R gives them: a matrix of columns ap, bp, aq, bq and
// side, one row per edge (R's source_edges()).
#ifndef QUORVANE_BINDING_SOURCE_EDGES_H
#define QUORVANE_BINDING_SOURCE_EDGES_H

#include <Rcpp.h>

#include <stdexcept>
#include <vector>

#include "estimate/cross_wind_section.h"

namespace quorvane {

inline std::vector<SourceEdge> sourceEdgesFrom(SEXP edges)
{
    const Rcpp::NumericMatrix m(edges);
    if (m.ncol() != 5) throw std::invalid_argument("edges need five columns");
    std::vector<SourceEdge> e(m.nrow());
    for (int j = 0; j < m.nrow(); ++j) {
        e[j] = SourceEdge{m(j, 0), m(j, 1), m(j, 2), m(j, 3), m(j, 4)};
    }
    return e;
}

}  // namespace quorvane

#endif

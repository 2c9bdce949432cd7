/*
 * Hands the collected touchdowns to R by moving one column at a time into an R vector of its own
 * and then naming the vectors in a list.
 */
#include "engine/touchdown_catalogue.h"

#include "engine/r_allocation.h"

namespace quorvane {

namespace {

template <class RVector, class T>
RVector takeColumn(ChunkedColumn<T>& column)
{
    // The length is fixed before the move because moveTo() writes through a plain iterator, which
    // cannot grow the vector.
    RVector out =
        allocateVector<RVector>(static_cast<R_xlen_t>(column.size()));
    column.moveTo(out.begin());
    return out;
}

}  // namespace

Rcpp::List TouchdownCatalogue::toList()
{
    // Each named vector stays protected from R's garbage collector while the next is allocated.
    Rcpp::IntegerVector trajId = takeColumn<Rcpp::IntegerVector>(columns_.trajId);
    Rcpp::NumericVector time = takeColumn<Rcpp::NumericVector>(columns_.time);
    Rcpp::NumericVector x = takeColumn<Rcpp::NumericVector>(columns_.x);
    Rcpp::NumericVector y = takeColumn<Rcpp::NumericVector>(columns_.y);
    Rcpp::NumericVector wTD = takeColumn<Rcpp::NumericVector>(columns_.wTD);
    return Rcpp::List::create(
        Rcpp::Named("Traj_IDOut") = trajId, Rcpp::Named("TimeOut") = time,
        Rcpp::Named("xOut") = x, Rcpp::Named("yOut") = y,
        Rcpp::Named("wTDOut") = wTD);
}

}  // namespace quorvane

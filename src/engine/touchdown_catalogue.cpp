#include "engine/touchdown_catalogue.h"

#include "engine/r_allocation.h"

namespace quorvane {

namespace {

template <class RVector, class T>
RVector takeColumn(ChunkedColumn<T>& column)
{
    RVector out =
        allocateVector<RVector>(static_cast<R_xlen_t>(column.size()));
    column.moveTo(out.begin());
    return out;
}

}  // namespace

Rcpp::List TouchdownCatalogue::toList()
{
    Rcpp::IntegerVector trajId = takeColumn<Rcpp::IntegerVector>(trajId_);
    Rcpp::NumericVector time = takeColumn<Rcpp::NumericVector>(time_);
    Rcpp::NumericVector x = takeColumn<Rcpp::NumericVector>(x_);
    Rcpp::NumericVector y = takeColumn<Rcpp::NumericVector>(y_);
    Rcpp::NumericVector wTD = takeColumn<Rcpp::NumericVector>(wTD_);
    return Rcpp::List::create(
        Rcpp::Named("Traj_IDOut") = trajId, Rcpp::Named("TimeOut") = time,
        Rcpp::Named("xOut") = x, Rcpp::Named("yOut") = y,
        Rcpp::Named("wTDOut") = wTD);
}

}  // namespace quorvane

#include "engine/touchdown_catalogue.h"

namespace quorvane {

namespace {

// Copies a column into a new R vector and releases the column's memory.
template <class RVector, class T>
RVector takeColumn(std::vector<T>& column)
{
    RVector out(column.begin(), column.end());
    std::vector<T>().swap(column);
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

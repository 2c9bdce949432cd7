/*
 * Hands a finished catalogue over to R, column by column, and names the result.
 */
#include "exact/touchdown_catalogue.h"

#include "exact/r_allocation.h"

namespace quorvane {

namespace {

// The allocation comes first: if R cannot provide the vector, the exception leaves the column
// untouched. moveTo() then fills exactly size() elements and empties the column; a column without
// rows gives a vector of length zero.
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
    // Taken one after another, so at most one column at a time is held both in chunks and in R.
    Rcpp::IntegerVector trajId = takeColumn<Rcpp::IntegerVector>(columns_.trajId);
    Rcpp::NumericVector time = takeColumn<Rcpp::NumericVector>(columns_.time);
    Rcpp::NumericVector x = takeColumn<Rcpp::NumericVector>(columns_.x);
    Rcpp::NumericVector y = takeColumn<Rcpp::NumericVector>(columns_.y);
    Rcpp::NumericVector wTD = takeColumn<Rcpp::NumericVector>(columns_.wTD);
    return catalogueList(trajId, time, x, y, wTD);
}

Rcpp::CharacterVector catalogueColumnNames()
{
    Rcpp::CharacterVector names(kTouchdownColumnCount);
    for (int i = 0; i < kTouchdownColumnCount; ++i) {
        names[i] = kTouchdownColumnNames[i];
    }
    return names;
}

Rcpp::List catalogueList(const Rcpp::IntegerVector& trajId,
                         const Rcpp::NumericVector& time,
                         const Rcpp::NumericVector& x,
                         const Rcpp::NumericVector& y,
                         const Rcpp::NumericVector& wTD)
{
    // Names are attached by position, so this order must match that of kTouchdownColumnNames.
    Rcpp::List out = Rcpp::List::create(trajId, time, x, y, wTD);
    out.names() = catalogueColumnNames();
    return out;
}

}  // namespace quorvane

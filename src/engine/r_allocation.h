// R vectors allocated under R's unwind protection. When R cannot allocate
// (a memory limit), its error becomes a C++ exception here, so the C++
// buffers of the call are released by their destructors on the way out
// before the error reaches R; a plain allocation would jump over them.
#ifndef QUORVANE_ENGINE_R_ALLOCATION_H
#define QUORVANE_ENGINE_R_ALLOCATION_H

#include <Rcpp.h>

namespace quorvane {

template <class RVector>
RVector allocateVector(R_xlen_t n)
{
    constexpr int type = Rcpp::traits::r_sexptype_traits<
        typename RVector::stored_type>::rtype;
    return RVector(Rcpp::unwindProtect([n] { return Rf_allocVector(type, n); }));
}

}  // namespace quorvane

#endif

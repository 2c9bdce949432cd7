// Calls into R that can leave by a jump, made under R's unwind protection.
//
// R leaves a function by longjmp on an error, on a failed allocation and
// on Ctrl-C (Rprintf polls for a pending interrupt every hundred lines of
// output). A jump would pass over the C++ frames of the call without
// running their destructors: buffers leak, and a scope that changes a
// setting for the call (the suspended synchronisation of R's generator
// state) would stay in force for the rest of the session. Under unwind
// protection the jump becomes a C++ exception instead; the destructors run
// on the way out, and Rcpp's exception boundary resumes the jump once
// every C++ frame is gone.
#ifndef QUORVANE_EXACT_R_ALLOCATION_H
#define QUORVANE_EXACT_R_ALLOCATION_H

#include <Rcpp.h>

namespace quorvane {

// Runs f, which calls R and returns nothing, so that a jump out of it
// unwinds the C++ frames above it.
template <class F>
void callUnwinding(F&& f)
{
    Rcpp::unwindProtect([&f] {
        f();
        return R_NilValue;
    });
}

// A new R vector of length n, allocated under unwind protection (when R
// cannot allocate, its error becomes a C++ exception here).
template <class RVector>
RVector allocateVector(R_xlen_t n)
{
    constexpr int type = Rcpp::traits::r_sexptype_traits<
        typename RVector::stored_type>::rtype;
    return RVector(Rcpp::unwindProtect([n] { return Rf_allocVector(type, n); }));
}

}  // namespace quorvane

#endif

// The scalar inputs of the model as R passes them: each in argument order,
// converted with Rcpp (whose conversion errors become the R error).
#ifndef QUORVANE_BINDING_SCALAR_LIST_H
#define QUORVANE_BINDING_SCALAR_LIST_H

#include <Rcpp.h>

#include <stdexcept>
#include <string>

#include "engine/model_inputs.h"

namespace quorvane {

// The scalars of QUORVANE_SCALAR_INPUTS, converted in argument order.
inline ScalarInputs convertScalars(const SEXP (&scalarSEXP)[kScalarCount])
{
    ScalarInputs in;
    int i = 0;
#define QUORVANE_CONVERT_SCALAR(name) in.name = Rcpp::as<double>(scalarSEXP[i++]);
    QUORVANE_SCALAR_INPUTS(QUORVANE_CONVERT_SCALAR)
#undef QUORVANE_CONVERT_SCALAR
    return in;
}

// The same from an R list of the scalars.
inline ScalarInputs convertScalarList(SEXP list)
{
    if (TYPEOF(list) != VECSXP || Rf_xlength(list) != kScalarCount) {
        throw std::invalid_argument("expected a list of the " +
                                    std::to_string(kScalarCount) +
                                    " scalar inputs");
    }
    SEXP scalarSEXP[kScalarCount];
    for (int i = 0; i < kScalarCount; ++i) scalarSEXP[i] = VECTOR_ELT(list, i);
    return convertScalars(scalarSEXP);
}

}  // namespace quorvane

#endif

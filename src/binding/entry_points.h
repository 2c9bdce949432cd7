// The module's .Call entry points, declared once: binding/registration.cpp
// registers them from these lists, and the two entry-point files define
// them. The model routines' entry points, one per row of the variant
// table (the three release-velocity vectors and the scalars), are
// the module's published interface: their result is the five columns of
// the catalogue and never grows. The helpers below are the package's
// own, free to change with it: each row gives the name, the number of
// arguments and whether the package's R code calls it ("package") or
// only its tests and benchmarks ("internal"). What the package needs
// beyond a catalogue (the trajectories a run ended early, say) comes
// from a helper, never from a model routine's result.
#ifndef QUORVANE_BINDING_ENTRY_POINTS_H
#define QUORVANE_BINDING_ENTRY_POINTS_H

#include <Rinternals.h>

#include "engine/model_inputs.h"
#include "routines/variant_table.h"

//   name                 arguments  caller
#define QUORVANE_HELPER_ENTRY_POINTS(X)            \
    X(moduleFacts,          0, package)            \
    X(exactTrajectories,    5, package)            \
    X(velocityStatistics,   2, package)            \
    X(windProfileInputs,    5, package)            \
    X(releaseVelocities,    4, package)            \
    X(stepLinearisations,   3, package)            \
    X(threads,              9, package)            \
    X(threadsBatch,         2, internal)           \
    X(threadsBatchStart,    2, package)            \
    X(threadsBatchWait,     1, package)            \
    X(threadsBatchStop,     1, package)            \
    X(crossWindProbabilities, 6, package)          \
    X(lateralSums,          7, package)            \
    X(sensitivitySums,      5, package)            \
    X(placementCQ,          9, package)            \
    X(singleStep,           4, internal)           \
    X(generatorSuspension,  0, internal)           \
    X(threadsReplay,        9, internal)           \
    X(threadsFloor,         7, internal)           \
    X(streamNormals,        3, internal)           \
    X(vectorForm,           1, internal)

#define QUORVANE_SEXP_ARGUMENTS_0
#define QUORVANE_SEXP_ARGUMENTS_1 SEXP
#define QUORVANE_SEXP_ARGUMENTS_2 SEXP, SEXP
#define QUORVANE_SEXP_ARGUMENTS_3 SEXP, SEXP, SEXP
#define QUORVANE_SEXP_ARGUMENTS_4 SEXP, SEXP, SEXP, SEXP
#define QUORVANE_SEXP_ARGUMENTS_5 SEXP, SEXP, SEXP, SEXP, SEXP
#define QUORVANE_SEXP_ARGUMENTS_6 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QUORVANE_SEXP_ARGUMENTS_7 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QUORVANE_SEXP_ARGUMENTS_8 SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP
#define QUORVANE_SEXP_ARGUMENTS_9 \
    SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP

extern "C" {

#define QUORVANE_DECLARE_HELPER(name, arguments, caller) \
    SEXP Quorvane_##name(QUORVANE_SEXP_ARGUMENTS_##arguments);
QUORVANE_HELPER_ENTRY_POINTS(QUORVANE_DECLARE_HELPER)
#undef QUORVANE_DECLARE_HELPER

#define QUORVANE_SEXP_PARAMETER_TYPE(name) , SEXP
#define QUORVANE_DECLARE_ROUTINE_ENTRY(routine, closure, step, rule, regime, \
                                       integrator)                           \
    SEXP Quorvane_##routine(SEXP, SEXP, SEXP QUORVANE_SCALAR_INPUTS(          \
        QUORVANE_SEXP_PARAMETER_TYPE));
QUORVANE_VARIANTS(QUORVANE_DECLARE_ROUTINE_ENTRY)
#undef QUORVANE_DECLARE_ROUTINE_ENTRY
#undef QUORVANE_SEXP_PARAMETER_TYPE

}  // extern "C"

#endif

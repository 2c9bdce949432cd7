// The one table of the module's entry points, registered with R when the
// package's library is loaded; symbols not in it are not found by .Call.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "binding/entry_points.h"

namespace {

#define QUORVANE_ROUTINE_ROW(routine, closure, step, rule, regime,          \
                             integrator)                                    \
    {"Quorvane_" #routine, reinterpret_cast<DL_FUNC>(&Quorvane_##routine),  \
     3 + quorvane::kScalarCount},
#define QUORVANE_HELPER_ROW(name, arguments, caller) \
    {"Quorvane_" #name, reinterpret_cast<DL_FUNC>(&Quorvane_##name), arguments},

const R_CallMethodDef kCallEntries[] = {
    QUORVANE_VARIANTS(QUORVANE_ROUTINE_ROW)
    QUORVANE_HELPER_ENTRY_POINTS(QUORVANE_HELPER_ROW)
    {nullptr, nullptr, 0}};

#undef QUORVANE_HELPER_ROW
#undef QUORVANE_ROUTINE_ROW

}  // namespace

extern "C" void R_init_Quorvane(DllInfo* dll)
{
    R_registerRoutines(dll, nullptr, kCallEntries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

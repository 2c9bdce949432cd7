// The variant table's rows as types (the table is routines/variant_table.h):
// which closure, step and touchdown rule make each model routine, and the
// regime and integrator it stands for. Plain C++, no R header. Everything that names a routine (the routines themselves, the
// entry points, the release statistics, the benchmark helper, R's choice
// of routine, the tests) reads this one table.
#ifndef QUORVANE_ROUTINES_VARIANTS_H
#define QUORVANE_ROUTINES_VARIANTS_H

#include <stdexcept>
#include <string>

#include "engine/step.h"
#include "routines/variant_table.h"
#include "stable/stable_closure.h"
#include "unstable/unstable_closure.h"

namespace quorvane {

// One row of the table as a type, so that a variant is bound at compile
// time and the step loop has no indirect call. Steps::take is the row's step
// for any number type its closure is written for (double always; a lane
// type where the closure's formulas are generic); step is it for double.
template <class ClosureType, class StepsType, TouchdownRule touchdownRule>
struct Variant {
    using Closure = ClosureType;
    using Steps = StepsType;
    static constexpr auto step = &Steps::template take<double>;
    static constexpr TouchdownRule rule = touchdownRule;
};

QUORVANE_VARIANTS(QUORVANE_VARIANT_STEPS)

#define QUORVANE_VARIANT_TYPE(routine, closure, step, rule, regime, integrator) \
    using routine##Variant = Variant<closure, routine##Steps, TouchdownRule::rule>;
QUORVANE_VARIANTS(QUORVANE_VARIANT_TYPE)
#undef QUORVANE_VARIANT_TYPE

struct VariantRow {
    const char* routine;
    const char* regime;
    const char* integrator;
};

#define QUORVANE_VARIANT_ROW(routine, closure, step, rule, regime, integrator) \
    VariantRow{#routine, regime, integrator},
constexpr VariantRow kVariantRows[] = {QUORVANE_VARIANTS(QUORVANE_VARIANT_ROW)};
#undef QUORVANE_VARIANT_ROW

// Calls f(routineVariant{}) for the routine of that name; throws for a name
// that is not in the table.
template <class F>
decltype(auto) withVariant(const std::string& routine, F&& f)
{
#define QUORVANE_VARIANT_CASE(name, closure, step, rule, regime, integrator) \
    if (routine == #name) return f(name##Variant{});
    QUORVANE_VARIANTS(QUORVANE_VARIANT_CASE)
#undef QUORVANE_VARIANT_CASE
    throw std::invalid_argument("no model routine is called '" + routine +
                                "'");
}

}  // namespace quorvane

#endif

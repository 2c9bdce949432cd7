// The variant table itself: which closure, step and touchdown rule make
// each model routine, and the regime and integrator it stands for. A bare
// list with no include, so that code compiled for another instruction set
// can read it without instantiating anything else; routines/variants.h makes
// types of its rows.
#ifndef QUORVANE_ROUTINES_VARIANT_TABLE_H
#define QUORVANE_ROUTINES_VARIANT_TABLE_H

//   routine  closure          step               touchdown rule  regime      integrator
#define QUORVANE_VARIANTS(X)                                                          \
    X(csFs,    StableClosure,   stableEulerStep,   FinalVelocity, "stable",   "euler") \
    X(csFi,    UnstableClosure, unstableEulerStep, FinalVelocity, "unstable", "euler") \
    X(csFsRK4, StableClosure,   stableRk4Step,     StepAverage,   "stable",   "rk4")   \
    X(csFiRK4, UnstableClosure, unstableRk4Step,   StepAverage,   "unstable", "rk4")

// Makes routine##Steps for a row: its step, through one take(), for any
// number type T that the closure's formulas are written for (the step may
// be a function or a template); take() drops out of overload resolution
// for a type the step does not take.
#define QUORVANE_VARIANT_STEPS(routine, closure, step, rule, regime, integrator) \
    struct routine##Steps {                                                      \
        template <class T>                                                       \
        static auto take(const closure& c, const T& z, const T& u, const T& v,   \
                         const T& w, const BasicTriplet<T>& xi)                  \
            -> decltype(step(c, z, u, v, w, xi))                                 \
        {                                                                        \
            return step(c, z, u, v, w, xi);                                      \
        }                                                                        \
    };

#endif

// The vector form of the steps for processors with AVX2: the closures'
// formulas instantiated for a lane type of eight doubles, with the C
// library's vector log, atan and cbrt (glibc's libmvec).
//
// This file alone is compiled for AVX2 (the pragma below), and it is only
// entered once the processor is known to have it (threads/lanes.cpp). It
// instantiates the closures' templates for its lane type only, never for
// double: no function compiled here can stand in for one that the rest of
// the package calls on any processor. Floating-point contraction stays off
// here as everywhere (AVX2 alone has no fused multiply-add either).
#include "threads/lanes.h"

#ifdef QUORVANE_LANES

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <immintrin.h>

#pragma GCC target("avx2")

#include "engine/step.h"
#include "engine/variant_table.h"
#include "stable/stable_closure.h"
#include "unstable/unstable_closure.h"

// glibc's vector functions, four doubles in a ymm register (its vector
// ABI); they are declared by its headers only under fast math, which this
// package never uses.
extern "C" {
__m256d _ZGVdN4v_log(__m256d);
__m256d _ZGVdN4v_atan(__m256d);
__m256d _ZGVdN4v_cbrt(__m256d);
}

namespace quorvane {
namespace lanes {

// Eight trajectories' values of one quantity, in two AVX2 registers: the
// closure's chains of divisions and square roots are long, and two
// independent halves keep the processor busy through their latency.
struct V8 {
    V8() = default;
    V8(__m256d first, __m256d second) : a(first), b(second) {}
    // The same value in every lane (a per-call constant where the formulas
    // take a height's value).
    explicit V8(double x) : a(_mm256_set1_pd(x)), b(a) {}
    __m256d a, b;
};

inline __m256d splat(double x) { return _mm256_set1_pd(x); }

#define QUORVANE_V8_OPERATOR(op, intrinsic)                                  \
    inline V8 operator op(const V8& x, const V8& y)                           \
    {                                                                         \
        return V8{intrinsic(x.a, y.a), intrinsic(x.b, y.b)};                  \
    }                                                                         \
    inline V8 operator op(const V8& x, double y)                              \
    {                                                                         \
        const __m256d c = splat(y);                                           \
        return V8{intrinsic(x.a, c), intrinsic(x.b, c)};                      \
    }                                                                         \
    inline V8 operator op(double x, const V8& y)                              \
    {                                                                         \
        const __m256d c = splat(x);                                           \
        return V8{intrinsic(c, y.a), intrinsic(c, y.b)};                      \
    }
QUORVANE_V8_OPERATOR(+, _mm256_add_pd)
QUORVANE_V8_OPERATOR(-, _mm256_sub_pd)
QUORVANE_V8_OPERATOR(*, _mm256_mul_pd)
QUORVANE_V8_OPERATOR(/, _mm256_div_pd)
#undef QUORVANE_V8_OPERATOR

// -x flips the sign bit, as negation of a double does.
inline V8 operator-(const V8& x)
{
    const __m256d sign = splat(-0.0);
    return V8{_mm256_xor_pd(x.a, sign), _mm256_xor_pd(x.b, sign)};
}

// Found by argument-dependent lookup from the closures' formulas.
inline V8 sqrt(const V8& x) { return V8{_mm256_sqrt_pd(x.a), _mm256_sqrt_pd(x.b)}; }
inline V8 fabs(const V8& x)
{
    const __m256d sign = splat(-0.0);
    return V8{_mm256_andnot_pd(sign, x.a), _mm256_andnot_pd(sign, x.b)};
}
inline V8 log(const V8& x) { return V8{_ZGVdN4v_log(x.a), _ZGVdN4v_log(x.b)}; }
inline V8 atan(const V8& x) { return V8{_ZGVdN4v_atan(x.a), _ZGVdN4v_atan(x.b)}; }
// The cube root where the scalar formulas take pow(x, 0.333...): the two
// differ by about 2e-17 ln(x) relative (the exponent's own rounding), less
// than one rounding for every x below 1e5, and cbrt costs a third of pow.
inline V8 oneThirdPower(const V8& x)
{
    return V8{_ZGVdN4v_cbrt(x.a), _ZGVdN4v_cbrt(x.b)};
}

inline V8 load(const double* p) { return V8{_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
inline void store(double* p, const V8& x)
{
    _mm256_storeu_pd(p, x.a);
    _mm256_storeu_pd(p + 4, x.b);
}

static_assert(kLanes == 8, "V8 carries kLanes trajectories");

// The rows' steps, as engine/variants.h makes them, here for V8.
QUORVANE_VARIANTS(QUORVANE_VARIANT_STEPS)

// Whether Steps takes V8: whether its closure's formulas are generic.
template <class Steps, class Closure, class = void>
struct HasLaneForm : std::false_type {};
template <class Steps, class Closure>
struct HasLaneForm<
    Steps, Closure,
    std::void_t<decltype(Steps::take(std::declval<const Closure&>(),
                                     std::declval<const V8&>(),
                                     std::declval<const V8&>(),
                                     std::declval<const V8&>(),
                                     std::declval<const V8&>(),
                                     std::declval<const BasicTriplet<V8>&>()))>>
    : std::true_type {};

template <class Steps, class Closure>
void laneStep(const void* closure, const LaneInputs& in, LaneOutcomes& out)
{
    const Closure& c = *static_cast<const Closure*>(closure);
    const BasicTriplet<V8> xi{load(in.xiU), load(in.xiV), load(in.xiW)};
    const auto r =
        Steps::take(c, load(in.z), load(in.u), load(in.v), load(in.w), xi);
    store(out.u_new, r.u_new);
    store(out.v_new, r.v_new);
    store(out.w_new, r.w_new);
    store(out.dx, r.dx);
    store(out.dy, r.dy);
    store(out.dz, r.dz);
    store(out.dt, r.dt);
    if constexpr (std::is_same<std::decay_t<decltype(r)>,
                               BasicEulerStepResult<V8>>::value) {
        store(out.Uz, r.Uz);
    }
}

template <class Steps, class Closure>
LaneStepFunction laneFormOf()
{
    if constexpr (HasLaneForm<Steps, Closure>::value) {
        return &laneStep<Steps, Closure>;
    } else {
        return nullptr;
    }
}

}  // namespace lanes

LaneStepFunction avx2LaneStep(const char* routine)
{
#define QUORVANE_LANE_CASE(name, closure, step, rule, regime, integrator) \
    if (std::strcmp(routine, #name) == 0)                                  \
        return lanes::laneFormOf<lanes::name##Steps, closure>();
    QUORVANE_VARIANTS(QUORVANE_LANE_CASE)
#undef QUORVANE_LANE_CASE
    return nullptr;
}

}  // namespace quorvane

#endif

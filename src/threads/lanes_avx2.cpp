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

// kLanes trajectories' values of one quantity, in kLanes / 4 AVX2
// registers: the closure's chains of divisions and square roots are long,
// and independent registers keep the processor busy through their latency.
constexpr int kRegisters = kLanes / 4;
static_assert(kRegisters * 4 == kLanes, "lanes fill whole AVX2 registers");

struct LaneValues {
    LaneValues() = default;
    // The same value in every lane (a per-call constant where the formulas
    // take a height's value).
    explicit LaneValues(double x)
    {
        for (auto& v : r) v = _mm256_set1_pd(x);
    }
    __m256d r[kRegisters];
};

// Each lane of f(x), or of f(x, y).
template <class F>
inline LaneValues eachRegister(const LaneValues& x, F f)
{
    LaneValues out;
    for (int i = 0; i < kRegisters; ++i) out.r[i] = f(x.r[i]);
    return out;
}
template <class F>
inline LaneValues eachRegister(const LaneValues& x, const LaneValues& y, F f)
{
    LaneValues out;
    for (int i = 0; i < kRegisters; ++i) out.r[i] = f(x.r[i], y.r[i]);
    return out;
}

#define QUORVANE_LANE_OPERATOR(op, intrinsic)                           \
    inline LaneValues operator op(const LaneValues& x, const LaneValues& y) \
    {                                                                    \
        return eachRegister(x, y, [](__m256d a, __m256d b) {             \
            return intrinsic(a, b);                                      \
        });                                                              \
    }                                                                    \
    inline LaneValues operator op(const LaneValues& x, double y)         \
    {                                                                    \
        return x op LaneValues(y);                                       \
    }                                                                    \
    inline LaneValues operator op(double x, const LaneValues& y)         \
    {                                                                    \
        return LaneValues(x) op y;                                       \
    }
QUORVANE_LANE_OPERATOR(+, _mm256_add_pd)
QUORVANE_LANE_OPERATOR(-, _mm256_sub_pd)
QUORVANE_LANE_OPERATOR(*, _mm256_mul_pd)
QUORVANE_LANE_OPERATOR(/, _mm256_div_pd)
#undef QUORVANE_LANE_OPERATOR

// -x flips the sign bit, as negation of a double does.
inline LaneValues operator-(const LaneValues& x)
{
    return eachRegister(x, [](__m256d a) {
        return _mm256_xor_pd(a, _mm256_set1_pd(-0.0));
    });
}

// Found by argument-dependent lookup from the closures' formulas.
inline LaneValues sqrt(const LaneValues& x)
{
    return eachRegister(x, [](__m256d a) { return _mm256_sqrt_pd(a); });
}
inline LaneValues fabs(const LaneValues& x)
{
    return eachRegister(x, [](__m256d a) {
        return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
    });
}
inline LaneValues log(const LaneValues& x)
{
    return eachRegister(x, [](__m256d a) { return _ZGVdN4v_log(a); });
}
inline LaneValues atan(const LaneValues& x)
{
    return eachRegister(x, [](__m256d a) { return _ZGVdN4v_atan(a); });
}
// The cube root where the scalar formulas take pow(x, 0.333...): the two
// differ by about 2e-17 ln(x) relative (the exponent's own rounding), less
// than one rounding for every x below 1e5, and cbrt costs a third of pow.
inline LaneValues oneThirdPower(const LaneValues& x)
{
    return eachRegister(x, [](__m256d a) { return _ZGVdN4v_cbrt(a); });
}

inline LaneValues load(const double* p)
{
    LaneValues out;
    for (int i = 0; i < kRegisters; ++i) out.r[i] = _mm256_loadu_pd(p + 4 * i);
    return out;
}
inline void store(double* p, const LaneValues& x)
{
    for (int i = 0; i < kRegisters; ++i) _mm256_storeu_pd(p + 4 * i, x.r[i]);
}

// The rows' steps, as engine/variants.h makes them, here for LaneValues.
QUORVANE_VARIANTS(QUORVANE_VARIANT_STEPS)

// Whether Steps takes LaneValues: whether its closure's formulas are generic.
template <class Steps, class Closure, class = void>
struct HasLaneForm : std::false_type {};
template <class Steps, class Closure>
struct HasLaneForm<
    Steps, Closure,
    std::void_t<decltype(Steps::take(std::declval<const Closure&>(),
                                     std::declval<const LaneValues&>(),
                                     std::declval<const LaneValues&>(),
                                     std::declval<const LaneValues&>(),
                                     std::declval<const LaneValues&>(),
                                     std::declval<const BasicTriplet<LaneValues>&>()))>>
    : std::true_type {};

template <class Steps, class Closure>
void laneStep(const void* closure, const LaneInputs& in, LaneOutcomes& out)
{
    const Closure& c = *static_cast<const Closure*>(closure);
    const BasicTriplet<LaneValues> xi{load(in.xiU), load(in.xiV), load(in.xiW)};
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
                               BasicEulerStepResult<LaneValues>>::value) {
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

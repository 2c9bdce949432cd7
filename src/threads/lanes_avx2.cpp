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

#include <boost/random/normal_distribution.hpp>
#include <immintrin.h>

#pragma GCC target("avx2")

#include "engine/step.h"
#include "routines/variant_table.h"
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

// A lane-wise operation, register by register (written out: through a
// lambda, GCC warned of passing AVX values without AVX).
#define QUORVANE_EACH_REGISTER(expression)                               \
    LaneValues out;                                                      \
    for (int i = 0; i < kRegisters; ++i) out.r[i] = (expression);        \
    return out

#define QUORVANE_LANE_OPERATOR(op, intrinsic)                           \
    inline LaneValues operator op(const LaneValues& x, const LaneValues& y) \
    {                                                                    \
        QUORVANE_EACH_REGISTER(intrinsic(x.r[i], y.r[i]));               \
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
    QUORVANE_EACH_REGISTER(_mm256_xor_pd(x.r[i], _mm256_set1_pd(-0.0)));
}

// Found by argument-dependent lookup from the closures' formulas.
inline LaneValues sqrt(const LaneValues& x)
{
    QUORVANE_EACH_REGISTER(_mm256_sqrt_pd(x.r[i]));
}
inline LaneValues fabs(const LaneValues& x)
{
    QUORVANE_EACH_REGISTER(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x.r[i]));
}
inline LaneValues log(const LaneValues& x)
{
    QUORVANE_EACH_REGISTER(_ZGVdN4v_log(x.r[i]));
}
inline LaneValues atan(const LaneValues& x)
{
    QUORVANE_EACH_REGISTER(_ZGVdN4v_atan(x.r[i]));
}
// The cube root where the scalar formulas take pow(x, 0.333...): the two
// differ by about 2e-17 ln(x) relative (the exponent's own rounding), less
// than one rounding for every x below 1e5, and cbrt costs a third of pow.
inline LaneValues oneThirdPower(const LaneValues& x)
{
    QUORVANE_EACH_REGISTER(_ZGVdN4v_cbrt(x.r[i]));
}
#undef QUORVANE_EACH_REGISTER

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

// The rows' steps, as routines/variants.h makes them, here for LaneValues.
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

// Flattened: the closure's formulas inlined into one body keep the lane
// values in registers (measured 12 % faster for the unstable Runge-Kutta
// step; the same bits).
template <class Steps, class Closure, bool kLateralMaps>
__attribute__((flatten)) void laneStep(const void* closure,
                                       LaneInputs& in, LaneOutcomes& out)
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
    if constexpr (kLateralMaps) {
        store(out.lateralA, r.lateral.A);
        store(out.lateralB, r.lateral.B);
        store(out.lateralG, r.lateral.G);
        store(out.lateralD, r.lateral.D);
        LaneValues vv = load(in.vv), vy = load(in.vy), yy = load(in.yy);
        store(out.vv, vv);
        store(out.vy, vy);
        store(out.yy, yy);
        advanceLateral(vv, vy, yy, r.lateral);
        store(in.vv, vv);
        store(in.vy, vy);
        store(in.yy, yy);
    }
}

template <class Steps, class Closure>
LaneStepFunction laneFormOf(bool lateralMaps)
{
    if constexpr (HasLaneForm<Steps, Closure>::value) {
        return lateralMaps ? &laneStep<Steps, Closure, true>
                           : &laneStep<Steps, Closure, false>;
    } else {
        return nullptr;
    }
}

// xoshiro256++'s step on four streams at once (the words of one register
// belong to four lanes): its output, with the state advanced.
inline __m256i rotateLeft(__m256i x, int k)
{
    return _mm256_or_si256(_mm256_slli_epi64(x, k), _mm256_srli_epi64(x, 64 - k));
}
inline __m256i xoshiroNext(__m256i (&s)[4])
{
    const __m256i result =
        _mm256_add_epi64(rotateLeft(_mm256_add_epi64(s[0], s[3]), 23), s[0]);
    const __m256i t = _mm256_slli_epi64(s[1], 17);
    s[2] = _mm256_xor_si256(s[2], s[0]);
    s[3] = _mm256_xor_si256(s[3], s[1]);
    s[1] = _mm256_xor_si256(s[1], s[2]);
    s[0] = _mm256_xor_si256(s[0], s[3]);
    s[2] = _mm256_xor_si256(s[2], t);
    s[3] = rotateLeft(s[3], 45);
    return result;
}

// An integer below 2^52 as the double it is, exactly.
inline __m256d exactDouble(__m256i x)
{
    const __m256i twoTo52 = _mm256_set1_epi64x(0x4330000000000000LL);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(x, twoTo52)),
                         _mm256_set1_pd(4503599627370496.0));
}

// One normal deviate of each of four streams from their 64-bit draws, by
// the common case of the ziggurat (the body of a layer) as zigguratFrom()
// takes it; accepted is false in the lanes where it did not hold, which
// are left to laneNormalRest().
inline __m256d zigguratBody(__m256i draw, __m256d& accepted)
{
    const double* const tableX = boost::random::detail::normal_table<double>::table_x;
    const __m256i bucket = _mm256_and_si256(draw, _mm256_set1_epi64x(0xff));
    const __m256i layer = _mm256_srli_epi64(bucket, 1);
    const __m256i fraction = _mm256_srli_epi64(
        _mm256_andnot_si256(_mm256_set1_epi64x(1LL << 11), draw), 8);
    // The 56-bit fraction as a double, rounded once: its two 28-bit halves
    // are exact, their sum is rounded as a conversion rounds.
    const __m256d high = exactDouble(_mm256_srli_epi64(fraction, 28));
    const __m256d low =
        exactDouble(_mm256_and_si256(fraction, _mm256_set1_epi64x((1LL << 28) - 1)));
    const __m256d r = _mm256_mul_pd(
        _mm256_add_pd(_mm256_mul_pd(high, _mm256_set1_pd(268435456.0)), low),
        _mm256_set1_pd(1.0 / 72057594037927936.0));
    const __m256d x = _mm256_mul_pd(r, _mm256_i64gather_pd(tableX, layer, 8));
    const __m256d next = _mm256_i64gather_pd(
        tableX, _mm256_add_epi64(layer, _mm256_set1_epi64x(1)), 8);
    accepted = _mm256_cmp_pd(x, next, _CMP_LT_OQ);
    // (bucket & 1) * 2 - 1: +1 for an odd bucket, -1 for an even one.
    const __m256d odd = _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(bucket, _mm256_set1_epi64x(1)),
                           _mm256_set1_epi64x(1)));
    const __m256d sign =
        _mm256_blendv_pd(_mm256_set1_pd(-1.0), _mm256_set1_pd(1.0), odd);
    return _mm256_mul_pd(x, sign);
}

// A triplet of every lane's stream into in.xiU, in.xiV and in.xiW, four
// lanes (one register of each state word) at a time: their states stay in
// registers through the draws, and go to memory only around a lane's rare
// draws that laneNormalRest() finishes. Without kLateral, xiU and xiW
// alone, xiV zero.
template <bool kLateral>
inline void laneDeviates(LaneStreams& streams, LaneInputs& in)
{
    constexpr int kDraws = kLateral ? 3 : 2;
    double* const out[3] = {in.xiU, kLateral ? in.xiV : in.xiW, in.xiW};
    if constexpr (!kLateral) {
        for (int i = 0; i < kLanes; ++i) in.xiV[i] = 0;
    }
    for (int r = 0; r < kRegisters; ++r) {
        __m256i state[4];
        const auto load = [&] {
            for (int w = 0; w < 4; ++w) {
                state[w] = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(&streams.s[w][4 * r]));
            }
        };
        const auto store = [&] {
            for (int w = 0; w < 4; ++w) {
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i*>(&streams.s[w][4 * r]), state[w]);
            }
        };
        load();
        for (int d = 0; d < kDraws; ++d) {
            double* const deviates = out[d];
            const __m256i draw = xoshiroNext(state);
            __m256d accepted;
            _mm256_storeu_pd(deviates + 4 * r, zigguratBody(draw, accepted));
            const int rest = ~_mm256_movemask_pd(accepted) & 0xf;
            if (rest == 0) continue;
            alignas(32) std::uint64_t draws[4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(draws), draw);
            store();
            for (int i = 0; i < 4; ++i) {
                if (rest & (1 << i)) {
                    deviates[4 * r + i] =
                        laneNormalRest(streams, 4 * r + i, draws[i]);
                }
            }
            load();
        }
        store();
    }
}

}  // namespace lanes

void avx2LaneTriplets(LaneStreams& streams, LaneInputs& in)
{
    lanes::laneDeviates<true>(streams, in);
}

void avx2LanePairs(LaneStreams& streams, LaneInputs& in)
{
    lanes::laneDeviates<false>(streams, in);
}

LaneStepFunction avx2LaneStep(const char* routine, bool lateralMaps)
{
#define QUORVANE_LANE_CASE(name, closure, step, rule, regime, integrator) \
    if (std::strcmp(routine, #name) == 0)                                  \
        return lanes::laneFormOf<lanes::name##Steps, closure>(lateralMaps);
    QUORVANE_VARIANTS(QUORVANE_LANE_CASE)
#undef QUORVANE_LANE_CASE
    return nullptr;
}

}  // namespace quorvane

#endif

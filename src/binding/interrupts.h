// Ctrl-C as the binding's pools see it: the calling thread's poll, and the
// stop it causes made into R's interrupt at the exception boundary.
#ifndef QUORVANE_BINDING_INTERRUPTS_H
#define QUORVANE_BINDING_INTERRUPTS_H

#include <Rcpp.h>

#include <utility>

#include "threads/parallel_for.h"

namespace quorvane {

inline void checkInterruptOnce(void*) { R_CheckUserInterrupt(); }

// True once the user has asked R to stop (Ctrl-C): R's pending interrupt
// is taken here and raised again by the exception boundary.
inline bool interruptRequested()
{
    return R_ToplevelExec(checkInterruptOnce, nullptr) == FALSE;
}

// f() with a pool's RunStopped raised as R's interrupt.
template <class F>
decltype(auto) interruptible(F&& f)
{
    try {
        return std::forward<F>(f)();
    } catch (const RunStopped&) {
        throw Rcpp::internal::InterruptedException();
    }
}

// parallelFor() on the calling thread's poll for Ctrl-C.
template <class Body>
void interruptibleFor(std::size_t count, int threads, Body&& body)
{
    interruptible([&]() {
        parallelFor(count, threads, std::forward<Body>(body), interruptRequested);
    });
}

}  // namespace quorvane

#endif

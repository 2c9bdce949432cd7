// The one parallel-for of the package: items 0..count-1 shared out over
// worker threads, each item taken by one thread as it comes free. Plain
// C++: the workers never call R; the calling thread polls for a stop
// request (Ctrl-C) while it waits. What every pool of the package relies
// on:
// - a failure inside an item (an exception) stops the other threads before
//   their next item and is rethrown on the calling thread, after every
//   worker has ended;
// - a thread that cannot be started is no failure: the threads that did
//   start take its items (with none started, the calling thread works
//   alone, polling between items);
// - poll() returning true sets the stop flag, which every item may read
//   (a long item ends early on it); once the workers have ended,
//   RunStopped is thrown.
// An item's result must not depend on which thread ran it: items write
// only their own slots.
#ifndef QUORVANE_THREADS_PARALLEL_FOR_H
#define QUORVANE_THREADS_PARALLEL_FOR_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {

// Thrown when the poll asked the work to stop.
struct RunStopped {};

// How often the waiting thread polls.
constexpr std::chrono::milliseconds kPollInterval(50);

// A poll that never asks to stop.
inline bool neverStop() { return false; }

// body(i, stop) for every i below count on up to `threads` threads; stop is
// the flag a long item may read to end early. start(thread) starts a
// thread (std::thread by default; the tests make it fail).
template <class Body, class Poll, class Start>
void parallelFor(std::size_t count, int threads, Body&& body, Poll&& poll,
                 Start&& start)
{
    if (count == 0) return;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finishedOne;
    int running = 0;

    const auto fail = [&]() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
        stop.store(true);
    };
    // Items until none is left or the flag is set; between items, `between`
    // (the lone caller's poll).
    const auto take = [&](auto&& between) {
        try {
            for (std::size_t i = next++; i < count && !stop.load(); i = next++) {
                body(i, static_cast<const std::atomic<bool>&>(stop));
                if (between()) stop.store(true);
            }
        } catch (...) {
            fail();
        }
    };
    const auto work = [&]() {
        take([] { return false; });
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finishedOne.notify_all();
    };

    const std::size_t wanted =
        std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, threads)));
    std::vector<std::thread> pool;
    pool.reserve(wanted);
    for (std::size_t t = 0; t < wanted; ++t) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++running;
        }
        try {
            pool.push_back(start(work));
        } catch (...) {
            // No thread: the items go to those that started (or the caller).
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            break;
        }
    }

    bool stopped = false;
    if (pool.empty()) {
        take([&]() {
            if (!stopped && poll()) stopped = true;
            return stopped;
        });
    } else {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            finishedOne.wait_for(lock, kPollInterval);
            if (running > 0 && !stopped) {
                lock.unlock();
                if (poll()) {
                    stopped = true;
                    stop.store(true);
                }
                lock.lock();
            }
        }
    }
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    if (stopped) throw RunStopped{};
}

template <class Body, class Poll>
void parallelFor(std::size_t count, int threads, Body&& body, Poll&& poll)
{
    parallelFor(count, threads, std::forward<Body>(body), std::forward<Poll>(poll),
                [](auto& work) { return std::thread(work); });
}

}  // namespace quorvane

#endif

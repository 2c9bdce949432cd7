// The parallel-for every pool of the package runs on: each item once, a
// failure inside an item rethrown on the caller after the others stopped,
// threads that cannot start leaving their items to the others (or to the
// caller), a stop request honoured between items and readable inside one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "threads/parallel_for.h"

namespace quorvane {
namespace {

// Starts at most `allowed` threads; the others fail as the system would.
struct LimitedStart {
    int allowed;
    int started = 0;
    template <class Work>
    std::thread operator()(Work& work)
    {
        if (started >= allowed) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        ++started;
        return std::thread(work);
    }
};

TEST(ParallelFor, EveryItemOnceWhateverTheThreadsAndThoseThatStart)
{
    struct Case { std::size_t count; int threads; int allowed; };
    for (const Case c : {Case{0, 4, 4}, Case{1, 4, 4}, Case{100, 1, 1}, Case{100, 7, 7},
                         Case{100, 7, 3}, Case{100, 7, 0}, Case{5, 16, 16}}) {
        std::vector<std::atomic<int>> seen(c.count);
        LimitedStart start{c.allowed};
        parallelFor(c.count, c.threads,
                    [&](std::size_t i, const std::atomic<bool>&) { ++seen[i]; },
                    neverStop, start);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(seen[i].load(), 1) << i << " of " << c.count << ", " << c.threads
                                         << " threads, " << c.allowed << " started";
        }
        EXPECT_LE(start.started, c.threads);
    }
}

TEST(ParallelFor, AFailureStopsTheOthersAndIsRethrown)
{
    for (int allowed : {4, 1, 0}) {
        std::atomic<int> after{0};
        LimitedStart start{allowed};
        EXPECT_THROW(parallelFor(
                         10000, 4,
                         [&](std::size_t i, const std::atomic<bool>&) {
                             if (i == 3) throw std::runtime_error("a vanishing time step");
                             if (i > 3) ++after;
                             std::this_thread::sleep_for(std::chrono::microseconds(50));
                         },
                         neverStop, start),
                     std::runtime_error)
            << allowed << " started";
        // The others stopped before their next item: far from every item ran.
        EXPECT_LT(after.load(), 9000) << allowed << " started";
    }
}

TEST(ParallelFor, AStopRequestSetsTheFlagAndEndsInRunStopped)
{
    for (int allowed : {3, 0}) {
        std::atomic<int> done{0};
        int polls = 0;
        LimitedStart start{allowed};
        EXPECT_THROW(parallelFor(
                         1000000, 3,
                         [&](std::size_t, const std::atomic<bool>& stop) {
                             // A long item ends early on the flag.
                             for (int k = 0; k < 1000 && !stop.load(); ++k) {
                                 std::this_thread::sleep_for(std::chrono::microseconds(10));
                             }
                             ++done;
                         },
                         [&]() { return ++polls >= 2; }, start),
                     RunStopped)
            << allowed << " started";
        EXPECT_LT(done.load(), 1000000);
        EXPECT_GE(polls, 2);
    }
}

}  // namespace
}  // namespace quorvane

// The threaded driver: trajectories in chunks on worker threads, each
// trajectory from its own source of deviates, each chunk's touchdowns in
// its own rows, merged in chunk (so trajectory) order by the caller. The
// step loop is the exact engine's followTrajectory, or its lock-step form
// over the routine's vector step. Plain C++: workers
// never call R; the calling thread polls for a stop request (Ctrl-C)
// while it waits.
#ifndef QUORVANE_THREADS_PARALLEL_DRIVER_H
#define QUORVANE_THREADS_PARALLEL_DRIVER_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/model_inputs.h"
#include "engine/trajectory.h"
#include "threads/chunk_rows.h"
#include "threads/lane_driver.h"
#include "threads/lateral_mode.h"
#include "threads/lanes.h"

namespace quorvane {

struct ParallelOptions {
    int threads = 1;       // worker threads
    int chunkSize = 256;   // trajectories per chunk
    // The routine's vector form, kLanes trajectories at once; nullptr for
    // one trajectory at a time.
    LaneStepFunction lanes = nullptr;
    // With lanes, the vector draws of the streams' triplets (for
    // LateralMode::Spread, of xiU and xiW alone); nullptr for each lane's
    // own draws.
    LaneTripletFunction laneTriplets = nullptr;
};

// Thrown when the poll asked the run to stop.
struct RunStopped {};

// How often the waiting thread polls.
constexpr std::chrono::milliseconds kPollInterval(50);

// Trajectory k's start and deviates of the mode: v at its mean, zero, and
// the deviates without xiV where v is not integrated.
template <LateralMode mode, class Start, class Follow>
long followStart(Start& start, Follow&& follow)
{
    if constexpr (drawsLateral(mode)) {
        return follow(start.deviates);
    } else {
        start.state.v = 0;
        WithoutLateralDeviates<decltype(start.deviates)> d{start.deviates};
        return follow(d);
    }
}

// Runs trajectories 0 to n - 1 of the variant. source.start(k) gives
// trajectory k's start: .state (the TrajectoryState at release) and
// .deviates (anything with nextTriplet()); it must depend on k alone, so
// the rows of every chunk, and so the merged catalogue, are the same for
// any number of threads and any chunk size. poll() is called on the
// calling thread every kPollInterval; when it returns true, the workers
// stop after their current trajectory and RunStopped is thrown. A failure
// in a worker (a zero or vanishing time step) stops the others and is
// rethrown here. mode says how the lateral velocity is treated.
template <class Variant, LateralMode mode, class Source, class Poll>
std::vector<ChunkRows> runParallel(const typename Variant::Closure& closure,
                                   double fetchLimit, int n,
                                   const Source& source, ParallelOptions opt,
                                   Poll&& poll)
{
    const int chunkSize = std::max(1, opt.chunkSize);
    const int nChunks = n / chunkSize + (n % chunkSize != 0);
    const TrajectoryBounds bounds = trajectoryBounds(closure, fetchLimit);
    std::vector<ChunkRows> chunks(nChunks);
    std::atomic<int> nextChunk{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finishedOne;
    int running = 0;

    // The next chunk for a worker, or -1 once they are all taken or the
    // run is stopping.
    const auto claimChunk = [&]() {
        const int c = nextChunk.fetch_add(1);
        return c >= nChunks || stop.load() ? -1 : c;
    };
    const auto work = [&]() {
        try {
            if (opt.lanes) {
                followInLanes<Variant, mode>(closure, fetchLimit, source, n,
                                       chunkSize, claimChunk, opt.lanes,
                                       opt.laneTriplets, stop, chunks);
            } else {
                for (int c; (c = claimChunk()) >= 0;) {
                    ChunkRows& rows = chunks[c];
                    const int last = std::min(n, (c + 1) * chunkSize);
                    for (int k = c * chunkSize; k < last && !stop.load(); ++k) {
                        auto start = source.start(k);
                        auto lateral = lateralAtRelease<mode>(closure.sigmaV2);
                        rows.steps += followStart<mode>(start, [&](auto& deviates) {
                            return followTrajectory<Variant::rule, Variant::step>(
                                closure, start.state, bounds, deviates,
                                lateral, [&rows, k](const TouchdownRow& row) {
                                    rows.append(k, row, recordsSpread(mode));
                                });
                        });
                        if (!withinBounds(start.state, bounds)) rows.ranAway.push_back(k);
                    }
                    rows.shrink();
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
            stop.store(true);
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finishedOne.notify_all();
    };

    const int threads = std::max(1, std::min(opt.threads, nChunks));
    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (int i = 0; i < threads; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++running;
            }
            pool.emplace_back(work);
        }
    } catch (...) {
        // A thread could not be started: stop those that were.
        {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
        }
        stop.store(true);
        for (auto& t : pool) t.join();
        throw;
    }

    bool stopped = false;
    {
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
    return chunks;
}

}  // namespace quorvane

#endif

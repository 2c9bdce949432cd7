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
#include "threads/parallel_for.h"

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

// One run's part of a pool's work (runPool()): its trajectories in
// chunks, claimed one at a time by whichever thread of the pool is free;
// each chunk's touchdowns in chunks[c].
class PoolRun {
public:
    virtual ~PoolRun() = default;
    // Follows chunks of this run until none is left or stop is set.
    virtual void work(const std::atomic<bool>& stop) = 0;
    int chunkCount() const { return static_cast<int>(chunks.size()); }
    std::vector<ChunkRows> chunks;
};

// Trajectories 0 to n - 1 of the variant as a PoolRun. source.start(k)
// gives trajectory k's start: .state (the TrajectoryState at release) and
// .deviates (anything with nextTriplet()); it must depend on k alone, so
// the rows of every chunk, and so the merged catalogue, are the same for
// any number of threads, any chunk size and any other runs in the pool.
// The run holds its own copies of the closure and the source. mode says
// how the lateral velocity is treated.
template <class Variant, LateralMode mode, class Source>
class ParallelRun : public PoolRun {
public:
    ParallelRun(const typename Variant::Closure& closure, double fetchLimit, int n,
                const Source& source, const ParallelOptions& opt)
        : closure_(closure), fetchLimit_(fetchLimit), n_(n), source_(source),
          opt_(opt), chunkSize_(std::max(1, opt.chunkSize)),
          bounds_(trajectoryBounds(closure_, fetchLimit))
    {
        chunks.resize(n / chunkSize_ + (n % chunkSize_ != 0));
    }

    void work(const std::atomic<bool>& stop) override
    {
        // The next chunk, or -1 once they are all taken or the run is
        // stopping.
        const int nChunks = chunkCount();
        const auto claimChunk = [&]() {
            const int c = next_.fetch_add(1);
            return c >= nChunks || stop.load() ? -1 : c;
        };
        if (opt_.lanes) {
            followInLanes<Variant, mode>(closure_, fetchLimit_, source_, n_, chunkSize_,
                                         claimChunk, opt_.lanes, opt_.laneTriplets,
                                         stop, chunks);
            return;
        }
        for (int c; (c = claimChunk()) >= 0;) {
            ChunkRows& rows = chunks[c];
            const int last = std::min(n_, (c + 1) * chunkSize_);
            for (int k = c * chunkSize_; k < last && !stop.load(); ++k) {
                auto start = source_.start(k);
                auto lateral = lateralAtRelease<mode>(closure_.sigmaV2);
                rows.steps += followStart<mode>(start, [&](auto& deviates) {
                    return followTrajectory<Variant::rule, Variant::step>(
                        closure_, start.state, bounds_, deviates, lateral,
                        [&rows, k](const TouchdownRow& row) {
                            rows.append(k, row, recordsSpread(mode));
                        });
                });
                if (!withinBounds(start.state, bounds_)) rows.ranAway.push_back(k);
            }
            rows.shrink();
        }
    }

private:
    const typename Variant::Closure closure_;
    const double fetchLimit_;
    const int n_;
    const Source source_;
    const ParallelOptions opt_;
    const int chunkSize_;
    const TrajectoryBounds bounds_;
    std::atomic<int> next_{0};
};

// Runs the runs' chunks on up to `threads` threads (parallelFor(), one
// item a thread): a thread takes chunks of the first run that has some
// left, then of the next, so that no thread waits on a run's last
// trajectories while another run has chunks to give. poll() is called on
// the calling thread every kPollInterval; when it returns true, the
// workers stop after their current trajectory and RunStopped is thrown. A
// failure in a worker (a zero or vanishing time step) stops the others and
// is rethrown here; a thread that cannot start leaves its chunks to the
// others.
template <class Poll>
void runPool(const std::vector<PoolRun*>& runs, int threads, Poll&& poll)
{
    int total = 0;
    for (const PoolRun* run : runs) total += run->chunkCount();
    const int pool_size = std::max(1, std::min(threads, total));
    parallelFor(static_cast<std::size_t>(pool_size), pool_size,
                [&runs](std::size_t, const std::atomic<bool>& stop) {
                    for (PoolRun* run : runs) {
                        if (stop.load()) break;
                        run->work(stop);
                    }
                },
                poll);
}

// runPool() on a thread of its own, so that the caller goes on (sums the
// runs drawn before) while these are drawn. The caller waits with
// waitFor(), polling for its own stop requests, and stop() ends the
// runs early; the destructor stops and waits, so that no worker outlives
// the runs it draws. The runs must outlive the pool.
class BackgroundPool {
public:
    BackgroundPool(std::vector<PoolRun*> runs, int threads)
        : driver_([this, runs, threads]() {
              try {
                  runPool(runs, threads, [this]() { return stop_.load(); });
              } catch (...) {
                  failure_ = std::current_exception();
              }
              std::lock_guard<std::mutex> lock(mutex_);
              done_ = true;
              finished_.notify_all();
          })
    {
    }
    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;
    ~BackgroundPool() { stop(); }

    // Whether the runs are done, after waiting up to `wait` for them.
    bool waitFor(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return finished_.wait_for(lock, wait, [this]() { return done_; });
    }

    // Asks the workers to stop after their current trajectory and waits
    // for them.
    void stop()
    {
        stop_.store(true);
        if (driver_.joinable()) driver_.join();
    }

    // Once done: waits for the driver and rethrows the runs' failure
    // (RunStopped where stop() ended them).
    void finish()
    {
        if (driver_.joinable()) driver_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread driver_;  // last: it starts once the members it uses exist
};

// Trajectories 0 to n - 1 of the variant (ParallelRun) on opt.threads
// threads (runPool()), their chunks' rows in chunk order.
template <class Variant, LateralMode mode, class Source, class Poll>
std::vector<ChunkRows> runParallel(const typename Variant::Closure& closure,
                                   double fetchLimit, int n,
                                   const Source& source, ParallelOptions opt,
                                   Poll&& poll)
{
    ParallelRun<Variant, mode, Source> run(closure, fetchLimit, n, source, opt);
    runPool({&run}, opt.threads, poll);
    return std::move(run.chunks);
}

}  // namespace quorvane

#endif

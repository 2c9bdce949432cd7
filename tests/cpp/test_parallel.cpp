// The threaded driver: rows merged in trajectory order whatever the number
// of threads and the chunk size, in lock-step lanes as one at a time, a
// worker's failure rethrown, a stop request honoured. Fed from a table of deviates, so no generator is
// involved here.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "routines/variants.h"
#include "test_inputs.h"
#include "threads/parallel_driver.h"

namespace quorvane {
namespace {

using testing::typicalInputs;

// Trajectory k starts with velocities and deviates that depend on k alone.
struct TableStart {
    TrajectoryState state;
    struct Deviates {
        const std::vector<double>* table;
        std::size_t i;
        Triplet nextTriplet()
        {
            const std::size_t n = table->size();
            const Triplet xi{(*table)[i % n], (*table)[(i + 1) % n],
                             (*table)[(i + 2) % n]};
            i += 3;
            return xi;
        }
    } deviates;
};

struct TableSourceForTest {
    const std::vector<double>& table;
    double zRelease;
    TableStart start(int k) const
    {
        const double a = table[(7 * k) % table.size()];
        return TableStart{TrajectoryState{0, 0, zRelease, 0, 3 + 0.7 * a,
                                          0.5 * a, -0.3 * a},
                          {&table, static_cast<std::size_t>(97 * k)}};
    }
};

// A lane step that takes the variant's own scalar step lane by lane: fed
// to the lock-step driver, it must give the one-at-a-time driver's rows.
template <class V>
void scalarLanes(const void* closure, LaneInputs& in, LaneOutcomes& out)
{
    const auto& c = *static_cast<const typename V::Closure*>(closure);
    for (int i = 0; i < kLanes; ++i) {
        const auto r = V::step(c, in.z[i], in.u[i], in.v[i], in.w[i],
                               Triplet{in.xiU[i], in.xiV[i], in.xiW[i]});
        out.u_new[i] = r.u_new;
        out.v_new[i] = r.v_new;
        out.w_new[i] = r.w_new;
        out.dx[i] = r.dx;
        out.dy[i] = r.dy;
        out.dz[i] = r.dz;
        out.dt[i] = r.dt;
        if constexpr (V::rule == TouchdownRule::FinalVelocity) out.Uz[i] = r.Uz;
        out.lateralA[i] = r.lateral.A;
        out.lateralB[i] = r.lateral.B;
        out.lateralG[i] = r.lateral.G;
        out.lateralD[i] = r.lateral.D;
        out.vv[i] = in.vv[i];
        out.vy[i] = in.vy[i];
        out.yy[i] = in.yy[i];
        advanceLateral(in.vv[i], in.vy[i], in.yy[i], r.lateral);
    }
}

template <class V = csFsRK4Variant, LateralMode mode = LateralMode::Sampled>
std::vector<ChunkRows> run(int threads, int chunk, const ScalarInputs& in,
                           const std::vector<double>& table, int n,
                           bool lanes = false)
{
    const typename V::Closure closure(in);
    ParallelOptions opt{threads, chunk};
    if (lanes) opt.lanes = &scalarLanes<V>;
    return runParallel<V, mode>(closure, in.fetchLimit, n,
                          TableSourceForTest{table, in.zRelease}, opt,
                          [] { return false; });
}

// All rows of all chunks, in chunk order.
std::vector<double> flatten(const std::vector<ChunkRows>& chunks)
{
    std::vector<double> out;
    for (const auto& c : chunks) {
        for (std::size_t i = 0; i < c.size(); ++i) {
            out.insert(out.end(), {double(c.trajId[i]), c.time[i], c.x[i],
                                   c.y[i], c.wTD[i]});
            if (!c.sY.empty()) out.push_back(c.sY[i]);
        }
    }
    return out;
}

TEST(ParallelDriver, MergedRowsDoNotDependOnThreadsOrChunks)
{
    ScalarInputs in = typicalInputs(0.01);
    in.fetchLimit = 30;
    const auto table = testing::spreadValues(1 << 14);
    const auto reference = flatten(run(1, 64, in, table, 200));
    ASSERT_FALSE(reference.empty());
    for (int threads : {2, 3, 8}) {
        for (int chunk : {1, 7, 64, 500}) {
            EXPECT_EQ(flatten(run(threads, chunk, in, table, 200)), reference)
                << threads << " threads, chunks of " << chunk;
        }
    }
    // Trajectory indices never decrease.
    for (std::size_t i = 5; i < reference.size(); i += 5) {
        EXPECT_LE(reference[i - 5], reference[i]);
    }
}

TEST(ParallelDriver, RunsInOnePoolAreTheRunsAlone)
{
    // Runs of different sizes, inputs and variants sharing one pool: each
    // run's rows are those it gives alone, for any number of threads.
    ScalarInputs stable = typicalInputs(0.01), unstable = typicalInputs(-0.02);
    stable.fetchLimit = unstable.fetchLimit = 30;
    const auto table = testing::spreadValues(1 << 14);
    const auto alone = std::vector<std::vector<double>>{
        flatten(run<csFsRK4Variant>(1, 64, stable, table, 200)),
        flatten(run<csFiRK4Variant>(1, 64, unstable, table, 37)),
        flatten(run<csFsVariant>(1, 64, stable, table, 0)),
        flatten(run<csFiVariant>(1, 64, unstable, table, 120))};
    const TableSourceForTest source{table, stable.zRelease};
    const TableSourceForTest unstableSource{table, unstable.zRelease};
    for (int threads : {1, 3, 8}) {
        ParallelRun<csFsRK4Variant, LateralMode::Sampled, TableSourceForTest> a(
            csFsRK4Variant::Closure(stable), 30, 200, source, ParallelOptions{threads, 7});
        ParallelRun<csFiRK4Variant, LateralMode::Sampled, TableSourceForTest> b(
            csFiRK4Variant::Closure(unstable), 30, 37, unstableSource,
            ParallelOptions{threads, 5});
        ParallelRun<csFsVariant, LateralMode::Sampled, TableSourceForTest> c(
            csFsVariant::Closure(stable), 30, 0, source, ParallelOptions{threads, 8});
        ParallelRun<csFiVariant, LateralMode::Sampled, TableSourceForTest> d(
            csFiVariant::Closure(unstable), 30, 120, unstableSource,
            ParallelOptions{threads, 64});
        runPool({&a, &b, &c, &d}, threads, [] { return false; });
        EXPECT_EQ(flatten(a.chunks), alone[0]) << threads << " threads";
        EXPECT_EQ(flatten(b.chunks), alone[1]) << threads << " threads";
        EXPECT_EQ(flatten(c.chunks), alone[2]) << threads << " threads";
        EXPECT_EQ(flatten(d.chunks), alone[3]) << threads << " threads";
    }
}

TEST(ParallelDriver, RunsInTheBackgroundAreTheRunsInOnePool)
{
    // The caller goes on while the pool draws: the rows are runPool()'s;
    // stopped early, a pool ends with RunStopped and no worker left.
    ScalarInputs in = typicalInputs(0.01);
    in.fetchLimit = 30;
    const auto table = testing::spreadValues(1 << 14);
    const TableSourceForTest source{table, in.zRelease};
    const auto alone = flatten(run<csFsRK4Variant>(1, 64, in, table, 300));
    for (int threads : {1, 4}) {
        ParallelRun<csFsRK4Variant, LateralMode::Sampled, TableSourceForTest> a(
            csFsRK4Variant::Closure(in), 30, 300, source, ParallelOptions{threads, 9});
        BackgroundPool pool({&a}, threads);
        while (!pool.waitFor(std::chrono::milliseconds(1))) {
        }
        pool.finish();
        EXPECT_EQ(flatten(a.chunks), alone) << threads << " threads";
    }
    ParallelRun<csFsRK4Variant, LateralMode::Sampled, TableSourceForTest> big(
        csFsRK4Variant::Closure(in), 30, 200000, source, ParallelOptions{2, 8});
    BackgroundPool stopped({&big}, 2);
    stopped.stop();
    EXPECT_TRUE(stopped.waitFor(std::chrono::milliseconds(0)));
    EXPECT_THROW(stopped.finish(), RunStopped);
    {
        // Destroyed while drawing: its workers are stopped and joined.
        ParallelRun<csFsRK4Variant, LateralMode::Sampled, TableSourceForTest> more(
            csFsRK4Variant::Closure(in), 30, 200000, source, ParallelOptions{2, 8});
        BackgroundPool dropped({&more}, 2);
    }
}

// Lanes end in any order and take the chunk's next trajectory; the rows
// still come out in trajectory order, each step as one at a time takes it,
// and so does each touchdown's lateral spread.
template <class V, LateralMode mode = LateralMode::Sampled>
void expectLanesAsOneAtATime(double invL)
{
    ScalarInputs in = typicalInputs(invL);
    in.fetchLimit = 30;
    const auto table = testing::spreadValues(1 << 14);
    const auto reference = flatten(run<V, mode>(1, 64, in, table, 203));
    ASSERT_FALSE(reference.empty());
    for (int threads : {1, 3}) {
        for (int chunk : {1, 5, 64, 500}) {
            EXPECT_EQ(flatten(run<V, mode>(threads, chunk, in, table, 203, true)),
                      reference)
                << threads << " threads, chunks of " << chunk;
        }
    }
}

template <LateralMode mode>
void expectLanesAsOneAtATimeForAll()
{
    expectLanesAsOneAtATime<csFsVariant, mode>(0.01);
    expectLanesAsOneAtATime<csFsRK4Variant, mode>(0.01);
    expectLanesAsOneAtATime<csFiVariant, mode>(-0.02);
    expectLanesAsOneAtATime<csFiRK4Variant, mode>(-0.02);
}

TEST(LaneDriver, GivesTheRowsOfOneTrajectoryAtATime)
{
    expectLanesAsOneAtATimeForAll<LateralMode::Sampled>();
    expectLanesAsOneAtATimeForAll<LateralMode::SampledAndSpread>();
    expectLanesAsOneAtATimeForAll<LateralMode::Spread>();
}

// Following the lateral spread changes none of the five columns; without
// v, y stays zero and the spread is that of the sampled run.
TEST(ParallelDriver, LateralSpreadLeavesTheCatalogueAsItWas)
{
    ScalarInputs in = typicalInputs(-0.02);
    in.fetchLimit = 30;
    const auto table = testing::spreadValues(1 << 14);
    const auto plain = run<csFiRK4Variant>(2, 16, in, table, 100);
    const auto both =
        run<csFiRK4Variant, LateralMode::SampledAndSpread>(2, 16, in, table, 100);
    ASSERT_EQ(plain.size(), both.size());
    for (std::size_t c = 0; c < plain.size(); ++c) {
        EXPECT_TRUE(plain[c].sY.empty());
        EXPECT_EQ(both[c].sY.size(), both[c].size());
        EXPECT_EQ(plain[c].x, both[c].x);
        EXPECT_EQ(plain[c].y, both[c].y);
        EXPECT_EQ(plain[c].wTD, both[c].wTD);
        EXPECT_EQ(plain[c].time, both[c].time);
    }
    // These deviates are a table's, xiV read and dropped: the same path.
    const auto spread =
        run<csFiRK4Variant, LateralMode::Spread>(2, 16, in, table, 100);
    for (std::size_t c = 0; c < plain.size(); ++c) {
        EXPECT_EQ(spread[c].x, both[c].x);
        EXPECT_EQ(spread[c].sY, both[c].sY);
        for (double y : spread[c].y) EXPECT_EQ(y, 0);
    }
}

TEST(LaneDriver, TrajectoriesThatNeverStepLeaveNoRows)
{
    ScalarInputs in = typicalInputs(0.01);
    in.fetchLimit = 0;  // every trajectory ends where it starts
    const auto table = testing::spreadValues(256);
    for (const auto& c : run(2, 7, in, table, 50, true)) {
        EXPECT_EQ(c.size(), 0u);
        EXPECT_EQ(c.steps, 0);
    }
}

TEST(ParallelDriver, WorkerFailureIsRethrown)
{
    ScalarInputs in = typicalInputs(0.01);
    in.stepFraction = 0;
    const auto table = testing::spreadValues(1024);
    EXPECT_THROW(run(3, 5, in, table, 100), std::domain_error);
    EXPECT_THROW(run(3, 5, in, table, 100, true), std::domain_error);
}

TEST(ParallelDriver, StopRequestEndsTheRun)
{
    ScalarInputs in = typicalInputs(0.01);
    in.fetchLimit = 500;  // a run that would take long
    const auto table = testing::spreadValues(4096);
    const StableClosure closure(in);
    EXPECT_THROW((runParallel<csFsVariant, LateralMode::Sampled>(
                     closure, in.fetchLimit, 1000000,
                     TableSourceForTest{table, in.zRelease},
                     ParallelOptions{2, 16}, [] { return true; })),
                 RunStopped);
}

TEST(ParallelDriver, NoTrajectoriesGiveNoChunks)
{
    const ScalarInputs in = typicalInputs(0.01);
    const auto table = testing::spreadValues(64);
    EXPECT_TRUE(run(4, 8, in, table, 0).empty());
}

}  // namespace
}  // namespace quorvane

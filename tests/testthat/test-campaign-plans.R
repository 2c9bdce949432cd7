# Campaigns on the future framework's plans: sequential, multisession,
# PSOCK clusters and a scheduler's jobs give the same table; the threads
# of a worker.

test_that("results are the same on any plan and equal to the chunks run one by one", {
  skip_if_not_installed("future")
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  sequential <- campaign(one_interval, near_sensor, field, n = 600,
                         chunk_size = 200, fetch = 40, seed = 42, engine = "exact")
  future::plan("multisession", workers = 2)
  two_workers <- campaign(one_interval, near_sensor, field, n = 600,
                          chunk_size = 200, fetch = 40, seed = 42, engine = "exact")
  future::plan("multisession", workers = 1)
  one_worker <- campaign(one_interval, near_sensor, field, n = 600,
                         chunk_size = 200, fetch = 40, seed = 42, engine = "exact")
  expect_identical(two_workers, sequential)
  expect_identical(one_worker, sequential)
  # The caller's generator is left alone.
  set.seed(8)
  before <- seed_state()
  future::plan("sequential")
  expect_identical(campaign(one_interval, near_sensor, field, n = 600,
                            chunk_size = 200, fetch = 40, seed = 42, engine = "exact"),
                   sequential)
  expect_identical(seed_state(), before)

  # The same chunks by hand: stream k of the seed drives chunk k.
  run_seed <- Quorvane:::identity_seed(42, Quorvane:::run_identity(one_interval, 1, 2))
  seeds <- Quorvane:::run_streams(run_seed, 3)
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]), add = TRUE)
  cols <- list()
  for (k in 1:3) {
    assign(".Random.seed", seeds[[k]], envir = globalenv())
    td <- touchdowns(2, 0.35, -40, 0.03, n = 200, fetch = 40, engine = "exact")
    td$Traj_IDOut <- td$Traj_IDOut + (k - 1L) * 200L
    cols[[k]] <- as.data.frame(td)
  }
  all <- do.call(rbind, cols)
  td <- Quorvane:::new_touchdowns(as.list(all), c(attr(td, "inputs")[
    setdiff(names(attr(td, "inputs")), "n")], n = 600), attr(td, "routine"))
  cq <- concentration_per_emission(td, near_sensor, field, 270)
  expect_identical(sequential$CQ, cq[1, 1])
  expect_identical(sequential$touchdowns, attr(cq, "touchdowns")[1, 1])
  expect_equal(sequential$Q, (1280 - 1250) / cq[1, 1])
  # Another seed, another result.
  expect_false(identical(
    campaign(one_interval, near_sensor, field, n = 600, chunk_size = 200,
             fetch = 40, seed = 43, engine = "exact")$CQ, sequential$CQ))
})

test_that("the threaded engine gives the same campaign on any plan", {
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  two <- one_interval[c(1, 1), ]
  two$L <- c(-40, 60)
  sequential <- campaign(two, near_sensor, field, n = 600, fetch = 40,
                         seed = 42, engine = "threads")
  expect_true(all(sequential$CQ > 0))
  future::plan("multisession", workers = 2)
  expect_identical(campaign(two, near_sensor, field, n = 600, fetch = 40,
                            seed = 42, engine = "threads"), sequential)
  # Run 2 is touchdowns() with the run's own seed (and the lateral spread
  # alone, which is what the lateral estimator needs).
  future::plan("sequential")
  td <- touchdowns(2, 0.35, 60, 0.03, n = 600, fetch = 40,
                   engine = "threads", lateral = "spread",
                   seed = Quorvane:::identity_seed(42, Quorvane:::run_identity(two, 2, 2)))
  cq <- concentration_per_emission(td, near_sensor, field, 270)
  expect_identical(sequential$CQ[2], cq[1, 1])
})

test_that("a cluster of PSOCK workers gives the same campaign", {
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  sequential <- campaign(one_interval, near_sensor, field, n = 400,
                         chunk_size = 100, fetch = 40, seed = 9, engine = "exact")
  cl <- parallelly::makeClusterPSOCK(2, rscript_libs = .libPaths())
  on.exit(parallel::stopCluster(cl), add = TRUE)
  future::plan("cluster", workers = cl)
  expect_identical(campaign(one_interval, near_sensor, field, n = 400,
                            chunk_size = 100, fetch = 40, seed = 9, engine = "exact"),
                   sequential)
})

test_that("a worker's threads are counted on the worker", {
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  # Counted from the cores: whatever the caller (or the tests' helper)
  # fixed is set aside here and comes back at the end.
  caller <- options(Quorvane.threads = NULL)
  on.exit(options(caller), add = TRUE)
  cores <- Quorvane:::machine_cores()
  expect_identical(Quorvane:::worker_threads(), cores)
  cl <- parallelly::makeClusterPSOCK(2, rscript_libs = .libPaths())
  on.exit(parallel::stopCluster(cl), add = TRUE)
  future::plan("cluster", workers = cl)
  share <- Quorvane:::thread_share()
  expect_identical(share$hosts, c("." = 2L))
  on_worker <- function(share) {
    future::value(future::future(Quorvane:::worker_threads(share)))
  }
  # Two workers on this machine share its cores.
  expect_identical(on_worker(share), max(1L, cores %/% 2L))
  # A worker on a machine of its own has its cores (its machine counts
  # them, not the caller's).
  share$caller <- "another-host"
  expect_identical(on_worker(share), cores)
  # options(Quorvane.threads), read by the caller, wins everywhere.
  options(Quorvane.threads = 3)
  expect_identical(on_worker(Quorvane:::thread_share()), 3)
})

test_that("a scheduler's jobs give the same campaign (batchtools' local backend)", {
  skip_if_not_installed("future.batchtools")
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  # The registries in a folder of this test's own, not the tests' folder.
  registries <- tempfile("registries")
  old_path <- options(future.cache.path = registries)
  on.exit(options(old_path), add = TRUE)
  on.exit(unlink(registries, recursive = TRUE), add = TRUE)
  two <- one_interval[c(1, 1), ]
  two$L <- c(-40, 60)
  for (engine in c("exact", "threads")) {
    sequential <- campaign(two, near_sensor, field, n = 200, chunk_size = 100,
                           fetch = 40, seed = 9, engine = engine)
    # Each task a job of its own, in a registry, in a separate R process.
    future::plan(future.batchtools::batchtools_local)
    expect_identical(campaign(two, near_sensor, field, n = 200,
                              chunk_size = 100, fetch = 40, seed = 9,
                              engine = engine),
                     sequential, label = engine)
    future::plan("sequential")
  }
})

test_that("a scheduler's jobs carry several intervals, one round of the plan's workers", {
  skip_if_not_installed("future.batchtools")
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  old <- options(Quorvane.tasks_per_job = NULL)
  on.exit(options(old), add = TRUE)
  expect_false(Quorvane:::on_scheduler())
  future::plan(future.batchtools::batchtools_slurm, workers = 3,
               template = system.file("templates", "slurm.tmpl", package = "Quorvane"))
  expect_true(Quorvane:::on_scheduler())
  expect_identical(Quorvane:::tasks_per_job(1000), 334L)
  expect_identical(Quorvane:::tasks_per_job(20), 10L)
  options(Quorvane.tasks_per_job = 4)
  expect_identical(Quorvane:::tasks_per_job(1000), 4L)
  options(Quorvane.tasks_per_job = 0)
  expect_error(Quorvane:::tasks_per_job(1000), "Quorvane.tasks_per_job")
})

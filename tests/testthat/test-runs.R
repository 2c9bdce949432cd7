# The run record and drawing its trajectories: any stretch of a run is the
# same rows as the whole run drawn at once, for either engine, and the
# records a campaign plans are those touchdowns() builds.

run_inputs <- Quorvane:::default_inputs(height = 2, ustar = 0.35, L = -40,
                                        z0 = 0.03, fetch = 40,
                                        integrator = "rk4")

columns_of <- function(td) stats::setNames(lapply(names(td), function(j) td[[j]]), names(td))

rows_of <- function(cols, first, last) {
  keep <- cols$Traj_IDOut >= first & cols$Traj_IDOut <= last
  lapply(cols, `[`, keep)
}

test_that("a stretch of a run is the whole run's rows, for either engine", {
  engines <- list(
    threads = Quorvane:::engine_settings("threads", vector = TRUE),
    exact = Quorvane:::engine_settings("exact", chunk_size = 50))
  set.seed(3)
  before <- .Random.seed
  for (name in names(engines)) {
    run <- Quorvane:::new_run(run_inputs, 150, engines[[name]], seed = 17)
    whole <- Quorvane:::draw_run(run, 0, 150, threads = 2)
    expect_identical(Quorvane:::draw_run(run, 50, 100, threads = 1),
                     rows_of(whole, 50, 149), label = name)
    expect_identical(Quorvane:::draw_run(run, 0, 50), rows_of(whole, 0, 49),
                     label = name)
    expect_identical(names(whole),
                     c(Quorvane:::module_facts()$columns,
                       if (name == "threads") "syOut"))
  }
  # A run with its own seed leaves R's generator alone.
  expect_identical(.Random.seed, before)
})

test_that("an exact run without a seed is touchdowns() from R's generator", {
  run <- Quorvane:::new_run(run_inputs, 40)
  set.seed(11)
  cols <- Quorvane:::draw_run(run, 0, 40)
  after <- .Random.seed
  set.seed(11)
  td <- do.call(touchdowns, c(run_inputs, n = 40, engine = "exact"))
  expect_identical(columns_of(td), cols)
  expect_identical(.Random.seed, after)
  expect_identical(attr(td, "inputs"),
                   attr(Quorvane:::run_touchdowns(cols, run), "inputs"))
})

test_that("a campaign's run records carry their interval's settings", {
  intervals <- data.frame(ustar = c(0.35, 0.3), L = c(-40, 80), z0 = 0.03,
                          wind_direction = c(270, 250), su_ustar = 2.5,
                          sv_ustar = 2, sw_ustar = 1.25)
  sensors <- list(a = sensor_point(35, 10, 2), b = sensor_point(35, 0, 1.5))
  field <- list(field = data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20)))
  op <- options(Quorvane.vector = FALSE)
  runs <- Quorvane:::campaign_plan(intervals = intervals, sensors = sensors,
                                   sources = field, n = 300, seed = 5)$runs
  options(op)
  expect_length(runs, 4)
  for (run in runs) {
    i <- run$interval
    expect_identical(run$wind_direction, intervals$wind_direction[i])
    expect_identical(run$inputs$L, intervals$L[i])
    expect_identical(run$identity,
                     Quorvane:::run_identity(intervals, i, run$inputs$height))
    expect_identical(run$seed, Quorvane:::identity_seed(5, run$identity))
    expect_identical(run$form, "scalar")
    expect_identical(run$routine, Quorvane:::run_routine(run$inputs))
  }
  # The same record as touchdowns() builds: the same catalogue.
  run <- runs[[2]]
  td <- do.call(touchdowns, c(run$inputs, n = 300, engine = "threads",
                              seed = run$seed, vector = FALSE,
                              lateral = run$lateral))
  expect_identical(columns_of(td),
                   Quorvane:::draw_run(run, 0, 300, threads = 2))
})

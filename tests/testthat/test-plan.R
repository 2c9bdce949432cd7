# A campaign's plan and its run records: a setting of the plan reaches
# every path a run can take (drawn here or on a worker, served from a
# cell's catalogue, read back from the results directory, exported), so
# that a new setting needs no code per path; and the exported functions'
# model defaults are the model's.

intervals <- data.frame(
  start = as.POSIXct(c("2026-06-01 10:00", "2026-06-01 10:15",
                       "2026-06-01 10:30"), tz = "UTC"),
  ustar = c(0.35, 0.3, 0.32), L = c(-40, 60, -38), z0 = 0.03,
  wind_direction = c(270, 260, 268), C_a = c(1280, 1275, 1279),
  C_b = c(1270, 1268, 1266), C_background = 1250)
sensors <- list(sensor_point(35, 10, 2, name = "a"),
                sensor_point(35, 0, 1.5, name = "b"))
field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))

# A plan whose runs carry a setting no code knows of: a stand-in for the
# next setting of a run (say, the level of CQ_upper).
probed_plan <- function(...) {
  plan <- Quorvane:::campaign_plan(intervals = intervals, sensors = sensors,
                                   sources = field, n = 150, ...)
  plan$run_settings$probe <- 0.25
  plan$runs <- Quorvane:::plan_runs(plan)
  plan
}

# The fields of a run that say where its trajectories came from: a run
# served from a cell has the cell's inputs (and so its scalars) and seed.
provenance <- c("inputs", "scalars", "seed")

expect_same_record <- function(got, want, apart = character(), label) {
  expect_identical(names(got), names(want), label = label)
  for (nm in setdiff(names(want), apart)) {
    expect_identical(got[[nm]], want[[nm]], label = paste0(label, ": ", nm))
  }
}

# The summaries of the plan's runs drawn each on its own, in run order.
summaries_of <- function(plan) {
  done <- Quorvane:::piece_tasks(plan$runs, plan, function(...) NULL,
                                 keep_summaries = TRUE)
  interval_of <- vapply(plan$runs, `[[`, 1, "interval")
  in_order <- unlist(lapply(unique(interval_of), function(i) which(interval_of == i)))
  unlist(lapply(done, `[[`, "summaries"), recursive = FALSE)[order(in_order)]
}

test_that("a run carries every field of its record on every path", {
  plan <- probed_plan(target_rse = 0.5, pilot = 100)
  expect_true(all(vapply(plan$runs, function(r) identical(r$probe, 0.25), TRUE)))
  direct <- summaries_of(plan)
  for (r in seq_along(plan$runs)) {
    expect_identical(direct[[r]]$run, plan$runs[[r]])
  }

  # On the workers of another process.
  old <- future::plan("multisession", workers = 2)
  on.exit(future::plan(old), add = TRUE)
  remote <- summaries_of(plan)
  future::plan(old)
  for (r in seq_along(plan$runs)) {
    expect_same_record(remote[[r]]$run, plan$runs[[r]], label = paste("worker", r))
    expect_identical(remote[[r]]$sums, direct[[r]]$sums)
  }

  # Served from the catalogue of its cell.
  store <- catalogue_store()
  cells <- lapply(plan$runs, function(run) {
    Quorvane:::catalogue_cell(run$inputs, store$tolerance, plan$seed, run$form,
                              run$lateral)
  })
  units <- lapply(Quorvane:::group_cells(cells), function(g) {
    list(cell = g$cell, runs = g$members)
  })
  served <- Quorvane:::serve_units(units, plan$runs, store, plan$stopping,
                                   plan$sensors, plan$sources, function(...) NULL)
  for (u in seq_along(units)) {
    for (k in seq_along(units[[u]]$runs)) {
      r <- units[[u]]$runs[[k]]
      got <- served[[u]]$pieces[[k]]$out$run
      expect_same_record(got, plan$runs[[r]], provenance, paste("served", r))
      expect_identical(got$seed, units[[u]]$cell$seed)
      expect_identical(got$inputs$ustar, plan$runs[[r]]$inputs$ustar)
    }
  }
})

test_that("a run read back from the results directory, and the export, carry its settings", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  plan <- probed_plan(results = dir)
  ran <- Quorvane:::stage_runs(plan)
  # Every interval's file is keyed by its runs' whole records.
  keys <- lapply(list.files(dir, "^interval-", full.names = TRUE),
                 function(f) readRDS(f)$key$runs)
  expect_length(keys, nrow(intervals))
  held <- unlist(keys, recursive = FALSE)
  by_identity <- function(runs) runs[order(vapply(runs, `[[`, "", "identity"))]
  expect_identical(by_identity(held), by_identity(lapply(plan$runs, function(run) {
    unclass(run)[setdiff(names(run), "interval")]
  })))
  # A plan whose runs lack the setting is not served those files.
  bare <- Quorvane:::campaign_plan(intervals = intervals, sensors = sensors,
                                   sources = field, n = 150, results = dir)
  expect_null(bare$store$get(1, bare$runs[1:2]))
  expect_false(is.null(plan$store$get(1, plan$runs[1:2])))

  table <- Quorvane:::new_campaign_result(
    plan, Quorvane:::stage_estimates(plan, ran), ran)
  expect_identical(attr(table, "settings")$probe, 0.25)
  csv <- tempfile(fileext = ".csv")
  write_campaign(table, csv)
  expect_match(readLines(csv, n = 2)[2], "; probe 0.25$")
})

test_that("campaign() is its stages, and its estimator is the runs' lateral mode", {
  plan <- Quorvane:::campaign_plan(intervals = intervals, sensors = sensors,
                                   sources = field, n = 150, seed = 3)
  sens <- Quorvane:::stage_sensitivities(plan)
  ran <- Quorvane:::stage_runs(plan, sens)
  est <- Quorvane:::stage_uncertainty(plan, Quorvane:::stage_estimates(plan, ran), sens)
  staged <- Quorvane:::new_campaign_result(plan, est, ran)
  expect_identical(staged, campaign(intervals, sensors, field, n = 150, seed = 3))
  modes <- Quorvane:::lateral_modes
  for (estimator in Quorvane:::cq_estimators) {
    mode <- Quorvane:::estimator_mode(estimator)
    expect_length(mode, 1)
    expect_true(modes[[estimator]][modes$mode == mode], label = estimator)
  }
  expect_identical(unique(vapply(plan$runs, `[[`, "", "lateral")),
                   Quorvane:::estimator_mode("lateral"))
  exact <- Quorvane:::campaign_plan(intervals = intervals, sensors = sensors,
                                    sources = field, n = 150, engine = "exact")
  expect_identical(exact$run_settings$estimator, "indicator")
  expect_identical(unique(vapply(exact$runs, `[[`, "", "lateral")), "sampled")
})

test_that("every exported function's model defaults are the model's", {
  defaults <- Quorvane:::model_defaults
  ns <- asNamespace("Quorvane")
  takers <- character()
  # input_uncertainty() names the inputs whose errors it takes.
  for (f in setdiff(getNamespaceExports("Quorvane"), "input_uncertainty")) {
    fun <- get(f, envir = ns)
    if (!is.function(fun)) next
    fm <- formals(fun)
    for (nm in intersect(names(fm), names(defaults))) {
      label <- paste0(f, "(", nm, ")")
      expect_false(identical(fm[[nm]], quote(expr = )), label = paste(label, "has no default"))
      if (!identical(fm[[nm]], quote(expr = ))) {
        expect_identical(eval(fm[[nm]]), defaults[[nm]], label = label)
      }
      takers <- union(takers, f)
    }
  }
  expect_true(all(c("touchdowns", "campaign", "sensor_placement",
                    "flow_statistics", "sonic_inputs", "roughness_length",
                    "read_flux_network", "read_eddy_covariance") %in% takers))
})

test_that("a campaign says before it starts what a large n may take", {
  old <- options(Quorvane.threads = 2)
  on.exit(options(old))
  expect_message(plan <- Quorvane:::campaign_plan(intervals = intervals, sensors = sensors,
                                                  sources = field, n = 1e7),
                 "campaign\\(\\): at most about .* steps in [0-9]+ runs of up to n = 1e\\+07 trajectories, roughly .* h on 2 threads")
  steps <- attr(plan$runs, "steps")
  expect_identical(length(steps), length(plan$runs))
  expect_true(all(steps > 0))
  expect_no_message(Quorvane:::campaign_plan(intervals = intervals, sensors = sensors,
                                             sources = field, n = 1000))
  # Where the machine has less memory than one run's 2e9 trajectories need.
  if (Quorvane:::available_memory() < 48 * 2e9) expect_error(Quorvane:::campaign_plan(intervals = intervals, sensors = sensors,
                                        sources = field, n = 2e9),
               "n = 2e+09 trajectories a run need", fixed = TRUE)
})

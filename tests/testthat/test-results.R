# A campaign's results directory: a file serves only the interval and the
# settings it was written for, a damaged or foreign file is named and its
# interval run again, and new concentrations reuse the stored C/Q.

intervals <- data.frame(
  start = as.POSIXct(c("2026-06-01 10:00", "2026-06-01 10:15"), tz = "UTC"),
  ustar = c(0.35, 0.3), L = c(-40, 60), z0 = 0.03,
  wind_direction = c(270, 260), C_point = c(1280, 1275),
  C_background = 1250)
field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
sensor <- sensor_point(35, 10, 2)

run_in <- function(dir, ..., iv = intervals) {
  # Without the inputs' errors: C/Q alone (their sensitivities are kept
  # too, below).
  args <- list(intervals = iv, sensors = sensor, sources = field, n = 200,
               chunk_size = 100, results = dir, engine = "exact",
               uncertainty = FALSE)
  change <- list(...)
  args[names(change)] <- change
  do.call(campaign, args)
}

# Runs f with draw_run() and start_threaded_runs() refusing to draw: the
# result must come from disk.
without_drawing <- function(f) {
  ns <- asNamespace("Quorvane")
  drawers <- c("draw_run", "start_threaded_runs")
  for (d in drawers) {
    suppressMessages(trace(d, quote(stop("a trajectory was drawn")), where = ns,
                           print = FALSE))
  }
  on.exit(for (d in drawers) suppressMessages(untrace(d, where = ns)))
  f()
}

test_that("every argument that changes a row recomputes it", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  base <- run_in(dir)
  expect_identical(without_drawing(function() run_in(dir)), base)
  changes <- list(
    list(fetch = 80), list(fetch_margin = 10), list(n = 300),
    list(chunk_size = 50), list(seed = 2), list(integrator = "euler"),
    list(kappa = 0.41), list(C0 = 3.3), list(step_fraction = 0.03),
    list(engine = "threads"),
    list(engine = "threads", target_rse = 0.5, pilot = 100),
    list(sources = list(field = field / 2)),
    list(sensors = sensor_point(35, 12, 2)),
    # A depositing gas: its rows never come from an inert run's files,
    # nor from those of another deposition.
    list(deposition = 0.01), list(deposition = dry_deposition(rc = 50)))
  for (change in changes) {
    fresh <- do.call(run_in, c(list(tempfile("fresh")), change))
    again <- do.call(run_in, c(list(dir), change))
    expect_identical(again, fresh, label = deparse(names(change)))
    expect_false(identical(again$CQ, base$CQ), label = deparse(change))
  }
  # A file is keyed by the package's version too: another version's files
  # are not read as current.
  held <- readRDS(list.files(dir, "^interval-", full.names = TRUE)[1])
  expect_identical(held$key[[1]]$version,
                   as.character(utils::packageVersion("Quorvane")))
  # A changed interval input is recomputed.
  iv <- intervals
  iv$su_ustar <- 2.2
  expect_identical(run_in(dir, iv = iv), run_in(tempfile("fresh"), iv = iv))
})

test_that("swapped, truncated and garbage files are named and run again", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  base <- run_in(dir)
  files <- list.files(dir, "^interval-", full.names = TRUE)
  expect_length(files, 2)
  held <- lapply(files, readRDS)
  # Swapped: each file holds the other interval's rows.
  saveRDS(held[[2]], files[1])
  saveRDS(held[[1]], files[2])
  expect_warning(expect_warning(swapped <- run_in(dir),
                                "holds the results of another interval"),
                 "holds the results of another interval")
  expect_identical(swapped, base)
  for (damage in list(truncated = function(f) {
    bytes <- readBin(f, "raw", file.size(f))
    writeBin(bytes[seq_len(length(bytes) %/% 2)], f)
  }, empty = function(f) file.create(f),
  garbage = function(f) writeLines("not a results file", f))) {
    damage(files[1])
    expect_warning(again <- run_in(dir), paste0(basename(files[1]), ".*run again"))
    expect_identical(again, base)
  }
})

test_that("a file's rows are checked against their checksum", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  base <- run_in(dir)
  f <- list.files(dir, "^interval-", full.names = TRUE)[1]
  held <- readRDS(f)
  held$rows$CQ <- 2 * held$rows$CQ
  saveRDS(held, f)
  expect_warning(again <- run_in(dir), "not the ones written there.*run again")
  expect_identical(again, base)
})

test_that("each interval has a file of its own, named without a temporary file", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  base <- run_in(dir)
  files <- basename(list.files(dir, "^interval-"))
  expect_length(files, 2)
  expect_match(files[1], "^interval-2026-06-01-10-00-00-000000-[0-9a-f]{64}\\.rds$")
  expect_match(files[2], "^interval-2026-06-01-10-15-00-000000-[0-9a-f]{64}\\.rds$")
  # Without a temporary directory (as on a full disk): the same files, read
  # back as they are.
  out <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "unlink(tempdir(), recursive = TRUE)",
    "suppressPackageStartupMessages(library(Quorvane))",
    "iv <- readRDS(args[2])",
    "res <- campaign(iv, sensor_point(35, 10, 2), data.frame(x = c(0, 20, 20, 0),",
    "  y = c(0, 0, 20, 20)), n = 200, chunk_size = 100, results = args[1],",
    "  engine = 'exact', uncertainty = FALSE)",
    "saveRDS(list(res = res, files = basename(list.files(args[1]))), args[3])"),
    script)
  ivs <- tempfile(fileext = ".rds")
  saveRDS(intervals, ivs)
  fresh <- tempfile("fresh")
  for (d in c(dir, fresh)) {
    status <- system2(file.path(R.home("bin"), "Rscript"), c(script, d, ivs, out),
                      env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                      stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L)
    got <- readRDS(out)
    expect_identical(unclass(got$res), unclass(base))
    expect_identical(sort(got$files), sort(files))
  }
  unlink(fresh, recursive = TRUE)
})

# m dispersion rows of random numbers in the columns a results directory
# keeps.
dispersion_rows <- function(m) {
  cols <- Quorvane:::dispersion_columns
  kept <- cols$name[cols$kept]
  as.data.frame(stats::setNames(lapply(kept, function(k) stats::runif(m)), kept))
}

test_that("a write that fails stops the campaign, naming the file", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  store <- Quorvane:::results_store(dir, list(), list(), list())
  run <- Quorvane:::new_run(Quorvane:::default_inputs(
    height = 2, ustar = 0.3, L = -40, z0 = 0.03, fetch = 40, integrator = "rk4"),
    10, identity = "row 1 / 2")
  unlink(dir, recursive = TRUE)
  file.create(dir)
  expect_error(store$put(1, list(run), dispersion_rows(1)),
               "results: cannot write .*interval-row-1-[0-9a-f]{64}\\.rds")
})

test_that("a results directory on a full disk stops with the reason, no partial file", {
  with_full_disk(function(dir) {
    store <- Quorvane:::results_store(dir, list(), list(), list())
    run <- Quorvane:::new_run(Quorvane:::default_inputs(
      height = 2, ustar = 0.3, L = -40, z0 = 0.03, fetch = 40, integrator = "rk4"),
      10, identity = "row 1 / 2")
    rows <- dispersion_rows(2000)
    expect_error(store$put(1, list(run), rows),
                 "results: cannot write .*\\): the intervals finished before are saved in")
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
  })
})

test_that("a directory that cannot be written is refused before any work", {
  with_unwritable_dir(function(dir) {
    expect_error(without_drawing(function() run_in(dir)),
                 "results: cannot write in the directory")
  })
})

test_that("new concentrations cost only the estimate", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  base <- run_in(dir)
  recalibrated <- intervals
  recalibrated$C_point <- c(1300, 1290)
  recalibrated$C_background <- 1249
  again <- without_drawing(function() run_in(dir, iv = recalibrated))
  expect_identical(again, run_in(tempfile("fresh"), iv = recalibrated))
  expect_identical(again$CQ, base$CQ)
  expect_false(identical(again$Q, base$Q))
})

test_that("the sensitivities are kept: new concentrations draw nothing, new errors make them again", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  honest <- function(iv = intervals, errors = input_uncertainty(), results = dir) {
    campaign(iv, sensor, field, n = 400, sensitivity_n = 200, results = results,
             uncertainty = errors, seed = 4)
  }
  base <- honest()
  # The files honest() reads: those its first call wrote.
  kept <- list.files(dir, "^sensitivities-.*\\.rds$", full.names = TRUE)
  expect_length(kept, 2)
  recalibrated <- intervals
  recalibrated$C_point <- c(1300, 1290)
  again <- without_drawing(function() honest(recalibrated))
  expect_identical(again, honest(recalibrated, results = tempfile("fresh")))
  expect_identical(again$CQ, base$CQ)
  # Other stated errors: the sensitivities are made again (and kept beside).
  wider <- input_uncertainty(wind_direction = 6)
  expect_error(without_drawing(function() honest(errors = wider)), "drawn")
  expect_identical(honest(errors = wider),
                   honest(errors = wider, results = tempfile("fresh")))
  expect_length(list.files(dir, "^sensitivities-.*\\.rds$"), 4)
  # A damaged file is named and its interval's made again. The file is
  # one honest() reads (the others are the wider errors'), whatever the
  # order of the names.
  writeLines("garbage", kept[1])
  expect_warning(honest(), paste0(basename(kept[1]), ".*sensitivities are made again"))
})

test_that("every dispersion column is in the rows, the skipped rows, the units and the files", {
  cols <- Quorvane:::dispersion_columns
  iv <- intervals
  iv$ustar[2] <- NA
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  out <- run_in(dir, iv = iv)
  expect_identical(intersect(names(out), cols$name), cols$name)
  skipped <- which(!is.na(out$skipped))
  for (i in which(!cols$own)) {
    expect_identical(out[[cols$name[i]]][skipped], cols$na[i], label = cols$name[i])
  }
  units <- Quorvane:::campaign_units()
  for (i in which(!is.na(cols$unit))) {
    expect_identical(units[[cols$name[i]]], cols$unit[i], label = cols$name[i])
  }
  held <- readRDS(list.files(dir, "^interval-", full.names = TRUE))
  expect_identical(names(held$rows), cols$name[cols$kept])
  # A table of another column reads none of those files: its intervals
  # are run again (a column's absence from an old file is never silent).
  ns <- asNamespace("Quorvane")
  more <- rbind(cols, transform(cols[nrow(cols), ], name = "extra"))
  unlockBinding("dispersion_columns", ns)
  assign("dispersion_columns", more, envir = ns)
  on.exit({
    assign("dispersion_columns", cols, envir = ns)
    lockBinding("dispersion_columns", ns)
  }, add = TRUE)
  store <- Quorvane:::results_store(dir, list(), list(), list())
  expect_identical(environment(store$get)$shared$columns, more$name)
  expect_error(without_drawing(function() run_in(dir, iv = iv)), "a trajectory was drawn")
})

# Runs f with each of `callers` stopping as it returns: the calling process
# dies right after its workers (here, the same process) finished.
stopping_on_return <- function(callers, f) {
  ns <- asNamespace("Quorvane")
  for (d in callers) {
    suppressMessages(trace(d, exit = quote(stop("the caller was stopped")),
                           where = ns, print = FALSE))
  }
  on.exit(for (d in callers) suppressMessages(untrace(d, where = ns)))
  f()
}

test_that("what the workers finished is kept on every run path, whatever becomes of the caller", {
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  paths <- list(
    `whole threaded runs` = list(engine = "threads", n = 500),
    `exact runs in chunks` = list(engine = "exact", n = 200, chunk_size = 100),
    # Both intervals in one cell: one task serves them.
    `reused catalogues` = list(engine = "threads", n = 500,
                               catalogues = quote(catalogue_store()),
                               iv = transform(intervals, L = c(-40, -41))))
  for (path in names(paths)) {
    dir <- tempfile("results")
    args <- paths[[path]]
    if (!is.null(args$catalogues)) args$catalogues <- catalogue_store()
    expect_error(stopping_on_return(c("map_tasks", "serve_units"), function() {
      do.call(run_in, c(list(dir), args))
    }), "the caller was stopped", info = path)
    expect_length(list.files(dir, "^interval-"), 2)
    expect_length(list.files(dir, "^pieces-|joining"), 0)
    # Read back without drawing: what an uninterrupted call gives.
    if (!is.null(args$catalogues)) args$catalogues <- catalogue_store()
    again <- without_drawing(function() do.call(run_in, c(list(dir), args)))
    if (!is.null(args$catalogues)) args$catalogues <- catalogue_store()
    expect_identical(again$CQ, do.call(run_in, c(list(NULL), args))$CQ, info = path)
    unlink(dir, recursive = TRUE)
  }
})

test_that("the pieces of an interval a stopped call finished are not drawn again", {
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE))
  ns <- asNamespace("Quorvane")
  count <- new.env()
  counting <- function(stop_at = Inf) {
    count$draws <- 0
    drawn <- function() {
      count$draws <- count$draws + 1
      if (count$draws >= stop_at) stop("stopped while drawing")
    }
    suppressMessages(trace("draw_run", bquote(.(drawn)()), where = ns, print = FALSE))
  }
  on.exit(suppressMessages(untrace("draw_run", where = ns)), add = TRUE)
  # Two intervals of two chunks each: stopped while drawing the second
  # chunk, the first is kept as a piece of its interval.
  counting(stop_at = 2)
  expect_error(run_in(dir), "stopped while drawing")
  expect_length(list.files(dir, "^pieces-"), 1)
  expect_length(list.files(dir, "^interval-"), 0)
  counting()
  resumed <- run_in(dir)
  expect_identical(count$draws, 3)
  expect_length(list.files(dir, "^pieces-"), 0)
  expect_identical(resumed$CQ, run_in(NULL)$CQ)
})

# Catalogues reused by similarity: the u* scaling, the grid of cells, the
# store in memory and on disk, and campaigns that use it.

field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
near_sensor <- sensor_point(35, 10, 2)
cell_of <- function(...) {
  Quorvane:::catalogue_cell(typical_inputs(...), catalogue_tolerance(), seed = 1)
}

test_that("a catalogue at u* = 1 scaled by u* is the catalogue of that u*", {
  for (L in c(30, -30)) {
    run <- function(ustar, seed) {
      touchdowns(2, ustar, L, 0.03, n = 3000, fetch = 40, engine = "threads",
                 seed = seed, threads = 2)
    }
    slow <- run(0.2, 3)
    unit <- run(1, 3)
    # Same streams: the same touchdowns, w and time in the ratio of u*.
    expect_identical(slow$Traj_IDOut, unit$Traj_IDOut)
    expect_equal(slow$xOut, unit$xOut, tolerance = 1e-9)
    expect_equal(slow$wTDOut, unit$wTDOut * 0.2, tolerance = 1e-9)
    expect_equal(slow$TimeOut, unit$TimeOut / 0.2, tolerance = 1e-9)
    # Other streams: C/Q agrees within Monte Carlo error.
    scaled <- Quorvane:::new_touchdowns(
      Quorvane:::scale_catalogue(as.list(run(1, 4))[1:5], 0.2, 40),
      utils::modifyList(attr(slow, "inputs"), list(seed = 4)), "scaled")
    a <- concentration_per_emission(slow, near_sensor, field, 270)
    b <- concentration_per_emission(scaled, near_sensor, field, 270)
    z <- (a[1, 1] - b[1, 1]) / sqrt(attr(a, "se")[1, 1]^2 + attr(b, "se")[1, 1]^2)
    expect_lt(abs(z), 4)
    expect_gt(b[1, 1], 0)
  }
})

test_that("runs share a catalogue exactly when their conditions share a cell", {
  base <- cell_of()
  expect_identical(cell_of(L = -40.5, sw_ustar = 1.26)$key, base$key)
  # Every run input, as its row of the table says: one that the cell keys
  # (exactly or on its grid) moves the run to another cell when it changes
  # by a factor of 3 (from 0 to 1; or to another choice); one the cell scales or drops
  # does not, and the cell's catalogue is drawn at 1 or without it.
  typical <- typical_inputs()
  tab <- Quorvane:::run_inputs
  for (i in seq_len(nrow(tab))) {
    nm <- tab$name[i]
    v <- typical[[nm]]
    other <- if (is.character(v)) {
      setdiff(eval(formals(touchdowns)[[nm]]), v)[1]
    } else if (v == 0) 1 else 3 * v
    changed <- do.call(cell_of, stats::setNames(list(other), nm))
    if (tab$cell[i] %in% c("exact", "log", "stability")) {
      expect_false(identical(changed$key, base$key), info = nm)
      expect_true(grepl(paste0("_", tab$key[i]), base$key, fixed = TRUE), info = nm)
    } else {
      expect_identical(changed$key, base$key, info = nm)
      expected <- if (tab$cell[i] == "scaled") 1
      expect_identical(changed$args[[nm]], expected, info = nm)
    }
    # An input's stability sign, too, is a cell of its own.
    if (tab$cell[i] == "stability") {
      flipped <- do.call(cell_of, stats::setNames(list(-v), nm))
      expect_false(identical(flipped$key, base$key), info = nm)
    }
  }
  # Every interval lies within the tolerance of its cell's centre, and the
  # centre is released at u* = 1 with the interval's regime.
  tol <- catalogue_tolerance()
  set.seed(3)
  for (i in 1:200) {
    L <- sample(c(-1, 1), 1) * exp(stats::runif(1, log(2), log(5000)))
    z0 <- stats::runif(1, 0.01, 0.1)
    sw <- stats::runif(1, 1, 1.5)
    cell <- cell_of(L = L, z0 = z0, sw_ustar = sw)
    zeta <- 2 / L
    expect_lte(abs(2 / cell$args$L - zeta),
               1.1 * sqrt(tol$zL^2 + (tol$zL_relative * zeta)^2) + 1e-12)
    expect_identical(sign(cell$args$L), sign(L))
    expect_lte(abs(log(cell$args$z0 / z0)), log1p(tol$z0) + 1e-12)
    expect_lte(abs(log(cell$args$sw_ustar / sw)), log1p(tol$sigma) + 1e-12)
    expect_identical(cell$args$ustar, 1)
  }
  expect_error(catalogue_tolerance(sigma = 0), "sigma")
})

test_that("a stored catalogue is extended, read back and cut as if built whole", {
  dir <- tempfile("catalogues")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  cell <- cell_of()
  serve <- function(store, n, fetch = 40, from = 0) {
    Quorvane:::serve_catalogue(store, cell, n, fetch, build_fetch = 60,
                               threads = 2, from = from)
  }
  whole <- serve(catalogue_store(), 900)
  store <- catalogue_store(dir)
  expect_identical(serve(store, 300)$action, "built")
  extended <- serve(store, 900)
  expect_identical(extended$action, "extended")
  expect_identical(extended$columns, whole$columns)
  # The first m trajectories of a larger catalogue are a catalogue of m.
  expect_identical(serve(store, 300)$columns,
                   lapply(whole$columns, `[`, whole$columns$Traj_IDOut < 300))
  expect_identical(serve(store, 900, from = 300)$columns,
                   lapply(whole$columns, `[`, whole$columns$Traj_IDOut >= 300))
  # Another session on the same directory reads it; a partial file left by
  # a writer that died is never read as a catalogue.
  writeLines("not a catalogue", file.path(dir, "partial-x.tmp"))
  again <- catalogue_store(dir)
  read <- serve(again, 900)
  expect_identical(read$action, "reused")
  expect_identical(read$columns, whole$columns)
  # A longer fetch than stored builds it anew, at the longer fetch.
  expect_identical(serve(again, 100, fetch = 80)$action, "built")
  listed <- catalogue_list(again)
  expect_identical(nrow(listed), 1L)
  expect_identical(listed$fetch, 80)
  expect_identical(listed$where, "memory+disk")
  expect_identical(catalogue_clear(again), 1L)
  expect_identical(nrow(catalogue_list(again)), 0L)
  expect_true(file.exists(file.path(dir, "partial-x.tmp")))
  expect_error(catalogue_list(list()), "catalogue_store")

  # A damaged file is named and its catalogue built again, never read.
  serve(catalogue_store(dir), 900)
  file <- Quorvane:::catalogue_file(dir, cell$key)
  entry <- readRDS(file)
  cut <- entry
  cut$columns <- lapply(entry$columns, utils::head, -5)
  cut$columns$wTDOut <- utils::head(cut$columns$wTDOut, -1)
  beyond <- entry
  beyond$n <- 300
  # Columns edited in place, their shape kept: only the checksum tells.
  tripled <- entry
  tripled$columns$wTDOut <- 3 * entry$columns$wTDOut
  damages <- list(
    edited = function() saveRDS(tripled, file),
    truncated = function() writeBin(utils::head(readBin(file, "raw", 1e7), 100), file),
    garbage = function() writeLines("not a catalogue", file),
    columns = function() saveRDS(cut, file),
    indices = function() saveRDS(beyond, file),
    other = function() saveRDS(utils::modifyList(entry, list(key = "catalogue_x")), file))
  for (d in names(damages)) {
    damages[[d]]()
    expect_warning(got <- serve(catalogue_store(dir), 900),
                   paste0(basename(file), ".*built again"), label = d)
    expect_identical(got$action, "built", label = d)
    expect_identical(got$columns, whole$columns, label = d)
  }
  expect_warning(serve(catalogue_store(dir), 900), NA)
  saveRDS(tripled, file)
  expect_warning(serve(catalogue_store(dir), 900),
                 "holds columns that are not the ones written there (their checksum differs)",
                 fixed = TRUE)
})

test_that("a store on a full disk stops with the reason and leaves no partial file", {
  with_full_disk(function(dir) {
    store <- catalogue_store(dir)
    expect_error(Quorvane:::serve_catalogue(store, cell_of(), 900, 40, build_fetch = 60,
                                            threads = 2),
                 "catalogues: cannot write .*: the catalogues written before are kept in")
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
  })
})

test_that("a directory the store cannot write in is refused before any work", {
  with_unwritable_dir(function(dir) {
    expect_error(catalogue_store(dir),
                 "catalogue_store\\(dir\\): cannot write in the directory")
  })
})

test_that("a memory store drops the catalogues used least recently", {
  store <- catalogue_store(memory = 0.01)
  for (L in c(-40, -10, 30)) {
    Quorvane:::serve_catalogue(store, cell_of(L = L), 400, 40, 40, threads = 1)
  }
  expect_identical(nrow(catalogue_list(store)), 1L)
  expect_identical(catalogue_list(store)$key, cell_of(L = 30)$key)
})

test_that("campaigns reuse catalogues and give the same table however they were built", {
  old_plan <- future::plan("sequential")
  on.exit(future::plan(old_plan), add = TRUE)
  iv <- data.frame(start = as.POSIXct("2026-06-01 10:00", tz = "UTC") + 900 * 0:3,
                   ustar = c(0.3, 0.45, 0.31, 0.5), L = c(-40, -41, -40.5, 60),
                   z0 = 0.03, wind_direction = c(270, 270, 90, 275))
  run <- function(rows, store, ...) {
    campaign(iv[rows, ], near_sensor, field, n = 2000, fetch = 40, seed = 3,
             engine = "threads", catalogues = store, uncertainty = FALSE, ...)
  }
  dir <- tempfile("catalogues")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  fresh <- run(1:4, catalogue_store(dir))
  expect_identical(attr(fresh, "catalogues")[["built"]], 2)
  expect_identical(attr(fresh, "catalogues")[["runs"]], 4)
  # Read back from the directory: the same table.
  again <- run(1:4, catalogue_store(dir))
  expect_identical(attr(again, "catalogues")[["reused"]], 2)
  expect_identical(again$CQ, fresh$CQ)
  # C/Q of one catalogue scales as 1/u* across the intervals that share it.
  expect_equal(fresh$CQ[2] * 0.45, fresh$CQ[1] * 0.3, tolerance = 1e-9)
  expect_identical(fresh$CQ[3], 0)
  # An interval's row does not depend on the others in the call, nor on
  # the workers.
  expect_identical(run(2, TRUE)$CQ, fresh$CQ[2])
  # Workers share the store through its directory.
  shared <- tempfile("catalogues")
  on.exit(unlink(shared, recursive = TRUE), add = TRUE)
  future::plan("multisession", workers = 2)
  expect_identical(run(1:4, catalogue_store(shared))$CQ, fresh$CQ)
  future::plan("sequential")
  expect_length(list.files(shared, "^catalogue_.*\\.rds$"), 2)
  expect_identical(attr(run(1:4, catalogue_store(shared)), "catalogues")[["reused"]], 2)
  # With a target standard error a run takes the first trajectories it needs.
  stopped <- run(1:4, TRUE, target_rse = 0.3, pilot = 250)
  expect_true(all(stopped$n <= 2000) && any(stopped$n < 2000))
  expect_identical(stopped$n[3], 250)
  expect_output(print(fresh), "Catalogues: 2 built, 0 extended, 0 reused")
  expect_error(campaign(iv, near_sensor, field, n = 100, catalogues = TRUE, engine = "exact"),
               "catalogues need engine = \"threads\"")
  expect_error(run(1, list()), "catalogue_store")
})

test_that("screened intervals can be left out", {
  iv <- data.frame(ustar = c(0.35, 0.05, 0.4), L = c(-40, -30, 1),
                   z0 = 0.03, wind_direction = 270)
  out <- campaign(iv, near_sensor, field, n = 300, fetch = 40,
                  engine = "threads", skip_flagged = TRUE)
  expect_identical(out$skipped, c(NA, "screened: low ustar", "screened: small |L|"))
  expect_identical(out$flagged[2:3], c(TRUE, TRUE))
  expect_true(is.na(out$CQ[2]))
  expect_gt(out$CQ[1], 0)
})

test_that("a served run moves to its own inputs by the responses its noise leaves clear", {
  steps <- list(plus = c(su_ustar = 0.1, sv_ustar = 0.1, sw_ustar = 0.05,
                         stability = 0.01, z0 = log(2)),
                minus = c(su_ustar = -0.1, sv_ustar = -0.1, sw_ustar = -0.05,
                          stability = -0.01, z0 = -log(2)))
  centre <- list(su_ustar = 2, sv_ustar = 1.8, sw_ustar = 1.25, L = -50, z0 = 0.03)
  own <- modifyList(centre, list(sw_ustar = 1.25 * exp(0.02)))
  # Per source: a clear slope of -3 per unit of ln sw, the same slope
  # lost in its noise, C/Q so small its square underflows, no C/Q, one
  # side that could not be integrated.
  base <- matrix(c(1, 1, 1e-200, NA, 1), 1, 5)
  plus <- base * exp(-3 * 0.05)
  minus <- base * exp(3 * 0.05)
  plus[5] <- NA
  noise <- matrix(c(1e-8, 10, 0, 0, 1e-8), 1, 5)
  s <- list(base = base, "sw_ustar+" = plus, "sw_ustar-" = minus,
            "var:sw_ustar+" = noise, "var:sw_ustar-" = noise)
  s <- structure(s, steps = steps)
  off <- Quorvane:::reuse_offset(s, own, centre)
  expect_equal(off$log_factor[c(1, 3, 5)], rep(-3 * 0.02, 3), tolerance = 1e-3)
  expect_equal(off$log_factor[c(2, 4)], c(0, 0))
  expect_true(all(is.finite(off$var)) && all(off$var >= 0))
  expect_lt(off$var[1], 1e-6)
  expect_equal(dim(off$log_factor), dim(base))
})

test_that("runs served from their cells agree with direct runs within the errors they state", {
  slow_test()
  # Intervals spread across the cells' widths (the sigma ratios and
  # stability over several cells each), the wind from the plume's centre
  # to its edges; every served run against a direct run of many
  # trajectories.
  set.seed(8)
  k <- 24
  iv <- data.frame(ustar = stats::runif(k, 0.25, 0.45),
                   L = -1 / stats::runif(k, 0.01, 0.03), z0 = 0.03,
                   wind_direction = 270 + stats::runif(k, -12, 12),
                   su_ustar = stats::runif(k, 2.2, 2.5),
                   sv_ustar = stats::runif(k, 1.8, 2.0),
                   sw_ustar = stats::runif(k, 1.2, 1.3))
  sensors <- list(near = sensor_point(40, 10, 1.5), far = sensor_point(70, 14, 2))
  run <- function(...) campaign(iv, sensors, field, fetch = 120, engine = "threads", ...)
  direct <- run(n = 80000, seed = 2, uncertainty = FALSE)
  served <- run(n = 8000, seed = 3, catalogues = TRUE, mc_share = NULL)
  seen <- direct$CQ > 1e-3
  z <- ((served$CQ - direct$CQ) / sqrt(served$CQ_se^2 + direct$CQ_se^2))[seen]
  expect_gt(length(z), 30)
  expect_gt(stats::sd(z), 0.8)
  expect_lt(stats::sd(z), 1.25)
})

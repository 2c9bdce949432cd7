# Bounded fuzz test of the exported R functions: each call is a valid call
# with one or two arguments replaced by random or adversarial values (the
# readers' files mostly by damaged field files), and
# runs in a child process of its own with a time limit, from fixed seeds so
# that a failure can be replayed
#   Rscript tests/memory/fuzz_functions.R [calls] [first seed] [seconds]
# (QUORVANE_FUZZ_TRACE=1 prints every call). Allowed outcomes: a result, or
# an R error with a message. Failures: the child crashes, the call does not
# end within the time limit, a numeric result holds NaN or an infinite
# value, a catalogue has a touchdown at or beyond its fetch, or an error
# comes in R's internal words instead of the package's (naming the
# argument).

args <- commandArgs(TRUE)
calls <- if (length(args) >= 1) as.integer(args[1]) else 200L
first_seed <- if (length(args) >= 2) as.integer(args[2]) else 1L
seconds <- if (length(args) >= 3) as.numeric(args[3]) else 60

# --- the child: one call, its outcome written to a file -------------------
if (identical(Sys.getenv("QUORVANE_FUZZ_CHILD"), "1")) {
  suppressPackageStartupMessages(library(Quorvane))
  job <- readRDS(args[4])
  grDevices::pdf(NULL)
  # A file a call writes (a fuzzed name, say) goes to the child's own
  # folder, never into the caller's.
  setwd(tempdir())
  # Values that must not appear in a result: NaN and infinities (NA is how
  # results say "not run", and is allowed).
  bad_numbers <- function(x) {
    if (is.data.frame(x) || is.list(x)) {
      return(any(vapply(x, bad_numbers, TRUE)) ||
               any(vapply(attributes(x)[setdiff(names(attributes(x)),
                                                c("names", "row.names", "class"))],
                          bad_numbers, TRUE)))
    }
    is.numeric(x) && any(is.nan(x) | is.infinite(x))
  }
  outcome <- tryCatch({
    value <- withCallingHandlers(
      do.call(getExportedValue("Quorvane", job$fun), job$args),
      warning = function(w) invokeRestart("muffleWarning"),
      message = function(m) invokeRestart("muffleMessage"))
    # L = Inf is neutral air, as the catalogue's inputs say.
    if (inherits(value, "quorvane_touchdowns") &&
        is.infinite(attr(value, "inputs")$L)) {
      attr(value, "inputs")$L <- 0
    }
    if (inherits(value, "quorvane_touchdowns") &&
        any(value$xOut <= -attr(value, "inputs")$fetch)) {
      "bad: a touchdown at or beyond the fetch"
    } else if (!job$fun %in% c("plot_footprint", "catalogue_store",
                               "catalogue_clear") &&
               bad_numbers(unclass(value))) {
      "bad: NaN or an infinite value in the result"
    } else "ok"
  }, error = function(e) {
    msg <- conditionMessage(e)
    # The package's own errors have no call (they say what was wrong
    # themselves); one with a call is R's or a dependency's, in words that
    # do not name the argument, unless it is R's own for a missing one.
    internal <- !is.null(conditionCall(e)) &&
      !grepl("is missing, with no default", msg)
    if (!nzchar(msg)) "bad: an error without a message" else
      if (internal) paste("bad: an error in R's words:", gsub("\n", " ", msg)) else
        "error"
  })
  writeLines(outcome, args[5])
  quit(save = "no")
}

# --- the parent: calls drawn and run one child each -----------------------
suppressPackageStartupMessages(library(Quorvane))

field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
point <- sensor_point(35, 10, 2)
intervals <- data.frame(ustar = c(0.35, 0.3), L = c(-40, 60), z0 = 0.03,
                        wind_direction = c(270, 250), C_point = 1280,
                        C_background = 1250)
stats <- data.frame(u = 3, v = 0.5, w = 0, uu = 0.8, vv = 0.5, ww = 0.19,
                    uv = 0.01, uw = -0.12, vw = 0.01, wT = 0.02, T = 293)
set.seed(1)
td <- touchdowns(2, 0.35, -40, 0.03, n = 300, fetch = 40, engine = "exact")
cq <- concentration_per_emission(td, point, field, 270)
season <- campaign(intervals, point, field, n = 60, fetch = 30, seed = 1,
                   engine = "threads")
season_file <- tempfile(fileext = ".csv")
write_campaign(season, season_file)

# Field files as the readers get them: the bundled ones, and damaged in
# every way a file comes damaged from the field (cut short, empty, the
# header alone, a byte-order mark, CRLF line ends, semicolons and decimal
# commas, stamps unsorted or repeated, every value missing, text in the
# numeric columns).
flux_file <- system.file("extdata", "flux_network.csv", package = "Quorvane")
ec_file <- system.file("extdata", "eddy_covariance.csv", package = "Quorvane")
laser_file <- system.file("extdata", "laser_log.txt", package = "Quorvane")
ringdown_file <- system.file("extdata", "CRDS1234-20210814-115800Z-DataLog_User.dat",
                             package = "Quorvane")
lonlat_lagoon <- data.frame(lon = c(-96.4501, -96.4495, -96.4495, -96.4501),
                            lat = c(41.1201, 41.1201, 41.1205, 41.1205))
lonlat_sensors <- data.frame(name = c("laser", "laser", "upwind"),
                             lon = c(-96.4488, -96.4488, -96.4510),
                             lat = c(41.1196, 41.1210, 41.1203), height = c(1.5, 1.5, 2))
log_starts <- as.POSIXct("2026-06-01 10:00", tz = "UTC") + c(0, 900)
damaged_dir <- tempfile("damaged")
dir.create(damaged_dir)
damage <- function(path, how) {
  lines <- readLines(path)
  out <- file.path(damaged_dir, paste0(how, "-", basename(path)))
  # The first data line: after the comments and the names (a network's
  # table), or after the three header lines (a processing program's).
  body <- if (grepl("eddy", path)) 4 else max(c(0, grep("^#", lines))) + 2
  head <- lines[seq_len(body - 1)]
  data <- lines[body:length(lines)]
  raw_lines <- function(bytes) {
    con <- file(out, "wb")
    on.exit(close(con))
    writeBin(bytes, con)
  }
  switch(how,
    truncated = raw_lines(readBin(path, "raw", file.size(path))[
      seq_len(file.size(path) %/% 2)]),
    empty = file.create(out),
    header_only = writeLines(head, out),
    bom = raw_lines(c(as.raw(c(0xef, 0xbb, 0xbf)),
                      charToRaw(paste0(paste(lines, collapse = "\n"), "\n")))),
    crlf = raw_lines(charToRaw(paste0(paste(lines, collapse = "\r\n"), "\r\n"))),
    semicolons = writeLines(gsub(",", ";", gsub("([0-9])\\.([0-9])", "\\1,\\2",
                                                lines)), out),
    unsorted = writeLines(c(head, rev(data)), out),
    duplicated = writeLines(c(head, data, data[1:2]), out),
    missing = writeLines(c(head, gsub("[-0-9.]+", "-9999", data)), out),
    text = writeLines(c(head, gsub("([0-9])\\.([0-9]+)", "x\\2", data)), out))
  out
}
damage_kinds <- c("truncated", "empty", "header_only", "bom", "crlf",
                  "semicolons", "unsorted", "duplicated", "missing", "text")
damaged_files <- unlist(lapply(c(flux_file, ec_file), function(f) {
  vapply(damage_kinds, function(how) damage(f, how), "")
}), use.names = FALSE)

# Valid calls of every exported function, small enough to end in a
# second.
valid <- list(
  read_flux_network = list(file = flux_file, tz = "Etc/GMT+6", height = 3,
                           position = "_1_1_1"),
  read_eddy_covariance = list(file = ec_file, tz = "UTC", height = 3),
  touchdowns = list(height = 2, ustar = 0.35, L = -40, z0 = 0.03, n = 40,
                    fetch = 30),
  touchdowns = list(height = 2, ustar = 0.3, L = 50, z0 = 0.03, n = 40,
                    fetch = 30, engine = "threads", seed = 1, threads = 2),
  flow_statistics = list(height = 2, ustar = 0.35, L = -40, z0 = 0.03),
  concentration_per_emission = list(td = td, sensors = point, sources = field,
                                    wind_direction = 270),
  campaign = list(intervals = intervals, sensors = point, sources = field,
                  n = 60, fetch = 30, seed = 1, engine = "threads"),
  campaign = list(intervals = intervals, sensors = point, sources = field,
                  n = 60, fetch = 30, seed = 1, engine = "threads",
                  catalogues = TRUE),
  emission_rate = list(concentration = 1280, background = 1250, cq = cq),
  concentration_at = list(cq = cq, rate = c(source = 10)),
  source_total = list(rate = c(source = 4e-5), sources = field, unit = "kg/day"),
  mass_density = list(x = 1.9, unit = "ppm", molar_mass = 16.04,
                      temperature = 293.15),
  sonic_inputs = list(stats = stats, height = 2),
  source_area = list(sources = field),
  plot_footprint = list(td = td, sensor = point, sources = field,
                        wind_direction = 270),
  map_touchdowns = list(td = td, sensor = point, wind_direction = 270),
  sensor_line = list(x = c(0, 50), y = c(0, 0), height = 1.5),
  sensor_point = list(x = 35, y = 10, height = 2),
  sensor_heights = list(sensors = list(a = point, b = sensor_point(0, 0, 1.5))),
  as_sources = list(sources = list(field = field)),
  source_circle = list(x = 0, y = 0, radius = 10),
  source_point = list(x = 3, y = 4),
  derived_fetch = list(sensors = point, sources = field, wind_direction = 270),
  screening_limits = list(),
  catalogue_tolerance = list(),
  placement_positions = list(sources = field, distances = c(10, 30), bearings = 6),
  sensor_placement = list(sources = field, sensor = point, climate = intervals,
                          positions = data.frame(x = c(40, -10), y = c(10, 10)),
                          n = 60),
  footprint_grid = list(cell = 2),
  input_uncertainty = list(),
  campaign = list(intervals = intervals, sensors = point, sources = field,
                  n = 60, fetch = 30, seed = 1, uncertainty = TRUE,
                  sensitivity_n = 40),
  catalogue_store = list(),
  catalogue_list = list(store = catalogue_store()),
  catalogue_clear = list(store = catalogue_store()),
  read_laser_log = list(file = laser_file, tz = "UTC"),
  read_ringdown_log = list(file = ringdown_file, tz = "Europe/Berlin"),
  average_concentrations = list(log = data.frame(time = log_starts[1] + 10 * 0:200,
                                                 value = 1.9),
                                intervals = data.frame(start = log_starts),
                                name = "point", period = 15),
  site_grid = list(sources = list(lagoon = lonlat_lagoon), sensors = lonlat_sensors),
  plot_site = list(sources = field, sensors = point, intervals = intervals),
  write_campaign = list(x = season, file = "season.csv"),
  read_campaign = list(file = season_file),
  roughness_length = list(wind_speed = 3, ustar = 0.35, L = -40, height = 3),
  deposition_velocity = list(rc = 50, ustar = 0.3, L = c(-20, Inf, 20), z0 = 0.03,
                             height = 1),
  dry_deposition = list(rc = 50, source = 0),
  touchdown_survival = list(td = td, deposition = 0.01),
  concentration_per_emission = list(td = td, sensors = point, sources = field,
                                    wind_direction = 270, deposition = 0.01),
  campaign = list(intervals = intervals, sensors = point, sources = field,
                  n = 60, fetch = 30, seed = 1, uncertainty = TRUE,
                  sensitivity_n = 40, deposition = dry_deposition(rc = 50)))

# Every exported function has a valid call above: a new export without
# one stops the fuzz here, naming it. quorvane_app() has none: a valid
# call serves the app until it is closed, which the fuzz would count as
# a hang (its arguments' checks are in test-app.R, the app itself in
# tests/app/browser.R).
exported <- Filter(function(f) is.function(getExportedValue("Quorvane", f)),
                   setdiff(getNamespaceExports("Quorvane"), "quorvane_app"))
unfuzzed <- sort(setdiff(exported, names(valid)))
if (length(unfuzzed)) {
  stop("fuzz_functions.R: no valid call of the exported ",
       paste(unfuzzed, collapse = ", "), ": add one to `valid`", call. = FALSE)
}

# Adversarial values: the edges of numbers, wrong types and shapes.
pool <- list(NA, NA_real_, NaN, Inf, -Inf, 0, -0, -1, 1e-300, 1e300, -1e300,
             2^31, 0.5, 1e-3, 1e3, "a", "", TRUE, NULL, c(1, 2), numeric(0),
             factor("2"), list(1), data.frame(), data.frame(a = 1, b = 2),
             matrix(1:4, 2),
             # A source without area: its vertices on one line.
             data.frame(x = c(0, 10, 20), y = c(0, 5, 10)))
# Arguments that set how much work a call does take only values that are
# refused or small: a valid but long run is not a hang.
work_args <- c("n", "threads", "chunk_size", "pilot", "vertices", "bands",
               "bearings", "sensitivity_n")
work_pool <- list(NA, -1, 0, 0.5, 1, 1.5, "a", 1e12, NULL, c(1, 2), 3, 20)

# For the numerical arguments of the model, values near the domain's
# edges too.
model_pool <- list(0.01, 0.1, 1e-6, 100, 1e6, 2^31, 0.81, 1 - 1e-9, -1e-3,
                   -1e-300, 1, 0.999)

draw_call <- function(seed) {
  set.seed(seed)
  k <- sample(length(valid), 1)
  call <- list(fun = names(valid)[k], args = valid[[k]])
  fn <- getExportedValue("Quorvane", call$fun)
  names_all <- setdiff(names(formals(fn)), "...")
  for (j in seq_len(sample(0:2, 1, prob = c(0.1, 0.6, 0.3)))) {
    a <- sample(names_all, 1)
    # A writer's file is never a damaged file that other calls read.
    value <- if (a == "file" && call$fun != "write_campaign" && stats::runif(1) < 0.8)
      sample(damaged_files, 1) else
      if (a %in% work_args) sample(work_pool, 1)[[1]] else
      if (a %in% c("ustar", "L", "z0", "height", "su_ustar", "sv_ustar",
                   "sw_ustar", "C0", "step_fraction", "kappa", "fetch") &&
          stats::runif(1) < 0.5) sample(model_pool, 1)[[1]] else
        sample(pool, 1)[[1]]
    call$args[a] <- list(value)
    if (is.null(value)) call$args[[a]] <- NULL
  }
  call
}

dir <- tempfile("fuzz")
dir.create(dir)
on.exit(unlink(c(dir, damaged_dir), recursive = TRUE), add = TRUE)
rscript <- file.path(R.home("bin"), "Rscript")
self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                               value = TRUE)[1]))
run_one <- function(seed) {
  job <- draw_call(seed)
  input <- file.path(dir, paste0(seed, ".rds"))
  output <- file.path(dir, paste0(seed, ".txt"))
  saveRDS(job, input)
  status <- suppressWarnings(system2(
    rscript, c(self, calls, first_seed, seconds, input, output),
    stdout = FALSE, stderr = FALSE, timeout = seconds,
    env = c("QUORVANE_FUZZ_CHILD=1",
            paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))))
  outcome <- if (identical(status, 124L)) "bad: no result within the time limit" else
    if (!file.exists(output)) paste("bad: the child died (status", status, ")") else
      readLines(output)[1]
  if (Sys.getenv("QUORVANE_FUZZ_TRACE") != "") message(seed, " ", job$fun, ": ", outcome)
  c(fun = job$fun, outcome = outcome, seed = seed)
}

seeds <- first_seed + seq_len(calls) - 1L
workers <- max(1L, min(4L, parallel::detectCores(), na.rm = TRUE))
results <- do.call(rbind, parallel::mclapply(seeds, run_one,
                                             mc.cores = workers))
for (f in sort(unique(results[, "fun"]))) {
  mine <- results[results[, "fun"] == f, , drop = FALSE]
  cat(sprintf("%-27s %4d calls: %d ok, %d errors, %d bad\n", f, nrow(mine),
              sum(mine[, "outcome"] == "ok"), sum(mine[, "outcome"] == "error"),
              sum(startsWith(mine[, "outcome"], "bad"))))
}
bad <- results[startsWith(results[, "outcome"], "bad"), , drop = FALSE]
for (i in seq_len(nrow(bad))) {
  message("seed ", bad[i, "seed"], " (", bad[i, "fun"], "): ", bad[i, "outcome"])
}
if (nrow(bad) > 0) stop(nrow(bad), " fuzz calls ended outside the allowed outcomes")
cat("fuzz of the R functions: every call ended with a result or an error\n")

# Benchmark of the four routines against the generator floor: the time of
# drawing the same number of normal deviates with norm_rand from compiled
# code, measured in the same run. Run with `make bench`.
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))

args <- commandArgs(TRUE)
quick <- "--quick" %in% args

# Compile the helpers against the package's own headers.
src <- normalizePath(file.path("src"))
sources <- c(file.path("bench", "bench_helpers.cpp"),
             file.path(src, "stable", "stable_closure.cpp"),
             file.path(src, "unstable", "unstable_closure.cpp"))
invisible(file.copy(sources, tempdir(), overwrite = TRUE))
Sys.setenv(PKG_CPPFLAGS = paste0("-I", src, " -I",
                                 system.file("include", package = "Rcpp")),
           PKG_CXXFLAGS = "-std=gnu++17 -ffp-contract=off")
old <- setwd(tempdir())
stopifnot(system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "-o", "bench_helpers.so",
                    basename(sources)), stdout = FALSE) == 0)
setwd(old)
dyn.load(file.path(tempdir(), "bench_helpers.so"))

facts <- Quorvane:::module_facts()

# The scalars of a routine, in the module's argument order.
scalars <- function(routine, n_fetch = 60) {
  unstable <- facts$variants$regime[facts$variants$routine == routine] ==
    "unstable"
  c(zRelease = 2, uStar = 0.3, invL = if (unstable) -0.02 else 0.01,
    z0 = 0.02, sigmaWRatio = 1.25, sigmaURatio = 2.5, sigmaVRatio = 2,
    kappa = 0.4, c0 = 4.44, stepFraction = 0.025,
    fetchLimit = n_fetch)[facts$scalars]
}

release <- function(n, seed = 1) {
  set.seed(seed)
  list(u = 3.5 + 0.75 * rnorm(n), v = 0.6 * rnorm(n), w = 0.375 * rnorm(n))
}

run_routine <- function(routine, vel, s) {
  utils::capture.output(res <- do.call(.Call, c(
    list(paste0("Quorvane_", routine), vel$u, vel$v, vel$w),
    as.list(unname(s)), PACKAGE = "Quorvane")))
  res
}


# Best of `times` elapsed seconds.
timed <- function(expr_fun, times = 3) {
  min(vapply(seq_len(times), function(i) {
    invisible(gc(FALSE))
    system.time(expr_fun())[["elapsed"]]
  }, numeric(1)))
}

measure <- function(routine, n = 3000, fetch = 60, times = 3) {
  vel <- release(n)
  s <- scalars(routine, fetch)
  set.seed(7)
  counts <- .Call("bench_count_steps", routine, vel$u, vel$v, vel$w, unname(s))
  t_routine <- timed(function() { set.seed(7); run_routine(routine, vel, s) }, times)
  t_floor <- timed(function() .Call("bench_draw_normals", counts[2]), times)
  data.frame(routine = routine, N = n, fetch = fetch, steps = counts[1],
             ns_per_step = 1e9 * t_routine / counts[1],
             floor_ns_per_step = 1e9 * t_floor / counts[1],
             ratio = t_routine / t_floor, load = load_average())
}

routines <- c("csFs", "csFsRK4", "csFi", "csFiRK4")
targets <- c(csFs = 1.5, csFsRK4 = 2.0, csFi = 2.05, csFiRK4 = 4.5)

cat("Machine:", Sys.info()[["nodename"]], "-",
    sub("model name\t: ", "", grep("model name", readLines("/proc/cpuinfo"),
                                    value = TRUE)[1]), "\n")
cat("Date:", format(Sys.Date()), " R", as.character(getRversion()),
    " load", load_average(), "\n\n")

cat("Ratio to the generator floor (N = 3000, fetch 60 m):\n")
main <- do.call(rbind, lapply(routines, measure, times = if (quick) 1 else 5))
main$target <- targets[main$routine]
print(format(main, digits = 3), row.names = FALSE)

# touchdowns() runs the routine over slices of a fraction of a second, so
# that R can answer Ctrl-C: its cost against one call of the same work.
cat("\ntouchdowns() in slices against one call of the routine (N = 20000):\n")
slicing <- do.call(rbind, lapply(c("csFs", "csFiRK4"), function(routine) {
  p <- list(height = 2, ustar = 0.3, L = if (routine == "csFs") 100 else -50,
            z0 = 0.02, su_ustar = 2.5, sv_ustar = 2, sw_ustar = 1.25,
            kappa = 0.4, C0 = 4.44, step_fraction = 0.025, fetch = 60)
  vel <- release(20000)
  sc <- Quorvane:::module_scalars(p)
  one <- timed(function() Quorvane:::module_call(routine, vel, sc),
               if (quick) 1 else 3)
  sliced <- timed(function() Quorvane:::run_exact(routine, vel, sc),
                  if (quick) 1 else 3)
  data.frame(routine = routine, one_call_s = one, sliced_s = sliced,
             ratio = sliced / one, load = load_average())
}))
print(format(slicing, digits = 3), row.names = FALSE)

if (!quick) {
  cat("\nGrowth with N (fetch 60 m): a flat ns per step is linear growth\n")
  growth_n <- do.call(rbind, lapply(routines, function(r) do.call(rbind,
    lapply(c(1e3, 1e4, 1e5), function(n) measure(r, n = n, times = 1)))))
  print(format(growth_n[, c("routine", "N", "steps", "ns_per_step", "ratio")],
               digits = 3), row.names = FALSE)

  cat("\nGrowth with the fetch (N = 3000):\n")
  growth_f <- do.call(rbind, lapply(routines, function(r) do.call(rbind,
    lapply(c(30, 60, 120, 240), function(f) measure(r, fetch = f, times = 1)))))
  print(format(growth_f[, c("routine", "fetch", "steps", "ns_per_step",
                            "ratio")], digits = 3), row.names = FALSE)
}

# Memory of a call that returns millions of rows: peak resident memory
# above the resident memory before the call (the kernel's high-water mark,
# reset first), against the size of the returned list.
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
n_large <- if (quick) 15000 else 150000
cat(sprintf("\nMemory of a large call (csFs, N = %d released at 0.05 m, stepFraction 1, fetch 500 m):\n", n_large))
vel <- release(n_large)
s <- scalars("csFs", 500); s[["zRelease"]] <- 0.05; s[["stepFraction"]] <- 1
invisible(gc(FALSE))
before <- status_kb("VmRSS")
writeLines("5", "/proc/self/clear_refs")
res <- run_routine("csFs", vel, s)
peak <- status_kb("VmHWM")
rows <- length(res$xOut)
list_bytes <- as.numeric(utils::object.size(res))
cat(sprintf("rows %d; list %.1f MB (%.1f bytes per row); peak above start %.1f MB (%.1f bytes per row, %.2f times the list)\n",
            rows, list_bytes / 1e6, list_bytes / rows, (peak - before) / 1e6,
            (peak - before) / rows, (peak - before) / list_bytes))

# Speed-up of a campaign interval (50000 trajectories in chunks of the
# default size)
# with 1, 2, ... workers, up to the number of cores.
if (!quick && requireNamespace("future", quietly = TRUE)) {
  cores <- parallel::detectCores()
  chunk <- formals(campaign)$chunk_size
  iv <- data.frame(ustar = 0.3, L = -50, z0 = 0.02, wind_direction = 270)
  sensor <- sensor_point(60, 10, 2)
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  run <- function() campaign(iv, sensor, field, n = 50000, chunk_size = chunk,
                             fetch = 100, engine = "exact")
  cat(sprintf("\nCampaign interval, 50000 trajectories in chunks of %d (%d cores):\n",
              chunk, cores))
  base <- NULL
  for (workers in unique(c(1, 2^(seq_len(floor(log2(cores)))), cores))) {
    if (workers == 1) future::plan("sequential") else
      future::plan("multisession", workers = workers)
    invisible(campaign(iv, sensor, field, n = 20, chunk_size = 10, fetch = 5, engine = "exact"))
    secs <- system.time(run())[["elapsed"]]
    if (is.null(base)) base <- secs
    # The machine's own ceiling: the same work as independent forked
    # processes, without the future framework.
    forked <- system.time(parallel::mclapply(seq_len(workers), function(k) {
      set.seed(k)
      touchdowns(2, 0.3, -50, 0.02, n = round(50000 / workers), fetch = 100, engine = "exact")
      NULL
    }, mc.cores = workers))[["elapsed"]]
    if (workers == 1) forked_base <- forked
    cat(sprintf("  %2d worker(s): %6.2f s, speed-up %5.2f (target >= %5.2f; forked processes %5.2f)\n",
                workers, secs, base / secs, 0.85 * workers, forked_base / forked))
  }
  future::plan("sequential")
}

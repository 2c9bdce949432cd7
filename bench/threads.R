# Benchmark of the threaded engine, scalar and vector forms: ns per step on
# one thread against the engine's own floor (the same loop fed from a table of deviates), wall
# time of a typical interval on 1, 2, 4 and 8 threads, and peak memory
# against the returned catalogue. The machine's load is printed beside
# each figure. Run with `make bench` or, with the package installed,
#   Rscript bench/threads.R [--quick]
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
quick <- "--quick" %in% commandArgs(TRUE)

best_of <- function(times, f) {
  min(vapply(seq_len(times), function(i) system.time(f())[["elapsed"]], 1))
}

# The typical interval: 50000 trajectories from 2 m, ustar 0.35 m/s,
# L = +-40 m, z0 0.03 m, fetch 120 m.
n <- if (quick) 10000 else 50000
interval <- function(routine) {
  v <- Quorvane:::module_facts()$variants
  stable <- v$regime[v$routine == routine] == "stable"
  p <- list(height = 2, ustar = 0.35, L = if (stable) 40 else -40, z0 = 0.03,
            su_ustar = 2.5, sv_ustar = 2, sw_ustar = 1.25, kappa = 0.4,
            C0 = 3.1, step_fraction = 0.025, fetch = 120)
  Quorvane:::module_scalars(p)
}
run <- function(routine, threads, vector = FALSE, lateral = 0L) {
  .Call("Quorvane_threads", routine, interval(routine), 0, n, 1, threads,
        Quorvane:::threads_chunk_size, vector, lateral, PACKAGE = "Quorvane")
}
run_floor <- function(routine, vector = FALSE, lateral = 0L) {
  .Call("Quorvane_threadsFloor", routine, interval(routine), n, 1L,
        Quorvane:::threads_chunk_size, vector, lateral, PACKAGE = "Quorvane")
}

cat("Machine:", sub("model name\t: ", "", grep("model name",
    readLines("/proc/cpuinfo"), value = TRUE)[1]), "-",
    parallel::detectCores(), "cores; R", as.character(getRversion()), "\n")
cat(sprintf("Typical interval: %d trajectories, 2 m, ustar 0.35 m/s, L +-40 m, z0 0.03 m, fetch 120 m\n\n", n))

routines <- c("csFs", "csFi", "csFsRK4", "csFiRK4")
# Every routine in the scalar form; those with a vector form on this
# processor in it too.
cases <- rbind(data.frame(routine = routines, vector = FALSE),
               data.frame(routine = routines, vector = TRUE))
cases <- cases[!cases$vector | vapply(cases$routine, function(r)
  Quorvane:::threads_form(r) == "vector", TRUE), ]
cases <- cases[order(match(cases$routine, routines)), ]
times <- if (quick) 1 else 3
rows <- list()
for (i in seq_len(nrow(cases))) {
  routine <- cases$routine[i]
  vector <- cases$vector[i]
  steps <- run(routine, 1L, vector)$steps
  floor_steps <- run_floor(routine, vector)$steps
  one <- best_of(times, function() run(routine, 1L, vector))
  load1 <- load_average()
  fl <- best_of(times, function() run_floor(routine, vector))
  wall <- vapply(c(1L, 2L, 4L, 8L), function(t) {
    if (t == 1L) one else best_of(times, function() run(routine, t, vector))
  }, 1)
  rows[[i]] <- data.frame(
    routine = routine, form = if (vector) "vector" else "scalar",
    ns_per_step = 1e9 * one / steps,
    floor_ns = 1e9 * fl / floor_steps,
    ratio = (one / steps) / (fl / floor_steps),
    t1 = wall[1], t2 = wall[2], t4 = wall[3], t8 = wall[4],
    eff8 = wall[1] / (8 * wall[4]), load = load1, load_after = load_average())
}
out <- do.call(rbind, rows)
cat("One thread against the engine's floor; wall seconds on 1, 2, 4, 8 threads;\n")
cat("8-thread efficiency t1 / (8 t8); one-minute load before and after:\n")
print(format(out, digits = 3), row.names = FALSE)
cat("Targets: ratio <= 1.15; eff8 >= 0.85; 8 threads: csFs <= 0.35 s, csFi <= 0.5 s,",
    "csFsRK4 <= 0.7 s, csFiRK4 <= 1.5 s; vector form csFiRK4 <= 0.6 s\n")

# Peak memory of a call against the list it returns: the kernel's
# high-water mark of this process, reset first.
p <- list(height = 0.05, ustar = 0.35, L = 40, z0 = 0.03, su_ustar = 2.5,
          sv_ustar = 2, sw_ustar = 1.25, kappa = 0.4, C0 = 3.1,
          step_fraction = 1, fetch = 500)
big <- if (quick) 20000 else 150000
invisible(gc(FALSE))
before <- process_memory("VmRSS")
writeLines("5", "/proc/self/clear_refs")
res <- .Call("Quorvane_threads", "csFs", Quorvane:::module_scalars(p),
             0, big, 1, 8L, Quorvane:::threads_chunk_size, FALSE, 0L,
             PACKAGE = "Quorvane")
peak <- process_memory("VmHWM")
bytes <- as.numeric(utils::object.size(res$catalogue))
cat(sprintf("\nMemory (csFs, %d trajectories from 0.05 m, step fraction 1, 8 threads): %d rows, catalogue %.1f MB, peak above start %.1f MB = %.2f times the catalogue (target <= 2); load %.2f\n",
            big, length(res$catalogue$xOut), bytes / 1e6, (peak - before) / 1e6,
            (peak - before) / bytes, load_average()))

# Where the honest season's wall time goes: the season of
# bench/season_uncertainty.R (input_uncertainty()'s defaults, mc_share =
# 0.1, flagged intervals skipped, 8 threads), its first rows only, under
# R's sampling profiler. The share of the wall in the compiled trajectory
# stepping, in the compiled sums, and in R by stage (planning, the
# sensitivities' bookkeeping and geometry, the runs' geometry and
# reduction), with the cores busy (the process's CPU time over its wall
# time and threads).
#   Rscript bench/profile_season.R [rows]
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
rows <- if (length(args) >= 1) as.integer(args[1]) else 1000
threads <- bench_threads()
site <- season_site()
season <- honest_season(site, rows)
profile <- tempfile(fileext = ".out")
# The draws in flight: from a batch's start to its collection, the
# threads draw in the background while R goes on (R's time in flight is
# hidden behind the threads, the rest holds them up).
ns <- asNamespace("Quorvane")
flight <- new.env()
flight$open <- 0
flight$since <- NA_real_
flight$total <- 0
suppressMessages({
  invisible(trace("start_threaded_runs", where = ns, print = FALSE, quote({
    if (flight$open == 0) flight$since <- proc.time()[["elapsed"]]
    flight$open <- flight$open + 1
  })))
  invisible(trace("threads_batch_wait", where = ns, print = FALSE, exit = quote({
    flight$open <- flight$open - 1
    if (flight$open == 0) flight$total <- flight$total + proc.time()[["elapsed"]] - flight$since
  })))
})
cpu0 <- proc.time()
Rprof(profile, interval = 0.005)
res <- campaign(season, site$sensors, site$lagoon, seed = 1, skip_flagged = TRUE)
Rprof(NULL)
suppressMessages(for (f in c("start_threaded_runs", "threads_batch_wait")) untrace(f, where = ns))
if (nzchar(Sys.getenv("QUORVANE_PROFILE_SAVE"))) saveRDS(res, Sys.getenv("QUORVANE_PROFILE_SAVE"))
cpu <- proc.time() - cpu0
wall <- cpu[["elapsed"]]
busy <- (cpu[["user.self"]] + cpu[["sys.self"]]) / wall

# Each sample's stack (innermost first), put in a stage by the stage's
# function on it and, within the stage, in the compiled stepping, the
# compiled sums or R.
stacks <- strsplit(readLines(profile)[-1], " ")
stacks <- lapply(stacks, function(s) gsub('"', "", s))
stages <- c("sensitivities" = "^stage_sensitivities$", "runs" = "^stage_runs$",
            "planning" = "^plan_campaign$")
work <- c("compiled stepping" = "^(run_threaded|threads_call|threads_batch_wait|draws\\$wait|run_exact)$",
          "compiled sums" = "^module_(cross_wind_probabilities|lateral_sums|sensitivity_sums|placement_cq)$")
first_hit <- function(s, patterns, none) {
  for (call in s) {
    hit <- names(patterns)[vapply(patterns, grepl, TRUE, x = call)]
    if (length(hit)) return(hit[1])
  }
  none
}
class_of <- vapply(stacks, function(s) {
  paste0(first_hit(s, stages, "estimates, table, other"), ": ",
         first_hit(s, work, "R"))
}, "")
levels <- as.vector(outer(c(names(stages), "estimates, table, other"),
                          c(names(work), "R"), paste, sep = ": "))
share <- table(factor(class_of, levels)) / length(class_of)
cat(sprintf("%d intervals (%d run), %g threads: %.1f s wall, cores busy %.1f of %g (%.0f %%), load %.2f\n",
            rows, length(unique(res$interval[is.na(res$skipped)])), threads, wall,
            busy, threads, 100 * busy / threads, load_average()))
for (k in names(share)) if (share[[k]] > 0) cat(sprintf("  %-44s %5.1f %% of the wall\n", k, 100 * share[[k]]))
# R's share alone: R's samples outside the draws in flight, assuming R's
# samples fall in and out of flight as the wall does.
in_r <- sum(share[grepl(": R$", names(share))])
cat(sprintf("  draws in flight (background) %.1f %% of the wall; R %.1f %% of the wall, of which at most %.1f %% with no draw in flight\n",
            100 * flight$total / wall, 100 * in_r,
            100 * min(in_r, 1 - flight$total / wall)))
top <- utils::head(summaryRprof(profile)$by.self, 12)
print(round(top[, c("self.pct", "total.pct")], 1))
if (nzchar(Sys.getenv("QUORVANE_PROFILE_DETAIL"))) {
  # The functions R spends each stage's time in (outside the compiled
  # calls), by their total share of the wall.
  for (stage in c(names(stages), "estimates, table, other")) {
    mine <- stacks[startsWith(class_of, paste0(stage, ": R"))]
    calls <- table(unlist(lapply(mine, unique)))
    cat(stage, ", R:\n", sep = "")
    print(round(utils::head(sort(calls, decreasing = TRUE), 40) / length(stacks) * 100, 1))
  }
}

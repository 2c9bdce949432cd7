# What dry deposition costs beyond the inert run. The catalogue is the
# inert one; deposition only reweights its touchdowns (and sums the inert
# C/Q beside the deposited one), so the cost is in the sums:
# - the sums alone: concentration_per_emission() of one large catalogue
#   (the lateral and the indicator estimator, a point and a line sensor),
#   inert and with a deposition velocity, and touchdown_survival();
# - a slice of the honest season (../shared/campaign/, a 60 m by 40 m
#   lagoon, a line and a point sensor) through campaign(), inert and with
#   deposition from a canopy resistance of 50 s/m, without and with the
#   inputs' errors (whose sensitivities are reweighted in compiled code).
# Each timing is the median of `repeats` runs, the load printed beside it.
#
# Usage (from the work tree's top, the package installed):
#   R_LIBS=_build/devlib Rscript bench/deposition.R [n] [intervals] [repeats]
# n trajectories of the large catalogue (default 1e6) and of each
# campaign run (n / 20); the season's first `intervals` screened ones
# (default 48). Threads from QUORVANE_BENCH_THREADS (8 where unset).
source("bench/common.R")
library(Quorvane)
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
rows <- if (length(args) >= 2) as.integer(args[2]) else 48L
repeats <- if (length(args) >= 3) as.integer(args[3]) else 3L
threads <- bench_threads()
timed <- function(f) {
  t <- vapply(seq_len(repeats), function(i) {
    gc()
    system.time(f())[["elapsed"]]
  }, 1)
  stats::median(t)
}
out <- list()
add <- function(what, estimator, inert, deposited) {
  out[[length(out) + 1]] <<- data.frame(what = what, estimator = estimator,
                                        inert_s = inert, deposited_s = deposited,
                                        ratio = deposited / inert,
                                        load = load_average())
  print(utils::tail(out[[length(out)]], 1), row.names = FALSE)
}

cat("threads", threads, " load", load_average(), "\n")
t_draw <- system.time(
  td <- touchdowns(2, 0.3, 20, 0.02, n = n, fetch = 120, seed = 1,
                   threads = threads))[["elapsed"]]
cat(sprintf("catalogue: %g trajectories, %d touchdowns, drawn in %.2f s\n",
            n, nrow(td), t_draw))
field <- data.frame(x = c(-100, -60, -60, -100), y = c(-20, -20, 20, 20))
sensors <- list(point = sensor_point(0, 0, 2, name = "point"),
                line = sensor_line(c(0, 0), c(-30, 30), 2, name = "line"))
for (estimator in c("lateral", "indicator")) {
  inert <- timed(function() concentration_per_emission(td, sensors, field, 270,
                                                       estimator = estimator))
  dep <- timed(function() concentration_per_emission(td, sensors, field, 270,
                                                     estimator = estimator,
                                                     deposition = 0.01))
  add("sums of one catalogue", estimator, inert, dep)
}
t_surv <- timed(function() touchdown_survival(td, 0.01))
cat(sprintf("touchdown_survival(): %.3f s for %d touchdowns (drawing them: %.2f s)\n",
            t_surv, nrow(td), t_draw))

site <- season_site()
season <- honest_season(site)
iv <- season[utils::head(unscreened(season), rows), ]
for (unc in c(FALSE, TRUE)) {
  go <- function(deposition) {
    campaign(iv, site$sensors, site$lagoon, n = n / 20, uncertainty = unc,
             mc_share = if (unc) 0.1, sensitivity_n = 1000,
             deposition = deposition)
  }
  inert <- timed(function() go(NULL))
  dep <- timed(function() go(dry_deposition(rc = 50)))
  add(sprintf("campaign, %d intervals, n = %g", nrow(iv), n / 20),
      if (unc) "lateral, with uncertainty" else "lateral", inert, dep)
}
res <- do.call(rbind, out)
cat("\n| what | estimator | inert, s | with deposition, s | ratio | load |\n")
cat("|---|---|---|---|---|---|\n")
for (r in seq_len(nrow(res))) with(res[r, ], cat(sprintf(
  "| %s | %s | %.2f | %.2f | %.2f | %.1f |\n", what, estimator, inert_s,
  deposited_s, ratio, load)))
cat("load at the end:", readLines("/proc/loadavg"), "\n")

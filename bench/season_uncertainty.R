# The whole season of ../shared/campaign/season.csv at the site of its
# README with honest error bars: input_uncertainty()'s defaults, runs
# stopped once their Monte Carlo variance is 10 % of the inputs' (mc_share
# = 0.1), screened intervals left out, threaded engine on 8 cores. Wall
# time (the sensitivities' stage on its own), peak memory, trajectories
# per run, and the budget: which part dominates the joint estimates, and
# the parts of a typical (median) interval.
#   Rscript bench/season_uncertainty.R [n] [mc_share]
# Environment: QUORVANE_BENCH_THREADS (cores, default 8),
# QUORVANE_BENCH_ROWS (first rows of the season only), QUORVANE_BENCH_TARGET
# (also run target_rse = 0.05 without uncertainty, beside it: "yes").
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 50000
share <- if (length(args) >= 2) as.numeric(args[2]) else 0.1
invisible(bench_threads())
site <- season_site()
rows <- as.numeric(Sys.getenv("QUORVANE_BENCH_ROWS", nrow(site$season)))
season <- honest_season(site, rows)
cat(sprintf("Season: %d intervals, n = %g, mc_share %g, %d cores, load %.2f\n",
            nrow(season), n, share, parallelly::availableCores(), load_average()))
run <- function(label, ...) {
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  t <- system.time(res <- campaign(season, site$sensors, site$lagoon, n = n,
                                   seed = 1, skip_flagged = TRUE, ...))[["elapsed"]]
  ran <- is.na(res$skipped)
  cat(sprintf(paste0("%s: %.1f min, peak memory %.0f MB; ",
                     "%d intervals run; trajectories per run: median %g, mean %.0f; ",
                     "load %.2f\n"),
              label, t / 60,
              process_memory("VmHWM") / 1e6, length(unique(res$interval[ran])),
              stats::median(res$n[ran]), mean(res$n[ran]), load_average()))
  res
}
# The sensitivities' stage on its own: the season's runs as campaign()
# plans them, their sensitivities alone.
planned <- local({
  plan <- Quorvane:::campaign_plan(intervals = season, sensors = site$sensors,
                                   sources = site$lagoon, n = n,
                                   skip_flagged = TRUE)
  list(iv = plan$intervals, runs = plan$runs)
})
t_sens <- system.time(Quorvane:::run_sensitivities(
  planned$runs, planned$iv, input_uncertainty(), Quorvane:::as_sensor_list(site$sensors),
  Quorvane:::as_sources(site$lagoon), 1000, 1))[["elapsed"]]
cat(sprintf("sensitivities alone: %.1f min for %d runs, load %.2f\n", t_sens / 60,
            length(planned$runs), load_average()))
res <- run("uncertainty, mc_share", uncertainty = TRUE, mc_share = share)
# The intervals with an estimate worth the name: a sensor sees the plume
# (C/Q of at least 0.01 s/m) and the joint estimate is above zero.
seeing <- tapply(res$CQ, res$interval, function(v) {
  if (all(is.na(v))) NA_real_ else max(v, na.rm = TRUE)
}) >= 0.01
joint <- res[!duplicated(res$interval) & is.finite(res$Q_joint) & res$Q_joint > 0 &
               seeing[as.character(res$interval)] %in% TRUE, ]
cat(sprintf("%d intervals where a sensor sees the plume\n", nrow(joint)))
cat("Largest part of the joint estimates' variance (intervals):\n")
print(sort(table(joint$budget), decreasing = TRUE))
b <- attr(res, "budget")
b <- b[!duplicated(b$interval) & b$interval %in% joint$interval, ]
rse <- joint$Q_joint_se_total / joint$Q_joint
typical <- joint$interval[which.min(abs(rse - stats::median(rse)))]
cat(sprintf("Relative total error: median %.2f (quartiles %.2f, %.2f); Monte Carlo alone: median %.3f\n",
            stats::median(rse), stats::quantile(rse, 0.25), stats::quantile(rse, 0.75),
            stats::median(joint$Q_joint_se / joint$Q_joint)))
cat("Budget of the typical interval (shares of the variance):\n")
print(round(unlist(b[b$interval == typical, -(1:3)]), 3))
if (identical(Sys.getenv("QUORVANE_BENCH_TARGET"), "yes")) {
  run("target_rse = 0.05, no uncertainty", target_rse = 0.05)
}

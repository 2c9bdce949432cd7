# The whole season of ../shared/campaign/season.csv at the site of its
# README, threaded engine: wall time, peak memory and catalogue reuse.
#   1. the options a user would choose: screened intervals left out,
#      catalogues reused by similarity, runs stopped at a 5 % relative
#      standard error, plume-free pilots ended early;
#   2. the same without reuse, and with reuse at a fixed n (every run n
#      trajectories);
#   3. 20 intervals with a plume run directly (no reuse, fixed n): their
#      C/Q against run 1's, and their time per interval, which projects
#      what the season costs without each option.
#   Rscript bench/season_reuse.R [n] [tolerance scale] [pilot]
# Environment: QUORVANE_BENCH_THREADS (cores, default 8),
# QUORVANE_BENCH_ROWS (first rows of the season only), QUORVANE_BENCH_SKIP
# (any of "no_reuse", "fixed", "direct": passes left out),
# QUORVANE_BENCH_MARGIN (fetch_margin of the campaigns, m; default 50:
# bench/fetch_margin.R measures what it buys).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 50000
scale <- if (length(args) >= 2) as.numeric(args[2]) else 1
pilot <- if (length(args) >= 3) as.numeric(args[3]) else NULL
invisible(bench_threads())
margin <- as.numeric(Sys.getenv("QUORVANE_BENCH_MARGIN", "50"))

site <- season_site()
rows <- as.numeric(Sys.getenv("QUORVANE_BENCH_ROWS", nrow(site$season)))
season <- site$season[seq_len(rows), ]
lagoon <- site$lagoon
sensors <- site$sensors
tol <- do.call(catalogue_tolerance, lapply(unclass(catalogue_tolerance()), `*`, scale))
measure <- function(label, expr) {
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  before <- process_memory("VmRSS")
  t <- system.time(res <- expr)[["elapsed"]]
  peak <- process_memory("VmHWM")
  used <- attr(res, "catalogues")
  ran <- is.na(res$skipped)
  cat(sprintf(paste0("%s: %.1f s (%.1f min), peak memory %.0f MB (%.0f MB above start); ",
                     "%d intervals run, %d skipped; %s; trajectories per run: median %g, ",
                     "mean %.0f; load %.2f\n"),
              label, t, t / 60, peak / 1e6, (peak - before) / 1e6,
              length(unique(res$interval[ran])), length(unique(res$interval[!ran])),
              if (is.null(used)) "no reuse" else sprintf(
                "catalogues %d built, %d extended, %d reused as stored, %d runs served",
                used[["built"]], used[["extended"]], used[["reused"]], used[["runs"]]),
              stats::median(res$n[ran]), mean(res$n[ran]), load_average()))
  attr(res, "seconds") <- t
  res
}

cat(sprintf("Season: %d intervals, n = %g, %d cores, tolerance x %g, fetch margin %g m, load %.2f\n",
            nrow(season), n, parallelly::availableCores(), scale, margin, load_average()))
print(tol)
skip <- strsplit(Sys.getenv("QUORVANE_BENCH_SKIP", ""), ",")[[1]]
chosen <- measure("chosen options", campaign(
  season, sensors, lagoon, n = n, engine = "threads", seed = 1, fetch_margin = margin,
  catalogues = catalogue_store(tolerance = tol), skip_flagged = TRUE,
  target_rse = 0.05, pilot = pilot))
if (!"no_reuse" %in% skip) no_reuse <- measure("chosen options without reuse", campaign(
  season, sensors, lagoon, n = n, engine = "threads", seed = 1, fetch_margin = margin,
  skip_flagged = TRUE, target_rse = 0.05, pilot = pilot))
if (!"fixed" %in% skip) fixed <- measure("fixed n, with reuse", campaign(
  season, sensors, lagoon, n = n, engine = "threads", seed = 1, fetch_margin = margin,
  catalogues = catalogue_store(tolerance = tol), skip_flagged = TRUE))

if ("direct" %in% skip) quit(save = "no")
# Direct runs of 20 intervals that have a plume at one of the sensors.
plume <- unique(chosen$interval[is.finite(chosen$CQ) & chosen$CQ > 0])
set.seed(20)
picked <- sort(sample(plume, min(20, length(plume))))
direct <- measure("20 direct runs", campaign(
  season[picked, ], sensors, lagoon, n = n, engine = "threads", seed = 99,
  fetch_margin = margin))
mine <- chosen[chosen$interval %in% picked, ]
both <- mine$CQ > 0 | direct$CQ > 0
z <- ((mine$CQ - direct$CQ) / sqrt(mine$CQ_se^2 + direct$CQ_se^2))[both]
cat(sprintf(paste0("C/Q chosen against direct, %d pairs with a plume: |z| max %.2f, ",
                   "beyond 2: %d, mean z %.2f; median |relative difference| %.3f\n"),
            length(z), max(abs(z)), sum(abs(z) > 2), mean(z),
            stats::median(abs(mine$CQ / direct$CQ - 1)[mine$CQ > 0 & direct$CQ > 0])))
if (exists("fixed")) {
zf <- ((fixed$CQ - chosen$CQ) / sqrt(fixed$CQ_se^2 + chosen$CQ_se^2))[
  is.finite(fixed$CQ) & (fixed$CQ > 0 | chosen$CQ > 0)]
cat(sprintf("C/Q fixed n against chosen: %d pairs, |z| max %.2f, mean z %.2f\n",
            length(zf), max(abs(zf)), mean(zf)))
}
per_interval <- attr(direct, "seconds") / length(picked)
kept <- sum(!duplicated(chosen$interval) & is.na(chosen$skipped))
cat(sprintf(paste0("Direct runs at fixed n, projected to these %d rows: all %.0f min, ",
                   "screened ones left out %.0f min (%.1f s per interval with a plume)\n"),
            nrow(season), per_interval * nrow(season) / 60, per_interval * kept / 60,
            per_interval))
whole <- 8640 / nrow(season)
minutes <- function(x) if (exists(x)) whole * attr(get(x), "seconds") / 60 else NA
cat(sprintf(paste0("Projected to the whole season (x %.1f, reuse as in these rows): ",
                   "chosen %.0f min, without reuse %.0f min, fixed n with reuse %.0f min\n"),
            whole, minutes("chosen"), minutes("no_reuse"), minutes("fixed")))

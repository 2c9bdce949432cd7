# What reusing catalogues costs in accuracy, and whether the standard
# errors say so: screened-in intervals of ../shared/campaign/season.csv at
# its site, each run directly with many trajectories (the reference) and
# served from the catalogue of its cell (catalogues = TRUE, fixed n), once
# with the sensitivities of input_uncertainty() (each served run moved to
# its own inputs through them, the moves' noise in its error) and once
# without (served as the cell's centre). Per pair with a plume, z = the
# difference from the reference over the combined standard error: its
# standard deviation should be near 1, and the mean offset near 0.
#   Rscript bench/reuse_offsets.R [intervals] [n] [reference n] [seeds]
# Environment: QUORVANE_BENCH_THREADS (cores, default 8),
# QUORVANE_BENCH_REFERENCE (a results directory that keeps the reference
# runs between calls), QUORVANE_BENCH_MODES (the modes to run, separated
# by commas).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
m <- if (length(args) >= 1) as.numeric(args[1]) else 60
n <- if (length(args) >= 2) as.numeric(args[2]) else 20000
n_ref <- if (length(args) >= 3) as.numeric(args[3]) else 200000
seeds <- if (length(args) >= 4) as.numeric(args[4]) else 3
options(Quorvane.threads = as.numeric(Sys.getenv("QUORVANE_BENCH_THREADS", "8")))
`%|%` <- function(a, b) if (is.na(a)) b else a
site <- season_site()
set.seed(5)
iv <- site$season[sort(sample(unscreened(site$season), m)), ]
cat(sprintf("%d intervals, n = %g, reference n = %g, %d seeds, load %.2f\n",
            m, n, n_ref, seeds, load_average()))
# The reference can be kept between runs (QUORVANE_BENCH_REFERENCE: a
# results directory).
t <- system.time(ref <- campaign(iv, site$sensors, site$lagoon, n = n_ref,
                                 seed = 99, uncertainty = FALSE,
                                 results = Sys.getenv("QUORVANE_BENCH_REFERENCE",
                                                      unset = NA) %|% NULL))[["elapsed"]]
cat(sprintf("reference: %.1f min\n", t / 60))
z_of <- function(res) {
  ok <- ref$CQ > 1e-3 & is.finite(res$CQ) & is.finite(ref$CQ_se)
  ((res$CQ - ref$CQ) / sqrt(res$CQ_se^2 + ref$CQ_se^2))[ok]
}
rows <- list()
for (seed in seq_len(seeds)) {
  for (mode in strsplit(Sys.getenv("QUORVANE_BENCH_MODES",
                                  "moved to own inputs,cell's centre,direct"), ",")[[1]]) {
    t <- system.time(res <- campaign(
      iv, site$sensors, site$lagoon, n = n, seed = seed, mc_share = NULL,
      catalogues = if (mode != "direct") TRUE,
      uncertainty = mode == "moved to own inputs"))[["elapsed"]]
    z <- z_of(res)
    ok <- ref$CQ > 1e-3 & is.finite(res$CQ)
    rows[[length(rows) + 1]] <- data.frame(
      seed = seed, mode = mode, pairs = length(z), z_sd = stats::sd(z),
      beyond_3 = sum(abs(z) > 3),
      offset = mean(res$CQ[ok] / ref$CQ[ok]) - 1, seconds = t, load = load_average())
    print(rows[[length(rows)]], digits = 3, row.names = FALSE)
  }
}
all <- do.call(rbind, rows)
cat("\nPer mode over the seeds:\n")
print(stats::aggregate(cbind(z_sd, beyond_3, offset) ~ mode, all, mean), digits = 3)

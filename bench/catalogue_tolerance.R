# How far may an interval's conditions lie from those of the catalogue it
# reuses? For a sample of season intervals (screened ones left out) at the
# site of ../shared/campaign/README.md, C/Q from reused catalogues against
# C/Q from direct runs of each interval at the same n, with independent
# seeds: the standardised differences z = (a - b) / sqrt(se_a^2 + se_b^2)
# should look like draws of a standard normal (none beyond 3, mean near 0).
#   Rscript bench/catalogue_tolerance.R [scale of the default tolerance ...]
# Environment: QUORVANE_BENCH_N (trajectories, default 50000),
# QUORVANE_BENCH_K (intervals, default 40), QUORVANE_BENCH_THREADS (8).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
scales <- as.numeric(commandArgs(TRUE))
if (length(scales) == 0) scales <- 1
n <- as.numeric(Sys.getenv("QUORVANE_BENCH_N", "50000"))
k <- as.numeric(Sys.getenv("QUORVANE_BENCH_K", "40"))
threads <- bench_threads()

site <- season_site()
season <- site$season
lagoon <- site$lagoon
sensors <- site$sensors
kept <- unscreened(season)
set.seed(2026)
sample_rows <- sort(sample(kept, k))
iv <- season[sample_rows, ]

cat(sprintf("Catalogue tolerance: %d season intervals, n = %g, %d threads, load %.2f\n",
            k, n, threads, load_average()))
direct <- campaign(iv, sensors, lagoon, n = n, engine = "threads", seed = 11)
d <- function(x) stats::setNames(x, paste(direct$interval, direct$sensor))
for (s in scales) {
  base <- catalogue_tolerance()
  tol <- do.call(catalogue_tolerance, lapply(unclass(base), `*`, s))
  reused <- campaign(iv, sensors, lagoon, n = n, engine = "threads", seed = 12,
                     catalogues = catalogue_store(tolerance = tol))
  both <- direct$CQ > 0 | reused$CQ > 0
  z <- (reused$CQ - direct$CQ) / sqrt(reused$CQ_se^2 + direct$CQ_se^2)
  z <- z[both]
  rel <- (reused$CQ / direct$CQ - 1)[direct$CQ > 0 & reused$CQ > 0]
  cat(sprintf(paste0("tolerance x %g (zL %g, zL_relative %g, z0 %g, sigma %g): %d pairs with a plume; ",
                     "|z| max %.2f, beyond 2: %d, beyond 3: %d; mean z %.2f +/- %.2f; ",
                     "median C/Q ratio - 1 %+.3f; load %.2f\n"),
              s, tol$zL, tol$zL_relative, tol$z0, tol$sigma, length(z), max(abs(z)),
              sum(abs(z) > 2), sum(abs(z) > 3), mean(z), stats::sd(z) / sqrt(length(z)),
              stats::median(rel), load_average()))
  for (sensor in unique(direct$sensor)) {
    zs <- ((reused$CQ - direct$CQ) / sqrt(reused$CQ_se^2 + direct$CQ_se^2))[both & direct$sensor == sensor]
    cat(sprintf("  %s: %d pairs, mean z %.2f +/- %.2f, max |z| %.2f\n", sensor,
                length(zs), mean(zs), stats::sd(zs) / sqrt(length(zs)), max(abs(zs))))
  }
}

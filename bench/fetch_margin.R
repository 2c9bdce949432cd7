# How much fetch beyond the sources' far edge do the trajectories need?
# For season intervals (screened ones left out) at the site of
# ../shared/campaign/README.md, each run with a plume is repeated with the
# derived fetch's margin from 50 m down to almost nothing. The threaded
# engine's trajectories do not depend on the fetch, so a shorter margin
# only loses the touchdowns of trajectories that went farther upwind than
# it and came back into a source: the C/Q differences are exactly what
# the margin buys, and the times what it costs.
#   Rscript bench/fetch_margin.R
# Environment: QUORVANE_BENCH_N (trajectories, default 50000),
# QUORVANE_BENCH_K (intervals sampled, default 200), QUORVANE_BENCH_THREADS (8).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
n <- as.numeric(Sys.getenv("QUORVANE_BENCH_N", "50000"))
k <- as.numeric(Sys.getenv("QUORVANE_BENCH_K", "200"))
threads <- bench_threads()
margins <- c(0.01, 2, 5, 10, 20, 50)

site <- season_site()
lagoon <- site$lagoon
sensors <- site$sensors
set.seed(3)
iv <- site$season[sort(sample(unscreened(site$season), k)), ]
cat(sprintf("Fetch margin: %d season intervals, n = %g, %d threads, load %.2f\n",
            k, n, threads, load_average()))

# The runs with a plume, from a pilot of 2000 trajectories.
pilot <- campaign(iv, sensors, lagoon, n = 2000, engine = "threads", seed = 7)
plume <- pilot[pilot$CQ > 0, c("interval", "sensor")]
cat(sprintf("%d runs with a plume\n", nrow(plume)))

one <- function(row, margin) {
  i <- iv[row$interval, ]
  s <- sensors[[row$sensor]]
  f <- derived_fetch(s, lagoon, i$wind_direction, margin)
  t <- system.time(td <- touchdowns(
    s$height[1], i$ustar, i$L, i$z0, su_ustar = i$su_ustar,
    sv_ustar = i$sv_ustar, sw_ustar = i$sw_ustar, n = n, fetch = f,
    engine = "threads", seed = 7, threads = threads))[["elapsed"]]
  cq <- concentration_per_emission(td, s, lagoon, i$wind_direction)
  c(t = t, cq = cq[1, 1], se = attr(cq, "se")[1, 1])
}
# Each run at every margin in turn, so that the machine's drifting load
# falls on all margins alike.
res <- lapply(margins, function(m) matrix(NA_real_, nrow(plume), 3,
                                          dimnames = list(NULL, c("t", "cq", "se"))))
for (r in seq_len(nrow(plume))) {
  for (j in seq_along(margins)) res[[j]][r, ] <- one(plume[r, ], margins[j])
}
ref <- res[[length(margins)]]
hit <- ref[, "cq"] > 0
for (j in seq_along(margins)) {
  d <- abs(res[[j]][, "cq"] - ref[, "cq"])
  cat(sprintf(paste0("margin %5g m: time %.2f of the 50 m margin's; C/Q differs in %d ",
                     "of %d runs, at most %.2g relative, %.3f standard errors\n"),
              margins[j], sum(res[[j]][, "t"]) / sum(ref[, "t"]), sum(d != 0),
              nrow(ref), max(0, (d / ref[, "cq"])[hit]), max(0, (d / ref[, "se"])[hit])))
}
cat(sprintf("load %.2f\n", load_average()))

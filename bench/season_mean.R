# The season's emission against a known truth. A synthetic season: a few
# hundred screened-in intervals of ../shared/campaign/season.csv at its
# site, a lagoon emitting a known rate (constant, or following the hour
# of the day), concentrations made from C/Q of high-n runs at the true
# inputs, and the inputs campaign() is given drawn about the true ones
# with errors at 1x and 2x input_uncertainty()'s standard errors (and
# Student-t errors of 3 degrees of freedom, scaled to them, for heavy
# tails); then every sigma_w/u* 5 % high, stated as shared
# (input_uncertainty(systematic = c(sw_ustar = 0.05))) and not. For each
# case the season's mean of every estimator tried against the truth, and
# z = (mean - truth) / SE of the one summary() computes.
#   Rscript bench/season_mean.R [intervals] [n]
# Environment: QUORVANE_BENCH_THREADS (cores, default 8),
# QUORVANE_BENCH_SEED (the synthetic season's seed, default 11),
# QUORVANE_BENCH_TRUTH (a results directory that keeps the truth's runs
# between calls), QUORVANE_BENCH_KEEP (a folder where each case's
# campaign is saved, to try other estimators on).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
m <- if (length(args) >= 1) as.numeric(args[1]) else 300
n <- if (length(args) >= 2) as.numeric(args[2]) else 50000
seed <- as.numeric(Sys.getenv("QUORVANE_BENCH_SEED", "11"))
options(Quorvane.threads = as.numeric(Sys.getenv("QUORVANE_BENCH_THREADS", "8")))
site <- season_site()
set.seed(seed)
keep <- sort(sample(unscreened(site$season), m))
truth_inputs <- site$season[keep, ]
rownames(truth_inputs) <- NULL
cat(sprintf("Synthetic season: %d intervals, n = %g, seed %g, load %.2f\n",
            m, n, seed, load_average()))

# C/Q at the true inputs, the runs' own seed apart from the estimates'.
t <- system.time(true_run <- campaign(truth_inputs, site$sensors, site$lagoon,
                                      n = 4 * n, seed = 1000 + seed,
                                      uncertainty = FALSE,
                                      results = if (nzchar(Sys.getenv("QUORVANE_BENCH_TRUTH")))
                                        Sys.getenv("QUORVANE_BENCH_TRUTH")))[["elapsed"]]
cat(sprintf("truth's C/Q: %.1f min\n", t / 60))
true_cq <- function(sensor) {
  r <- true_run[true_run$sensor == sensor, ]
  r$CQ[match(seq_len(m), r$interval)]
}

# A lagoon's rate, g/m2/s: constant, or twice as large by day as by night.
hour <- as.numeric(format(truth_inputs$start, "%H")) +
  as.numeric(format(truth_inputs$start, "%M")) / 60
rates <- list(constant = rep(1e-4, m),
              daily = 1e-4 * (1 + 0.5 * sin(2 * pi * (hour - 9) / 24)))
noise <- 2e-7

# The inputs given to campaign(): the true ones with errors of `scale`
# times the stated standard errors (draws e of unit variance), and
# sigma_w/u* times `sw_bias` in every interval.
measured <- function(rate, scale, draw = stats::rnorm, sw_bias = 1) {
  unc <- input_uncertainty()
  iv <- truth_inputs
  e <- function() draw(m) * scale
  iv$ustar <- iv$ustar * (1 + unc$ustar * e())
  iv$su_ustar <- iv$su_ustar * (1 + unc$su_ustar * e())
  iv$sv_ustar <- iv$sv_ustar * (1 + unc$sv_ustar * e())
  iv$sw_ustar <- iv$sw_ustar * (1 + unc$sw_ustar * e()) * sw_bias
  iv$wind_direction <- (iv$wind_direction + unc$wind_direction * e()) %% 360
  inv <- 1 / iv$L
  iv$L <- 1 / (inv + sqrt((unc$L * abs(inv))^2 + unc$inverse_L^2) * e())
  iv$z0 <- iv$z0 * unc$z0^e()
  iv$C_background <- 1e-3
  for (s in names(site$sensors)) {
    iv[[paste0("C_", s)]] <- 1e-3 + rate * true_cq(s) + stats::rnorm(m, sd = noise)
    iv[[paste0("C_", s, "_se")]] <- noise
  }
  iv
}
heavy <- function(k) stats::rt(k, 3) / sqrt(3)

# The estimators tried, on the intervals summary() keeps (joint estimates
# that mean something): the one summary() computes, a plain mean of ln Q
# weighted by the relative errors (no spread, no correction), the mean
# weighted by 1/se^2 on the linear scale (the old one), the ratio of the
# summed excess to the summed C/Q, and the median.
estimators <- function(res) {
  s <- suppressWarnings(summary(res))
  r <- res[!duplicated(res$interval), ]
  use <- is.na(r$joint_reason) & is.finite(r$Q_joint) & r$Q_joint > 0
  q <- r$Q_joint[use]
  se <- r$Q_joint_se_total[use]
  w <- 1 / log1p((se / q)^2)
  pairs <- res[res$interval %in% r$interval[use] & res$in_joint, ]
  # Every pair that ran, flagged or not: a pair without a plume adds
  # nearly nothing to either sum, so leaving none out selects nothing on
  # the estimates' own errors.
  ran <- res[is.na(res$skipped) & is.finite(res$CQ) & is.finite(res$C), ]
  c(summary = s$mean_Q, log_plain = exp(sum(w * log(q)) / sum(w)),
    linear_inverse_variance = sum(q / se^2) / sum(1 / se^2),
    ratio = sum(pairs$C - pairs$C_background) / sum(pairs$CQ),
    ratio_all = sum(ran$C - ran$C_background) / sum(ran$CQ),
    median = stats::median(q), se = s$mean_Q_se,
    se_random = s$mean_Q_se_random, se_systematic = s$mean_Q_se_systematic,
    used = sum(use), max_weight = s$max_weight)
}

cases <- list(
  list("constant, 1x", "constant", 1, stats::rnorm, 1, NULL),
  list("constant, 2x", "constant", 2, stats::rnorm, 1, NULL),
  list("constant, t3", "constant", 1, heavy, 1, NULL),
  list("constant, 2x t3", "constant", 2, heavy, 1, NULL),
  list("daily, 1x", "daily", 1, stats::rnorm, 1, NULL),
  list("daily, 2x", "daily", 2, stats::rnorm, 1, NULL),
  list("sw 5 % high, stated", "constant", 1, stats::rnorm, 1.05, c(sw_ustar = 0.05)),
  list("sw 5 % high, not stated", "constant", 1, stats::rnorm, 1.05, c(sw_ustar = 0)))
rows <- list()
for (k in seq_along(cases)) {
  cs <- cases[[k]]
  set.seed(seed + k)
  iv <- measured(rates[[cs[[2]]]], cs[[3]], cs[[4]], cs[[5]])
  unc <- if (is.null(cs[[6]])) input_uncertainty() else
    input_uncertainty(systematic = cs[[6]])
  t <- system.time(res <- campaign(iv, site$sensors, site$lagoon, n = n,
                                   seed = seed + k, uncertainty = unc))[["elapsed"]]
  keep_dir <- Sys.getenv("QUORVANE_BENCH_KEEP")
  if (nzchar(keep_dir)) {
    dir.create(keep_dir, showWarnings = FALSE, recursive = TRUE)
    saveRDS(list(res = res, rates = rates[[cs[[2]]]], truth_inputs = truth_inputs),
            file.path(keep_dir, sprintf("case%d.rds", k)))
  }
  e <- estimators(res)
  # The truth over the intervals in the mean.
  used <- res$interval[!duplicated(res$interval)][is.na(res$joint_reason[
    !duplicated(res$interval)])]
  truth <- mean(rates[[cs[[2]]]][used])
  rows[[k]] <- data.frame(case = cs[[1]], used = e[["used"]],
                          summary = e[["summary"]] / truth,
                          z = (e[["summary"]] - truth) / e[["se"]],
                          se = e[["se"]] / truth,
                          se_systematic = e[["se_systematic"]] / truth,
                          max_weight = e[["max_weight"]],
                          log_plain = e[["log_plain"]] / truth,
                          linear_ivw = e[["linear_inverse_variance"]] / truth,
                          ratio = e[["ratio"]] / truth,
                          ratio_all = e[["ratio_all"]] / truth,
                          median = e[["median"]] / truth, minutes = t / 60,
                          load = load_average())
  print(rows[[k]], digits = 3, row.names = FALSE)
}
cat("\nSeason's mean over the truth (z: of summary()'s mean by its stated SE):\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)

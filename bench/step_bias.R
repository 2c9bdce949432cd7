# The backward engine's inert C/Q against its time step: how the bias
# falls with step_fraction for both integrators, and what each step
# costs. Six cases: a 20 m strip, 1000 m wide crosswind, ending 20 or 50 m
# upwind of a point sensor at 2 m; L = 500, 20, -20 m; ustar = 0.3 m/s,
# z0 = 0.02 m. The truth is the independent forward model
# (tests/forward/forward_model.R), its runs at forward steps of 0.0025 and
# 0.00125 of the Lagrangian time scale pooled (tests/forward/truth_inert.R
# writes them to _build/forward_truth.rds and _build/forward_truth_*.rds).
# The bias is also given against the package's own rk4 result at the
# smallest step run (0.005), which needs no second model but carries that
# step's own bias.
#
# Usage (from the work tree's top, the package installed):
#   R_LIBS=_build/devlib Rscript bench/step_bias.R [n] [out.rds] \
#     [integrators] [step fractions] [more.rds ...]
# n trajectories per run (default 2e5); integrators and step fractions
# comma-separated (default rk4,euler and 0.1 to 0.005); earlier result
# files named after them are pooled with this run's. Threads from
# QUORVANE_BENCH_THREADS (8 where unset). n = 0 runs nothing and only
# pools the files named.
source("bench/common.R")
library(Quorvane)
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 2e5
out <- if (length(args) >= 2) args[2] else "_build/step_bias.rds"
integrators <- if (length(args) >= 3) strsplit(args[3], ",")[[1]] else
  c("rk4", "euler")
fractions <- if (length(args) >= 4) as.numeric(strsplit(args[4], ",")[[1]]) else
  c(0.1, 0.05, 0.025, 0.0125, 0.00625, 0.005)
more <- if (length(args) >= 5) args[-(1:4)] else character()
threads <- bench_threads()

cases <- expand.grid(D = c(20, 50), L = c(500, 20, -20))
Ls <- 20
rows <- list()
if (n > 0) for (i in seq_len(nrow(cases))) {
  D <- cases$D[i]; L <- cases$L[i]
  strip <- data.frame(x = c(-D - Ls, -D, -D, -D - Ls),
                      y = c(-500, -500, 500, 500))
  for (integrator in integrators) {
    for (sf in fractions) {
      load <- load_average()
      t0 <- proc.time()[["elapsed"]]
      td <- touchdowns(2, 0.3, L, 0.02, n = n, fetch = D + Ls + 10,
                       step_fraction = sf, integrator = integrator,
                       seed = 7919 * i + round(1 / sf) + n +
                         if (integrator == "euler") 1e6 else 0,
                       threads = threads)
      seconds <- proc.time()[["elapsed"]] - t0
      cq <- concentration_per_emission(td, sensor_point(0, 0, 2), strip,
                                       wind_direction = 270)
      rows[[length(rows) + 1]] <- data.frame(
        D = D, L = L, integrator = integrator, step_fraction = sf, n = n,
        cq = cq[1, 1], se = attr(cq, "se")[1, 1], seconds = seconds,
        load = load, threads = threads)
      print(rows[[length(rows)]], row.names = FALSE)
      saveRDS(do.call(rbind, rows), out)
    }
  }
}
keep <- c("D", "L", "integrator", "step_fraction", "n", "cq", "se",
          "seconds", "load")
res <- do.call(rbind, lapply(c(rows, lapply(more, readRDS)),
                             function(r) r[, keep]))
# Runs of the same case, integrator and step pooled by their trajectory
# counts (as one run of all of them: weights from the runs' own SEs would
# favour the runs that drew no rare slow touchdown, a bias where 1/|w| has
# a heavy tail); their time as seconds per 1e5 trajectories.
res$per1e5 <- res$seconds / res$n * 1e5
res <- do.call(rbind, lapply(split(res, list(res$D, res$L, res$integrator,
                                             res$step_fraction), drop = TRUE),
                             function(g) {
  w <- g$n / sum(g$n)
  data.frame(g[1, c("D", "L", "integrator", "step_fraction")], n = sum(g$n),
             cq = sum(w * g$cq), se = sqrt(sum(w^2 * g$se^2)),
             per1e5 = sum(g$per1e5 * g$n) / sum(g$n),
             load = mean(g$load))
}))
truth_file <- "_build/forward_truth.rds"
if (!file.exists(truth_file)) {
  stop("no ", truth_file, ": run Rscript tests/forward/truth_inert.R first, ",
       "then this script with n = 0 and the result files to pool")
}
truth <- do.call(rbind, lapply(c(truth_file, Sys.glob("_build/forward_truth_*.rds")),
                               readRDS))
# The forward steps of 0.0025 and finer, pooled by their particle counts.
truth <- truth[truth$step_fraction <= 0.0025, ]
truth <- do.call(rbind, lapply(split(truth, list(truth$D, truth$L), drop = TRUE),
                               function(g) {
  w <- g$M / sum(g$M)
  data.frame(D = g$D[1], L = g$L[1], cq = sum(w * g$cq),
             se = sqrt(sum(w^2 * g$se^2)))
}))
res <- merge(res, setNames(truth[, c("D", "L", "cq", "se")],
                           c("D", "L", "cq_forward", "se_forward")))
res$bias <- res$cq / res$cq_forward - 1
res$bias_se <- sqrt((res$se / res$cq_forward)^2 +
                      (res$cq * res$se_forward / res$cq_forward^2)^2)
own <- res[res$integrator == "rk4" & res$step_fraction == min(res$step_fraction),
           c("D", "L", "cq", "se")]
res <- merge(res, setNames(own, c("D", "L", "cq_own", "se_own")))
same <- res$integrator == "rk4" & res$step_fraction == min(res$step_fraction)
res$bias_own <- res$cq / res$cq_own - 1
res$bias_own_se <- ifelse(same, 0, sqrt((res$se / res$cq_own)^2 +
                                          (res$cq * res$se_own / res$cq_own^2)^2))
res <- res[order(res$L, res$D, res$integrator, -res$step_fraction), ]
print(res, row.names = FALSE, digits = 4)
saveRDS(res, sub("\\.rds$", "_pooled.rds", out))

# Over the six cases: the mean relative bias (its SE from the cases' SEs;
# the forward truth's error is common to every step, so differences
# between steps are known better than this) and the time per 1e5
# trajectories relative to 0.025.
pooled <- do.call(rbind, lapply(split(res, list(res$integrator,
                                                res$step_fraction), drop = TRUE),
                                function(g) {
  data.frame(integrator = g$integrator[1], step_fraction = g$step_fraction[1],
             cases = nrow(g), bias = mean(g$bias),
             bias_se = sqrt(sum(g$bias_se^2)) / nrow(g),
             bias_own = mean(g$bias_own),
             bias_own_se = sqrt(sum(g$bias_own_se^2)) / nrow(g),
             seconds = sum(g$per1e5))
}))
ref <- pooled$seconds[pooled$step_fraction == 0.025]
names(ref) <- pooled$integrator[pooled$step_fraction == 0.025]
pooled$cost_vs_0.025 <- pooled$seconds / ref[pooled$integrator]
pooled <- pooled[order(pooled$integrator, -pooled$step_fraction), ]
print(pooled, row.names = FALSE, digits = 3)
# A straight line in step_fraction through each integrator's pooled bias
# (weighted): the intercept is the disagreement left at a vanishing step,
# the slope the step bias per unit step_fraction.
for (g in split(pooled, pooled$integrator)) {
  if (nrow(g) < 3) next
  fit <- lm(bias ~ step_fraction, g, weights = 1 / g$bias_se^2)
  cat(g$integrator[1], ": intercept, slope =", format(coef(fit), digits = 3),
      "; SEs", format(sqrt(diag(vcov(fit))), digits = 2), "\n")
}
cat("threads", threads, "load now", load_average(), "\n")

# The tables as markdown, for bench/README.md.
pct <- function(b, s) sprintf("%+.2f ± %.2f", 100 * b, 100 * s)
cat("\n| integrator | step_fraction | bias vs forward, % | bias vs rk4 at ",
    min(res$step_fraction), ", % | s per 1e5 trajectories (6 cases) | ",
    "cost vs 0.025 |\n|---|---|---|---|---|---|\n", sep = "")
for (k in seq_len(nrow(pooled))) with(pooled[k, ], cat(sprintf(
  "| %s | %g | %s | %s | %.1f | %.2f |\n", integrator, step_fraction,
  pct(bias, bias_se), pct(bias_own, bias_own_se), seconds, cost_vs_0.025)))
cat("\n| L, m | D, m | integrator | step_fraction | n | C/Q, s/m | forward C/Q, s/m |\n",
    "|---|---|---|---|---|---|---|\n", sep = "")
for (k in seq_len(nrow(res))) with(res[k, ], cat(sprintf(
  "| %g | %g | %s | %g | %.1e | %.4f ± %.4f | %.4f ± %.4f |\n", L, D,
  integrator, step_fraction, n, cq, se, cq_forward, se_forward)))

# The backward deposition estimator against the forward truth, run as a
# script from the work tree's top, the package installed:
#   R_LIBS=_build/devlib Rscript tests/forward/check_deposition.R \
#     [M] [n] [cores] [out.rds] [D] [stabilities]
# A 20 m strip source (1000 m across the wind) ending D m (default 50)
# upwind of a point sensor at 2 m, u* = 0.3 m/s, z0 = 0.02 m, in stable (L = 20 m),
# neutral and unstable (L = -20 m) air (or those given, comma-separated), with vd = 0.005 and 0.02 m/s. The
# forward model (forward_cq(), M particles at its step 0.005, nothing
# shared with the package) and the package's backward C/Q with
# `deposition` (n trajectories, the threaded engine at campaign()'s
# default integrator and step) are compared:
# - the deposited C/Q within four combined standard errors;
# - the share that reaches the sensor (deposited over inert C/Q, each
#   model's runs paired: the same paths weighted) within four combined
#   standard errors, the ratio's own error taken from the paired
#   trajectories (the forward ratio's taken wide: the larger relative
#   error of its two runs times sqrt(1 - share));
# - vd = 0 gives the backward inert C/Q exactly (identical());
# - C/Q falls as vd grows.
# Prints every number as a markdown table, and the load.
args <- commandArgs(TRUE)
M <- if (length(args) >= 1) as.numeric(args[1]) else 2e5
n <- if (length(args) >= 2) as.numeric(args[2]) else 1e6
cores <- if (length(args) >= 3) as.integer(args[3]) else 6L
out <- if (length(args) >= 4) args[4] else "_build/deposition_check.rds"
D <- if (length(args) >= 5) as.numeric(args[5]) else 50
stabilities <- if (length(args) >= 6) as.numeric(strsplit(args[6], ",")[[1]]) else
  c(20, Inf, -20)
source("tests/forward/forward_model.R")
library(Quorvane)
failures <- 0
check <- function(ok, what) {
  cat(if (isTRUE(ok)) "ok  " else "FAIL", what, "\n")
  if (!isTRUE(ok)) failures <<- failures + 1
}
Ls <- 20; zs <- 2; ustar <- 0.3; z0 <- 0.02
strip <- data.frame(x = c(-D - Ls, -D, -D, -D - Ls), y = c(-500, -500, 500, 500))
sensor <- sensor_point(0, 0, zs)
rows <- list()
load_before <- readLines("/proc/loadavg")
for (L in stabilities) {
  seed <- 40 + match(L, c(20, Inf, -20)) + (D - 50)
  fwd <- lapply(c(0, 0.005, 0.02), function(vd) {
    forward_cq(zs, D, Ls, ustar, L, z0, vd = vd, M = M, seed = seed, cores = cores)
  })
  t0 <- proc.time()[["elapsed"]]
  td <- touchdowns(zs, ustar, L, z0, n = n, fetch = D + Ls + 10, seed = seed,
                   threads = cores, engine = "threads")
  t_draw <- proc.time()[["elapsed"]] - t0
  # Each trajectory's own sums, inert and deposited, for the paired ratio.
  inside <- mgcv::in.out(as.matrix(strip), cbind(td$xOut, td$yOut))
  w <- 2 / (n * abs(td$wTDOut))
  inert <- concentration_per_emission(td, sensor, strip, 270, estimator = "indicator")
  zero <- concentration_per_emission(td, sensor, strip, 270, estimator = "indicator",
                                     deposition = 0)
  check(identical(unclass(zero)[1, 1], unclass(inert)[1, 1]) &&
          identical(attr(zero, "se"), attr(inert, "se")),
        sprintf("L = %s: vd = 0 is the inert C/Q exactly (%.4f)", L, inert[1, 1]))
  last <- inert[1, 1]
  for (k in 2:3) {
    vd <- c(0, 0.005, 0.02)[k]
    t1 <- proc.time()[["elapsed"]]
    b <- concentration_per_emission(td, sensor, strip, 270, estimator = "indicator",
                                    deposition = vd)
    t_sum <- proc.time()[["elapsed"]] - t1
    f <- fwd[[k]]
    bse <- attr(b, "se")[1, 1]
    check(b[1, 1] < last, sprintf("L = %s: C/Q falls at vd = %g (%.4f < %.4f)",
                                  L, vd, b[1, 1], last))
    last <- b[1, 1]
    z <- (b[1, 1] - f$cq) / sqrt(bse^2 + f$se^2)
    check(abs(z) < 4, sprintf("L = %s, vd = %g: backward %.4f +- %.4f vs forward %.4f +- %.4f (%.1f SE)",
                              L, vd, b[1, 1], bse, f$cq, f$se, z))
    # The share reaching the sensor, its SE by the delta method over the
    # paired trajectories (backward) and particles (forward: the same
    # paths, so the runs' ratio has the error of a ratio of means; taken
    # as the larger of the two relative errors, which errs wide).
    wd <- Quorvane:::deposited_weight(td, list(vd = vd))
    ids <- td$Traj_IDOut[inside]
    a <- rowsum(wd[inside], ids)[, 1]
    i0 <- rowsum(w[inside], ids)[, 1]
    ratio_b <- sum(a) / sum(i0)
    resid <- c(a - ratio_b * i0, rep(0, n - length(a)))
    ratio_b_se <- sqrt(n * stats::var(resid)) / sum(i0)
    ratio_f <- f$cq / fwd[[1]]$cq
    ratio_f_se <- ratio_f * max(f$se / f$cq, fwd[[1]]$se / fwd[[1]]$cq) *
      sqrt(1 - ratio_f)
    zr <- (ratio_b - ratio_f) / sqrt(ratio_b_se^2 + ratio_f_se^2)
    check(abs(zr) < 4, sprintf("L = %s, vd = %g: share reaching the sensor backward %.4f +- %.4f vs forward %.4f (%.1f SE)",
                               L, vd, ratio_b, ratio_b_se, ratio_f, zr))
    rows[[length(rows) + 1]] <- data.frame(
      L = L, vd = vd, forward = f$cq, forward_se = f$se, backward = b[1, 1],
      backward_se = bse, z = z, share_forward = ratio_f, share_backward = ratio_b,
      share_backward_se = ratio_b_se, R = f$R, forward_contacts = f$contacts,
      inert_forward = fwd[[1]]$cq, inert_backward = inert[1, 1],
      draw_s = t_draw, sum_s = t_sum)
  }
}
rows <- do.call(rbind, rows)
saveRDS(rows, out)
cat("\n| L, m | vd, m/s | R | forward C/Q | backward C/Q | z | share, forward | share, backward |\n")
cat("|---|---|---|---|---|---|---|---|\n")
for (r in seq_len(nrow(rows))) with(rows[r, ], cat(sprintf(
  "| %s | %g | %.3f | %.4f ± %.4f | %.4f ± %.4f | %+.1f | %.3f | %.3f ± %.3f |\n",
  format(L), vd, R, forward, forward_se, backward, backward_se, z, share_forward,
  share_backward, share_backward_se)))
cat("load before:", load_before, " after:", readLines("/proc/loadavg"), "\n")
cat(if (failures == 0) "all checks passed" else paste(failures, "checks failed"), "\n")
quit(status = if (failures == 0) 0 else 1)

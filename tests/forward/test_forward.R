# Checks of the forward model (tests/forward/forward_model.R) with ground
# deposition, run as a script from the work tree's top:
#   R_LIBS=_build/devlib Rscript tests/forward/test_forward.R [M] [cores]
# A 20 m strip source ending 50 m upwind of a sensor at 2 m, ustar = 0.3
# m/s, z0 = 0.02 m, in stable (L = 50 m), neutral and unstable (L = -50 m)
# air, with vd = 0, 0.005 and 0.02 m/s. It checks that
# - C/Q falls as vd grows (the runs share their paths: the same seed and
#   vd only weighting them, so this holds path by path);
# - vd = 0 is the inert model: the same number as a run without vd, and,
#   where the package is installed, the backward engine's inert C/Q at a
#   small step within four combined standard errors;
# - the release's velocity distribution (upward flux weighted or half
#   Gaussian) does not change C/Q beyond four combined standard errors;
# - halving the forward step leaves the deposited C/Q within four
#   combined standard errors (neutral, vd = 0.02);
# and prints every number. The vd > 0 numbers are the truth a backward
# deposition estimator is to reproduce.
args <- commandArgs(TRUE)
M <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
cores <- if (length(args) >= 2) as.integer(args[2]) else 6L
source("tests/forward/forward_model.R")
failures <- 0
check <- function(ok, what) {
  cat(if (isTRUE(ok)) "ok  " else "FAIL", what, "\n")
  if (!isTRUE(ok)) failures <<- failures + 1
}
have_pkg <- requireNamespace("Quorvane", quietly = TRUE)
D <- 50; Ls <- 20; zs <- 2; ustar <- 0.3; z0 <- 0.02
table <- list()
for (L in c(50, Inf, -50)) {
  seed <- 11 + match(L, c(50, Inf, -50))
  r <- lapply(c(0, 0.005, 0.02), function(vd)
    forward_cq(zs, D, Ls, ustar, L, z0, vd = vd, M = M, seed = seed,
               cores = cores))
  inert <- forward_cq(zs, D, Ls, ustar, L, z0, M = M, seed = seed,
                      cores = cores)
  half <- forward_cq(zs, D, Ls, ustar, L, z0, M = M, seed = seed + 100,
                     release = "half", cores = cores)
  for (k in 1:3) {
    table[[length(table) + 1]] <- data.frame(
      L = L, vd = c(0, 0.005, 0.02)[k], cq = r[[k]]$cq, se = r[[k]]$se,
      ratio_to_inert = r[[k]]$cq / r[[1]]$cq, R = r[[k]]$R,
      contacts = r[[k]]$contacts, seconds = r[[k]]$seconds)
  }
  check(r[[1]]$cq > r[[2]]$cq && r[[2]]$cq > r[[3]]$cq,
        sprintf("L = %s: C/Q falls with vd (%.4f > %.4f > %.4f)", L,
                r[[1]]$cq, r[[2]]$cq, r[[3]]$cq))
  check(identical(r[[1]]$cq, inert$cq),
        sprintf("L = %s: vd = 0 is the inert run (%.4f)", L, inert$cq))
  check(abs(half$cq - inert$cq) < 4 * sqrt(half$se^2 + inert$se^2),
        sprintf("L = %s: half-Gaussian release %.4f +- %.4f vs flux weighted %.4f +- %.4f",
                L, half$cq, half$se, inert$cq, inert$se))
  if (is.infinite(L)) {
    # The deposition rule acts at every ground contact: halving the step
    # must not change the deposited case beyond its errors.
    fine <- forward_cq(zs, D, Ls, ustar, L, z0, vd = 0.02, M = M,
                       seed = seed + 200, step_fraction = 0.0025,
                       cores = cores)
    check(abs(fine$cq - r[[3]]$cq) < 4 * sqrt(fine$se^2 + r[[3]]$se^2),
          sprintf(paste("L = %s, vd = 0.02: step 0.0025 %.4f +- %.4f (%.3f",
                        "contacts) vs 0.005 %.4f +- %.4f (%.3f contacts)"),
                  L, fine$cq, fine$se, fine$contacts, r[[3]]$cq, r[[3]]$se,
                  r[[3]]$contacts))
  }
  if (have_pkg) {
    td <- Quorvane::touchdowns(zs, ustar, L, z0, n = 4 * M,
                               fetch = D + Ls + 10, step_fraction = 0.005,
                               seed = seed, threads = cores)
    strip <- data.frame(x = c(-D - Ls, -D, -D, -D - Ls),
                        y = c(-500, -500, 500, 500))
    b <- Quorvane::concentration_per_emission(
      td, Quorvane::sensor_point(0, 0, zs), strip, wind_direction = 270)
    bse <- attr(b, "se")[1, 1]
    check(abs(b[1, 1] - inert$cq) < 4 * sqrt(bse^2 + inert$se^2),
          sprintf("L = %s: backward (rk4, step 0.005) %.4f +- %.4f vs forward %.4f +- %.4f",
                  L, b[1, 1], bse, inert$cq, inert$se))
  }
}
table <- do.call(rbind, table)
print(table, row.names = FALSE, digits = 4)
cat("load:", readLines("/proc/loadavg"), "\n")
cat(if (failures == 0) "all checks passed" else paste(failures, "checks failed"), "\n")
quit(status = if (failures == 0) 0 else 1)

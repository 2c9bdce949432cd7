# forward_cq(): C/Q (s/m) of a crosswind-uniform surface strip source at
# a point downwind, from an independent FORWARD Lagrangian stochastic
# model. It is the truth the backward engine's C/Q (and later a backward
# deposition estimator) is tested against; it shares no code with the
# package: its core is tests/forward/forward_core.cpp, compiled here with
# R CMD SHLIB.
#
# Geometry (wind-aligned, x along the mean wind): the source is a strip
# of along-wind length Ls, infinitely wide crosswind, ending D m upwind
# of the sensor; the sensor is at height zs. The flow is horizontally
# homogeneous and v is independent of (u, w), so the crosswind-integrated
# (2-D, x-z) problem is exact for such a strip. Particles are released
# from a line at x = 0, z = z0; a particle crossing z = zs at an
# along-wind distance X in [D, D + Ls] from its release is, by
# translation, a crossing of the sensor's height at the sensor by a
# particle released from the strip. For a continuous release of Q per m^2
# per s, C(zs) = Q * (time spent per unit height at zs, per unit source
# area), and a crossing at speed |w| spends 1/|w| per unit height, so
#   C/Q = (1/M) sum over particles of sum over their crossings of wt/|w|
# with wt the particle's surviving mass (1 without deposition).
#
# Release: at z0, w > 0 from the upward-flux-weighted distribution
# p(w) ~ w exp(-w^2 / (2 sw^2)) and up from its Gaussian given w: the
# velocities of the fluid that crosses z0 upwards, which is what a surface
# flux Q carries into the air (release = "flux"). release = "half"
# draws w as |N(0, sw^2)| (a thin volume source at the ground); both
# forget their start within a Lagrangian time scale at z0 (a fraction of a
# second), so C/Q at the sensor should not depend on it, which the
# tests check.
#
# Closures (those of the package's model, from its documentation):
#   stable/neutral (L > 0, Inf):  U = ustar/kappa (ln(z/z0) + 4.8 (z - z0)/L)
#     sigma_w = sw ustar, eps = ustar^3 / (kappa z) (1 + 5 z/L)
#   unstable (L < 0): U = ustar/kappa (ln(z/z0) - psi_m(z/L) + psi_m(z0/L)),
#     psi_m of Businger-Dyer with x = (1 - 16 z/L)^(1/4);
#     sigma_w = sw ustar (1 - 3 z/L)^(1/3);
#     eps = ustar^3/(kappa z) (sw^4 phi^3 + 1/phi) / ((1 + sw^4)(1 - 6 z/L)^(1/4)),
#     phi = (1 - 3 z/L)^(1/3)
#   sigma_u = su ustar, cov(u, w) = -ustar^2.
# Time step dt = step_fraction * 2 sigma_w^2 / (C0 eps) (a fraction of the
# Lagrangian time scale at the particle's height), forward in time, Euler.
#
# Ground: perfect reflection at z0 (vd = 0). With a deposition velocity vd
# > 0 each ground contact multiplies the particle's mass by the
# reflection probability R = (1 - A) / (1 + A), A = vd sqrt(pi/2) /
# sigma_w(z0) (Wilson, Ferrandino & Thurtell 1989, Agric. For. Meteorol.
# 47:139-154): for a Gaussian w at the ground the downward particle flux is
# C sigma_w / sqrt(2 pi) per unit concentration, and R makes the net
# absorbed flux vd C. Carrying the expected mass rather than absorbing
# with probability 1 - R gives the same mean with less noise.
#
# forward_cq(zs, D, Ls, ustar, L, z0, vd = 0, M = 2e4,
#            su = 2.5, sw = 1.25, kappa = 0.4, C0 = 3.1,
#            step_fraction = 0.005, release = c("flux", "half"),
#            seed = 1, cores = 4, margin = 10)
# Returns a list: cq (C/Q, s/m), se (its Monte Carlo standard error: the
# standard deviation of the particles' sums over sqrt(M)), M, the mean
# steps, ground contacts and counted crossings per particle, the
# reflection probability R and the elapsed seconds. Particles end
# `margin` m beyond the strip's far edge (x > D + Ls + margin), above 1000
# m or after 5e7 steps.

forward_dir <- local({
  f <- sys.frame(1)$ofile
  if (is.null(f)) "tests/forward" else dirname(normalizePath(f))
})

forward_load <- function(build = file.path(tempdir(), "forward_core")) {
  if (is.loaded("forward_run")) return(invisible(TRUE))
  dir.create(build, showWarnings = FALSE, recursive = TRUE)
  src <- file.path(build, "forward_core.cpp")
  file.copy(file.path(forward_dir, "forward_core.cpp"), src, overwrite = TRUE)
  so <- file.path(build, paste0("forward_core", .Platform$dynlib.ext))
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", shQuote(so), shQuote(src)),
                 stdout = TRUE, stderr = TRUE)
  if (!file.exists(so)) stop("compiling forward_core.cpp failed:\n",
                             paste(out, collapse = "\n"))
  dyn.load(so)
  invisible(TRUE)
}

forward_cq <- function(zs, D, Ls, ustar, L, z0, vd = 0, M = 2e4,
                       su = 2.5, sw = 1.25, kappa = 0.4, C0 = 3.1,
                       step_fraction = 0.005, release = c("flux", "half"),
                       seed = 1, cores = 4, margin = 10) {
  release <- match.arg(release)
  stopifnot(zs > 10 * z0, D >= 0, Ls > 0, ustar > 0, L != 0, z0 > 0,
            vd >= 0, M >= 2, step_fraction > 0)
  forward_load()
  chunks <- max(1L, as.integer(cores))
  sizes <- diff(round(seq(0, M, length.out = chunks + 1)))
  flow <- c(ustar, L, z0, su, sw, kappa, C0)
  t0 <- proc.time()[["elapsed"]]
  parts <- parallel::mclapply(seq_len(chunks), function(k) {
    .Call("forward_run", flow, as.integer(sizes[k]), c(zs, D, D + Ls),
          as.double(vd), as.double(step_fraction),
          c(as.double(seed %% 2^31), as.double(k)),
          if (release == "flux") 0L else 1L,
          c(D + Ls + margin, 1000, 5e7))
  }, mc.cores = chunks)
  bad <- vapply(parts, function(p) !is.matrix(p), logical(1))
  if (any(bad)) stop("a forward chunk failed: ", format(parts[bad][[1]]))
  o <- do.call(rbind, parts)
  A <- vd * sqrt(pi / 2) / (sw * ustar *
                              if (L < 0) (1 - 3 * z0 / L)^(1 / 3) else 1)
  list(cq = mean(o[, 1]), se = stats::sd(o[, 1]) / sqrt(nrow(o)),
       M = nrow(o), steps = mean(o[, 2]), contacts = mean(o[, 3]),
       crossings = mean(o[, 4]), R = max(0, (1 - A) / (1 + A)),
       seconds = proc.time()[["elapsed"]] - t0)
}

# Release velocities: the model's own Gaussian at the release height.

# Mean wind U, the variances and the u-w covariance at the release height,
# from the compiled closure of the routine.
release_statistics <- function(p, routine) {
  module_velocity_statistics(routine, module_scalars(p))
}

# Velocities drawn from that Gaussian (mean wind U(z), standard deviations
# sigma_u, sigma_v, sigma_w(z) and the u-w covariance -ustar^2): R's
# deviates for all u first, then all w, then all v, mapped to velocities by
# the compiled release Gaussian that the threaded engine uses too.
draw_release <- function(n, s) {
  xi_u <- stats::rnorm(n)
  xi_w <- stats::rnorm(n)
  xi_v <- stats::rnorm(n)
  module_release_velocities(s, xi_u, xi_w, xi_v)
}

#' Flow statistics of the model
#'
#' The model's mean wind and one-point velocity statistics at a height, from
#' the same compiled closure that integrates the trajectories: the Gaussian
#' from which [touchdowns()] draws its release velocities.
#'
#' @inheritParams touchdowns
#' @return A list of `U` (mean wind, m/s), `sigmaU2`, `sigmaV2`, `sigmaW2`
#'   (velocity variances, m2/s2) and `covUW` (the u-w covariance,
#'   `-ustar^2`).
#' @examples
#' s <- flow_statistics(height = 2, ustar = 0.3, L = 50, z0 = 0.02)
#' s$U            # mean wind at 2 m, m/s
#' sqrt(s$sigmaW2) # sigma_w, m/s
#' @export
flow_statistics <- function(height, ustar, L, z0, su_ustar = 2.5, sv_ustar = 2,
                            sw_ustar = 1.25, kappa = 0.4, C0 = 3.1) {
  p <- default_inputs(height = height, ustar = ustar, L = L, z0 = z0,
                      su_ustar = su_ustar, sv_ustar = sv_ustar,
                      sw_ustar = sw_ustar, n = 1, kappa = kappa, C0 = C0,
                      fetch = 1)
  check_run_inputs(p)
  check_domain(p, module_routine(L, "euler"))
  model_flow(p)
}

# The same without the checks, for the package's own use.
model_flow <- function(p) release_statistics(p, module_routine(p$L, "euler"))

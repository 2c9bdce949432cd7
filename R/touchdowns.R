#' Input checks shared by the user-facing functions: each failure says what
#' was wrong and what is expected, before anything is drawn or run.
#' @noRd
stop_input <- function(...) stop(paste0(...), call. = FALSE)

show_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (!is.atomic(x)) return(paste0("a ", class(x)[1]))
  if (length(x) != 1) return(paste0("a vector of length ", length(x)))
  format(x)
}

check_number <- function(x, name, finite = TRUE) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x)) {
    stop_input(name, " must be a single number, not ", show_value(x))
  }
  if (finite && !is.finite(x)) {
    stop_input(name, " must be finite, not ", format(x))
  }
  invisible(x)
}

check_positive <- function(x, name) {
  check_number(x, name)
  if (x <= 0) stop_input(name, " must be positive, not ", format(x))
  invisible(x)
}

check_count <- function(x, name) {
  check_number(x, name)
  if (x < 1 || x != round(x) || x > .Machine$integer.max) {
    stop_input(name, " must be a positive whole number, not ", format(x))
  }
  invisible(x)
}

# The compiled module's scalar arguments, in its order.
module_scalars <- function(p) {
  list(p$height, p$ustar, 1 / p$L, p$z0, p$sw_ustar, p$su_ustar, p$sv_ustar,
       p$kappa, p$C0, p$step_fraction, p$fetch)
}

module_routine <- function(L, integrator) {
  paste0("csF", if (1 / L >= 0) "s" else "i",
         if (integrator == "rk4") "RK4" else "")
}

check_run_inputs <- function(p) {
  check_positive(p$z0, "z0")
  check_number(p$height, "height")
  if (p$height <= p$z0 || p$height >= 1000) {
    stop_input("height must lie above z0 (", format(p$z0),
               " m) and below 1000 m, not ", format(p$height))
  }
  check_positive(p$ustar, "ustar")
  check_number(p$L, "L", finite = FALSE)
  if (p$L == 0) stop_input("L must be a non-zero length in m (Inf for neutral), not 0")
  for (name in c("su_ustar", "sv_ustar", "sw_ustar")) {
    check_positive(p[[name]], name)
  }
  if (p$su_ustar * p$sw_ustar <= 1) {
    stop_input("su_ustar * sw_ustar must exceed 1 so that the u-w covariance ",
               "matrix has a positive determinant, not ",
               format(p$su_ustar * p$sw_ustar))
  }
  check_count(p$n, "n")
  check_positive(p$kappa, "kappa")
  check_positive(p$C0, "C0")
  check_number(p$step_fraction, "step_fraction")
  if (p$step_fraction <= 0 || p$step_fraction > 1) {
    stop_input("step_fraction must lie in (0, 1], not ", format(p$step_fraction))
  }
  check_positive(p$fetch, "fetch")
  invisible(p)
}

#' Velocity statistics at the release height, from the compiled closure.
#' @noRd
release_statistics <- function(p) {
  do.call(.Call, c(list("Quorvane_velocityStatistics"), module_scalars(p),
                   PACKAGE = "Quorvane"))
}

#' Release velocities drawn from the model's Gaussian at the release height:
#' mean wind U(z), standard deviations sigma_u, sigma_v, sigma_w(z) and the
#' u-w covariance -ustar^2.
#' @noRd
draw_release <- function(n, s) {
  xi_u <- stats::rnorm(n)
  xi_w <- stats::rnorm(n)
  xi_v <- stats::rnorm(n)
  sigma_u <- sqrt(s$sigmaU2)
  sigma_w <- sqrt(s$sigmaW2)
  rho <- s$covUW / (sigma_u * sigma_w)
  list(u = s$U + sigma_u * xi_u,
       v = sqrt(s$sigmaV2) * xi_v,
       w = sigma_w * (rho * xi_u + sqrt(1 - rho^2) * xi_w))
}

# One call of the compiled routine; its progress lines shown or swallowed.
run_module <- function(routine, release, p, progress) {
  call <- function() {
    do.call(.Call, c(list(paste0("Quorvane_", routine), release$u,
                          release$v, release$w),
                     module_scalars(p), PACKAGE = "Quorvane"))
  }
  if (progress) return(call())
  utils::capture.output(res <- call())
  res
}

new_touchdowns <- function(catalogue, p, routine) {
  td <- as.data.frame(catalogue)
  attr(td, "inputs") <- p[c("height", "ustar", "L", "z0", "su_ustar",
                            "sv_ustar", "sw_ustar", "n", "kappa", "C0",
                            "step_fraction", "fetch", "integrator")]
  attr(td, "routine") <- routine
  class(td) <- c("quorvane_touchdowns", "data.frame")
  td
}

#' Touchdown catalogue of one measurement interval
#'
#' Releases `n` backward trajectories from a sensor at `height` and returns
#' every crossing of the roughness height `z0`. Release velocities are drawn
#' from the model's own Gaussian at the release height (mean wind, velocity
#' variances and the u-w covariance `-ustar^2` of the compiled closure).
#' The stable routine is used for `1/L >= 0`, the unstable one for
#' `1/L < 0`. Reproducible from [set.seed()].
#'
#' @param height Release (sensor) height above ground, m.
#' @param ustar Friction velocity, m/s.
#' @param L Obukhov length, m; `Inf` for neutral stratification.
#' @param z0 Roughness length, m.
#' @param su_ustar,sv_ustar,sw_ustar Standard deviations of u, v and w over
#'   `ustar` (for w the neutral value in unstable air).
#' @param n Number of trajectories.
#' @param kappa von Karman constant.
#' @param C0 Kolmogorov constant of the Lagrangian structure function.
#' @param step_fraction Time step as a fraction of the Lagrangian time scale.
#' @param fetch Upwind distance at which trajectories end, m.
#' @param integrator `"rk4"` (fourth-order Runge-Kutta) or `"euler"`.
#' @param progress Show the module's progress lines.
#' @return A `quorvane_touchdowns` data frame with one row per touchdown:
#'   `Traj_IDOut` (0-based trajectory index), `TimeOut` (s, negative),
#'   `xOut`, `yOut` (m, wind-aligned: x along the mean wind, so touchdowns
#'   lie at negative x) and `wTDOut` (vertical velocity, m/s); the inputs
#'   are kept in the attribute `"inputs"`.
#' @export
touchdowns <- function(height, ustar, L, z0, su_ustar = 2.5, sv_ustar = 2.0,
                       sw_ustar = 1.25, n = 50000, kappa = 0.4, C0 = 3.1,
                       step_fraction = 0.025, fetch = 500,
                       integrator = c("rk4", "euler"), progress = FALSE) {
  integrator <- match.arg(integrator)
  p <- list(height = height, ustar = ustar, L = L, z0 = z0,
            su_ustar = su_ustar, sv_ustar = sv_ustar, sw_ustar = sw_ustar,
            n = n, kappa = kappa, C0 = C0, step_fraction = step_fraction,
            fetch = fetch, integrator = integrator)
  check_run_inputs(p)
  routine <- module_routine(L, integrator)
  release <- draw_release(n, release_statistics(p))
  new_touchdowns(run_module(routine, release, p, progress), p, routine)
}

#' @export
print.quorvane_touchdowns <- function(x, ...) {
  p <- attr(x, "inputs")
  cat(sprintf("Touchdown catalogue: %d touchdowns of %d trajectories (%s)\n",
              nrow(x), p$n, attr(x, "routine")))
  cat(sprintf("  release %g m, ustar %g m/s, L %g m, z0 %g m, fetch %g m\n",
              p$height, p$ustar, p$L, p$z0, p$fetch))
  if (nrow(x) > 0) {
    print(utils::head(as.data.frame(x), 6), ...)
    if (nrow(x) > 6) cat("  ...\n")
  }
  invisible(x)
}

#' @export
summary.quorvane_touchdowns <- function(object, ...) {
  p <- attr(object, "inputs")
  structure(list(inputs = p, routine = attr(object, "routine"),
                 touchdowns = nrow(object),
                 trajectories_touching = length(unique(object$Traj_IDOut)),
                 columns = summary(as.data.frame(object)[, -1], ...)),
            class = "summary.quorvane_touchdowns")
}

#' @export
print.summary.quorvane_touchdowns <- function(x, ...) {
  p <- x$inputs
  cat(sprintf("%s run: %d trajectories from %g m (ustar %g m/s, L %g m, z0 %g m)\n",
              x$routine, p$n, p$height, p$ustar, p$L, p$z0))
  cat(sprintf("%d touchdowns from %d trajectories (%.1f%%) within %g m upwind\n",
              x$touchdowns, x$trajectories_touching,
              100 * x$trajectories_touching / p$n, p$fetch))
  print(x$columns, ...)
  invisible(x)
}

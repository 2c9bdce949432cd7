# A sonic anemometer's interval statistics turned into the model's inputs.

# Gravitational acceleration, m/s2.
gravity <- 9.81

# The statistics every interval must give: the mean wind components, the
# velocity covariances, the kinematic heat flux and the temperature (uT
# and vT are optional).
sonic_columns <- c("u", "v", "w", "uu", "vv", "ww", "uv", "uw", "vw", "wT", "T")

#' Model inputs from sonic anemometer statistics
#'
#' Turns each interval's sonic statistics into what [touchdowns()] and
#' [campaign()] take: the friction velocity, the Obukhov length, the sigma
#' ratios, the wind direction and the roughness length. The statistics are
#' rotated into the mean wind (double rotation: the mean v and w made
#' zero); then `ustar = ((u'w')^2 + (v'w')^2)^(1/4)` and
#' `L = -ustar^3 T / (kappa g w'T')`. The sigma ratios are those the model
#' takes: sigma_u/ustar and sigma_v/ustar as measured (the model's are the
#' same at every height); the measured sigma_w/ustar at the sonic's height
#' is turned into the model's neutral ratio through the model's own sigma_w
#' profile (in unstable air sigma_w = sw ustar (1 - 3 z/L)^(1/3)). `z0`
#' comes from inverting the model's own mean wind profile at the sonic's
#' height: the z0 for which the compiled closure's U(z) equals the measured
#' mean wind speed. Heights are above the displacement height.
#'
#' @param stats A data frame, one row per interval, with the mean wind
#'   components `u`, `v`, `w` (m/s) in the sonic's axes, their covariances
#'   `uu`, `vv`, `ww`, `uv`, `uw`, `vw` (m2/s2), the covariance `wT` of w
#'   with the sonic temperature (K m/s), optionally `uT` and `vT` (for the
#'   rotation of the heat flux; without them w'T' is taken as measured),
#'   and the mean temperature `T` (K). Other columns (a `start`, say) are
#'   kept.
#' @param height Measurement height of the sonic above ground, m.
#' @param displacement Displacement height, m.
#' @param u_azimuth Direction the sonic's u axis points to, degrees
#'   clockwise from north (v is 90 degrees counter-clockwise from u): 90
#'   when u points east and v north.
#' @param kappa von Karman constant.
#' @param duration Length of the intervals the statistics are over, s: the
#'   sampling errors of u* and of the wind direction (below) follow from
#'   it.
#' @details The result also says how well its own statistics know u* and
#'   the wind direction, for [campaign()]'s `uncertainty` (its columns
#'   replace [input_uncertainty()]'s values): a covariance over an interval
#'   of length T with integral time scale tau has the relative sampling
#'   error sqrt(2 tau / T (1 + 1/r^2)), r the correlation of its two
#'   components (Lenschow, Mann and Kristensen 1994); u* is the square root
#'   of the momentum flux, so `ustar_rse` is half of that for u'w', with
#'   tau = 2 z/U (the momentum flux's integral scale, about twice that of
#'   w in the surface layer). The mean wind direction's error is that of
#'   the mean cross-wind component over the mean speed, sqrt(2 tau_v / T)
#'   sigma_v / U with tau_v = 10 z/U (the horizontal components' longer
#'   scale), together with 2 degrees for the sonic's alignment:
#'   `wind_direction_sd`, degrees.
#' @return `stats`' other columns and `ustar` (m/s), `L` (m; `Inf` for
#'   zero heat flux), `z0` (m), `wind_direction` (degrees, where the wind
#'   blows from), `su_ustar`, `sv_ustar`, `sw_ustar` and `U` (mean wind
#'   speed at the sonic, m/s), `ustar_rse` and `wind_direction_sd` (see
#'   Details), ready for [campaign()], and `note`: `NA`
#'   for an interval without remark; for an interval whose statistics
#'   cannot be used (a missing value, a negative variance, a temperature
#'   not in K, no mean wind, ...) the reason, with `NA` in its other
#'   results, so that [campaign()] skips it with that reason; for an
#'   interval whose results stand but are doubtful, what is odd: an upward
#'   momentum flux (rotated `uw` above 0: `ustar` counts its size only) or
#'   a velocity covariance matrix that is not positive semi-definite (no
#'   real turbulence has one).
#' @examples
#' s <- data.frame(u = 3.2, v = 0.4, w = 0.02, uu = 0.9, vv = 0.6, ww = 0.2,
#'                 uv = 0.05, uw = -0.12, vw = 0.01, wT = 0.08, T = 295)
#' sonic_inputs(s, height = 2)
#' @export
sonic_inputs <- function(stats, height, displacement = 0, u_azimuth = 90,
                         kappa = 0.4, duration = 900) {
  if (!is.data.frame(stats) || nrow(stats) == 0) {
    stop_input("stats must be a data frame with one row per interval")
  }
  missing <- setdiff(sonic_columns, names(stats))
  if (length(missing)) {
    stop_input("stats lacks the column(s) ", paste(missing, collapse = ", "))
  }
  z <- check_measuring_height(height, displacement)
  check_number(u_azimuth, "u_azimuth")
  check_positive(kappa, "kappa")
  check_positive(duration, "duration")
  rows <- lapply(seq_len(nrow(stats)), function(i) {
    tryCatch(sonic_interval(stats[i, , drop = FALSE], z, u_azimuth, kappa,
                            duration),
             error = function(e) sonic_failure(conditionMessage(e)))
  })
  out <- do.call(rbind, rows)
  cbind(stats[setdiff(names(stats), c(sonic_columns, "uT", "vT"))], out)
}

# One interval: rotation into the mean wind, fluxes, ratios, z0.
sonic_interval <- function(s, z, u_azimuth, kappa, duration = 900) {
  for (nm in sonic_columns) {
    check_number(s[[nm]], nm)
  }
  if (s[["uu"]] < 0 || s[["vv"]] < 0 || s[["ww"]] < 0) {
    stop_input("the variances uu, vv and ww must not be negative")
  }
  if (s[["T"]] < 150) {
    stop_input("T must be in K, not ", format(s[["T"]]),
               " (in degrees C? add 273.15)")
  }
  mean_wind <- c(s[["u"]], s[["v"]], s[["w"]])
  horizontal <- sqrt(mean_wind[1]^2 + mean_wind[2]^2)
  if (horizontal == 0) stop_input("the mean horizontal wind is zero")
  yaw <- atan2(mean_wind[2], mean_wind[1])
  pitch <- atan2(mean_wind[3], horizontal)
  Ry <- rbind(c(cos(yaw), sin(yaw), 0), c(-sin(yaw), cos(yaw), 0), c(0, 0, 1))
  Rp <- rbind(c(cos(pitch), 0, sin(pitch)), c(0, 1, 0),
              c(-sin(pitch), 0, cos(pitch)))
  R <- Rp %*% Ry
  C <- matrix(c(s[["uu"]], s[["uv"]], s[["uw"]], s[["uv"]], s[["vv"]],
                s[["vw"]], s[["uw"]], s[["vw"]], s[["ww"]]), 3)
  Cr <- R %*% C %*% t(R)
  U <- drop(R %*% mean_wind)[1]
  wT <- if (!is.null(s[["uT"]]) && !is.null(s[["vT"]])) {
    drop(R %*% c(s[["uT"]], s[["vT"]], s[["wT"]]))[3]
  } else s[["wT"]]
  ustar <- (Cr[1, 3]^2 + Cr[2, 3]^2)^(1 / 4)
  if (!(ustar > 0)) stop_input("ustar would be zero: uw and vw are both 0")
  L <- if (wT == 0) Inf else -ustar^3 * s[["T"]] / (kappa * gravity * wT)
  odd <- c(if (Cr[1, 3] > 0) paste0(
    "upward momentum flux (rotated uw = ", format(Cr[1, 3], digits = 3),
    " m2/s2 > 0): ustar counts its size only"),
    if (min(eigen(C, symmetric = TRUE, only.values = TRUE)$values) < 0)
      "the velocity covariance matrix is not positive semi-definite")
  out <- measured_model_inputs(z, ustar, L, U, sqrt(Cr[1, 1]), sqrt(Cr[2, 2]),
                               sqrt(Cr[3, 3]), kappa)
  out <- data.frame(out[c("ustar", "L", "z0")],
                    wind_direction = ((u_azimuth - yaw * 180 / pi + 180) %% 360),
                    out[c("su_ustar", "sv_ustar", "sw_ustar")], U = U,
                    sampling_errors(Cr, U, z, duration),
                    note = if (length(odd)) paste(odd, collapse = "; ") else
                      NA_character_, stringsAsFactors = FALSE)
  out
}

# The model's inputs from what is measured at z above the displacement
# height: u*, L, the mean wind speed U and the standard deviations of the
# wind-aligned velocities. z0 inverts the model's own wind profile at z;
# sigma_u and sigma_v over u* are the model's ratios as measured (its are
# the same at every height); the measured sigma_w is turned into the
# model's neutral ratio through the model's own sigma_w profile. Checked as
# touchdowns() would run them at z.
measured_model_inputs <- function(z, ustar, L, U, sigma_u, sigma_v, sigma_w,
                                  kappa) {
  w <- wind_profile_inputs(z, ustar, L, U, kappa)
  if (!is.na(w$problem)) stop_input(w$problem)
  out <- list(ustar = ustar, L = L, z0 = w$z0, su_ustar = sigma_u / ustar,
              sv_ustar = sigma_v / ustar, sw_ustar = sigma_w / ustar / w$sw_profile)
  p <- sonic_model_inputs(z, ustar, L, w$z0, kappa, su_ustar = out$su_ustar,
                          sv_ustar = out$sv_ustar, sw_ustar = out$sw_ustar)
  check_run_inputs(p)
  check_domain(p, run_routine(c(p, integrator = "rk4")))
  out
}

#' Roughness length from a measured wind speed
#'
#' The roughness length for which the model's own mean wind profile (the
#' compiled closure's U(z), Monin-Obukhov similarity) gives the measured
#' mean wind speed at the measuring height, for files that report u*, L
#' and the wind speed but no z0. The same inversion gives [sonic_inputs()]
#' and the file readers their `z0`.
#'
#' @param wind_speed Mean horizontal wind speed at the measuring height,
#'   m/s.
#' @param ustar Friction velocity, m/s.
#' @param L Obukhov length, m (`Inf` for neutral).
#' @param height Measuring height above ground, m.
#' @param displacement Displacement height, m.
#' @param kappa von Karman constant.
#' @return The roughness length of each element, m; `NA` where one of its
#'   inputs is `NA`.
#' @examples
#' roughness_length(4, 0.4, Inf, height = 2)   # neutral: 2 exp(-0.4 * 4 / 0.4)
#' roughness_length(c(3, 4), 0.35, c(-50, 80), height = 3, displacement = 0.5)
#' @export
roughness_length <- function(wind_speed, ustar, L, height, displacement = 0,
                             kappa = 0.4) {
  z <- check_measuring_height(height, displacement)
  check_positive(kappa, "kappa")
  n <- max(length(wind_speed), length(ustar), length(L))
  for (a in c("wind_speed", "ustar", "L")) {
    v <- get(a)
    if (!numbers_or_missing(v) || !length(v) %in% c(1, n)) {
      stop_input(a, " must be numbers, one or one per element (", n, "), not ",
                 show_value(v))
    }
  }
  wind_speed <- rep_len(wind_speed, n); ustar <- rep_len(ustar, n)
  L <- rep_len(L, n)
  # A missing value gives NA for its element; any other value is checked.
  given <- !is.na(wind_speed) & !is.na(ustar) & !is.na(L)
  for (i in which(given)) {
    tryCatch({
      check_positive(wind_speed[i], "wind_speed")
      check_positive(ustar[i], "ustar")
      check_number(L[i], "L", finite = FALSE)
      if (L[i] == 0) stop_input("L must be a non-zero length in m (Inf for neutral), not 0")
    }, error = function(e) {
      stop_input(if (n > 1) paste0("element ", i, ": "), conditionMessage(e))
    })
  }
  w <- wind_profile_inputs(z, ustar, L, wind_speed, kappa)
  bad <- which(!is.na(w$problem))
  if (length(bad)) {
    stop_input(if (n > 1) paste0("element ", bad[1], ": "), w$problem[bad[1]])
  }
  w$z0
}

# The height above the displacement height of an instrument at height
# above ground.
check_measuring_height <- function(height, displacement) {
  check_number(height, "height")
  check_number(displacement, "displacement")
  if (displacement < 0 || height <= displacement) {
    stop_input("height (", format(height), " m) must lie above the ",
               "displacement height (", format(displacement), " m), which ",
               "must not be negative")
  }
  height - displacement
}

# The row of an interval whose statistics cannot be used: no results
# (sampling errors included), and the reason.
sonic_failure <- function(reason) {
  data.frame(ustar = NA_real_, L = NA_real_, z0 = NA_real_,
             wind_direction = NA_real_, su_ustar = NA_real_,
             sv_ustar = NA_real_, sw_ustar = NA_real_, U = NA_real_,
             ustar_rse = NA_real_, wind_direction_sd = NA_real_,
             note = reason, stringsAsFactors = FALSE)
}

# The sampling errors of u* and of the mean wind direction from an
# interval's rotated covariances Cr, mean speed U, height z and duration
# (see sonic_inputs()).
sampling_errors <- function(Cr, U, z, duration) {
  tau <- 2 * z / U
  r <- Cr[1, 3] / sqrt(Cr[1, 1] * Cr[3, 3])
  flux <- sqrt(2 * tau / duration * (1 + 1 / r^2))
  tau_v <- 10 * z / U
  sampled <- sqrt(2 * tau_v / duration) * sqrt(Cr[2, 2]) / U * 180 / pi
  data.frame(ustar_rse = if (is.finite(flux)) flux / 2 else NA_real_,
             wind_direction_sd = sqrt(sampled^2 + 2^2))
}

# touchdowns()'s inputs at a sonic's height, the model's defaults for the
# rest.
sonic_model_inputs <- function(z, ustar, L, z0, kappa,
                               su_ustar = model_defaults$su_ustar,
                               sv_ustar = model_defaults$sv_ustar,
                               sw_ustar = model_defaults$sw_ustar) {
  default_inputs(height = z, ustar = ustar, L = L, z0 = z0,
                 su_ustar = su_ustar, sv_ustar = sv_ustar, sw_ustar = sw_ustar,
                 n = 1, kappa = kappa, fetch = formals(touchdowns)$fetch)
}

# The model's wind profile inverted at z, element by element of ustar, L
# and U (compiled, the closure's own U(z); U falls as z0 grows): z0, the
# model's sigma_w / ustar at z for a neutral ratio of 1 (sw_profile), and
# problem, the reason where no z0 from z 1e-7 to z / 2 gives the wind (NA
# where one does). Elements whose ustar, L or U cannot enter the profile
# (missing, not positive, L = 0) are NA with no problem: their checks say
# why.
wind_profile_inputs <- function(z, ustar, L, U, kappa) {
  n <- max(length(ustar), length(L), length(U))
  ustar <- rep_len(ustar, n); L <- rep_len(L, n); U <- rep_len(U, n)
  out <- data.frame(z0 = rep(NA_real_, n), sw_profile = rep(NA_real_, n),
                    problem = rep(NA_character_, n), stringsAsFactors = FALSE)
  ok <- which(is.finite(ustar) & ustar > 0 & !is.na(L) & L != 0 &
                is.finite(U) & U > 0)
  regime <- ifelse(1 / L[ok] >= 0, "stable", "unstable")
  for (r in unique(regime)) {
    rows <- ok[regime == r]
    p <- sonic_model_inputs(z, ustar[rows[1]], L[rows[1]], z * 0.01, kappa)
    fit <- module_wind_profile_inputs(module_routine(L[rows[1]], "euler"),
                                      module_scalars(p), ustar[rows], L[rows],
                                      U[rows])
    out$z0[rows] <- fit$z0
    out$sw_profile[rows] <- fit$sigmaWRatio
    strong <- rows[fit$fit == 1]
    weak <- rows[fit$fit == 2]
    out$problem[strong] <- paste0(
      "the mean wind (", format_each(U[strong]), " m/s) is too strong for ustar = ",
      format_each(ustar[strong]), " m/s at ", format(z), " m: no roughness ",
      "length above ", format(z * 1e-7), " m gives it")
    out$problem[weak] <- paste0(
      "the mean wind (", format_each(U[weak]), " m/s) is too weak for ustar = ",
      format_each(ustar[weak]), " m/s at ", format(z), " m: the roughness ",
      "length would exceed half the height")
  }
  out
}

# Each number formatted on its own, to 3 digits.
format_each <- function(x) vapply(x, format, "", digits = 3)

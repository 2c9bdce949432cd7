#' A synthetic field trial
#'
#' A 20 m x 20 m source emitting 40 ug/m2/s, a point sensor 40 m and an
#' open-path line sensor 30 m downwind of it, and four 15-minute intervals.
#' The "measured" concentrations were made with the model itself (C/Q from
#' 50000 trajectories times the true rate, plus background and 2 percent
#' noise), so an estimate should come back near 40.
#'
#' @format A list of
#' \describe{
#'   \item{source}{data frame of the source's vertices, `x` and `y` (m).}
#'   \item{sensors}{list of a point sensor (2 m) and a line sensor (1.5 m).}
#'   \item{intervals}{data frame, one row per interval: `start`, `ustar`
#'     (m/s), `L` (m), `z0` (m), `wind_direction` (degrees from north),
#'     `C_background`, `C_point` and `C_line` (ug/m3).}
#'   \item{emission}{the true emission rate, ug/m2/s.}
#' }
#' @examples
#' iv <- field_trial$intervals[1, ]
#' set.seed(1)
#' td <- touchdowns(2, iv$ustar, iv$L, iv$z0, n = 2000, fetch = 120)
#' cq <- concentration_per_emission(td, field_trial$sensors$point,
#'                                  field_trial$source, iv$wind_direction)
#' emission_rate(iv$C_point, iv$C_background, cq)
#' @keywords datasets
"field_trial"

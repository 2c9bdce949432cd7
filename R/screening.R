# Screening: the limits and the flags campaign() sets on each interval and
# sensor-source pair.

#' Screening limits
#'
#' Limits of the screening flags that [campaign()] sets on each interval
#' and sensor-source pair; a flagged row is kept and marked, never dropped.
#'
#' @param min_ustar Friction velocity below which an interval is flagged
#'   (`low_ustar`): weak, intermittent turbulence, m/s.
#' @param min_abs_L Magnitude of the Obukhov length below which an interval
#'   is flagged (`small_L`): strongly stable or unstable conditions where
#'   Monin-Obukhov profiles fail, m.
#' @param min_distance_heights A sensor closer to a source than this many
#'   sensor heights (or inside it) is flagged (`too_close`): the plume has
#'   not grown into the surface layer the model assumes.
#' @param max_total_rse With [campaign()]'s `uncertainty`: a relative
#'   total standard error of the joint estimate (a fraction) above which an
#'   interval's rows are flagged (`large_error`), as users of the method
#'   drop plume-edge intervals; `NULL` (the default) flags none.
#' @return A list of the limits.
#' @examples
#' screening_limits(min_ustar = 0.1)
#' screening_limits(max_total_rse = 0.5)
#' @export
screening_limits <- function(min_ustar = 0.15, min_abs_L = 2,
                             min_distance_heights = 10, max_total_rse = NULL) {
  check_number(min_ustar, "min_ustar")
  check_number(min_abs_L, "min_abs_L")
  check_number(min_distance_heights, "min_distance_heights")
  if (!is.null(max_total_rse)) check_positive(max_total_rse, "max_total_rse")
  list(min_ustar = min_ustar, min_abs_L = min_abs_L,
       min_distance_heights = min_distance_heights, max_total_rse = max_total_rse)
}

# Limits as screening_limits() makes them.
check_screening <- function(screening) {
  ok <- is.list(screening) && all(vapply(
    c("min_ustar", "min_abs_L", "min_distance_heights"), function(nm) {
      v <- screening[[nm]]
      is.numeric(v) && length(v) == 1 && !is.na(v)
    }, TRUE))
  if (!ok) {
    stop_input("screening must be limits from screening_limits(), not ",
               show_value(screening))
  }
  invisible(screening)
}

# Shortest distance from any sensor point to a polygon (0 inside it).
distance_to_source <- function(sensor, bnd) {
  sp <- sensor_points(sensor)
  if (any(mgcv::in.out(bnd, sp))) return(0)
  d <- Inf
  for (r in polygon_rings(bnd)) {
    a <- r; b <- r[c(2:nrow(r), 1), , drop = FALSE]
    for (i in seq_len(nrow(sp))) {
      ab <- b - a
      ap <- cbind(sp[i, 1] - a[, 1], sp[i, 2] - a[, 2])
      len2 <- rowSums(ab^2)
      tt <- pmin(1, pmax(0, rowSums(ap * ab) / ifelse(len2 > 0, len2, 1)))
      d <- min(d, sqrt(rowSums((ap - tt * ab)^2)))
    }
  }
  d
}

# Whether a sensor at `distance` (m) from a source is too close to it:
# nearer than the screening's number of its heights.
too_close_at <- function(distance, sensor, screening) {
  distance < screening$min_distance_heights * mean_height(sensor)
}

# The screening flags of every row of a campaign's table: low_ustar,
# small_L, too_close and flagged (any of them).
add_flags <- function(out, intervals, sensors, sources, screening) {
  # The geometry is the same in every interval: one distance per pair.
  too_close <- vapply(sources, function(bnd) vapply(sensors, function(s) {
    too_close_at(distance_to_source(s, bnd), s, screening)
  }, TRUE), logical(length(sensors)))
  too_close <- matrix(too_close, length(sensors),
                      dimnames = list(names(sensors), names(sources)))
  out$too_close <- too_close[cbind(out$sensor, out$source)]
  out$low_ustar <- intervals[["ustar"]][out$interval] < screening$min_ustar
  out$small_L <- abs(intervals[["L"]][out$interval]) < screening$min_abs_L
  # A C/Q without a standard error (a run of one trajectory) is no
  # estimate to rely on, nor is one whose trajectories ran away from the
  # model.
  out$flagged <- out$low_ustar | out$small_L | out$too_close |
    (!is.na(out$CQ) & is.na(out$CQ_se)) | (!is.na(out$ran_away) & out$ran_away > 0)
  if (!is.null(screening$max_total_rse) && !is.null(out$Q_joint_se_total)) {
    rse <- out$Q_joint_se_total / abs(out$Q_joint)
    out$large_error <- !is.na(rse) & rse > screening$max_total_rse
    out$flagged <- out$flagged | out$large_error
  }
  out
}

# Why an interval is left out by the screening, or NA: its u* or |L|
# below the limits (the per-pair too_close flag leaves intervals in).
screened_out <- function(intervals, screening) {
  low <- intervals[["ustar"]] < screening$min_ustar
  small <- abs(intervals[["L"]]) < screening$min_abs_L
  why <- ifelse(low & small, "screened: low ustar, small |L|",
                ifelse(low, "screened: low ustar",
                       ifelse(small, "screened: small |L|", NA_character_)))
  why[is.na(low) | is.na(small)] <- NA_character_
  why
}

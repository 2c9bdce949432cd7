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
#' @param max_total_rse A relative standard error of a rate (a fraction)
#'   above which it means nothing: its row is flagged ("error larger than
#'   the rate"), for the pair's `Q` by its total error `Q_se_total` (by
#'   `Q_se` without [campaign()]'s `uncertainty`) and for the joint
#'   estimate by `Q_joint_se_total` (column `large_error`). The default, 1,
#'   leaves out rates whose error is larger than they are; a smaller one
#'   leaves out the plume-edge intervals users of the method drop. `NULL`
#'   flags none.
#' @param max_correlation How well an interval's sensors must tell its
#'   sources apart for their joint rates to mean something: the largest
#'   correlation of a source's joint rate with the other sources' rates
#'   (`joint_correlation` of [campaign()]'s table, from the sensors' C/Q
#'   alone) above which they are left out ("sensors can hardly tell the
#'   sources apart", with the figure). Sources whose C/Q differ in ratio
#'   by a factor of 2 between two sensors that see them alike have a
#'   correlation of 0.95; near 1, a small error of one C/Q moves the rates
#'   along the line the sensors cannot resolve, far beyond the errors
#'   propagated to first order. The default, 0.9, leaves out rates whose
#'   variance the sources' overlap inflates more than five-fold. `NULL`
#'   flags none.
#' @return A list of the limits.
#' @examples
#' screening_limits(min_ustar = 0.1)
#' screening_limits(max_total_rse = 0.5)   # rates known within 50 %
#' @export
screening_limits <- function(min_ustar = 0.15, min_abs_L = 2,
                             min_distance_heights = 10, max_total_rse = 1,
                             max_correlation = 0.9) {
  check_number(min_ustar, "min_ustar")
  check_number(min_abs_L, "min_abs_L")
  check_number(min_distance_heights, "min_distance_heights")
  if (!is.null(max_total_rse)) check_positive(max_total_rse, "max_total_rse")
  if (!is.null(max_correlation)) {
    check_number(max_correlation, "max_correlation")
    if (!(max_correlation > 0 && max_correlation <= 1)) {
      stop_input("max_correlation is a correlation above 0 and at most 1, not ",
                 format(max_correlation))
    }
  }
  list(min_ustar = min_ustar, min_abs_L = min_abs_L,
       min_distance_heights = min_distance_heights, max_total_rse = max_total_rse,
       max_correlation = max_correlation)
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
# small_L, too_close, flagged (any reason of the pair's rate Q to be left
# out) and flag_reason (those reasons, NA where there is none); for the
# joint estimates, joint_reason (why Q_joint means nothing, or NA) and
# large_error. negligible_cq: the C/Q below which a sensor sees no plume.
add_flags <- function(out, intervals, sensors, sources, screening,
                      negligible_cq) {
  # The geometry is the same in every interval: one distance per pair.
  too_close <- vapply(sources, function(bnd) vapply(sensors, function(s) {
    too_close_at(distance_to_source(s, bnd), s, screening)
  }, TRUE), logical(length(sensors)))
  too_close <- matrix(too_close, length(sensors),
                      dimnames = list(names(sensors), names(sources)))
  out$too_close <- too_close[cbind(out$sensor, out$source)]
  out$low_ustar <- intervals[["ustar"]][out$interval] < screening$min_ustar
  out$small_L <- abs(intervals[["L"]][out$interval]) < screening$min_abs_L
  limit <- if (is.null(screening$max_total_rse)) Inf else screening$max_total_rse
  ran <- !is.na(out$CQ)
  # A C/Q without a standard error (a run of one trajectory) is no
  # estimate to rely on, nor is one whose trajectories ran away from the
  # model; a C/Q below negligible_cq is no plume at the sensor, whatever
  # rate its concentration makes of it.
  pair <- list(
    "low ustar" = out$low_ustar %in% TRUE,
    "small |L|" = out$small_L %in% TRUE,
    "too close" = out$too_close,
    "no standard error" = ran & is.na(out$CQ_se),
    "trajectories ran away" = !is.na(out$ran_away) & out$ran_away > 0,
    "no plume at the sensor" = ran & out$CQ < negligible_cq,
    "error larger than the rate" = relative_error(out$Q, total_error(out, "Q")) > limit,
    "rate below zero" = !is.na(out$Q) & out$Q <= 0)
  out$flag_reason <- reasons(pair)
  out$flagged <- !is.na(out$flag_reason)
  joint_error <- relative_error(out$Q_joint, total_error(out, "Q_joint")) > limit
  if (!is.null(out$Q_joint_se_total)) out$large_error <- joint_error
  out$joint_reason <- joint_reasons(out, pair, joint_error,
                                    if (is.null(screening$max_correlation)) Inf else
                                      screening$max_correlation)
  # A rate from a negligible C/Q is no number at all (a C/Q of 1e-20 s/m
  # makes any excess a rate of 1e15): NA, with its reason, so that no
  # table, print, picture or file holds it. So is a joint estimate none
  # of whose sensors sees the plume.
  blank <- function(out, rate, rows) {
    cols <- intersect(paste0(rate, c("", "_se", "_se_total", "_lower", "_upper")), names(out))
    for (col in cols) out[[col]][rows] <- NA_real_
    out
  }
  out <- blank(out, "Q", pair[["no plume at the sensor"]] %in% TRUE)
  out <- blank(out, "Q_joint", grepl("no plume at the sensors", out$joint_reason, fixed = TRUE))
  out
}

# Per row, the names of the conditions (a named list of logical vectors)
# that hold, joined by "; ", or NA.
reasons <- function(conditions) {
  hit <- do.call(cbind, conditions)
  out <- apply(hit, 1, function(h) paste(names(conditions)[h], collapse = "; "))
  out[!nzchar(out)] <- NA_character_
  unname(out)
}

# A rate's total error where the table has one (`<rate>_se_total`), else
# its standard error.
total_error <- function(out, rate) {
  total <- out[[paste0(rate, "_se_total")]]
  if (is.null(total)) out[[paste0(rate, "_se")]] else total
}

# The relative error se/|q|; FALSE-comparing NA where there is no rate.
relative_error <- function(q, se) {
  rse <- se / abs(q)
  rse[is.na(rse)] <- -Inf
  rse
}

# Why each row's joint estimate means nothing (NA where it holds): the
# interval's screening, no sensor measured, sources its sensors cannot
# tell apart (a singular system) or can hardly tell apart (the rate's
# correlation with the others' above max_correlation: left out as such,
# whatever its error or sign), none of its measuring sensors seeing the
# source's plume (it has left the system: the other sources were
# estimated without it), a measuring sensor whose rate cannot be relied
# on (too close, no standard error, runaways), an error larger than the
# rate, or a rate below zero. The texts of the sources' separation carry
# their correlation (joint_correlation).
joint_reasons <- function(out, pair, joint_error, max_correlation = Inf) {
  key <- paste(out$interval, out$source)
  measured <- out$in_joint
  # Whether any (or every) measuring sensor of the row's interval and
  # source meets a condition.
  any_of <- function(x) stats::ave(measured & x, key, FUN = any) > 0
  every_of <- function(x) stats::ave(!measured | x, key, FUN = all) > 0
  none <- stats::ave(measured, key, FUN = any) == 0
  # Sources a system of sensors must tell apart: more than one.
  several <- length(unique(out$source)) > 1
  unseen <- !none & every_of(pair[["no plume at the sensor"]])
  correlation <- out$joint_correlation
  if (is.null(correlation)) correlation <- rep(NA_real_, nrow(out))
  ran <- !none & is.na(out$skipped)
  apart <- ran & is.na(out$Q_joint) & several & !unseen
  hardly <- ran & !apart & !unseen & (correlation > max_correlation) %in% TRUE
  why <- reasons(list(
    "low ustar" = pair[["low ustar"]],
    "small |L|" = pair[["small |L|"]],
    "skipped" = !is.na(out$skipped),
    "no concentration measured" = none & is.na(out$skipped),
    "sensors cannot tell the sources apart" = apart,
    "sensors can hardly tell the sources apart" = hardly,
    "no C/Q at the sensors" = ran & is.na(out$Q_joint) & !several & !unseen,
    "no plume at the sensors" = unseen,
    "too close" = any_of(pair[["too close"]]),
    "no standard error" = any_of(pair[["no standard error"]]),
    "trajectories ran away" = any_of(pair[["trajectories ran away"]]),
    "error larger than the rate" = joint_error & !hardly,
    "rate below zero" = !is.na(out$Q_joint) & out$Q_joint <= 0 & !hardly))
  # The figure: the rate's correlation with the other sources' rates.
  figure <- ifelse(is.finite(correlation),
                   sprintf(" (rates' correlation %.3f)", pmin(correlation, 1)), "")
  for (text in c("sensors cannot tell the sources apart",
                 "sensors can hardly tell the sources apart")) {
    at <- !is.na(why) & grepl(text, why, fixed = TRUE) & nzchar(figure)
    why[at] <- vapply(which(at), function(k) {
      sub(text, paste0(text, figure[k]), why[k], fixed = TRUE)
    }, "")
  }
  why
}

# A reason without the figure in its brackets, as a season counts it.
reason_text <- function(why) sub(" \\([^()]*\\)$", "", why)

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

# Why each row's joint estimate is left out of the season: its
# joint_reason (tables of older versions: its flag).
joint_reason_of <- function(r) {
  if (!is.null(r$joint_reason)) return(r$joint_reason)
  ifelse(r$flagged %in% TRUE, "flagged", NA_character_)
}

#' Concentration per emission rate
#'
#' C/Q in s/m of every sensor-source pair: (2/N) times the sum of 1/|w|
#' over the touchdowns inside the source, N the number of trajectories
#' released (Flesch et al. 1995). Point-in-polygon membership comes from
#' [mgcv::in.out()].
#'
#' @param td A touchdown catalogue from [touchdowns()], released at the
#'   sensors' height.
#' @param sensors A sensor or a list of sensors.
#' @param sources Source polygons, as accepted by [as_sources()].
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north.
#' @return A matrix of C/Q (s/m), one row per sensor and one column per
#'   source, with the touchdown counts inside each source in the attribute
#'   `"touchdowns"`.
#' @export
concentration_per_emission <- function(td, sensors, sources, wind_direction) {
  check_catalogue(td)
  sensors <- as_sensor_list(sensors)
  sources <- as_sources(sources)
  wind_axes(wind_direction)
  p <- attr(td, "inputs")
  for (s in sensors) {
    if (!isTRUE(all.equal(s$height, p$height))) {
      stop_input("sensor '", s$name, "' is at ", format(s$height),
                 " m but the touchdowns were released at ",
                 format(p$height), " m")
    }
  }
  cq <- counts <- matrix(0, length(sensors), length(sources),
                         dimnames = list(names(sensors), names(sources)))
  weight <- 2 / (p$n * abs(td$wTDOut))
  for (i in seq_along(sensors)) {
    pos <- map_touchdowns(td, sensors[[i]], wind_direction)
    for (j in seq_along(sources)) {
      inside <- in_polygon(sources[[j]], pos$x, pos$y)
      cq[i, j] <- sum(weight[inside])
      counts[i, j] <- length(inside)
    }
  }
  attr(cq, "touchdowns") <- counts
  cq
}

# Indices of the points inside a polygon: a bounding-box filter, then
# mgcv's point-in-polygon test on what remains.
in_polygon <- function(bnd, x, y) {
  r <- apply(bnd, 2, range, na.rm = TRUE)
  cand <- which(x >= r[1, 1] & x <= r[2, 1] & y >= r[1, 2] & y <= r[2, 2])
  if (length(cand) == 0) return(integer())
  cand[mgcv::in.out(bnd, cbind(x[cand], y[cand]))]
}

#' Emission rates from concentrations
#'
#' For one source, Q = (C - C_background) / (C/Q). For several sensors and
#' sources, the least-squares solution of
#' C_i - C_bg,i = sum_j (C/Q)_ij Q_j.
#'
#' @param concentration Measured concentration at each sensor (any unit,
#'   e.g. g/m3).
#' @param background Background concentration: one value or one per sensor.
#' @param cq C/Q in s/m: a number for one sensor and source, or a matrix
#'   with one row per sensor and one column per source, as from
#'   [concentration_per_emission()].
#' @return The emission rate of each source, in the concentration unit times
#'   m/s (g/m3 gives g/m2/s).
#' @export
emission_rate <- function(concentration, background, cq) {
  if (!is.matrix(cq)) cq <- matrix(cq, ncol = 1)
  if (!is.numeric(concentration) || !is.numeric(background) ||
      !is.numeric(cq) || anyNA(concentration) || anyNA(background) ||
      anyNA(cq)) {
    stop_input("concentration, background and cq must be numbers without NA")
  }
  if (length(concentration) != nrow(cq)) {
    stop_input("one concentration per sensor is needed: cq has ", nrow(cq),
               " rows but there are ", length(concentration),
               " concentrations")
  }
  if (!length(background) %in% c(1, nrow(cq))) {
    stop_input("background must be one value or one per sensor")
  }
  if (nrow(cq) < ncol(cq)) {
    stop_input("fewer sensors (", nrow(cq), ") than sources (", ncol(cq),
               "): the emission rates are not determined")
  }
  d <- qr(cq)
  if (d$rank < ncol(cq) || all(cq == 0)) {
    stop_input("the C/Q matrix is singular: the sensors cannot tell the ",
               "sources apart (or no touchdown fell inside a source)")
  }
  q <- qr.coef(d, concentration - background)
  stats::setNames(as.vector(q), colnames(cq))
}

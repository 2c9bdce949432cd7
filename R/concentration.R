# Concentration per emission rate from a touchdown catalogue.

# Each touchdown's contribution to C/Q, s/m: 2/(N |w|), N the number of
# trajectories released (Flesch et al. 1995). C/Q of a source is the sum
# over the touchdowns inside it.
touchdown_weight <- function(td) {
  2 / (attr(td, "inputs")$n * abs(td$wTDOut))
}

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
#' @examples
#' set.seed(1)
#' td <- touchdowns(2, 0.3, -50, 0.02, n = 1000, fetch = 60)
#' field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
#' concentration_per_emission(td, sensor_point(45, 10, 2), field,
#'                            wind_direction = 270)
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
  weight <- touchdown_weight(td)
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

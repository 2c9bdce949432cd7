# The turn from the wind-aligned catalogue to the map (metres; x east,
# y north).

# Unit vectors of the catalogue's axes on the map. The wind blows from
# `wind_direction` (degrees clockwise from north), so the mean wind, the
# catalogue's x axis, points to wind_direction + 180 degrees; y is x turned
# a quarter counter-clockwise.
wind_axes <- function(wind_direction) {
  check_number(wind_direction, "wind_direction")
  a <- wind_direction * pi / 180
  list(ex = c(-sin(a), -cos(a)), ey = c(cos(a), -sin(a)))
}

#' Touchdowns on the map
#'
#' Turns a wind-aligned touchdown catalogue onto map coordinates for one
#' sensor and wind direction.
#'
#' @param td A catalogue from [touchdowns()].
#' @param sensor A sensor from [sensor_point()] or [sensor_line()]; or,
#'   with `grid`, one in longitude and latitude (as [site_grid()] takes
#'   sensors).
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north.
#' @param grid A result of [campaign()] or [sensor_placement()], or an
#'   origin `c(lon, lat)`: a sensor in longitude and latitude is put on
#'   that result's grid. `NULL`: the sensor must be on a metric grid.
#' @return A data frame of `x`, `y` (map, m) and `w` (m/s), one row per
#'   touchdown.
#' @examples
#' set.seed(1)
#' td <- touchdowns(2, 0.35, -40, 0.03, n = 500, fetch = 60)
#' head(map_touchdowns(td, sensor_point(60, 10, 2), wind_direction = 270))
#' @export
map_touchdowns <- function(td, sensor, wind_direction, grid = NULL) {
  check_catalogue(td)
  if (!is.null(grid)) sensor <- site_geometry(NULL, sensor, optional_sources = TRUE,
                                              grid = grid)$sensors[[1]]
  if (is.null(grid) && is_geographic_sensors(sensor)) {
    stop_input("sensor is in longitude and latitude: it needs the grid of the ",
               "result it belongs to (grid = that campaign or placement)")
  }
  if (!inherits(sensor, "quorvane_sensor")) {
    stop_input("sensor must be a sensor from sensor_point() or sensor_line(), ",
               "not ", show_value(sensor))
  }
  ax <- wind_axes(wind_direction)
  origin <- release_points(sensor, td$Traj_IDOut, attr(td, "inputs")$n)
  data.frame(x = origin$x + td$xOut * ax$ex[1] + td$yOut * ax$ey[1],
             y = origin$y + td$xOut * ax$ex[2] + td$yOut * ax$ey[2],
             w = td$wTDOut)
}

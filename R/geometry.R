# Sensors, sources and the turn from the wind-aligned catalogue to the map
# (metres; x east, y north).

#' Sensors in map coordinates
#'
#' A point sensor samples at one place; a line sensor (an open-path
#' instrument) averages along a path, and the trajectories' release points
#' are spread evenly along it.
#'
#' @param x,y Map coordinates, m (x east, y north): one point, or for a
#'   line sensor the two end points of the path.
#' @param height Height above ground, m.
#' @param name A label for tables.
#' @return A `quorvane_sensor` object.
#' @export
sensor_point <- function(x, y, height, name = "point") {
  check_number(x, "x"); check_number(y, "y"); check_positive(height, "height")
  structure(list(type = "point", x = x, y = y, height = height, name = name),
            class = "quorvane_sensor")
}

#' @rdname sensor_point
#' @export
sensor_line <- function(x, y, height, name = "line") {
  if (!is.numeric(x) || !is.numeric(y) || length(x) != 2 || length(y) != 2 ||
      anyNA(c(x, y)) || !all(is.finite(c(x, y)))) {
    stop_input("a line sensor needs x and y of its two end points: ",
               "two finite numbers each")
  }
  check_positive(height, "height")
  if (x[1] == x[2] && y[1] == y[2]) {
    stop_input("the two end points of a line sensor must differ")
  }
  structure(list(type = "line", x = x, y = y, height = height, name = name),
            class = "quorvane_sensor")
}

#' @export
print.quorvane_sensor <- function(x, ...) {
  if (x$type == "point") {
    cat(sprintf("point sensor '%s' at (%g, %g), %g m\n", x$name, x$x, x$y,
                x$height))
  } else {
    cat(sprintf("line sensor '%s' from (%g, %g) to (%g, %g), %g m\n", x$name,
                x$x[1], x$y[1], x$x[2], x$y[2], x$height))
  }
  invisible(x)
}

as_sensor_list <- function(sensors) {
  if (inherits(sensors, "quorvane_sensor")) sensors <- list(sensors)
  if (!is.list(sensors) || length(sensors) == 0 ||
      !all(vapply(sensors, inherits, TRUE, "quorvane_sensor"))) {
    stop_input("sensors must be a sensor from sensor_point() or ",
               "sensor_line(), or a list of them")
  }
  names(sensors) <- vapply(sensors, `[[`, "", "name")
  sensors
}

# Release point of every trajectory (0-based index k of n): the sensor for
# a point, evenly spread along the path for a line.
release_points <- function(sensor, k, n) {
  if (sensor$type == "point") {
    return(list(x = rep(sensor$x, length(k)), y = rep(sensor$y, length(k))))
  }
  f <- (k + 0.5) / n
  list(x = sensor$x[1] + f * (sensor$x[2] - sensor$x[1]),
       y = sensor$y[1] + f * (sensor$y[2] - sensor$y[1]))
}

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
#' @param sensor A sensor from [sensor_point()] or [sensor_line()].
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north.
#' @return A data frame of `x`, `y` (map, m) and `w` (m/s), one row per
#'   touchdown.
#' @export
map_touchdowns <- function(td, sensor, wind_direction) {
  check_catalogue(td)
  ax <- wind_axes(wind_direction)
  origin <- release_points(sensor, td$Traj_IDOut, attr(td, "inputs")$n)
  data.frame(x = origin$x + td$xOut * ax$ex[1] + td$yOut * ax$ey[1],
             y = origin$y + td$xOut * ax$ex[2] + td$yOut * ax$ey[2],
             w = td$wTDOut)
}

check_catalogue <- function(td) {
  if (!inherits(td, "quorvane_touchdowns")) {
    stop_input("td must be a touchdown catalogue from touchdowns(), not ",
               show_value(td))
  }
}

# One polygon (with holes or several parts as NA-separated rings) as a
# two-column matrix of vertices.
as_polygon <- function(x, name) {
  if (inherits(x, "sfg")) return(sfg_rings(x))
  if (is.data.frame(x)) {
    cols <- if (all(c("x", "y") %in% names(x))) x[c("x", "y")] else x[1:2]
    x <- as.matrix(cols)
  }
  if (!is.matrix(x) || ncol(x) < 2 || !is.numeric(x)) {
    stop_input("source '", name, "' must be a data frame or matrix of ",
               "vertices (columns x and y) or an sf polygon")
  }
  x <- unname(x[, 1:2, drop = FALSE])
  if (sum(stats::complete.cases(x)) < 3) {
    stop_input("source '", name, "' needs at least three vertices")
  }
  x
}

# Rings of an sf POLYGON or MULTIPOLYGON geometry, NA-separated; read from
# the object itself, so sf input needs no sf call.
sfg_rings <- function(g) {
  polys <- if (inherits(g, "MULTIPOLYGON")) unclass(g) else
    if (inherits(g, "POLYGON")) list(unclass(g)) else
      stop_input("sf sources must be POLYGON or MULTIPOLYGON geometries")
  rings <- unlist(polys, recursive = FALSE)
  do.call(rbind, lapply(seq_along(rings), function(i) {
    r <- rings[[i]][, 1:2, drop = FALSE]
    if (i < length(rings)) rbind(r, c(NA, NA)) else r
  }))
}

#' Source areas
#'
#' Normalises source polygons to a named list of vertex matrices: one
#' polygon as a data frame (columns `x` and `y`) or matrix of vertices, a
#' named list of them, or an sf object or geometry column of (multi)
#' polygons.
#'
#' @param sources The source polygons, in map coordinates (m).
#' @return A named list of two-column vertex matrices (rings separated by
#'   `NA` rows).
#' @export
as_sources <- function(sources) {
  if (inherits(sources, "sf")) {
    geom <- sources[[attr(sources, "sf_column")]]
    nm <- if ("name" %in% names(sources)) as.character(sources$name) else NULL
    sources <- stats::setNames(unclass(geom), nm)
  } else if (inherits(sources, "sfc")) {
    sources <- unclass(sources)
  } else if (is.data.frame(sources) || is.matrix(sources) ||
             inherits(sources, "sfg")) {
    sources <- list(source = sources)
  }
  if (!is.list(sources) || length(sources) == 0) {
    stop_input("sources must be a polygon (data frame or matrix of ",
               "vertices), a named list of them, or sf polygons")
  }
  nm <- names(sources)
  if (is.null(nm)) nm <- paste0("source", seq_along(sources))
  nm[nm == ""] <- paste0("source", which(nm == ""))
  stats::setNames(lapply(seq_along(sources), function(i) {
    as_polygon(sources[[i]], nm[i])
  }), nm)
}

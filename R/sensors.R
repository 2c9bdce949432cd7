# Sensors on the map (metres; x east, y north), as S3 classes: a point
# sensor samples at one place, a line sensor (an open-path instrument)
# averages along a path.

#' Sensors in map coordinates
#'
#' A point sensor samples at one place; a line sensor (an open-path
#' instrument) averages along a path, and the trajectories' release points
#' are spread evenly along it. A path whose two ends are at different
#' heights (a tilted laser path) is cut into `bands` equal segments, each
#' released at its own middle height from a catalogue of that height, and
#' their C/Q combined by path length; [sensor_heights()] lists the heights
#' a sensor needs catalogues for.
#'
#' @param x,y Map coordinates, m (x east, y north): one point, or for a
#'   line sensor the two end points of the path.
#' @param height Height above ground, m; for a line sensor one height, or
#'   the heights of its two ends.
#' @param bands For a tilted line sensor: the number of height bands; by
#'   default one per 0.2 m of height difference, from 2 to 10. Each band
#'   is a run of its own in every interval: more than 20 are allowed with a
#'   warning.
#' @param name A label for tables; sensors used together need different
#'   names (sensors left with the default name are numbered: "point",
#'   "point_2", ...).
#' @return A `quorvane_sensor` object (class `quorvane_point` or
#'   `quorvane_line`).
#' @examples
#' sensor_point(60, 10, height = 2)
#' sensor_line(c(50, 50), c(-20, 40), height = 1.5, name = "laser")
#' @export
sensor_point <- function(x, y, height, name = NULL) {
  check_number(x, "x"); check_number(y, "y"); check_positive(height, "height")
  new_sensor(list(x = x, y = y, height = height), name, "point")
}

# A sensor of the class quorvane_<kind>; without a name it takes the kind
# and may be numbered when used with others.
new_sensor <- function(fields, name, kind) {
  if (!is.null(name) && (!is.character(name) || length(name) != 1 ||
                         is.na(name) || !nzchar(name))) {
    stop_input("name must be a single non-empty string, not ", show_value(name))
  }
  structure(c(fields, list(name = if (is.null(name)) kind else name,
                           default_name = is.null(name))),
            class = c(paste0("quorvane_", kind), "quorvane_sensor"))
}

# Bands of a tilted path beyond which sensor_line() warns of the work.
max_bands <- 20L

#' @rdname sensor_point
#' @export
sensor_line <- function(x, y, height, name = NULL, bands = NULL) {
  if (!is.numeric(x) || !is.numeric(y) || length(x) != 2 || length(y) != 2 ||
      anyNA(c(x, y)) || !all(is.finite(c(x, y)))) {
    stop_input("a line sensor needs x and y of its two end points: ",
               "two finite numbers each")
  }
  if (!is.numeric(height) || !length(height) %in% 1:2) {
    stop_input("height must be one height or the heights of the two ends, ",
               "not ", show_value(height))
  }
  for (h in height) check_positive(h, "height")
  if (x[1] == x[2] && y[1] == y[2]) {
    stop_input("the two end points of a line sensor must differ")
  }
  if (length(height) == 2 && height[1] == height[2]) height <- height[1]
  if (length(height) == 2) {
    usual <- as.integer(min(10, max(2, ceiling(abs(diff(height)) / 0.2))))
    bands <- if (is.null(bands)) usual else check_count(bands, "bands")
    # Every band is a run of its own in every interval.
    if (bands > max_bands) {
      warning("bands = ", bands, " makes ", bands, " runs (catalogues) per ",
              "interval for this sensor; the default is ", usual, " here ",
              "(one per 0.2 m of its ", format(abs(diff(height))),
              " m rise, 2 to 10)", call. = FALSE)
    }
  } else {
    bands <- 1L
  }
  new_sensor(list(x = x, y = y, height = height, bands = bands), name, "line")
}

#' Heights a sensor needs catalogues for
#'
#' A point sensor and a level line sensor need a catalogue at their height;
#' a tilted line sensor one at the middle height of each of its bands.
#'
#' @param sensors A sensor or a list of sensors.
#' @return The sorted distinct heights, m.
#' @examples
#' sensor_heights(sensor_line(c(0, 100), c(0, 0), height = c(1.5, 2.5)))
#' @export
sensor_heights <- function(sensors) {
  sensors <- as_sensor_list(sensors)
  sort(unique(unlist(lapply(sensors, function(s) {
    vapply(sensor_parts(s), `[[`, 1, "height")
  }))))
}

# A sensor as the parts of one height each that a catalogue serves: the
# sensor itself, or a tilted path's bands (segments of equal length at
# their middle heights), each with its share of the path.
sensor_parts <- function(sensor) UseMethod("sensor_parts")

#' @exportS3Method
sensor_parts.quorvane_point <- function(sensor) {
  list(list(sensor = sensor, height = sensor$height, share = 1))
}

#' @exportS3Method
sensor_parts.quorvane_line <- function(sensor) {
  if (length(sensor$height) == 1) {
    return(list(list(sensor = sensor, height = sensor$height, share = 1)))
  }
  b <- sensor$bands
  f <- seq(0, 1, length.out = b + 1)
  lapply(seq_len(b), function(i) {
    ends <- f[i:(i + 1)]
    part <- sensor
    part$x <- sensor$x[1] + ends * diff(sensor$x)
    part$y <- sensor$y[1] + ends * diff(sensor$y)
    part$height <- sensor$height[1] + mean(ends) * diff(sensor$height)
    part$bands <- 1L
    list(sensor = part, height = part$height, share = 1 / b)
  })
}

# The sensors, or their bands, released at height h: what one run serves.
sensors_at <- function(sensors, h) {
  parts <- unlist(lapply(sensors, sensor_parts), recursive = FALSE)
  mine <- vapply(parts, function(part) same_height(part$height, h), TRUE)
  lapply(parts[mine], `[[`, "sensor")
}

# The sensor's mean height, for distances measured in sensor heights.
mean_height <- function(sensor) mean(sensor$height)

#' @export
print.quorvane_point <- function(x, ...) {
  cat(sprintf("point sensor '%s' at (%g, %g), %g m\n", x$name, x$x, x$y,
              x$height))
  invisible(x)
}

#' @export
print.quorvane_line <- function(x, ...) {
  h <- if (length(x$height) == 1) sprintf("%g m", x$height) else
    sprintf("%g to %g m in %d bands", x$height[1], x$height[2], x$bands)
  cat(sprintf("line sensor '%s' from (%g, %g) to (%g, %g), %s\n", x$name,
              x$x[1], x$y[1], x$x[2], x$y[2], h))
  invisible(x)
}

as_sensor_list <- function(sensors, origin = NULL) {
  if (is_geographic_sensors(sensors)) {
    origin <- if (is.null(origin)) site_origin(NULL, sensors) else check_origin(origin)
    sensors <- lonlat_sensors(sensors, origin)
  }
  if (inherits(sensors, "quorvane_sensor")) sensors <- list(sensors)
  if (!is.list(sensors) || length(sensors) == 0 ||
      !all(vapply(sensors, inherits, TRUE, "quorvane_sensor"))) {
    stop_input("sensors must be a sensor from sensor_point() or ",
               "sensor_line(), or a list of them")
  }
  nm <- vapply(sensors, `[[`, "", "name")
  given <- !vapply(sensors, function(s) isTRUE(s$default_name), TRUE)
  if (anyDuplicated(nm[given])) {
    stop_input("sensor names must be unique: '", nm[given][anyDuplicated(nm[given])],
               "' is used more than once")
  }
  # Default names are numbered where they would repeat, after the names
  # given.
  for (i in which(!given)) {
    taken <- nm[given | seq_along(nm) < i]
    if (nm[i] %in% taken) {
      k <- 2
      while (paste0(nm[i], "_", k) %in% c(taken, nm)) k <- k + 1
      nm[i] <- paste0(nm[i], "_", k)
      sensors[[i]]$name <- nm[i]
    }
  }
  names(sensors) <- nm
  sensors
}

# Release point of every trajectory (0-based index k of n).
release_points <- function(sensor, k, n) UseMethod("release_points")

#' @exportS3Method
release_points.quorvane_point <- function(sensor, k, n) {
  list(x = rep(sensor$x, length(k)), y = rep(sensor$y, length(k)))
}

# Evenly spread along the path, trajectory k at the middle of its share.
#' @exportS3Method
release_points.quorvane_line <- function(sensor, k, n) {
  f <- (k + 0.5) / n
  list(x = sensor$x[1] + f * (sensor$x[2] - sensor$x[1]),
       y = sensor$y[1] + f * (sensor$y[2] - sensor$y[1]))
}

# Points of a sensor as a two-column matrix: its location, or k points
# along its path (its ends included).
sensor_points <- function(sensor, k = 21) UseMethod("sensor_points")

#' @exportS3Method
sensor_points.quorvane_point <- function(sensor, k = 21) {
  cbind(sensor$x, sensor$y)
}

#' @exportS3Method
sensor_points.quorvane_line <- function(sensor, k = 21) {
  f <- seq(0, 1, length.out = k)
  cbind(sensor$x[1] + f * diff(sensor$x), sensor$y[1] + f * diff(sensor$y))
}

# The sensor on a map plot.
draw_sensor <- function(sensor, col = "darkgreen") UseMethod("draw_sensor")

#' @exportS3Method
draw_sensor.quorvane_point <- function(sensor, col = "darkgreen") {
  graphics::points(sensor$x, sensor$y, pch = 17, col = col, cex = 1.5)
}

#' @exportS3Method
draw_sensor.quorvane_line <- function(sensor, col = "darkgreen") {
  graphics::lines(sensor$x, sensor$y, col = col, lwd = 3)
}

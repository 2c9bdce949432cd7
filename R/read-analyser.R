# A gas analyser's time series, logged on its own clock, averaged onto the
# campaign's intervals.

#' Concentrations averaged onto the intervals
#'
#' Averages a gas analyser's time series onto each interval (from its
#' `start` to its `end`): one column `C_<sensor>` per sensor, in the log's
#' unit, beside the share of the interval its samples cover,
#' `coverage_<sensor>` (the samples counted at the log's usual spacing).
#' An interval covered less than `min_coverage` gets `NA`, which
#' [campaign()] takes as not measured. A long table of several sensors is
#' split by its sensor column. An open-path laser that reports a
#' path-integrated value (e.g. ppm-m) is divided by its own path length,
#' from the sensor's geometry.
#'
#' @param log A data frame of the analyser's readings.
#' @param intervals The interval table (with `start` and `end`, POSIXct,
#'   as the file readers give it), or a data frame with `start` and the
#'   `period`.
#' @param time,value The names of `log`'s time (POSIXct) and value columns.
#' @param sensor The name of `log`'s column naming the sensor of each
#'   reading, or `NULL` for the readings of one sensor, named by `name`.
#' @param name The sensor's name where `sensor` is `NULL`.
#' @param sensors The sensors (as for [campaign()]): needed where
#'   `path_integrated` is `TRUE`, for their path lengths.
#' @param path_integrated Whether the values are integrated along the path
#'   (a laser's ppm-m): divided by each line sensor's length.
#' @param min_coverage The least share of an interval the readings must
#'   cover for its average to count.
#' @param period The intervals' length, minutes, where `intervals` has no
#'   `end`.
#' @return `intervals` with the columns `C_<sensor>` and
#'   `coverage_<sensor>`.
#' @examples
#' iv <- data.frame(start = as.POSIXct("2026-06-01 10:00", tz = "UTC") +
#'                    c(0, 900))
#' log <- data.frame(time = iv$start[1] + seq(0, 1790, by = 10),
#'                   value = 1.9 + 0.01 * sin(1:180))
#' average_concentrations(log, iv, name = "laser", period = 15)
#' @export
average_concentrations <- function(log, intervals, time = "time",
                                   value = "value", sensor = NULL,
                                   name = "point", sensors = NULL,
                                   path_integrated = FALSE,
                                   min_coverage = 0.75, period = NULL) {
  if (!is.data.frame(log) || nrow(log) == 0) {
    stop_input("log must be a data frame of readings, not ", show_value(log))
  }
  for (col in c(time, value, sensor)) {
    if (is.null(log[[col]])) stop_input("log has no column ", col)
  }
  if (!inherits(log[[time]], "POSIXct")) {
    stop_input("log$", time, " must be times (POSIXct, in the analyser's ",
               "time zone), not ", show_value(log[[time]]))
  }
  if (!is.numeric(log[[value]])) {
    stop_input("log$", value, " must be numbers, not ", show_value(log[[value]]))
  }
  if (!is.data.frame(intervals) || !inherits(intervals[["start"]], "POSIXct")) {
    stop_input("intervals must have a start column of times (POSIXct)")
  }
  end <- intervals[["end"]]
  if (is.null(end)) {
    if (is.null(period)) {
      stop_input("intervals has no end: give the intervals' period (minutes)")
    }
    check_positive(period, "period")
    end <- intervals$start + period * 60
  }
  check_flag(path_integrated, "path_integrated")
  check_number(min_coverage, "min_coverage")
  if (min_coverage < 0 || min_coverage > 1) {
    stop_input("min_coverage must be a share from 0 to 1, not ", format(min_coverage))
  }
  groups <- if (is.null(sensor)) list2env(stats::setNames(list(log), name)) else
    list2env(split(log, as.character(log[[sensor]])))
  if (path_integrated) {
    if (is.null(sensors)) {
      stop_input("path_integrated needs the sensors, for their path lengths")
    }
    sensors <- as_sensor_list(sensors)
  }
  for (s in sort(ls(groups))) {
    readings <- groups[[s]]
    readings <- readings[order(readings[[time]]), , drop = FALSE]
    t <- as.numeric(readings[[time]])
    v <- readings[[value]]
    spacing <- stats::median(diff(t[!is.na(v)]))
    if (!is.finite(spacing) || spacing <= 0) spacing <- 0
    divisor <- 1
    if (path_integrated) {
      if (is.null(sensors[[s]])) {
        stop_input("no sensor named ", s, " for its path length")
      }
      divisor <- path_length(sensors[[s]])
    }
    means <- coverage <- rep(NA_real_, nrow(intervals))
    for (i in seq_len(nrow(intervals))) {
      from <- as.numeric(intervals$start[i])
      to <- as.numeric(end[i])
      inside <- t >= from & t < to & !is.na(v)
      coverage[i] <- min(1, sum(inside) * spacing / (to - from))
      if (any(inside) && coverage[i] >= min_coverage) {
        means[i] <- mean(v[inside]) / divisor
      }
    }
    intervals[[paste0("C_", s)]] <- means
    intervals[[paste0("coverage_", s)]] <- coverage
  }
  intervals
}

# The length of a sensor's path, m: a line sensor's from end to end (its
# ends' heights included); a point has none.
path_length <- function(s) {
  if (!inherits(s, "quorvane_line")) {
    stop_input("a path-integrated value needs a line sensor, not a point (",
               s$name, ")")
  }
  h <- rep(s$height, length.out = 2)
  sqrt(diff(s$x)^2 + diff(s$y)^2 + diff(h)^2)
}

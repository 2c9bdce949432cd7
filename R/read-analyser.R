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
#' @param na The log's error labels: values taken as missing.
#' @details Readings are put in time order. A line logged twice (the same
#'   time and value appearing again later in the log, as in a log appended
#'   twice) is counted once, with a message. Readings that share a stamp coarser than their own rate (a
#'   stamp each minute on readings every 10 s, next to each other in the
#'   log) are spread evenly over their stamp's step, the median step
#'   between stamps. A log whose
#'   `"unit"` attribute says it is integrated along a path (`"ppm-m"`, as
#'   [read_laser_log()] gives it) needs `path_integrated = TRUE`, and one
#'   in a plain unit must not have it; where the intervals have a
#'   `C_background`, a line sensor's averages near its path's length times
#'   the background (or near the background over it, with
#'   `path_integrated`) are warned of.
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
                                   min_coverage = 0.75, period = NULL,
                                   na = -9999) {
  if (!is.data.frame(log)) {
    stop_input("log must be a data frame of readings, not ", show_value(log))
  }
  if (nrow(log) == 0) stop_input("log has no readings (no rows)")
  for (arg in c("time", "value", "sensor")) {
    col <- get(arg)
    if (arg == "sensor" && is.null(col)) next
    if (!is.character(col) || length(col) != 1 || is.na(col) || !nzchar(col)) {
      stop_input(arg, " must name a column of log, not ", show_value(col))
    }
    if (is.null(log[[col]])) stop_input("log has no column ", col)
  }
  if (!inherits(log[[time]], "POSIXct")) {
    stop_input("log$", time, " must be times (POSIXct, in the analyser's ",
               "time zone), not ", show_value(log[[time]]))
  }
  if (anyNA(log[[time]])) {
    rows <- which(is.na(log[[time]]))
    stop_input("log$", time, " is NA in ", length(rows), " row(s) (",
               paste(utils::head(rows, 5), collapse = ", "),
               if (length(rows) > 5) ", ...", "): a reading needs its time")
  }
  if (!is.numeric(log[[value]])) {
    stop_input("log$", value, " must be numbers, not ", show_value(log[[value]]))
  }
  if (!is.numeric(na)) stop_input("na must be the log's error labels, numbers, not ",
                                  show_value(na))
  if (!is.data.frame(intervals) || !inherits(intervals[["start"]], "POSIXct")) {
    stop_input("intervals must have a start column of times (POSIXct)")
  }
  if (anyNA(intervals$start)) {
    stop_input("intervals$start is NA in row(s) ",
               first_few(which(is.na(intervals$start)), 5), ": an interval needs its start")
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
  check_log_unit(attr(log, "unit"), path_integrated)
  groups <- if (is.null(sensor)) stats::setNames(list(log), name) else
    split(log, as.character(log[[sensor]]))
  if (path_integrated) {
    if (is.null(sensors)) {
      stop_input("path_integrated needs the sensors, for their path lengths")
    }
  }
  if (!is.null(sensors)) sensors <- as_sensor_list(sensors)
  from <- as.numeric(intervals$start)
  to <- as.numeric(end)
  for (s in sort(names(groups))) {
    readings <- groups[[s]]
    v <- readings[[value]]
    v[v %in% na] <- NA
    t <- log_times(as.numeric(readings[[time]]), v, s)
    divisor <- 1
    if (path_integrated) {
      if (is.null(sensors[[s]])) {
        stop_input("no sensor named ", s, " for its path length")
      }
      divisor <- path_length(sensors[[s]])
    }
    sums <- interval_sums(t$time, t$value, from, to)
    coverage <- pmin(1, sums$count * t$spacing / (to - from))
    means <- ifelse(sums$count > 0 & coverage >= min_coverage,
                    sums$total / sums$count / divisor, NA_real_)
    check_path_scale(means, intervals[["C_background"]], sensors[[s]],
                     path_integrated, s)
    intervals[[paste0("C_", s)]] <- means
    intervals[[paste0("coverage_", s)]] <- coverage
  }
  intervals
}

# One sensor's readings in time order. Lines logged again (a log appended
# twice, a file read twice: a run of lines of the same time and value that
# already appeared earlier in the log) are dropped and counted; readings
# that share a coarser stamp (a stamp each minute on readings every 10 s,
# next to each other in the log even where their values agree) are spread
# evenly over their stamp's step. The spacing is that of the readings
# then, the median step.
log_times <- function(t, v, name) {
  again <- rep(FALSE, length(t))
  if (anyDuplicated(t)) {
    # Each (time, value) pair as one number, exact in a double.
    values <- unique(v)
    key <- match(t, unique(t)) * (length(values) + 1) + match(v, values)
    runs <- rle(key)
    again <- rep(duplicated(runs$values), runs$lengths)
  }
  if (any(again)) {
    message("log of ", name, ": ", sum(again), " repeated reading(s) (the ",
            "same time and value, logged again) dropped")
    t <- t[!again]
    v <- v[!again]
  }
  o <- order(t)
  t <- t[o]
  v <- v[o]
  if (anyDuplicated(t)) {
    stamps <- unique(t)
    step <- if (length(stamps) > 1) stats::median(diff(stamps)) else 0
    k <- tabulate(match(t, stamps))
    first <- match(t, t)
    rank <- seq_along(t) - first
    t <- t + rank * step / k[match(t, stamps)]
    message("log of ", name, ": readings share stamps ", format(step), " s apart (",
            format(stats::median(k)), " a stamp): spread over their stamp's step")
  }
  spacing <- stats::median(diff(t[!is.na(v)]))
  if (!is.finite(spacing) || spacing <= 0) spacing <- 0
  list(time = t, value = v, spacing = spacing)
}

# The sum and count of the readings (not NA) from each interval's start
# to its end: one pass where the intervals are sorted and do not overlap,
# else interval by interval.
interval_sums <- function(t, v, from, to) {
  keep <- !is.na(v)
  t <- t[keep]
  v <- v[keep]
  o <- order(from)
  total <- count <- numeric(length(from))
  if (!is.unsorted(from[o]) && all(to[o][-length(o)] <= from[o][-1])) {
    k <- findInterval(t, from[o])
    inside <- k > 0
    inside[inside] <- t[inside] < to[o][k[inside]]
    rows <- o[k[inside]]
    total <- as.vector(tapply(c(v[inside], rep(0, length(from))),
                              c(rows, seq_along(from)), sum))
    count <- tabulate(rows, length(from))
    return(list(total = total, count = count))
  }
  for (i in seq_along(from)) {
    inside <- t >= from[i] & t < to[i]
    total[i] <- sum(v[inside])
    count[i] <- sum(inside)
  }
  list(total = total, count = count)
}

# A log whose unit says it is path-integrated (ppm-m, as the laser's
# reader marks it) must be divided by the path, and one in plain ppm must
# not.
check_log_unit <- function(unit, path_integrated) {
  if (is.null(unit)) return(invisible())
  along_path <- grepl("[-.*]m$|ppmm$", unit)
  if (along_path && !path_integrated) {
    stop_input("the log is in ", unit, ", integrated along the laser's path: ",
               "give path_integrated = TRUE (and the sensors) to divide it by ",
               "the path's length")
  }
  if (!along_path && path_integrated) {
    stop_input("the log is in ", unit, ", a concentration at a point, not ",
               "along a path: leave path_integrated = FALSE")
  }
  invisible()
}

# Against the intervals' background, where there is one: a line sensor's
# averages about its path's length times the background look
# path-integrated (ppm-m taken as ppm), and a path-integrated log whose
# averages come out about the background over the path looks like a point
# concentration divided once too often.
check_path_scale <- function(means, background, sensor, path_integrated, name) {
  if (is.null(background) || is.null(sensor) ||
      !inherits(sensor, "quorvane_line")) return(invisible())
  ratio <- stats::median(means / background, na.rm = TRUE)
  length <- path_length(sensor)
  if (!is.finite(ratio) || length < 10) return(invisible())
  if (!path_integrated && ratio > length / 3) {
    warning("the averages of ", name, " are ", format(ratio, digits = 3),
            " times the background, about its path's length (",
            format(length, digits = 3), " m): is its log path-integrated ",
            "(ppm-m)? Then give path_integrated = TRUE", call. = FALSE)
  }
  if (path_integrated && ratio < 3 / length) {
    warning("the averages of ", name, " are ", format(ratio, digits = 3),
            " times the background, about one over its path's length (",
            format(length, digits = 3), " m): is its log a concentration ",
            "already (ppm)? Then leave path_integrated = FALSE", call. = FALSE)
  }
  invisible()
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

# An interval table (campaign()'s intervals, sensor_placement()'s climate):
# the columns it must give, its check, and the intervals that lack an input.

# The columns every interval must give: the inputs of its runs that have
# no default, and the wind direction.
interval_columns <- function() {
  c(setdiff(interval_input_names(), names(model_defaults)), "wind_direction")
}

check_intervals <- function(intervals, table = "intervals") {
  if (!is.data.frame(intervals) || nrow(intervals) == 0) {
    stop_input("intervals must be a data frame with one row per interval")
  }
  missing <- setdiff(interval_columns(), names(intervals))
  if (length(missing)) {
    stop_input("intervals lacks the column(s) ", paste(missing, collapse = ", "))
  }
  intervals <- numeric_columns(intervals, c(interval_input_names(), "wind_direction",
                                            "fetch", grep("^C_", names(intervals), value = TRUE)),
                               table)
  # Missing columns of a run's inputs (the sigma ratios) take the model's
  # defaults.
  defaults <- model_defaults[intersect(interval_input_names(), names(model_defaults))]
  for (nm in names(defaults)) {
    if (is.null(intervals[[nm]])) intervals[[nm]] <- defaults[[nm]]
  }
  if (!is.null(intervals[["start"]])) intervals$start <- check_starts(intervals$start)
  intervals
}

# The columns `cols` of an interval table that it has, as numbers: a
# factor is refused (its level codes are no values), so is text that is
# not numbers, a logical that is not all missing, times or anything else
# that is no number, naming the column and what it holds; text that is
# numbers throughout (a table read as text) is converted, with a message.
numeric_columns <- function(intervals, cols, table = "intervals") {
  for (nm in intersect(cols, names(intervals))) {
    x <- intervals[[nm]]
    if (is.numeric(x)) next   # numbers, also with a class of units (not times)
    if (is.logical(x) && all(is.na(x))) {
      intervals[[nm]] <- as.numeric(x)
      next
    }
    what <- if (is.factor(x)) {
      "a factor (its levels are labels: their codes are no values)"
    } else if (is.character(x)) {
      given <- !is.na(x) & nzchar(trimws(x))
      value <- suppressWarnings(as.numeric(x))
      bad <- which(given & is.na(value))
      if (length(bad) == 0) {
        message(table, "$", nm, " is text: read as the numbers it holds")
        intervals[[nm]] <- value
        next
      }
      paste0("text that is not numbers (\"", x[bad[1]], "\" in row ", bad[1], ")")
    } else {
      paste0("of class ", class(x)[1])
    }
    stop_input(table, "$", nm, " must be numbers, not ", what)
  }
  intervals
}

# Interval starts seed the intervals' runs (run_identity()): they must be
# times (text would seed differently from the same instants as times, and
# has no time zone) and each interval's own.
check_starts <- function(start) {
  if (is.character(start) || is.factor(start)) {
    stop_input("intervals$start is text (\"", as.character(start[1]), "\"): give ",
               "the starts as times in the time zone they were logged in, e.g. ",
               "intervals$start <- as.POSIXct(intervals$start, tz = \"UTC\")")
  }
  if (inherits(start, "POSIXlt")) start <- as.POSIXct(start)
  twice <- duplicated(start) | duplicated(start, fromLast = TRUE)
  if (any(twice)) {
    first <- which(twice)[1]
    rows <- which(twice & start %in% start[first])
    rows <- rows[is.na(start[rows]) == is.na(start[first])]
    stop_input("intervals$start repeats ", format(start[first]), " (rows ",
               paste(utils::head(rows, 5), collapse = ", "), "): each ",
               "interval needs a start of its own, which seeds its runs")
  }
  start
}

# Intervals the campaign can run: those with ustar, L, z0 and the wind
# direction all given; the others are skipped with their reason.
missing_inputs <- function(intervals) {
  vapply(seq_len(nrow(intervals)), function(i) {
    gone <- interval_columns()[vapply(interval_columns(), function(nm) {
      is.na(intervals[[nm]][i])
    }, TRUE)]
    if (length(gone) == 0) return(NA_character_)
    # The reason sonic_inputs() gave, where it gave one.
    why <- intervals[["note"]][i]
    paste0("missing ", paste(gone, collapse = ", "),
           if (!is.null(why) && !is.na(why)) paste0(" (", why, ")"))
  }, "")
}

# Results as users pass them on: a campaign's table with its units, a CSV
# that says how it was made, and rates printed with their errors.

# The settings write_campaign()'s header names, in its words; any other
# setting of the table follows them.
header_settings <- c("engine", "seed", "n", "form", "estimator", "integrator")

# The unit of every column of a campaign's table that has one; the
# concentrations and rates are in the unit of the concentrations given
# (times m/s for the rates): g/m3 and g/m2/s where mass_density() made
# them, else named as "concentration".
campaign_units <- function(concentration = NULL) {
  conc <- if (is.null(concentration)) "concentration" else concentration
  rate <- if (identical(concentration, "g/m3")) "g/m2/s" else paste(conc, "m/s")
  rates <- c("Q", "Q_se", "Q_se_total", "Q_lower", "Q_upper", "Q_joint",
             "Q_joint_se", "Q_joint_se_total", "Q_joint_lower", "Q_joint_upper")
  dispersion <- dispersion_columns[!is.na(dispersion_columns$unit), ]
  c(start = "time", stats::setNames(dispersion$unit, dispersion$name),
    C = conc, C_se = conc, C_background = conc, C_background_se = conc,
    stats::setNames(rep(rate, length(rates)), rates))
}

#' A campaign's table as a plain data frame
#'
#' The rows and columns of [campaign()]'s table with no class, and the
#' units of its columns in the attribute `"units"`: heights and fetch in
#' m, `CQ`, `CQ_se` and `CQ_upper` in s/m, the concentrations and their
#' errors in the unit they were given in, the rates `Q`, `Q_se`,
#' `Q_se_total`, `Q_lower`, `Q_upper` and the joint ones in that unit
#' times m/s: g/m3 and g/m2/s where every concentration the campaign used
#' came from [mass_density()], else `"concentration"` and
#' `"concentration m/s"`. The run's
#' settings are in the attribute `"settings"`.
#'
#' @param x A result of [campaign()].
#' @param ... Not used.
#' @return A data frame.
#' @export
as.data.frame.quorvane_campaign <- function(x, ...) {
  settings <- attr(x, "settings")
  out <- x
  class(out) <- "data.frame"
  attr(out, "catalogues") <- NULL
  attr(out, "source_area") <- NULL
  units <- campaign_units(attr(x, "concentration_unit"))
  units[intersect(names(units), rate_columns)] <- rate_unit_of(x)
  attr(out, "units") <- units[intersect(names(units), names(out))]
  attr(out, "rate_unit") <- NULL
  attr(out, "concentration_unit") <- NULL
  attr(out, "settings") <- settings
  out
}

#' Write a campaign's table to a CSV file
#'
#' Writes the table of [campaign()] as CSV, after comment lines (starting
#' with `#`) that say how it was made, what its columns are in and what
#' it gives: the package's version, the engine, the seed, the
#' trajectories per run (at most, and what the runs used), the form of
#' the threaded engine's closures, the C/Q estimator, the integrator,
#' every column's unit, which rows to use (a pair's rate where `flagged`
#' is `FALSE`, `flag_reason` saying why not; the season's joint estimate
#' once per interval and source where `joint_reason` is `NA`), and the
#' season's rate of each source and its total with their errors and
#' interval, as [summary()][summary.quorvane_campaign] and
#' [source_total()] give them. The shifts of each joint estimate's ln
#' rate that the errors the season shares make (the attribute
#' `"systematic"`) are the columns `systematic_<error>`. Start times are
#' ISO 8601 with their offset from UTC (`2026-06-01T10:00:00+0100`).
#' [read_campaign()] reads the file back as the campaign it was, for
#' [summary()][summary.quorvane_campaign], [source_total()] and
#' [plot()][plot.quorvane_campaign]; `utils::read.csv(file, comment.char =
#' "#")` followed by `x$start <- as.POSIXct(x$start, format =
#' "%Y-%m-%dT%H:%M:%S%z", tz = "UTC")` reads it as a plain table.
#'
#' @param x A result of [campaign()].
#' @param file The path of the file to write.
#' @param unit The unit to write the rates in (as for
#'   [plot()][plot.quorvane_campaign]: `"ug/m2/s"`, `"mg/m2/s"`, ...);
#'   `NULL`: their own.
#' @return `file`, invisibly.
#' @examples
#' iv <- field_trial$intervals[1:2, ]
#' res <- campaign(iv, field_trial$sensors, field_trial$source, n = 300,
#'                 seed = 1)
#' f <- tempfile(fileext = ".csv")
#' write_campaign(res, f)
#' readLines(f, 4)
#' @export
write_campaign <- function(x, file, unit = NULL) {
  if (!inherits(x, "quorvane_campaign")) {
    stop_input("x must be a result of campaign(), not ", show_value(x))
  }
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop_input("file must be the path of a file, not ", show_value(file))
  }
  x <- in_rate_unit(x, unit)
  table <- as.data.frame(x)
  s <- attr(table, "settings")
  units <- attr(table, "units")
  shown <- function(v) if (is.null(v) || length(v) == 0) "NA" else paste(v, collapse = "/")
  used <- range(x$n[is.finite(x$n)])
  header <- c(
    paste0("# Quorvane ", package_version_text(), " campaign(): ",
           format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z")),
    paste0("# engine ", shown(s$engine), "; seed ", shown(s$seed),
           "; n ", shown(s$n), " trajectories at most per run",
           if (all(is.finite(used))) paste0(" (the runs used ", format(used[1]),
                                            if (used[2] > used[1]) paste0(" to ", format(used[2])),
                                            ": column n)"),
           "; form ", shown(s$form),
           "; estimator ", shown(s$estimator), "; integrator ",
           shown(s$integrator),
           # Any other setting of the runs, as the table holds it.
           paste0(vapply(setdiff(names(s), c(header_settings, "version")),
                         function(nm) paste0("; ", nm, " ", shown(s[[nm]])), ""),
                  collapse = "")),
    paste0("# units: ", paste(names(units), units, sep = " ", collapse = "; ")),
    paste0("# rows to use: a sensor's own rate Q where flagged is FALSE (flag_reason ",
           "says why not; Q is NA where C/Q is negligible); the season's joint ",
           "estimate Q_joint once per interval and source where joint_reason is NA"),
    season_lines(x),
    paste0("# settings: ", paste(names(s), vapply(s, shown, ""), sep = "=", collapse = "; ")),
    paste0("# table: level=", shown(attr(x, "level")), "; time zone=",
           shown(time_zone_of(x$start)), "; concentration unit=",
           shown(attr(x, "concentration_unit")), "; rate unit=", rate_unit_of(x),
           "; source areas m2=", shown(format_areas(attr(x, "source_area")))))
  if (!is.null(table$start)) table$start <- iso_time(table$start)
  shifts <- attr(x, "systematic")
  if (!is.null(shifts) && nrow(shifts) == nrow(table) &&
      identical(paste(shifts$interval, shifts$sensor, shifts$source),
                paste(table$interval, table$sensor, table$source))) {
    parts <- setdiff(names(shifts), c("interval", "sensor", "source"))
    table[paste0("systematic_", parts)] <- shifts[parts]
  }
  attr(table, "units") <- NULL
  attr(table, "settings") <- NULL
  con <- file(file, "w")
  on.exit(close(con))
  writeLines(header, con)
  utils::write.csv(table, con, row.names = FALSE)
  invisible(file)
}

# The season's rate of each source and its total, as comment lines.
season_lines <- function(x) {
  season <- tryCatch(suppressWarnings(summary(x)), error = function(e) NULL)
  if (is.null(season) || !nrow(season)) return(character())
  f <- function(v) format(signif(v, 3))
  unit <- rate_unit_of(season)
  level <- attr(season, "level")
  rates <- sprintf("#   %s: %s +/- %s %s (random %s, shared %s), %g %% interval %s to %s; %d of %d intervals",
                   season$source, f(season$mean_Q), f(season$mean_Q_se), unit,
                   f(season$mean_Q_se_random), f(season$mean_Q_se_systematic),
                   100 * level, f(season$mean_Q_lower), f(season$mean_Q_upper),
                   as.integer(season$estimated), as.integer(season$intervals))
  area <- attr(x, "source_area")
  totals <- if (!is.null(area) && unit %in% names(rate_units) &&
                all(season$source %in% names(area))) {
    g <- in_rate_unit(season, "g/m2/s")
    k <- area[season$source] * 86.4
    sprintf("#   %s: %s +/- %s kg/day (random %s, shared %s), %s to %s", season$source,
            f(g$mean_Q * k), f(g$mean_Q_se * k), f(g$mean_Q_se_random * k),
            f(g$mean_Q_se_systematic * k), f(g$mean_Q_lower * k), f(g$mean_Q_upper * k))
  }
  c("# the season's rate of each source (summary()), with one standard error:", rates,
    if (length(totals)) c("# the season's total of each source (source_total()):", totals))
}

format_areas <- function(area) {
  if (is.null(area)) return(NULL)
  paste(names(area), format(area, digits = 15, trim = TRUE), sep = ":", collapse = "/")
}

time_zone_of <- function(t) {
  if (!inherits(t, "POSIXct")) return(NULL)
  tz <- attr(t, "tzone")
  if (is.null(tz) || !nzchar(tz[1])) Sys.timezone() else tz[1]
}

#' Read a campaign's table written by write_campaign()
#'
#' Reads the file back as the campaign it was: its class, the units of
#' its rates, its settings, its level and what
#' [summary()][summary.quorvane_campaign] and [source_total()] need (the
#' shifts of the shared errors), so that `summary(read_campaign(f))` is
#' the summary of the campaign written. The touchdown catalogues and the
#' season footprints are not in the file.
#'
#' @param file The path of a file [write_campaign()] wrote.
#' @param tz The time zone to show the start times in (they are read as
#'   the instants the file's offsets give); `NULL`: the zone they were in
#'   when written (UTC for a file that does not say).
#' @return A `quorvane_campaign` data frame of the table, `start` as
#'   POSIXct, with the units of its columns in the attribute `"units"`
#'   and the comment lines that say how it was made in `"header"`.
#' @examples
#' iv <- field_trial$intervals[1:2, ]
#' res <- campaign(iv, field_trial$sensors, field_trial$source, n = 300,
#'                 seed = 1, uncertainty = FALSE)
#' f <- tempfile(fileext = ".csv")
#' write_campaign(res, f)
#' back <- read_campaign(f)
#' back$start
#' summary(back)
#' @export
read_campaign <- function(file, tz = NULL) {
  if (!is.character(file) || length(file) != 1 || is.na(file) || !file.exists(file)) {
    stop_input("file must be the path of a file write_campaign() wrote, not ",
               show_value(file))
  }
  if (!is.null(tz)) check_zone(tz, "the start times shown")
  lines <- readLines(file, n = 200, warn = FALSE)
  header <- lines[seq_len(match(FALSE, startsWith(lines, "#"), nomatch = length(lines) + 1) - 1)]
  units_line <- grep("^# units: ", header, value = TRUE)
  if (!length(units_line) || !length(header) || !grepl("^# Quorvane ", header[1])) {
    stop_input("file ", file, " was not written by write_campaign(): no ",
               "header of its comment lines")
  }
  x <- utils::read.csv(text = whole_rows(file), comment.char = "#",
                       stringsAsFactors = FALSE)
  pairs <- strsplit(strsplit(sub("^# units: ", "", units_line[1]), "; ", fixed = TRUE)[[1]],
                    " ", fixed = TRUE)
  units <- stats::setNames(vapply(pairs, function(p) paste(p[-1], collapse = " "), ""),
                           vapply(pairs, `[`, "", 1))
  table <- header_pairs(grep("^# table: ", header, value = TRUE), "^# table: ")
  if (is.null(tz)) tz <- if (!is.null(table[["time zone"]])) table[["time zone"]] else "UTC"
  if (!is.null(x$start)) {
    x$start <- as.POSIXct(x$start, format = "%Y-%m-%dT%H:%M:%S%z", tz = "UTC")
    attr(x$start, "tzone") <- tz
  }
  # Columns all NA read as logical: numbers where they have a unit or are
  # a pure number (the joint rates' correlation, NA for a single source),
  # text where they hold reasons and names.
  numbers <- c(setdiff(names(units), "start"), "joint_correlation")
  for (col in intersect(numbers, names(x))) x[[col]] <- as.numeric(x[[col]])
  for (col in intersect(c("sensor", "source", "skipped", "flag_reason", "joint_reason",
                          "budget"), names(x))) {
    x[[col]] <- as.character(x[[col]])
  }
  shift_cols <- grep("^systematic_", names(x), value = TRUE)
  if (length(shift_cols)) {
    shifts <- data.frame(interval = x$interval, sensor = x$sensor, source = x$source,
                         stringsAsFactors = FALSE)
    shifts[sub("^systematic_", "", shift_cols)] <- lapply(x[shift_cols], as.numeric)
    x[shift_cols] <- NULL
    attr(x, "systematic") <- shifts
  }
  settings <- header_pairs(grep("^# settings: ", header, value = TRUE), "^# settings: ")
  if (!is.null(settings)) attr(x, "settings") <- lapply(settings, setting_value)
  level <- suppressWarnings(as.numeric(table[["level"]]))
  attr(x, "level") <- if (length(level) == 1 && is.finite(level)) level else 0.95
  if (identical(units[["C"]], "g/m3")) attr(x, "concentration_unit") <- "g/m3"
  if (!is.na(units["Q"])) attr(x, "rate_unit") <- units[["Q"]]
  area <- table[["source areas m2"]]
  if (!is.null(area) && area != "NA") {
    bits <- strsplit(strsplit(area, "/", fixed = TRUE)[[1]], ":", fixed = TRUE)
    attr(x, "source_area") <- stats::setNames(as.numeric(vapply(bits, `[`, "", 2)),
                                              vapply(bits, `[`, "", 1))
  }
  attr(x, "units") <- units
  attr(x, "header") <- header
  class(x) <- c("quorvane_campaign", "data.frame")
  x
}

# The lines of a written table without a last row that was cut (the file
# does not end where write_campaign() ends it, after a line's end, or the
# row has fewer fields than the names): that row is named in a warning
# and left out, never read as numbers cut short.
whole_rows <- function(file) {
  lines <- readLines(file, warn = FALSE)
  size <- file.size(file)
  con <- file(file, "rb")
  last <- tryCatch({
    seek(con, max(0, size - 1))
    readBin(con, "raw", 1)
  }, finally = close(con))
  data <- which(!startsWith(lines, "#") & nzchar(lines))
  if (length(data) < 2) return(lines)
  fields <- utils::count.fields(textConnection(lines[data]), sep = ",", quote = "\"",
                                comment.char = "", blank.lines.skip = FALSE)
  end <- data[length(data)]
  cut <- !identical(last, charToRaw("\n")) || fields[length(fields)] < fields[1]
  if (cut) {
    warning("file ", file, " ends inside its last row (row ", length(data) - 1,
            "): the file was cut, and that row is left out", call. = FALSE)
    lines <- lines[-end]
  }
  lines
}

# The name=value pairs of a header line, as a named list of text (NULL
# where the line is missing: a file of an older version).
header_pairs <- function(line, prefix) {
  if (!length(line)) return(NULL)
  bits <- strsplit(strsplit(sub(prefix, "", line[1]), "; ", fixed = TRUE)[[1]], "=", fixed = TRUE)
  stats::setNames(lapply(bits, function(b) paste(b[-1], collapse = "=")),
                  vapply(bits, `[`, "", 1))
}

# A setting as written ("NA", a number, values joined by "/") as the
# value it was.
setting_value <- function(v) {
  if (identical(v, "NA")) return(NULL)
  parts <- strsplit(v, "/", fixed = TRUE)[[1]]
  num <- suppressWarnings(as.numeric(parts))
  if (all(!is.na(num))) num else parts
}

# Times as ISO 8601 with their offset from UTC, in their own zone.
iso_time <- function(t) format(t, "%Y-%m-%dT%H:%M:%S%z")

#' @export
print.quorvane_rate <- function(x, digits = 3, ...) {
  se <- attr(x, "se")
  cat("Emission rates per m2 (the concentration's unit times m/s: g/m2/s",
      "for g/m3), with one standard error:\n")
  sources <- if (is.null(names(x))) paste("source", seq_along(x)) else names(x)
  shown <- data.frame(source = sources, rate = signif(as.vector(x), digits),
                      se = if (is.null(se)) NA else signif(as.vector(se), digits))
  print(shown, row.names = FALSE)
  bg <- attr(x, "background")
  if (is.list(bg) && !is.null(bg$value)) {
    cat(sprintf("Background: %s (%s)\n", format(bg$value, digits = digits),
                if (is.null(bg$method)) "given" else bg$method))
  }
  invisible(x)
}

#' @export
print.quorvane_total <- function(x, digits = 3, ...) {
  se <- attr(x, "se")
  unit <- attr(x, "unit")
  shown <- function(v) format(signif(v, digits))
  level <- attr(x, "level")
  cat("Emission of each source as a whole", if (!is.null(se)) ", with one standard error",
      if (!is.null(level)) sprintf(" (random and shared parts) and the %g %% interval",
                                   100 * level), ":\n", sep = "")
  for (i in seq_along(x)) {
    extra <- if (!is.null(level)) {
      sprintf(" (%s random, %s shared); %s to %s", shown(attr(x, "se_random")[[i]]),
              shown(attr(x, "se_systematic")[[i]]), shown(attr(x, "lower")[[i]]),
              shown(attr(x, "upper")[[i]]))
    } else ""
    cat(sprintf("  %s: %s%s %s%s\n", names(x)[i], shown(x[[i]]),
                if (is.null(se)) "" else paste0(" +/- ", shown(se[[i]])), unit,
                extra))
  }
  invisible(x)
}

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
  c(start = "time", height = "m", fetch = "m", n = "trajectories",
    CQ = "s/m", CQ_se = "s/m", CQ_upper = "s/m", touchdowns = "count",
    ran_away = "trajectories",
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
#' with `#`) that say how it was made and what its columns are in: the
#' package's version, the engine, the seed, the trajectories per run, the
#' form of the threaded engine's closures, the C/Q estimator, the
#' integrator, and every column's unit. Start times are ISO 8601 with
#' their offset from UTC (`2026-06-01T10:00:00+0100`). [read_campaign()]
#' reads the file back with its times and units; so does
#' `utils::read.csv(file, comment.char = "#")` followed by
#' `x$start <- as.POSIXct(x$start, format = "%Y-%m-%dT%H:%M:%S%z", tz = "UTC")`.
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
  x <- in_rate_unit(x, unit)
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop_input("file must be the path of a file, not ", show_value(file))
  }
  table <- as.data.frame(x)
  s <- attr(table, "settings")
  units <- attr(table, "units")
  shown <- function(v) if (is.null(v) || length(v) == 0) "NA" else paste(v, collapse = "/")
  header <- c(
    paste0("# Quorvane ", package_version_text(), " campaign(): ",
           format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z")),
    paste0("# engine ", shown(s$engine), "; seed ", shown(s$seed),
           "; n ", shown(s$n), " trajectories per run; form ", shown(s$form),
           "; estimator ", shown(s$estimator), "; integrator ",
           shown(s$integrator),
           # Any other setting of the runs, as the table holds it.
           paste0(vapply(setdiff(names(s), c(header_settings, "version")),
                         function(nm) paste0("; ", nm, " ", shown(s[[nm]])), ""),
                  collapse = "")),
    paste0("# units: ", paste(names(units), units, sep = " ", collapse = "; ")))
  if (!is.null(table$start)) table$start <- iso_time(table$start)
  attr(table, "units") <- NULL
  attr(table, "settings") <- NULL
  con <- file(file, "w")
  on.exit(close(con))
  writeLines(header, con)
  utils::write.csv(table, con, row.names = FALSE)
  invisible(file)
}

#' Read a campaign's table written by write_campaign()
#'
#' @param file The path of a file [write_campaign()] wrote.
#' @param tz The time zone to show the start times in (they are read as
#'   the instants the file's offsets give).
#' @return A data frame of the table, `start` as POSIXct, with the units
#'   of its columns in the attribute `"units"` and the comment lines that
#'   say how it was made in `"header"`.
#' @examples
#' iv <- field_trial$intervals[1:2, ]
#' res <- campaign(iv, field_trial$sensors, field_trial$source, n = 300,
#'                 seed = 1, uncertainty = FALSE)
#' f <- tempfile(fileext = ".csv")
#' write_campaign(res, f)
#' back <- read_campaign(f)
#' back$start
#' @export
read_campaign <- function(file, tz = "UTC") {
  if (!is.character(file) || length(file) != 1 || is.na(file) || !file.exists(file)) {
    stop_input("file must be the path of a file write_campaign() wrote, not ",
               show_value(file))
  }
  check_zone(tz, "the start times shown")
  lines <- readLines(file, n = 20)
  header <- grep("^#", lines, value = TRUE)
  units_line <- grep("^# units: ", header, value = TRUE)
  if (!length(units_line) || !grepl("^# Quorvane ", header[1])) {
    stop_input("file ", file, " was not written by write_campaign(): no ",
               "header of its comment lines")
  }
  x <- utils::read.csv(file, comment.char = "#", stringsAsFactors = FALSE)
  if (!is.null(x$start)) {
    x$start <- as.POSIXct(x$start, format = "%Y-%m-%dT%H:%M:%S%z", tz = "UTC")
    attr(x$start, "tzone") <- tz
  }
  pairs <- strsplit(strsplit(sub("^# units: ", "", units_line[1]), "; ", fixed = TRUE)[[1]],
                    " ", fixed = TRUE)
  attr(x, "units") <- stats::setNames(vapply(pairs, function(p) paste(p[-1], collapse = " "), ""),
                                      vapply(pairs, `[`, "", 1))
  attr(x, "header") <- header
  x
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

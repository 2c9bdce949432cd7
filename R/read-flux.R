# Field files to campaign()'s interval table: a flux network's half-hourly
# or 15-minute table and an eddy-covariance processing program's full
# output. The pitfalls are the point: time stamps that mark a period's
# end, units declared in a header line, degrees C against K, kPa or hPa
# against Pa, local standard time without daylight saving, and several
# sonic heights in one file.

#' Intervals from a flux network's table
#'
#' Reads a flux network's half-hourly or 15-minute table in the common
#' column conventions (`TIMESTAMP_START` and `TIMESTAMP_END` as
#' YYYYMMDDHHMM, `USTAR`, `MO_LENGTH` or `ZL`, `WD`, `WS`, `U_SIGMA`,
#' `V_SIGMA`, `W_SIGMA`, `TA` in degrees C, `PA` in kPa, `-9999` for
#' missing) and returns [campaign()]'s interval table: `start` (the
#' period's start, in the file's time zone), `end`, `ustar`, `L`, `z0`
#' (the model's own wind profile inverted at the measuring height, see
#' [roughness_length()]), `wind_direction`, the sigma ratios (sigma_w
#' through the model's own sigma_w profile, as [sonic_inputs()] does),
#' `temperature` (K) and `pressure` (Pa) for [mass_density()], the file's
#' quality flags (columns whose names contain `QC` or `SSITC`, where the
#' table has any) as they are, and `note`: the reason an interval cannot
#' be used (a missing value, inputs the model cannot take, a zero-length
#' period), with `NA` in its results so that [campaign()] skips it with
#' that reason, or a missing temperature or pressure (its model inputs
#' stand; [mass_density()] gives `NA` for it). Whether the steps can
#' integrate a period's inputs [campaign()] checks when it plans the runs.
#'
#' Rows are sorted by their stamps; a row repeated whole is dropped with
#' a warning naming its stamp, and two rows of one stamp that differ are
#' refused. Periods the table has no row for are said in a message and
#' listed in the attribute `"absent"` (`from`, `to`, `periods`). A wind
#' direction outside 0 to 360 degrees, or a temperature or pressure that
#' is impossible near the ground once converted from the column's unit
#' (180 to 335 K, 50 to 110 kPa: a column in other units than the format's)
#' is refused, naming the column and its unit. A UTF-8 byte-order mark and
#' CRLF line ends are read as any file.
#'
#' The network's time stamps are local standard time, without daylight
#' saving: `tz` must be a zone without it, such as `"Etc/GMT+6"` for UTC-6
#' (the sign is POSIX's: west of Greenwich is +). `MO_LENGTH` is a length
#' in m (some documentation calls it nondimensional: its values are
#' checked) and `ZL` the nondimensional (z - d)/L; `L` comes from
#' `MO_LENGTH` where the table has it, else from `ZL` (with a warning
#' where `displacement` is not given: above a crop L is then off by d/z).
#'
#' @param file The path of a CSV file, or a data frame of the same columns
#'   (as `amerifluxr::amf_read_base()` returns).
#' @param tz The time zone of the time stamps: local standard time, a zone
#'   without daylight saving (e.g. `"Etc/GMT+6"`, `"UTC"`).
#' @param height Height of the sonic above ground, m.
#' @param displacement Displacement height, m.
#' @param position Where the table has several sonic positions (column
#'   suffixes such as `"_1_1_1"` and `"_1_2_1"`), the one to read; `NULL`
#'   for a table without suffixes, or with one position only.
#' @param kappa von Karman constant.
#' @return A data frame, one row per period, for [campaign()], with the
#'   attribute `"absent"`.
#' @seealso [read_eddy_covariance()], [average_concentrations()].
#' @examples
#' f <- system.file("extdata", "flux_network.csv", package = "Quorvane")
#' iv <- read_flux_network(f, tz = "Etc/GMT+6", height = 3, position = "_1_1_1")
#' iv[, c("start", "ustar", "L", "z0", "wind_direction", "note")]
#' @export
read_flux_network <- function(file, tz, height, displacement = 0,
                              position = NULL, kappa = 0.4) {
  check_positive(kappa, "kappa")
  if (!is.null(position) && (!is.character(position) || length(position) != 1 ||
                             is.na(position))) {
    stop_input("position must be the suffix of one sonic position's columns, ",
               "such as \"_1_1_1\", not ", show_value(position))
  }
  # A network's files open with comment lines (site, version).
  table <- read_field_table(file, na = character(), comments = "#")
  what <- field_file_label(file)
  if (nrow(table) == 0) stop_input(what, " has no data: its names, but no row")
  check_standard_time(tz)
  z <- check_measuring_height(height, displacement)
  cols <- flux_position_columns(table, position, what)
  column <- function(name, required = TRUE) {
    nm <- cols[[name]]
    if (is.null(nm)) {
      if (required) {
        stop_input(what, " has no column ", name,
                   if (!is.null(position)) paste0(" (or ", name, position, ")"))
      }
      return(NULL)
    }
    x <- suppressWarnings(as.numeric(table[[nm]]))
    x[!is.na(x) & x == -9999] <- NA
    x
  }
  start <- flux_timestamps(table[["TIMESTAMP_START"]], tz, "TIMESTAMP_START", what)
  end <- flux_timestamps(table[["TIMESTAMP_END"]], tz, "TIMESTAMP_END", what)
  keep <- tidy_periods(start, table, what, "TIMESTAMP_START")
  table <- table[keep, , drop = FALSE]
  start <- start[keep]
  end <- end[keep]
  L <- column("MO_LENGTH", required = FALSE)
  zl <- column("ZL", required = FALSE)
  if (is.null(L) && is.null(zl)) {
    stop_input(what, " has neither MO_LENGTH nor ZL: the stability is needed")
  }
  if (!is.null(L)) {
    check_magnitude(L, "MO_LENGTH", what, length = TRUE)
  } else {
    check_magnitude(zl, "ZL", what, length = FALSE)
    if (missing(displacement)) {
      warning(what, ": L comes from ZL = (z - d)/L with the displacement ",
              "height d left at 0; above a crop or a canopy give displacement ",
              "(about 2/3 of its height), else L is off by d/z", call. = FALSE)
    }
    L <- ifelse(zl == 0, Inf, z / zl)
  }
  wd <- column("WD")
  check_plausible(wd, 0, 360, cols[["WD"]], "degrees from north", what, start)
  measured <- list(ustar = column("USTAR"), L = L, U = column("WS"),
                   wind_direction = wd, sigma_u = column("U_SIGMA"),
                   sigma_v = column("V_SIGMA"), sigma_w = column("W_SIGMA"))
  used <- c(cols[["USTAR"]],
            if (!is.null(cols[["MO_LENGTH"]])) cols[["MO_LENGTH"]] else cols[["ZL"]],
            cols[["WS"]], cols[["WD"]], cols[["U_SIGMA"]], cols[["V_SIGMA"]],
            cols[["W_SIGMA"]])
  out <- field_intervals(start, end, measured, z, kappa, used,
                         note = period_problems(start, end))
  # The network's units: TA in degrees C, PA in kPa.
  air <- air_state(list(value = column("TA", required = FALSE),
                        column = cols[["TA"]], unit = "C"),
                   list(value = column("PA", required = FALSE),
                        column = cols[["PA"]], unit = "kPa"), what, start)
  out <- with_quality_flags(with_air_state(out, air), table)
  attr(out, "absent") <- absent_periods(start, end, what)
  out
}

# The order in which to keep a table's rows: sorted by their stamps, a
# row repeated whole dropped (with a warning naming its stamps); two rows
# of one stamp that differ are refused.
tidy_periods <- function(stamps, table, what, name) {
  o <- order(stamps)
  repeated <- o[duplicated(stamps[o])]
  if (length(repeated) == 0) return(o)
  suspects <- o[stamps[o] %in% stamps[repeated]]
  rows <- do.call(paste, c(unname(as.list(table[suspects, , drop = FALSE])),
                           sep = "\r"))
  twins <- suspects[duplicated(rows)]
  differing <- setdiff(repeated, twins)
  if (length(differing)) {
    times <- unique(stamps[differing])
    stop_input(what, ": ", length(times), " ", name, " stamp(s) appear in rows ",
               "that differ (", stamp_list(times), "): which is right?")
  }
  times <- unique(stamps[twins])
  warning(what, ": ", length(twins), " repeated row(s) dropped (", name, " ",
          stamp_list(times), ")", call. = FALSE)
  setdiff(o, twins)
}

# Up to three time stamps, and how many more.
stamp_list <- function(times) {
  shown <- format(utils::head(times, 3), "%Y-%m-%d %H:%M")
  paste0(paste(shown, collapse = ", "),
         if (length(times) > 3) paste0(" and ", length(times) - 3, " more"))
}

# The reason a period cannot be used for its stamps alone: it ends where
# or before it starts.
period_problems <- function(start, end) {
  out <- rep(NA_character_, length(start))
  out[end == start] <- "zero-length period (its end is its start)"
  out[end < start] <- "the period ends before it starts"
  out
}

# The stretches of time the table has no row for, between one period's
# end and the next one's start: a data frame of from, to and the periods
# missing there (at the table's usual length), said in a message.
absent_periods <- function(start, end, what) {
  n <- length(start)
  gaps <- data.frame(from = end[-n], to = start[-1])
  if (n < 2) return(gaps[0, ])
  usual <- stats::median(as.numeric(end - start, units = "secs"))
  gaps <- gaps[as.numeric(gaps$to - gaps$from, units = "secs") > 0, , drop = FALSE]
  gaps$periods <- if (is.finite(usual) && usual > 0)
    round(as.numeric(gaps$to - gaps$from, units = "secs") / usual) else NA_real_
  rownames(gaps) <- NULL
  if (nrow(gaps)) {
    shown <- utils::head(gaps, 3)
    message(what, ": ", sum(gaps$periods), " period(s) absent (no row), in ",
            nrow(gaps), " gap(s): ",
            paste0(format(shown$from, "%Y-%m-%d %H:%M"), " to ",
                   format(shown$to, "%Y-%m-%d %H:%M"), " (", shown$periods, ")",
                   collapse = ", "),
            if (nrow(gaps) > 3) ", ...", "; see attr(, \"absent\")")
  }
  gaps
}

# Refuses values outside [lower, upper], naming the column, its unit, how
# many and the first one's period.
check_plausible <- function(x, lower, upper, column, unit, what, start,
                            as = "", advice = "") {
  odd <- which(!is.na(x) & (x < lower | x > upper))
  if (length(odd)) {
    stop_input(what, ": ", column, " [", unit, "] has ", length(odd),
               " value(s) outside ", format(lower), " to ", format(upper),
               " (", format(x[odd[1]], digits = 5), as, " at ",
               format(start[odd[1]], "%Y-%m-%d %H:%M"), ")", advice)
  }
  invisible(x)
}

# Air temperature (K) and pressure (Pa) from their columns in the units
# they are given in (a list of value, column and unit each: a unit of
# temperature_units and pressure_units), refused where the result is
# impossible for air near the ground (the unit is then wrong).
air_state <- function(temperature, pressure, what, start) {
  convert <- function(q, known, lower, upper, si) {
    if (is.null(q$value)) return(NULL)
    v <- known[[q$unit]](q$value)
    check_plausible(v, lower, upper, q$column, q$unit, what, start,
                    as = paste0(" ", si),
                    advice = paste0(": impossible near the ground in ", si,
                                    "; is the column's unit right?"))
    list(value = v, column = q$column)
  }
  list(temperature = convert(temperature, temperature_units, 180, 335, "K"),
       pressure = convert(pressure, pressure_units, 5e4, 1.1e5, "Pa"))
}

# The interval table with its temperature and pressure columns; a period
# without them carries the reason in note (its model inputs stand).
with_air_state <- function(out, air) {
  for (q in c("temperature", "pressure")) {
    a <- air[[q]]
    out[[q]] <- if (is.null(a)) NA_real_ else a$value
    if (is.null(a)) next
    gone <- is.na(a$value)
    out$note[gone] <- ifelse(is.na(out$note[gone]),
                             paste0("missing ", a$column, " (no ", q, " for mass_density())"),
                             paste0(out$note[gone], "; missing ", a$column))
  }
  out
}

# The interval table with the file's quality flags, where it has any.
with_quality_flags <- function(out, table) {
  flags <- quality_flags(table)
  if (is.null(flags)) out else cbind(out, flags)
}

# Refuses a path that names no file, or a directory.
check_file_exists <- function(f) {
  if (!file.exists(f)) stop_input("file: ", f, " does not exist")
  if (isTRUE(file.info(f)$isdir)) stop_input("file: ", f, " is a directory")
  invisible(f)
}

# The data frame of a file (CSV) or the data frame given.
read_field_table <- function(file, na, header = TRUE, comments = "") {
  if (is.data.frame(file)) {
    names(file) <- sub("^\ufeff", "", names(file))
    return(file)
  }
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop_input("file must be the path of a file or a data frame, not ",
               show_value(file))
  }
  check_file_exists(file)
  if (!isTRUE(file.size(file) > 0)) stop_input("file ", file, " is empty")
  lines <- field_table_lines(file, comments)
  tryCatch(utils::read.csv(text = lines, header = header, check.names = FALSE,
                           na.strings = c("", "NA", na), stringsAsFactors = FALSE,
                           colClasses = "character", comment.char = comments),
           error = function(e) {
             stop_input("file ", file, " cannot be read as comma-separated ",
                        "columns (", conditionMessage(e), ")")
           })
}

# A line of a field table longer than this (characters) is damaged: the
# widest tables' rows are a few thousand characters.
field_line_limit <- 1e5

# The lines of a field table as R's table reader is to see them: read in
# time proportional to the file (R's table reader takes time quadratic in
# the length of a line, so a damaged line of millions of characters
# would hold it for minutes), a byte-order mark dropped (also before a
# comment line, which it would hide), and lines of bytes that are no
# text, beyond field_line_limit or cut short dropped with a warning that
# counts them. A header line beyond the limit is no table.
field_table_lines <- function(file, comments) {
  lines <- readLines(file, warn = FALSE)
  if (length(lines)) lines[1] <- sub("^\xef\xbb\xbf", "", lines[1], useBytes = TRUE)
  # Bytes that are no text (garbage after the last row, a line cut and
  # joined with another): those lines are damaged, dropped (left blank)
  # and counted.
  garbled <- which(!validUTF8(lines) | grepl("[\x01-\x08\x0e-\x1f]", lines, useBytes = TRUE))
  if (length(garbled)) {
    warning("file ", file, ": ", length(garbled), " damaged line(s) of bytes that ",
            "are no text dropped (line ", first_few(garbled, 5), ")", call. = FALSE)
    lines[garbled] <- ""
  }
  long <- which(nchar(lines, type = "bytes") > field_line_limit)
  comment <- if (nzchar(comments)) startsWith(lines, comments) else logical(length(lines))
  filled <- !comment & nzchar(trimws(lines, whitespace = "[ \t\r]"))
  first <- which(filled)[1]
  # A row of fewer fields than the first line (a file cut in a row, a
  # power cut while it was written) would be read padded with empty
  # fields, the value where it was cut perhaps a shorter number: damaged,
  # dropped (left blank) and counted.
  if (!is.na(first) && !first %in% long) {
    fields <- integer(length(lines))
    rows <- setdiff(which(filled), long)
    fields[rows] <- lengths(regmatches(lines[rows], gregexpr(",", gsub("\"[^\"]*\"", "", lines[rows]),
                                                            fixed = TRUE)))
    short <- rows[fields[rows] < fields[first]]
    if (length(short)) {
      warning("file ", file, ": ", length(short), " damaged line(s) cut short dropped ",
              "(fewer fields than its first line; line ", first_few(short, 5), ")",
              call. = FALSE)
      lines[short] <- ""
    }
  }
  if (length(long) == 0) return(lines)
  if (!is.na(first) && first %in% long) {
    stop_input("file ", file, " cannot be read as comma-separated columns: ",
               "its first line of names has ",
               format(nchar(lines[first], type = "bytes"), big.mark = ","),
               " characters")
  }
  warning("file ", file, ": ", length(long), " damaged line(s) of more than ",
          format(field_line_limit, big.mark = ",", scientific = FALSE),
          " characters dropped (line ", first_few(long, 5), ")", call. = FALSE)
  lines[-long]
}

field_file_label <- function(file) {
  if (is.data.frame(file)) "the table" else paste0("file ", file)
}

# A time zone R knows, as tz names it for `of` (what keeps that clock).
check_zone <- function(tz, of) {
  if (!is.character(tz) || length(tz) != 1 || is.na(tz) || !nzchar(tz)) {
    stop_input("tz must name the time zone of ", of, ", not ", show_value(tz))
  }
  if (!tz %in% OlsonNames()) {
    stop_input("tz (", tz, ") is not a time zone R knows (see OlsonNames())")
  }
  invisible(tz)
}

# Local standard time: a zone that never changes its offset in the year.
check_standard_time <- function(tz) {
  check_zone(tz, "the time stamps")
  probe <- as.POSIXct(c("2021-01-15 12:00", "2021-07-15 12:00"), tz = "UTC")
  offsets <- vapply(probe, function(t) {
    as.numeric(difftime(as.POSIXct(format(t, tz = tz), tz = "UTC"), t,
                        units = "hours"))
  }, 1)
  if (offsets[1] != offsets[2]) {
    stop_input("tz (", tz, ") has daylight saving: the time stamps are local ",
               "standard time all year; give the zone of the standard offset, ",
               "e.g. \"Etc/GMT", if (offsets[1] <= 0) "+" else "-",
               abs(offsets[1]), "\" for UTC", if (offsets[1] < 0) "-" else "+",
               abs(offsets[1]), " (POSIX signs: west of Greenwich is +)")
  }
  invisible(tz)
}

# The columns of one sonic position: the base names USTAR, ... mapped to
# the table's columns, with the position's suffix where the table has
# several.
flux_position_columns <- function(table, position, what) {
  base <- c("USTAR", "MO_LENGTH", "ZL", "WD", "WS", "U_SIGMA", "V_SIGMA",
            "W_SIGMA", "TA", "PA")
  need <- c("TIMESTAMP_START", "TIMESTAMP_END")
  missing <- setdiff(need, names(table))
  if (length(missing)) {
    stop_input(what, " has no column ", paste(missing, collapse = ", "))
  }
  # The positions are those of USTAR's columns; a quantity measured once
  # for the site (PA, say) has no suffix and serves every position.
  twice <- unique(names(table)[duplicated(names(table)) & nzchar(names(table))])
  if (length(twice)) {
    stop_input(what, " has the column(s) ", paste(twice, collapse = ", "),
               " more than once: a column's values must have one name of their own")
  }
  positions <- sub("^USTAR", "",
                   grep("^USTAR(_[0-9]+_[0-9]+_[0-9]+)?$", names(table), value = TRUE))
  if (length(positions) == 0) stop_input(what, " has no column USTAR")
  if (is.null(position)) {
    if (length(positions) > 1) {
      stop_input(what, " has several sonic positions (",
                 paste(positions, collapse = ", "), "): choose one with position")
    }
    position <- positions
  } else if (!position %in% positions) {
    stop_input(what, " has no columns of position ", position, " (it has ",
               paste(positions, collapse = ", "), ")")
  }
  cols <- list()
  for (b in base) {
    own <- paste0(b, position)
    if (own %in% names(table)) cols[[b]] <- own
    else if (b %in% names(table)) cols[[b]] <- b
  }
  cols
}

# YYYYMMDDHHMM time stamps in tz.
flux_timestamps <- function(x, tz, name, what) {
  text <- sub("\\.0*$", "", trimws(as.character(x)))
  t <- as.POSIXct(text, format = "%Y%m%d%H%M", tz = tz)
  if (anyNA(t)) {
    stop_input(what, ": ", name, " must be YYYYMMDDHHMM time stamps, not \"",
               text[is.na(t)][1], "\"")
  }
  t
}

# A length in m against a nondimensional z/L: judged by the values'
# typical size (|L| is rarely below 1 m, |z/L| rarely above 10).
check_magnitude <- function(x, name, what, length) {
  typical <- stats::median(abs(x[is.finite(x)]))
  if (!is.finite(typical)) return(invisible(x))
  if (length && typical < 1) {
    stop_input(what, ": ", name, " should be the Obukhov length in m, but its ",
               "values (median |", name, "| = ", format(typical, digits = 3),
               ") look like the nondimensional z/L")
  }
  if (!length && typical > 10) {
    stop_input(what, ": ", name, " should be the nondimensional z/L, but its ",
               "values (median |", name, "| = ", format(typical, digits = 3),
               ") look like a length in m")
  }
  invisible(x)
}

# The file's quality flags, kept as they are.
quality_flags <- function(table) {
  flags <- grep("QC|SSITC|^qc_", names(table), value = TRUE)
  out <- table[flags]
  for (f in flags) {
    v <- suppressWarnings(as.numeric(out[[f]]))
    if (!anyNA(v[!is.na(out[[f]])])) out[[f]] <- v
  }
  if (length(flags)) out else NULL
}

# Intervals from measured statistics at z (ustar, L, U, wind_direction,
# sigma_u, sigma_v, sigma_w, each a vector over the periods): each
# period's model inputs, or NA with the reason in note. The checks are
# measured_model_inputs()'s, done for all periods at once (the wind
# profile's inversion compiled); whether the steps can integrate a
# period's inputs campaign() checks when it plans its runs. names_used are
# the file's names of the measured columns, for the messages.
field_intervals <- function(start, end, measured, z, kappa, names_used,
                            note = rep(NA_character_, length(start))) {
  n <- length(start)
  m <- measured
  add <- function(rows, text) {
    rows <- rows[is.na(note[rows])]
    note[rows] <<- rep_len(text, length(rows))[seq_along(rows)]
  }
  add_faults <- function(fault) {
    rows <- which(!is.na(fault))
    add(rows, fault[rows])
  }
  gone <- vapply(m, is.na, logical(n))
  dim(gone) <- c(n, length(m))
  some <- which(rowSums(gone) > 0 & is.na(note))
  note[some] <- vapply(some, function(i) {
    paste("missing", paste(names_used[gone[i, ]], collapse = ", "))
  }, "")
  bad <- function(x) which(is.na(note) & !(x > 0))
  m$wind_direction <- m$wind_direction %% 360
  add_faults(run_input_faults("ustar", m$ustar, format_each, range = FALSE))
  rows <- bad(m$U)
  add(rows, paste0("the mean wind speed must be positive, not ", format_each(m$U[rows])))
  add_faults(run_input_faults("L", m$L, format_each))
  ok <- which(is.na(note))
  w <- wind_profile_inputs(z, m$ustar[ok], m$L[ok], m$U[ok], kappa)
  add(ok[!is.na(w$problem)], w$problem[!is.na(w$problem)])
  z0 <- sw_profile <- rep(NA_real_, n)
  z0[ok] <- w$z0
  sw_profile[ok] <- w$sw_profile
  out <- data.frame(ustar = m$ustar, L = m$L, z0 = z0,
                    wind_direction = m$wind_direction,
                    su_ustar = m$sigma_u / m$ustar, sv_ustar = m$sigma_v / m$ustar,
                    sw_ustar = m$sigma_w / m$ustar / sw_profile, U = m$U)
  # touchdowns()'s own bounds on the inputs (run_inputs, as
  # check_run_inputs() applies them).
  for (nm in intersect(run_inputs$name, names(out))) {
    add_faults(run_input_faults(nm, out[[nm]], format_each))
  }
  add_faults(sigma_product_faults(out$su_ustar * out$sw_ustar, format_each))
  # A period that cannot be used has no results, only its reason.
  out[!is.na(note), ] <- NA
  out$note <- note
  cbind(data.frame(start = start, end = end), out)
}

#' Intervals from an eddy-covariance program's full output
#'
#' Reads the full output of an eddy-covariance processing program
#' (EddyPro's layout: a line of section names, a line of column names and a
#' line of units, then one row per averaging period, `-9999` for missing
#' or the error label chosen for the run) and returns [campaign()]'s
#' interval table, as [read_flux_network()] does: `start` and `end`,
#' `ustar` (`u*`), `L`, `z0` (the model's own wind profile inverted at the
#' measuring height), `wind_direction` (`wind_dir`), the sigma ratios from
#' `u_var`, `v_var` and `w_var` (sigma_w through the model's own sigma_w
#' profile), `temperature` (K) and `pressure` (Pa) from `air_temperature`
#' and `air_pressure` in the units their header line declares (K or
#' degrees C; Pa, hPa or kPa; an empty cell is the program's K or Pa), the
#' quality flags (`qc_*`, where there are any) as they are, and `note` for
#' a period that cannot be used, as [read_flux_network()] does; its checks
#' of the stamps and values are those of [read_flux_network()] too (a
#' units line that is wrong gives values impossible near the ground, and
#' is refused).
#'
#' The program's `date` and `time` mark the END of each averaging period,
#' as its manual states: `start` is that time less the period. Time stamps
#' are in the zone the logger kept: give it as `tz` (a zone without
#' daylight saving, e.g. `"Etc/GMT-1"` for UTC+1, where the logger keeps
#' standard time).
#'
#' @inheritParams read_flux_network
#' @param file The path of the full output file (CSV).
#' @param na The error label of missing values, `"-9999"` unless the run
#'   chose another (such as `"NaN"`).
#' @param period The averaging period, minutes; by default the most common
#'   spacing of the time stamps.
#' @return A data frame, one row per period, for [campaign()].
#' @examples
#' f <- system.file("extdata", "eddy_covariance.csv", package = "Quorvane")
#' iv <- read_eddy_covariance(f, tz = "Etc/GMT-1", height = 2.5)
#' iv[, c("start", "end", "ustar", "L", "z0", "temperature", "note")]
#' @export
read_eddy_covariance <- function(file, tz, height, displacement = 0,
                                 na = "-9999", period = NULL, kappa = 0.4) {
  check_positive(kappa, "kappa")
  what <- field_file_label(file)
  if (is.data.frame(file)) {
    stop_input("file must be the path of the program's output file: its ",
               "units are in its header lines")
  }
  head <- read_field_table(file, na = character(), header = FALSE)
  if (nrow(head) < 4) stop_input(what, " has no header of three lines and no data")
  names_line <- as.character(unlist(head[2, ]))
  units_line <- as.character(unlist(head[3, ]))
  table <- head[-(1:3), , drop = FALSE]
  names(table) <- names_line
  rownames(table) <- NULL
  units <- stats::setNames(units_line, names_line)
  check_standard_time(tz)
  z <- check_measuring_height(height, displacement)
  need <- c("date", "time", "u*", "L", "wind_speed", "wind_dir", "u_var",
            "v_var", "w_var")
  missing <- setdiff(need, names(table))
  if (length(missing)) {
    stop_input(what, " has no column ", paste(missing, collapse = ", "),
               " (in its second header line)")
  }
  column <- function(name) {
    if (!name %in% names(table)) return(NULL)
    x <- table[[name]]
    x[trimws(x) %in% na] <- NA
    suppressWarnings(as.numeric(x))
  }
  end <- as.POSIXct(paste(table$date, table$time), format = "%Y-%m-%d %H:%M",
                    tz = tz)
  if (anyNA(end)) {
    stop_input(what, ": date and time must be yyyy-mm-dd and HH:MM, not \"",
               paste(table$date, table$time)[is.na(end)][1], "\"")
  }
  keep <- tidy_periods(end, table, what, "date and time")
  table <- table[keep, , drop = FALSE]
  end <- end[keep]
  if (is.null(period)) {
    steps <- as.numeric(diff(end), units = "mins")
    period <- if (length(steps)) as.numeric(names(which.max(table(steps)))) else 30
  }
  check_positive(period, "period")
  start <- end - period * 60
  L <- column("L")
  check_magnitude(L, "L", what, length = TRUE)
  # A variance below zero is a fault of the processing, said as such in
  # the period's note.
  negative <- rep(NA_character_, nrow(table))
  variance_sd <- function(name) {
    v <- column(name)
    below <- which(v < 0 & is.na(negative))
    negative[below] <<- paste0(name, " must not be negative, not ", format_each(v[below]))
    out <- rep(NA_real_, length(v))
    ok <- which(v >= 0)
    out[ok] <- sqrt(v[ok])
    out
  }
  wd <- column("wind_dir")
  check_plausible(wd, 0, 360, "wind_dir", "deg_from_north", what, start)
  measured <- list(ustar = column("u*"), L = L, U = column("wind_speed"),
                   wind_direction = wd,
                   sigma_u = variance_sd("u_var"), sigma_v = variance_sd("v_var"),
                   sigma_w = variance_sd("w_var"))
  out <- field_intervals(start, end, measured, z, kappa,
                         c("u*", "L", "wind_speed", "wind_dir", "u_var",
                           "v_var", "w_var"), note = negative)
  air <- air_state(
    list(value = column("air_temperature"), column = "air_temperature",
         unit = declared_unit(units["air_temperature"], "air_temperature", what,
                              temperature_units, "K")),
    list(value = column("air_pressure"), column = "air_pressure",
         unit = declared_unit(units["air_pressure"], "air_pressure", what,
                              pressure_units, "Pa")), what, start)
  out <- with_quality_flags(with_air_state(out, air), table)
  attr(out, "absent") <- absent_periods(start, end, what)
  out
}

# The units a header line may declare, and how each becomes K or Pa.
temperature_units <- list(K = function(x) x, C = function(x) x + 273.15)
pressure_units <- list(Pa = function(x) x, hPa = function(x) x * 100,
                       kPa = function(x) x * 1000)

# The unit a header declares ("[K]", "[degC]", "[kPa]", ...) as a name of
# known; an empty cell is the program's default unit.
declared_unit <- function(declared, name, what, known, default) {
  u <- gsub("^\\[|\\]$", "", trimws(declared))
  if (is.na(u) || !nzchar(u)) return(default)
  u <- sub("^(deg|\u00b0)", "", u)
  if (!u %in% names(known)) {
    stop_input(what, ": the unit of ", name, " is \"", declared, "\", not one ",
               "of ", paste0("[", names(known), "]", collapse = ", "))
  }
  u
}

# The analysers' own logs: an open-path laser's sentences and a cavity
# ring-down analyser's user log, each to a time series on the instrument's
# clock for average_concentrations().

#' An open-path laser's sentence log
#'
#' Reads the log an open-path laser writes, one sentence a reading:
#' `$<id>DTA,<ppm-m>,<R2>,<distance>,<light>,<YYYY/MM/DD hh:mm:ss>,<serial>,<status>*<checksum>`,
#' the checksum two hexadecimal digits, the exclusive or of the characters
#' between `$` and `*`. A line whose checksum does not match, that is cut
#' or whose fields do not read is dropped and counted (a message and the
#' attribute `"dropped"`); sentences of other kinds are passed over.
#'
#' Readings whose fit is poor (`r2` below `min_r2`, in percent) or whose
#' received light lies outside `light` are kept with their value set to
#' `NA` and the reason in `screened`, so that [average_concentrations()]
#' counts them as not covered. The light a good reading receives depends on
#' the instrument and its path: the default screens on the fit only; give
#' `light` as the range its manual or a clean day's log gives.
#'
#' @param file The path of the log, or several (read in turn and joined).
#' @param tz The time zone of the instrument's clock (`"UTC"` where it keeps
#'   UTC). A zone with daylight saving is allowed: a log is matched to the
#'   intervals by absolute time, and the hour a clock repeats when it goes
#'   back is told apart by the order of the lines. A stamp the zone never
#'   shows (the hour skipped in spring) is dropped and named in a warning,
#'   never shifted; a clock that goes back, or jumps an hour, under a zone
#'   without daylight saving is warned of, naming the stamps (the clock
#'   kept local time, or was set; the times are kept as logged).
#' @param min_r2 The least fit quality, percent, of a reading kept.
#' @param light `NULL`, or the range `c(low, high)` of received light of a
#'   reading kept.
#' @return A data frame, one row per sentence read, of `time` (POSIXct in
#'   `tz`), `value` (the path-integrated concentration, ppm-m; `NA` where
#'   screened), `r2`, `distance`, `light`, `serial`, `status` and `screened`
#'   (`NA`, or why the reading was set aside: `"fit R2 outside 0 to 100"`,
#'   `"path-integrated concentration below zero"`, `"fit R2 below
#'   <min_r2>"` or `"light outside <low> to <high>"`, the reading's own
#'   values in its columns), with the attributes `"unit"`
#'   (`"ppm-m"`) and `"dropped"` (the lines dropped, by reason).
#' @seealso [average_concentrations()] with `path_integrated = TRUE`.
#' @examples
#' f <- system.file("extdata", "laser_log.txt", package = "Quorvane")
#' laser <- read_laser_log(f, tz = "UTC")
#' head(laser)
#' attr(laser, "dropped")
#' @export
read_laser_log <- function(file, tz, min_r2 = 95, light = NULL) {
  check_log_zone(tz)
  check_number(min_r2, "min_r2")
  if (!is.null(light) && (!is.numeric(light) || length(light) != 2 ||
                          anyNA(light) || light[1] > light[2])) {
    stop_input("light must be NULL or a range c(low, high), not ", show_value(light))
  }
  lines <- read_log_lines(file)
  # A line of bytes that are no text is corrupted like a bad checksum.
  garbled <- !validUTF8(lines)
  lines <- sub("\r$", "", lines[!garbled])
  lines <- lines[nzchar(trimws(lines))]
  sentence <- regmatches(lines, regexec("^\\$([^*]*)\\*([0-9A-Fa-f]{2})[[:space:]]*$", lines))
  framed <- lengths(sentence) == 3
  if (!any(framed)) {
    stop_input("file ", paste(file, collapse = ", "), " holds no sentence of ",
               "readings ($<id>DTA,...*<checksum>): is it the laser's log?")
  }
  body <- vapply(sentence[framed], `[`, "", 2)
  given <- strtoi(vapply(sentence[framed], `[`, "", 3), 16L)
  good <- sentence_checksums(body) == given
  fields <- strsplit(body[good], ",", fixed = TRUE)
  is_data <- vapply(fields, function(f) grepl("DTA$", f[1]), TRUE)
  fields <- fields[is_data]
  complete <- lengths(fields) == 8
  rows <- do.call(rbind, fields[complete])
  if (is.null(rows)) rows <- matrix(character(), 0, 8)
  number <- function(j) suppressWarnings(as.numeric(rows[, j]))
  stamps <- log_clock(rows[, 6], "%Y/%m/%d %H:%M:%S", tz,
                      paste(basename(file), collapse = ", "))
  out <- data.frame(time = stamps,
                    value = number(2), r2 = number(3), distance = number(4),
                    light = number(5), serial = rows[, 7], status = rows[, 8],
                    stringsAsFactors = FALSE)
  unread <- is.na(out$time) | is.na(out$value)
  out <- out[!unread, , drop = FALSE]
  rownames(out) <- NULL
  gaps <- length(attr(stamps, "gap"))
  dropped <- c("bad checksum" = sum(!good),
               "cut or not a sentence" = sum(!framed),
               "bytes that are no text" = sum(garbled),
               "fields missing or unreadable" = sum(!complete) + sum(unread) - gaps,
               "time the clock never shows" = gaps)
  dropped <- dropped[dropped > 0 | !names(dropped) %in% c("time the clock never shows",
                                                          "bytes that are no text")]
  report_dropped(dropped, file)
  why <- rep(NA_character_, nrow(out))
  # One reason a kind (the reading's own value is in its columns): an R2
  # that is no share of 100 and a path-integrated value below zero are
  # the laser's faults, before a poor fit.
  impossible <- !is.na(out$r2) & (out$r2 < 0 | out$r2 > 100)
  why[impossible] <- "fit R2 outside 0 to 100"
  negative <- is.na(why) & out$value < 0
  why[negative] <- "path-integrated concentration below zero"
  poor <- is.na(why) & (is.na(out$r2) | out$r2 < min_r2)
  why[poor] <- paste0("fit R2 below ", min_r2)
  if (!is.null(light)) {
    dark <- is.na(why) & (is.na(out$light) | out$light < light[1] | out$light > light[2])
    why[dark] <- paste0("light outside ", light[1], " to ", light[2])
  }
  out$value[!is.na(why)] <- NA
  out$screened <- why
  structure(out, unit = "ppm-m", dropped = dropped)
}

#' A cavity ring-down analyser's user log
#'
#' Reads a ring-down analyser's "DataLog_User" files: space-separated, a
#' header line of `DATE TIME FRAC_DAYS_SINCE_JAN1 ... ALARM_STATUS` and
#' the species (mixing ratios in ppm, the water-corrected ones with the
#' suffix `_dry`), `NaN` for missing, `DATE` as YYYY-MM-DD and `TIME` as
#' HH:MM:SS.sss on the instrument's clock. Rows whose `ALARM_STATUS` is not
#' 0 are dropped and counted. The analyser starts a file every hour or so:
#' give them all as `file`, in any order.
#'
#' The times are the files' `EPOCH_TIME` (seconds since 1970-01-01 UTC,
#' which most firmware writes) where a file has it: the one stamp no clock
#' change makes ambiguous, so files in any order, or a set that starts
#' inside the hour a clock repeats in autumn, give the same times. Where
#' the local `DATE` and `TIME` of such a file are not its `EPOCH_TIME`
#' on the clock of `tz` (a log of local time read with `tz = "UTC"`),
#' that is warned of, naming the stamps. A file without `EPOCH_TIME` is
#' read by its `DATE` and `TIME` on the clock of `tz`, as for
#' [read_laser_log()].
#'
#' @inheritParams read_laser_log
#' @param file The paths of the log files.
#' @param species The species' column, such as `"CH4"` or `"CO2"`.
#' @param dry Whether `value` is the dry mixing ratio (`<species>_dry`,
#'   corrected for water vapour; the concentration a flux calculation
#'   wants) or the wet one as measured.
#' @return A data frame in time order of `time` (POSIXct in `tz`), `value`
#'   (ppm), `wet` and `dry` (the species' two mixing ratios, `dry` `NA`
#'   where the file has none) and `H2O` where the file has it, with the
#'   attributes `"unit"` (`"ppm"`) and `"dropped"` (rows dropped, by reason).
#' @seealso [average_concentrations()], [mass_density()].
#' @examples
#' f <- system.file("extdata", "CRDS1234-20210814-115800Z-DataLog_User.dat",
#'                  package = "Quorvane")
#' ch4 <- read_ringdown_log(f, tz = "Europe/Berlin", species = "CH4")
#' head(ch4)
#' @export
read_ringdown_log <- function(file, tz, species = "CH4", dry = TRUE) {
  check_log_zone(tz)
  if (!is.character(species) || length(species) != 1 || is.na(species)) {
    stop_input("species must name one species' column, such as \"CH4\", not ",
               show_value(species))
  }
  check_flag(dry, "dry")
  parts <- lapply(check_log_files(file), function(f) {
    lines <- ringdown_lines(f)
    table <- tryCatch(utils::read.table(text = lines, header = TRUE, stringsAsFactors = FALSE,
                                        na.strings = c("NaN", "NA", "nan"),
                                        colClasses = "character",
                                        check.names = FALSE),
                      error = function(e) {
                        stop_input("file ", f, " cannot be read as space-separated ",
                                   "columns (", conditionMessage(e), ")")
                      })
    need <- c("DATE", "TIME", "ALARM_STATUS", species)
    if (dry) need <- c(need, paste0(species, "_dry"))
    gone <- setdiff(need, names(table))
    if (length(gone)) {
      stop_input("file ", f, " has no column ", paste(gone, collapse = ", "),
                 " (it has ", paste(names(table), collapse = ", "), ")")
    }
    attr(table, "cut") <- attr(lines, "cut")
    table
  })
  cut <- sum(vapply(parts, function(p) attr(p, "cut"), 1))
  # Each file's times: its EPOCH_TIME (UTC seconds, which no clock change
  # makes ambiguous) where it has one, else its local DATE and TIME.
  files <- check_log_files(file)
  times <- lapply(seq_along(parts), function(k) {
    as.numeric(ringdown_times(parts[[k]], tz, basename(files[k])))
  })
  # The rows without EPOCH_TIME on the local clock, all files' in the
  # order given: a step back from one file to the next is the hour the
  # clock repeats.
  local <- lapply(times, is.na)
  text <- unlist(lapply(seq_along(parts), function(k) {
    paste(parts[[k]]$DATE, parts[[k]]$TIME)[local[[k]]]
  }))
  gaps <- character()
  if (length(text)) {
    on_clock <- log_clock(text, "%Y-%m-%d %H:%M:%OS", tz,
                          first_few(basename(files[vapply(local, any, TRUE)])))
    gaps <- attr(on_clock, "gap")
    at <- split(as.numeric(on_clock), rep(seq_along(parts), vapply(local, sum, 1)))
    for (k in names(at)) times[[as.integer(k)]][local[[as.integer(k)]]] <- at[[k]]
  }
  columns <- Reduce(intersect, lapply(parts, names))
  table <- do.call(rbind, lapply(parts, `[`, columns))
  number <- function(name) {
    if (is.null(table[[name]])) NA_real_ else suppressWarnings(as.numeric(table[[name]]))
  }
  time <- .POSIXct(unlist(lapply(times, as.numeric)), tz = tz)
  alarm <- number("ALARM_STATUS")
  out <- data.frame(time = time, value = NA_real_, wet = number(species),
                    dry = number(paste0(species, "_dry")))
  if (!is.null(table$H2O)) out$H2O <- number("H2O")
  out$value <- if (dry) out$dry else out$wet
  alarmed <- is.na(alarm) | alarm != 0
  unread <- is.na(time)
  # A mixing ratio below zero is the analyser's fault, not the air's.
  negative <- !alarmed & !unread & !is.na(out$value) & out$value < 0
  dropped <- c("alarm status" = sum(alarmed & !unread),
               "time unreadable" = sum(unread) - length(gaps),
               "time the clock never shows" = length(gaps),
               "cut or incomplete line" = cut,
               "mixing ratio below zero" = sum(negative))
  optional <- c("time the clock never shows", "cut or incomplete line",
                "mixing ratio below zero")
  dropped <- dropped[dropped > 0 | !names(dropped) %in% optional]
  report_dropped(dropped, file)
  out <- out[!alarmed & !unread & !negative, , drop = FALSE]
  out <- out[order(out$time), , drop = FALSE]
  rownames(out) <- NULL
  structure(out, unit = "ppm", dropped = dropped)
}

# A ring-down file's lines as its table reader is to see them: the names
# and every row of as many fields; a row cut short (a file cut in its
# last line, a power cut) or of bytes that are no text is left out, the
# count of them in the attribute "cut".
ringdown_lines <- function(f) {
  lines <- readLines(f, warn = FALSE)
  text <- validUTF8(lines)
  blank <- !nzchar(trimws(lines[text]))
  lines <- lines[text][!blank]
  garbled <- sum(!text)
  if (length(lines) == 0) return(structure(lines, cut = garbled))
  fields <- lengths(strsplit(trimws(lines), "[[:space:]]+"))
  whole <- c(TRUE, fields[-1] == fields[1])
  structure(lines[whole], cut = garbled + sum(!whole))
}

# The instrument's clock: a zone R knows; daylight saving is allowed.
check_log_zone <- function(tz) check_zone(tz, "the instrument's clock")

# Paths of existing files, refused naming the first that is not one.
check_log_files <- function(file) {
  if (!is.character(file) || length(file) == 0 || anyNA(file)) {
    stop_input("file must be the paths of the log files, not ", show_value(file))
  }
  for (f in file) check_file_exists(f)
  file
}

read_log_lines <- function(file) {
  unlist(lapply(check_log_files(file), readLines, warn = FALSE))
}

# The exclusive or of each string's characters (the sentences' checksum),
# bit by bit: a bit of the result is set where an odd number of the
# characters have it.
sentence_checksums <- function(body) {
  if (length(body) == 0) return(integer())
  codes <- lapply(body, utf8ToInt)
  all <- unlist(codes)
  which_line <- factor(rep(seq_along(body), lengths(codes)), seq_along(body))
  sum_bits <- 0L
  for (b in 0:7) {
    set <- as.integer(bitwAnd(all, bitwShiftL(1L, b)) > 0)
    odd <- tabulate(which_line[set == 1], length(body)) %% 2
    sum_bits <- sum_bits + odd * 2^b
  }
  as.integer(rep_len(sum_bits, length(body)))
}

# Times of a log on the instrument's clock, `label` naming the log in
# warnings. A stamp the zone never shows (the hour skipped when the clock
# goes forward in spring; R would shift it) is NA, and the stamps are the
# attribute "gap", named in a warning. Where the zone follows daylight
# saving, the hour it repeats when it goes back reads as the first pass:
# lines after a step back of about an hour at the change, up to the time
# the clock had reached, are moved to the second pass. Under a zone
# without daylight saving a clock that goes back, or jumps forward about
# an hour, is warned of, naming the stamps; the times are kept as logged.
log_clock <- function(text, format, tz, label = "the log") {
  wall <- as.numeric(as.POSIXct(text, format = format, tz = "UTC"))
  at <- local_instants(wall, tz)
  gap <- !is.na(wall) & is.na(at$first)
  if (any(gap)) {
    warning(label, ": ", sum(gap), " stamp(s) the clock of ", tz, " never shows ",
            "(the hour skipped when it goes forward), dropped, not shifted: ",
            first_few(text[gap]), call. = FALSE)
  }
  t <- at$first
  step <- diff(wall)
  if (zone_has_saving(wall, tz)) {
    # The second pass through the hour the clock repeats: after a step
    # back of about an hour, the stamps up to the time the clock had
    # reached.
    back <- which(step < -3000 & step > -3700)
    for (i in back) {
      later <- seq.int(i + 1, length(t))
      repeated <- later[cumsum(!(wall[later] <= wall[i]) | is.na(wall[later])) == 0]
      t[repeated] <- at$second[repeated]
    }
  } else {
    back <- which(step < 0)
    typical <- stats::median(step[step > 0], na.rm = TRUE)
    jump <- if (is.finite(typical) && typical < 60) which(abs(step - 3600) <= 60) else integer()
    if (length(back) || length(jump)) {
      pairs <- function(i) paste0(text[i], " to ", text[i + 1])
      warning(label, ": the clock ", if (length(back)) paste0(
        "goes back (", first_few(pairs(back)), ")"),
        if (length(back) && length(jump)) " and ",
        if (length(jump)) paste0("jumps forward an hour (", first_few(pairs(jump)), ")"),
        ", but ", tz, " has no daylight saving: did the clock keep local time, or was it ",
        "set? The times are kept as logged", call. = FALSE)
    }
  }
  t <- .POSIXct(t, tz = tz)
  attr(t, "gap") <- text[gap]
  t
}

# The offset from UTC (s) of zone tz at instants x (UTC seconds).
zone_offset <- function(x, tz) {
  shown <- format(.POSIXct(floor(x), tz = tz), "%Y-%m-%d %H:%M:%S")
  as.numeric(as.POSIXct(shown, format = "%Y-%m-%d %H:%M:%S", tz = "UTC")) - floor(x)
}

# The instants (UTC seconds) a local wall-clock time (its digits read as
# UTC seconds) stands for on the clock of tz: `first` the earlier and
# `second` the later where the clock shows it twice (the hour it repeats
# in autumn), both NA where it never shows it (the hour it skips in
# spring). The offsets tried are the zone's half a day either side.
local_instants <- function(wall, tz) {
  first <- second <- rep(NA_real_, length(wall))
  given <- !is.na(wall)
  if (!any(given)) return(list(first = first, second = second))
  w <- wall[given]
  offsets <- cbind(zone_offset(w - 43200, tz), zone_offset(w + 43200, tz))
  valid <- offsets
  for (k in 1:2) {
    inst <- w - offsets[, k]
    valid[, k] <- ifelse(zone_offset(inst, tz) == offsets[, k], inst, NA_real_)
  }
  first[given] <- suppressWarnings(pmin(valid[, 1], valid[, 2], na.rm = TRUE))
  second[given] <- suppressWarnings(pmax(valid[, 1], valid[, 2], na.rm = TRUE))
  list(first = first, second = second)
}

# Whether a zone changes its offset from UTC in the year about times t
# (UTC seconds, or near them).
zone_has_saving <- function(t, tz) {
  given <- as.numeric(t)[!is.na(t)]
  if (!length(given)) return(FALSE)
  days <- seq(min(given) - 200 * 86400, max(given) + 200 * 86400, by = 15 * 86400)
  length(unique(zone_offset(days, tz))) > 1
}

# A few stamps for a message, with the number of the others.
first_few <- function(x, k = 3) {
  paste0(paste(utils::head(x, k), collapse = ", "),
         if (length(x) > k) sprintf(" and %d more", length(x) - k))
}

# The times of one ring-down file's rows: its EPOCH_TIME where it has
# one (UTC seconds), checked against its local DATE and TIME on the clock
# of tz; NA where it has none (read on the local clock with the others).
ringdown_times <- function(table, tz, label) {
  text <- paste(table$DATE, table$TIME)
  epoch <- if (!is.null(table$EPOCH_TIME)) suppressWarnings(as.numeric(table$EPOCH_TIME))
  if (is.null(epoch)) epoch <- rep(NA_real_, nrow(table))
  t <- .POSIXct(epoch, tz = tz)
  wall <- as.numeric(as.POSIXct(text, format = "%Y-%m-%d %H:%M:%OS", tz = "UTC"))
  off <- wall - epoch - zone_offset(epoch, tz)
  odd <- which(!is.na(off) & abs(off) > 1)
  if (length(odd)) {
    warning(label, ": DATE and TIME are not EPOCH_TIME on the clock of ", tz, " at ",
            length(odd), " row(s) (", first_few(paste0(text[odd], ", ",
                                                        format(off[odd] / 3600, digits = 3),
                                                        " h off")),
            "): the times are EPOCH_TIME's (is tz the clock's zone?)", call. = FALSE)
  }
  t
}

report_dropped <- function(dropped, file) {
  if (sum(dropped) == 0) return(invisible())
  shown <- dropped[dropped > 0]
  message(first_few(basename(file)), ": ", sum(dropped),
          " line(s) dropped (", paste0(shown, " ", names(shown), collapse = ", "), ")")
}

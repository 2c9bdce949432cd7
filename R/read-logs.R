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
#'   back is told apart by the order of the lines.
#' @param min_r2 The least fit quality, percent, of a reading kept.
#' @param light `NULL`, or the range `c(low, high)` of received light of a
#'   reading kept.
#' @return A data frame, one row per sentence read, of `time` (POSIXct in
#'   `tz`), `value` (the path-integrated concentration, ppm-m; `NA` where
#'   screened), `r2`, `distance`, `light`, `serial`, `status` and `screened`
#'   (`NA`, or why the reading was set aside), with the attributes `"unit"`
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
  lines <- sub("\r$", "", read_log_lines(file))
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
  out <- data.frame(time = log_clock(rows[, 6], "%Y/%m/%d %H:%M:%S", tz),
                    value = number(2), r2 = number(3), distance = number(4),
                    light = number(5), serial = rows[, 7], status = rows[, 8],
                    stringsAsFactors = FALSE)
  unread <- is.na(out$time) | is.na(out$value)
  out <- out[!unread, , drop = FALSE]
  rownames(out) <- NULL
  dropped <- c("bad checksum" = sum(!good),
               "cut or not a sentence" = sum(!framed),
               "fields missing or unreadable" = sum(!complete) + sum(unread))
  report_dropped(dropped, file)
  why <- rep(NA_character_, nrow(out))
  poor <- is.na(out$r2) | out$r2 < min_r2
  why[poor] <- paste0("fit R2 ", out$r2[poor], " below ", min_r2)
  if (!is.null(light)) {
    dark <- is.na(why) & (is.na(out$light) | out$light < light[1] | out$light > light[2])
    why[dark] <- paste0("light ", out$light[dark], " outside ", light[1], " to ",
                        light[2])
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
#' give them all as `file`.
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
    table <- tryCatch(utils::read.table(f, header = TRUE, stringsAsFactors = FALSE,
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
    table
  })
  columns <- Reduce(intersect, lapply(parts, names))
  table <- do.call(rbind, lapply(parts, `[`, columns))
  number <- function(name) {
    if (is.null(table[[name]])) NA_real_ else suppressWarnings(as.numeric(table[[name]]))
  }
  time <- log_clock(paste(table$DATE, table$TIME), "%Y-%m-%d %H:%M:%OS", tz)
  alarm <- number("ALARM_STATUS")
  out <- data.frame(time = time, value = NA_real_, wet = number(species),
                    dry = number(paste0(species, "_dry")))
  if (!is.null(table$H2O)) out$H2O <- number("H2O")
  out$value <- if (dry) out$dry else out$wet
  alarmed <- is.na(alarm) | alarm != 0
  unread <- is.na(time)
  dropped <- c("alarm status" = sum(alarmed & !unread),
               "time unreadable" = sum(unread))
  report_dropped(dropped, file)
  out <- out[!alarmed & !unread, , drop = FALSE]
  out <- out[order(out$time), , drop = FALSE]
  rownames(out) <- NULL
  structure(out, unit = "ppm", dropped = dropped)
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

# Times of a log on the instrument's clock. Where the clock follows
# daylight saving, the hour it repeats when it goes back reads as the
# first pass: lines after a step back of about an hour, up to the time
# the clock had reached, are moved to the second pass.
log_clock <- function(text, format, tz) {
  t <- as.POSIXct(text, format = format, tz = tz)
  step <- diff(as.numeric(t))
  back <- which(step < -3000 & step > -3700)
  for (i in back) {
    later <- seq.int(i + 1, length(t))
    repeated <- later[cumsum(!(as.numeric(t[later]) <= as.numeric(t[i]))) == 0]
    t[repeated] <- t[repeated] + 3600
  }
  t
}

report_dropped <- function(dropped, file) {
  if (sum(dropped) == 0) return(invisible())
  shown <- dropped[dropped > 0]
  message(paste(basename(file), collapse = ", "), ": ", sum(dropped),
          " line(s) dropped (", paste0(shown, " ", names(shown), collapse = ", "), ")")
}

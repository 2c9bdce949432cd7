# Campaign stage: the result. The table users read, its print and its
# summary over the season.

# "g/m3" where every concentration and background column of the sensors
# came from mass_density(), else NULL (the unit is the user's).
concentration_unit <- function(intervals, sensors) {
  cols <- intersect(c(paste0("C_", names(sensors)), "C_background",
                      paste0("C_background_", names(sensors))), names(intervals))
  known <- vapply(intervals[cols], function(v) identical(density_unit(v), "g/m3"), TRUE)
  if (length(cols) && all(known)) "g/m3" else NULL
}

# The campaign's table from its estimates (after the uncertainty stage):
# the screening flags, why intervals were skipped, their starts, and the
# attributes: the settings the table was made with (the plan's and every
# run setting, as the runs carried them), the catalogues used, the budget
# of each joint estimate and the season footprints.
new_campaign_result <- function(plan, est, ran, footprints = NULL) {
  intervals <- plan$intervals
  out <- est$table
  out$skipped <- plan$skipped[out$interval]
  out <- add_flags(out, intervals, plan$sensors, plan$sources,
                   plan$screening, plan$negligible_cq)
  out$flagged <- out$flagged | !is.na(out$skipped)
  out <- with_log_intervals(out, plan$level)
  if (!is.null(intervals[["start"]])) {
    out <- cbind(interval = out$interval,
                 start = intervals[["start"]][out$interval], out[-1])
  }
  rownames(out) <- NULL
  runs <- ran$runs
  # A field's values over the runs, once each.
  of_runs <- function(field, like = "") sort(unique(vapply(runs, `[[`, like, field)))
  settings <- names(plan$run_settings)
  attr(out, "settings") <- c(
    list(n = plan$n, engine = plan$engine$engine, seed = plan$seed,
         integrator = plan$model$integrator, form = of_runs("form")),
    lapply(stats::setNames(settings, settings), function(nm) {
      of_runs(nm, plan$run_settings[[nm]])
    }),
    list(version = package_version_text()))
  if (!is.null(plan$deposition)) {
    attr(out, "settings")$deposition <- deposition_text(plan$deposition)
  }
  attr(out, "catalogues") <- ran$catalogues
  if (!is.null(est$shares)) {
    # The budget of each joint estimate, rows as the table's.
    attr(out, "budget") <- cbind(out[c("interval", "sensor", "source")],
                                 as.data.frame(est$shares))
  }
  if (!is.null(est$shifts)) {
    # What one standard error of each error the season shares does to
    # every joint estimate's ln rate, rows as the table's.
    attr(out, "systematic") <- cbind(out[c("interval", "sensor", "source")],
                                     as.data.frame(est$shifts))
  }
  attr(out, "level") <- plan$level
  attr(out, "source_area") <- source_area(plan$sources)
  attr(out, "concentration_unit") <- concentration_unit(intervals, plan$sensors)
  attr(out, "rate_unit") <- rate_unit_of(out)
  # The grid the sources and sensors given in longitude and latitude were
  # put on: geometry drawn beside the result goes on it too.
  attr(out, "origin") <- plan$origin
  if (!is.null(footprints)) {
    attr(out, "footprints") <- lapply(footprints$result(out), function(fp) {
      fp$origin <- plan$origin
      fp
    })
  }
  away <- unique(out$interval[!is.na(out$ran_away) & out$ran_away > 0])
  if (length(away)) {
    warning("campaign(): trajectories ran away from the model (a velocity or ",
            "a position beyond what the flow allows) in ", length(away),
            " interval(s), ", paste(utils::head(vapply(away, function(i) {
              interval_label(intervals, i)
            }, ""), 3), collapse = ", "), if (length(away) > 3) ", ...",
            ": they were ended there, and the rows are flagged (column ran_away)",
            call. = FALSE)
  }
  class(out) <- c("quorvane_campaign", "data.frame")
  out
}

# The rates' intervals at `level` on the log scale, where errors of a
# rate scale with it: Q_lower and Q_upper (Q_joint_lower, Q_joint_upper)
# from the total error where the table has one. A rate not above zero has
# none (NA).
with_log_intervals <- function(out, level) {
  for (rate in c("Q", "Q_joint")) {
    bounds <- log_interval(out[[rate]], total_error(out, rate), level)
    out[[paste0(rate, "_lower")]] <- bounds$lower
    out[[paste0(rate, "_upper")]] <- bounds$upper
  }
  out
}

# The interval at `level` of rates q with standard errors se, on the log
# scale: the log-normal whose mean and standard deviation they are has
# sdlog = sqrt(log(1 + (se/q)^2)).
log_interval <- function(q, se, level) {
  sdlog <- sqrt(log1p((se / q)^2))
  sdlog[!(q > 0)] <- NA
  z <- stats::qnorm(1 - (1 - level) / 2)
  list(lower = q * exp(-z * sdlog), upper = q * exp(z * sdlog))
}

# An interval as an error message names it: its row, and its start where
# the table has one.
interval_label <- function(intervals, i) {
  start <- intervals[["start"]]
  if (is.null(start)) return(as.character(i))
  paste0(i, " (start ", format(start[i]), ")")
}

#' @export
print.quorvane_campaign <- function(x, unit = NULL, ...) {
  s <- attr(x, "settings")
  known <- !is.null(attr(x, "rate_unit"))
  x <- in_rate_unit(x, unit)
  cat(sprintf("Campaign: %d intervals, %d sensors, %d sources; %s trajectories per run (%s engine)\n",
              length(unique(x$interval)), length(unique(x$sensor)),
              length(unique(x$source)), format(s$n), s$engine))
  # A table subset with `[` has lost its attributes, and with them what
  # its rates are in: said only where the table knows.
  if (known) cat(sprintf("C/Q in s/m, rates in %s\n", rate_unit_of(x)))
  cols <- intersect(c("interval", "start", "sensor", "source", "CQ", "CQ_se",
                      "Q", "Q_lower", "Q_upper", "Q_joint", "Q_joint_lower",
                      "Q_joint_upper", "budget", "flag_reason"), names(x))
  print(utils::head(as.data.frame(x)[cols], 10), digits = 3, row.names = FALSE)
  if (nrow(x) > 10) cat(sprintf("  ... %d more rows\n", nrow(x) - 10))
  used <- attr(x, "catalogues")
  if (!is.null(used)) {
    cat(sprintf(paste0("Catalogues: %d built, %d extended, %d reused as stored; ",
                       "%d runs served by them\n"),
                used[["built"]], used[["extended"]], used[["reused"]],
                used[["runs"]]))
  }
  invisible(x)
}

# The season's mean rate from interval estimates q (above zero) with
# relative total errors rse, their C/Q `cq` (summed over the sensors of
# each estimate), their `class` (the hour of the day, in blocks), `time`
# (per class, named by it: the season's time in that class, kept
# intervals or not; NULL: its kept intervals) and `shifts`: per estimate
# (rows) the shift of its ln rate that one standard error of each error
# the season shares makes (columns; NULL: none known).
#
# An estimate's error is mostly its C/Q's, so any weight that grows with
# its own precision grows where that error made the estimate small, and
# so does leaving out the estimates whose errors look large: such means
# fall below the truth, further the larger the errors are. Within a
# class the season's rate is the class's excess over its C/Q, the sum of
# cq * q over the sum of cq: an interval's error of C/Q moves the
# denominator, shared with every other interval, not the weight of its
# own rate. The classes keep a rate that follows the hour of the day
# from being weighted by the hours' C/Q (night's is larger), and the
# season's mean is their mean, each by the time it covers: weighted by
# the intervals it kept instead, the season leans to the hours whose
# plumes are kept more (the night's, whose rate may be another). A class
# with no kept interval has no rate: the mean is over the classes that
# have one, and `coverage` is their share of the season's time. Each
# class's variance is the larger of what the stated errors give and the
# spread of its intervals about its rate (errors larger than stated, and
# the rate's own changes, are in the spread); the systematic error is
# the weighted sum of the intervals' shifts, per shared error: they add
# up or cancel over the season as their signs say. `effective` is the
# number of intervals the mean rests on, 1 / sum(weight^2).
season_mean <- function(q, rse, cq = rep(1, length(q)), class = rep(1, length(q)),
                        shifts = NULL, level = 0.95, time = NULL) {
  m <- length(q)
  none <- c(mean = NA_real_, se = NA_real_, se_random = NA_real_,
            se_systematic = NA_real_, lower = NA_real_, upper = NA_real_,
            max_weight = NA_real_, effective = NA_real_,
            coverage = if (is.null(time) || m == 0) NA_real_ else 0)
  if (m == 0) return(list(value = none, weights = numeric()))
  classes <- split(seq_len(m), class)
  if (is.null(time)) time <- lengths(classes)
  kept <- time[names(classes)]
  if (anyNA(kept)) stop("season_mean(): a class of the estimates has no time")
  of_time <- stats::setNames(kept / sum(kept), names(classes))
  none[["coverage"]] <- sum(kept) / sum(time)
  weights <- numeric(m)
  var_random <- 0
  for (k in names(classes)) {
    at <- classes[[k]]
    share <- cq[at] / sum(cq[at])
    rate <- sum(share * q[at])
    weights[at] <- of_time[[k]] * share
    stated <- sum((share * rate * rse[at])^2)
    n <- length(at)
    spread <- if (n > 1) n / (n - 1) * sum((share * (q[at] - rate))^2) else NA_real_
    v <- max(stated, spread, na.rm = TRUE)
    var_random <- var_random + of_time[[k]]^2 * (if (is.finite(v)) v else 0)
  }
  mean <- sum(weights * q)
  if (!is.finite(mean) || !(mean > 0)) return(list(value = none, weights = weights))
  rel_random <- var_random / mean^2
  rel_systematic <- if (is.null(shifts)) NA_real_ else {
    g <- as.matrix(shifts)
    g[is.na(g)] <- 0
    sum(colSums(weights * q * g)^2) / mean^2
  }
  rel_all <- rel_random + (if (is.na(rel_systematic)) 0 else rel_systematic)
  se <- mean * sqrt(rel_all)
  bounds <- log_interval(mean, se, level)
  list(value = c(mean = mean, se = se,
                 se_random = mean * sqrt(rel_random),
                 se_systematic = mean * sqrt(rel_systematic),
                 lower = bounds$lower, upper = bounds$upper,
                 max_weight = max(weights), effective = 1 / sum(weights^2),
                 coverage = none[["coverage"]]),
       weights = weights)
}

# A season that rests on too little (season_mean()'s value: one interval
# carrying more than half of it, or fewer than `handful` intervals
# carrying it, as `effective` counts them): its spread is known from
# those few alone, and their stated errors, to first order, are what a
# season of many would average out (a handful of 1 accepts any season).
# From fewer than two, no rate (NA);
# else the interval at `level` widened to Student's t of effective - 1
# degrees of freedom on the log scale. Returns the value and the reason
# (NA where the season holds).
thin_season <- function(value, level, handful = 5) {
  eff <- value[["effective"]]
  top <- value[["max_weight"]]
  # The number is a sum of squares: a season of exactly `handful` equal
  # weights comes out a hair below it.
  eff <- eff * (1 + 1e-9)
  if (!is.finite(value[["mean"]]) || handful <= 1 || (top <= 0.5 && eff >= handful)) {
    return(list(value = value, reason = NA_character_))
  }
  count <- signif(value[["effective"]], 3)
  carried <- sprintf("rests on %s (one carries %.0f %%)",
                     if (count == 1) "1 interval" else paste(format(count), "intervals"),
                     100 * top)
  if (eff < 2) {
    value[c("mean", "se", "se_random", "se_systematic", "lower", "upper")] <- NA_real_
    return(list(value = value, reason = paste0(carried, ": no season's rate")))
  }
  df <- eff - 1
  sdlog <- sqrt(log1p((value[["se"]] / value[["mean"]])^2))
  t <- stats::qt(1 - (1 - level) / 2, df)
  value[["lower"]] <- value[["mean"]] * exp(-t * sdlog)
  value[["upper"]] <- value[["mean"]] * exp(t * sdlog)
  list(value = value,
       reason = sprintf("%s: interval widened (Student's t, %.1f degrees of freedom)",
                        carried, df))
}

# The class of each interval for the season's mean: its hour of the day
# (on its own clock) in blocks of `hours`; one class without start times.
hour_class <- function(start, hours = 3) {
  if (is.null(start)) return(NULL)
  lt <- as.POSIXlt(start)
  floor((lt$hour + lt$min / 60) / hours)
}

#' Summary of a campaign
#'
#' Per source, the season's emission rate from the joint estimates of
#' the intervals whose rate means something (`joint_reason` is `NA`: not
#' screened out, a plume at a sensor, sensors that tell the sources
#' apart, an error no larger than the rate; the others are counted by
#' their reason in the attribute `"left_out"`), with its error and its
#' interval.
#'
#' An interval's error is mostly its C/Q's, so a mean that weights each
#' rate by its own precision favours the rates whose errors made them low
#' (a C/Q read too high gives a low rate with a small error), and so, more
#' mildly, does leaving out the rates whose errors look large. The
#' season's rate is therefore the season's excess over its C/Q: within a
#' class of intervals, the mean of `Q_joint` weighted by its C/Q (the sum
#' over the estimate's sensors), so that an interval's error of C/Q moves
#' the sum that all intervals share rather than the weight of its own
#' rate. The classes are the hours of the day in blocks of three (on the
#' clock of `start`; one class without it), so that a rate that follows
#' the hour is not weighted by the hours' C/Q (night's is larger than
#' day's); the season's rate is the mean of the classes' rates, each
#' weighted by the time it covers in the season (its intervals in the
#' table, kept or not, each interval the same length), not by the
#' intervals it kept: plumes are kept more in some hours (at night, most
#' often), and a season weighted by them aims at those hours' rate. A
#' class with no interval kept has no rate: the season's rate is then
#' that of the hours that have one, `day_coverage` their share of the
#' season's time, and the print names the hours missing (attribute
#' `"uncovered"`). Each class's variance is the larger of what the
#' intervals' stated errors give and the spread of its rates about its
#' mean (which holds errors larger than stated and the rate's own
#' changes).
#'
#' The season's standard error has two parts: `mean_Q_se_random`, from
#' the intervals' own errors and their spread, which shrinks with their
#' number, and `mean_Q_se_systematic`, from the errors every interval
#' shares (`systematic` of [input_uncertainty()]: a sonic's alignment and
#' calibration, the analyser's span, the background's offset), which does
#' not: each shifts every interval's ln rate by its own sensitivity, and
#' the season's by their weighted sum. A sigma_w/u* offset moves them all
#' one way, and so, with `deposition`, does a canopy resistance known to
#' a factor (the rates averaged are then the deposition-corrected ones).
#' A wind-direction offset turns every interval's plume the same
#' way, and its shifts cancel only as far as the season's intervals put
#' the sensors on both sides of their plumes: on two sites and two
#' samples of 264 intervals each (`bench/season_sources.R`), 3 degrees
#' moved the season's rate by 0.4 to 3.4 percent, of either sign as the
#' sample went, and the part stated for it (each interval's signed shift,
#' from its C/Q turned about its wind direction) came out at 0.04 to 7.4
#' percent for those seasons: of the right size, not of each season's
#' exact shift. `mean_Q_se` combines them; `mean_Q_lower` and
#' `mean_Q_upper` are the interval at the campaign's `level` on the log
#' scale. Without the inputs' errors (`uncertainty = FALSE`) there is no
#' systematic part (NA), and the season's error holds the Monte Carlo and
#' concentrations' errors and the spread between the intervals.
#'
#' A season that rests on too little says so. `effective_intervals` is
#' the number of intervals that carry it, 1 / sum(w^2) of their weights
#' w (as many as it has where they weigh alike, fewer where a few take
#' most of the weight). Where one interval carries more than half of the
#' season, or fewer than `min_intervals` carry it, its spread is known
#' from those few alone and their errors propagated to first order are
#' all that stands behind it: summary() warns, the reason is in
#' `season_reason` and the print, and the season's interval is widened
#' to Student's t of `effective_intervals - 1` degrees of freedom (on the
#' log scale), or, carried by fewer than two, the season has no rate
#' (`NA`).
#'
#' @param object A result of [campaign()].
#' @param max_weight The share of the season's weight above which one
#'   interval is warned of (where it is also more than twice an equal
#'   share: of a few intervals, each takes much of the weight).
#' @param min_intervals The fewest intervals (as `effective_intervals`
#'   counts them) a season may rest on before it is warned of and its
#'   interval widened; 1 accepts any season.
#' @param ... Not used.
#' @return A data frame, one row per source: `source`, `intervals`,
#'   `estimated` (the intervals in the mean), `mean_Q`, `mean_Q_se`,
#'   `mean_Q_se_random`, `mean_Q_se_systematic`, `mean_Q_lower`,
#'   `mean_Q_upper`, `max_weight` (the largest share of the weight one
#'   interval takes), `effective_intervals`, `day_coverage` (the share of
#'   the season's time in hours with an interval kept; `NA` without
#'   `start`), `season_reason` (why the season rests on too little, `NA`
#'   where it does not), `mean_Q_se_between` and `sd_between` (the plain
#'   spread of the estimates in the mean, over the square root of their
#'   number and alone), `flagged_share` (of the intervals that ran, those
#'   left out) and `skipped` (not run). Attributes: `"left_out"` (per
#'   source and reason, the intervals left out, a reason counted without
#'   its figure), `"weights"` (every interval's share of its source's
#'   mean), `"uncovered"` (per source, the hours without a kept interval
#'   and their share of the season's time) and `"level"`.
#' @export
summary.quorvane_campaign <- function(object, max_weight = 0.2, min_intervals = 5, ...) {
  check_level(max_weight, "max_weight")
  check_number(min_intervals, "min_intervals")
  if (min_intervals < 1) stop_input("min_intervals is a number of intervals, at least 1, not ",
                                    format(min_intervals))
  level <- attr(object, "level")
  if (is.null(level)) level <- 0.95
  shifts <- attr(object, "systematic")
  left <- list()
  weights <- list()
  gaps <- list()
  rows <- lapply(unique(object$source), function(src) {
    keep <- object$source == src & !duplicated(paste(object$interval, object$source))
    r <- object[keep, , drop = FALSE]
    why <- joint_reason_of(r)
    use <- is.na(why) & is.finite(r$Q_joint) & r$Q_joint > 0
    ran <- if (is.null(r$skipped)) rep(TRUE, nrow(r)) else is.na(r$skipped)
    ord <- which(use)
    q <- r$Q_joint[ord]
    rse <- total_error(r, "Q_joint")[ord] / q
    # Each estimate's C/Q: its sensors' to this source.
    mine <- object$source == src & object$in_joint %in% TRUE & is.finite(object$CQ)
    cq <- tapply(object$CQ[mine], object$interval[mine], sum)[as.character(r$interval[ord])]
    # The hours' classes, and the time each covers: the season's
    # intervals in it, kept or not.
    every <- hour_class(r$start)
    if (is.null(every)) every <- rep(1, nrow(r))
    class <- every[ord]
    time <- c(table(every))
    g <- if (!is.null(shifts)) {
      at <- match(paste(r$interval, r$sensor, src)[ord],
                  paste(shifts$interval, shifts$sensor, shifts$source))
      # The parts counted (a table written before a part was counted lacks
      # its column).
      shifts[at, setdiff(names(shifts), c("interval", "sensor", "source")), drop = FALSE]
    }
    mean <- season_mean(q, rse, as.vector(cq), class, g, level, time)
    thin <- thin_season(mean$value, level, min_intervals)
    out <- thin$value
    weights[[src]] <<- data.frame(interval = r$interval[ord], source = rep(src, length(ord)),
                                  weight = mean$weights, stringsAsFactors = FALSE)
    missing <- setdiff(names(time), as.character(class))
    if (length(missing) && !is.null(r$start)) {
      gaps[[src]] <<- data.frame(source = src, hours = hour_class_label(as.numeric(missing)),
                                 share = as.vector(time[missing]) / sum(time),
                                 stringsAsFactors = FALSE)
    }
    label <- function(k) if (is.null(r$start)) r$interval[k] else
      paste0(r$interval[k], " (start ", format(r$start[k]), ")")
    top <- ord[which.max(mean$weights)]
    if (!is.na(thin$reason)) {
      # A season of one or a few intervals: said, whatever max_weight.
      warning(sprintf("summary(): source '%s''s season %s; its largest weight is interval %s",
                      src, thin$reason, label(top)), call. = FALSE)
    } else if (length(ord) && out[["max_weight"]] > max(max_weight, 2 / length(ord))) {
      # Of a few intervals each takes much of the weight: an interval is
      # warned of where it takes more than max_weight and twice its equal
      # share.
      warning(sprintf(paste0("summary(): interval %s takes %.0f %% of source ",
                             "'%s''s season mean (more than max_weight, %.0f %%)"),
                      label(top), 100 * out[["max_weight"]], src, 100 * max_weight),
              call. = FALSE)
    }
    reasons <- unlist(strsplit(why[ran & !use & !is.na(why)], "; ", fixed = TRUE))
    if (length(reasons)) {
      counted <- table(reason_text(reasons))
      left[[src]] <<- data.frame(source = src, reason = names(counted),
                                 intervals = as.vector(counted),
                                 stringsAsFactors = FALSE)
    }
    m <- length(q)
    data.frame(source = src, intervals = nrow(r), estimated = m,
               mean_Q = out[["mean"]], mean_Q_se = out[["se"]],
               mean_Q_se_random = out[["se_random"]],
               mean_Q_se_systematic = out[["se_systematic"]],
               mean_Q_lower = out[["lower"]], mean_Q_upper = out[["upper"]],
               max_weight = out[["max_weight"]],
               effective_intervals = out[["effective"]],
               day_coverage = if (is.null(r$start)) NA_real_ else out[["coverage"]],
               season_reason = thin$reason,
               mean_Q_se_between = if (m > 1) stats::sd(q) / sqrt(m) else NA_real_,
               sd_between = if (m > 1) stats::sd(q) else NA_real_,
               flagged_share = if (any(ran)) mean(!use[ran]) else NA_real_,
               skipped = sum(!ran), stringsAsFactors = FALSE)
  })
  left <- do.call(rbind, left)
  if (is.null(left)) {
    left <- data.frame(source = character(), reason = character(),
                       intervals = integer(), stringsAsFactors = FALSE)
  }
  rownames(left) <- NULL
  weights <- do.call(rbind, weights)
  rownames(weights) <- NULL
  gaps <- do.call(rbind, gaps)
  if (is.null(gaps)) {
    gaps <- data.frame(source = character(), hours = character(), share = numeric(),
                       stringsAsFactors = FALSE)
  }
  rownames(gaps) <- NULL
  structure(do.call(rbind, rows), left_out = left, weights = weights,
            uncovered = gaps, level = level, rate_unit = rate_unit_of(object),
            class = c("summary.quorvane_campaign", "data.frame"))
}

# The hours of a class of hour_class() (blocks of `hours`), as "03-06".
hour_class_label <- function(class, hours = 3) {
  sprintf("%02d-%02d h", class * hours, (class + 1) * hours)
}

#' @export
print.summary.quorvane_campaign <- function(x, unit = NULL, ...) {
  x <- in_rate_unit(x, unit)
  level <- attr(x, "level")
  cat(sprintf(paste0("Season's emission per source: the mean of the joint ",
                     "estimates (their excess over their C/Q, by hour of the day), ",
                     "its standard error (random and shared parts) and %g %% interval, ",
                     "in %s:\n"),
              100 * if (is.null(level)) 0.95 else level, rate_unit_of(x)))
  shown <- intersect(c("source", "intervals", "estimated", "mean_Q", "mean_Q_se",
                       "mean_Q_se_random", "mean_Q_se_systematic",
                       "mean_Q_lower", "mean_Q_upper", "max_weight",
                       "effective_intervals", "day_coverage", "flagged_share",
                       "skipped"), names(x))
  print(as.data.frame(x)[shown], digits = 3, row.names = FALSE)
  thin <- if (is.null(x$season_reason)) character() else
    which(!is.na(x$season_reason))
  for (k in thin) cat(sprintf("Source %s: its season %s\n", x$source[k], x$season_reason[k]))
  gaps <- attr(x, "uncovered")
  if (!is.null(gaps) && nrow(gaps)) {
    for (src in unique(gaps$source)) {
      mine <- gaps[gaps$source == src, , drop = FALSE]
      cat(sprintf(paste0("Source %s: no interval kept at %s (%.0f %% of the season's time): ",
                         "its mean is that of the other hours\n"),
                  src, paste(mine$hours, collapse = ", "), 100 * sum(mine$share)))
    }
  }
  left <- attr(x, "left_out")
  if (!is.null(left) && nrow(left)) {
    cat("Left out of the mean:\n")
    for (src in unique(left$source)) {
      mine <- left[left$source == src, , drop = FALSE]
      mine <- mine[order(-mine$intervals), , drop = FALSE]
      cat(sprintf("  %s: %s\n", src, paste0(mine$reason, " (", mine$intervals, ")",
                                            collapse = ", ")))
    }
  }
  invisible(x)
}

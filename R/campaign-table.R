# Campaign stage: the result. The table users read, its print and its
# summary over the season.

# The campaign's table from its estimates (after the uncertainty stage):
# the screening flags, why intervals were skipped, their starts, and the
# attributes: the settings the table was made with (the plan's and every
# run setting, as the runs carried them), the catalogues used, the budget
# of each joint estimate and the season footprints.
new_campaign_result <- function(plan, est, ran, footprints = NULL) {
  intervals <- plan$intervals
  out <- add_flags(est$table, intervals, plan$sensors, plan$sources,
                   plan$screening)
  out$skipped <- plan$skipped[out$interval]
  out$flagged <- out$flagged | !is.na(out$skipped)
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
  attr(out, "catalogues") <- ran$catalogues
  if (!is.null(est$shares)) {
    # The budget of each joint estimate, rows as the table's.
    attr(out, "budget") <- cbind(out[c("interval", "sensor", "source")],
                                 as.data.frame(est$shares))
  }
  if (!is.null(footprints)) attr(out, "footprints") <- footprints$result(out)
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

# An interval as an error message names it: its row, and its start where
# the table has one.
interval_label <- function(intervals, i) {
  start <- intervals[["start"]]
  if (is.null(start)) return(as.character(i))
  paste0(i, " (start ", format(start[i]), ")")
}

#' @export
print.quorvane_campaign <- function(x, ...) {
  s <- attr(x, "settings")
  cat(sprintf("Campaign: %d intervals, %d sensors, %d sources; %s trajectories per run (%s engine)\n",
              length(unique(x$interval)), length(unique(x$sensor)),
              length(unique(x$source)), format(s$n), s$engine))
  cols <- intersect(c("interval", "start", "sensor", "source", "CQ", "CQ_se",
                      "Q", "Q_se", "Q_joint", "Q_joint_se", "Q_joint_se_total",
                      "budget", "flagged"), names(x))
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

# The season's mean of interval estimates q with standard errors se: each
# weighted by its inverse variance, with the standard error that follows
# from them. A plain mean of estimates whose errors differ gives the
# noisy intervals (a plume's edge, few touchdowns) the weight of the
# good ones, and its error from theirs. Where an error is not a positive
# number, the plain mean and the root sum of squares over m.
season_mean <- function(q, se) {
  m <- length(q)
  if (m == 0) return(c(mean = NA_real_, se = NA_real_))
  if (all(is.finite(se) & se > 0)) {
    w <- 1 / se^2
    return(c(mean = sum(w * q) / sum(w), se = 1 / sqrt(sum(w))))
  }
  c(mean = mean(q), se = sqrt(sum(se^2)) / m)
}

#' Summary of a campaign
#'
#' Per source: the number of intervals with a joint estimate; their mean
#' over the unflagged intervals, each weighted by the inverse square of its
#' standard error (`Q_joint_se`: the Monte Carlo error of C/Q and the
#' concentrations' and background's errors where the table gives them),
#' with the standard error that follows from those errors (taken as
#' independent) and, beside it, the one from the spread between the
#' intervals (their standard deviation over the square root of their
#' number, which also holds what the errors leave out); the spread itself,
#' the share of flagged intervals among those that ran and the number of
#' intervals skipped (not run: missing or invalid inputs, outside the
#' model's domain, or screened out by `skip_flagged`). Where an interval's
#' error is not a positive number, the mean is the plain one.
#'
#' @param object A result of [campaign()].
#' @param ... Not used.
#' @return A data frame, one row per source: `source`, `intervals`,
#'   `estimated`, `mean_Q`, `mean_Q_se`, `mean_Q_se_between`,
#'   `sd_between`, `flagged_share`, `skipped`.
#' @export
summary.quorvane_campaign <- function(object, ...) {
  rows <- lapply(unique(object$source), function(src) {
    r <- object[object$source == src & !duplicated(
      paste(object$interval, object$source)), , drop = FALSE]
    use <- !r$flagged & is.finite(r$Q_joint)
    m <- sum(use)
    ran <- if (is.null(r$skipped)) rep(TRUE, nrow(r)) else is.na(r$skipped)
    q <- r$Q_joint[use]
    # Weighted by the total errors where the campaign has them.
    se <- if (!is.null(r$Q_joint_se_total)) r$Q_joint_se_total[use] else r$Q_joint_se[use]
    mean <- season_mean(q, se)
    data.frame(source = src, intervals = nrow(r), estimated = m,
               mean_Q = mean[["mean"]], mean_Q_se = mean[["se"]],
               mean_Q_se_between = if (m > 1) stats::sd(q) / sqrt(m) else NA_real_,
               sd_between = if (m > 1) stats::sd(q) else NA_real_,
               flagged_share = if (any(ran)) mean(r$flagged[ran]) else NA_real_,
               skipped = sum(!ran), stringsAsFactors = FALSE)
  })
  structure(do.call(rbind, rows), class = c("summary.quorvane_campaign",
                                             "data.frame"))
}

#' @export
print.summary.quorvane_campaign <- function(x, ...) {
  cat("Joint emission estimates per source (mean over unflagged intervals,",
      "weighted by their errors):\n")
  print(as.data.frame(x), digits = 3, row.names = FALSE)
  invisible(x)
}

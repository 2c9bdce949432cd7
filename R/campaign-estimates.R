# Campaign stage: the estimates. What the measured concentrations make of
# the runs' C/Q: each pair's rate, and every source's joint rate from all
# sensors of an interval.

# The estimates of the runs' rows (stage_runs()): each pair's
# concentration, background and rate, the rows of the intervals not run,
# in the table's order, and every source's joint rate. Returns the table
# and, for the uncertainty stage, no budget yet.
stage_estimates <- function(plan, ran) {
  sensors <- plan$sensors
  sources <- plan$sources
  rows <- add_estimates(ran$rows, plan$intervals)
  out <- rbind(rows, skipped_rows(which(!is.na(plan$skipped)), sensors, sources))
  out <- out[order(out$interval, match(out$sensor, names(sensors)),
                   match(out$source, names(sources))), ]
  list(table = cbind(out, joint_estimates(out, names(sources), plan$negligible_cq)),
       shares = NULL)
}

concentration_of <- function(intervals, name, i) {
  col <- paste0("C_", name)
  if (is.null(intervals[[col]])) NA_real_ else intervals[[col]][i]
}
# The standard error of a sensor's concentration, or of its background,
# in interval i: its column C_<name>_se (C_background_<name>_se, else
# C_background_se), 0 where there is none or it is NA.
concentration_se_of <- function(intervals, name, i) {
  v <- intervals[[paste0("C_", name, "_se")]]
  if (is.null(v) || is.na(v[i])) 0 else v[i]
}

background_se_of <- function(intervals, name, i) {
  v <- intervals[[paste0("C_background_", name, "_se")]]
  if (is.null(intervals[[paste0("C_background_", name)]])) {
    v <- intervals[["C_background_se"]]
  }
  if (is.null(v) || is.na(v[i])) 0 else v[i]
}

background_of <- function(intervals, name, i) {
  own <- intervals[[paste0("C_background_", name)]]
  if (!is.null(own)) return(own[i])
  all <- intervals[["C_background"]]
  if (is.null(all)) NA_real_ else all[i]
}

# What the measured concentrations make of the dispersion rows:
# each pair's concentration and background, and the estimate Q from the
# pair alone.
add_estimates <- function(rows, intervals) {
  if (is.null(rows)) return(NULL)
  conc <- bg <- conc_se <- bg_se <- q <- q_se <- rep(NA_real_, nrow(rows))
  for (r in seq_len(nrow(rows))) {
    i <- rows$interval[r]
    conc[r] <- concentration_of(intervals, rows$sensor[r], i)
    bg[r] <- background_of(intervals, rows$sensor[r], i)
    conc_se[r] <- concentration_se_of(intervals, rows$sensor[r], i)
    bg_se[r] <- background_se_of(intervals, rows$sensor[r], i)
    single <- pair_estimate(conc[r], bg[r], rows$CQ[r], rows$CQ_se[r],
                            conc_se[r], bg_se[r])
    q[r] <- single[1]
    q_se[r] <- single[2]
  }
  cbind(rows, C = conc, C_se = conc_se, C_background = bg,
        C_background_se = bg_se, Q = q, Q_se = q_se)
}

# The rows of intervals that were not run: every pair, without results,
# and no trajectory (the dispersion columns' values of such a row).
skipped_rows <- function(which, sensors, sources) {
  if (length(which) == 0) return(NULL)
  grid <- expand.grid(source = names(sources), sensor = names(sensors),
                      interval = which, stringsAsFactors = FALSE)[, 3:1]
  absent <- dispersion_columns[!dispersion_columns$own, ]
  data.frame(grid, height = vapply(sensors[grid$sensor], mean_height, 1),
             stats::setNames(as.list(absent$na), absent$name), C = NA_real_,
             C_se = NA_real_,
             C_background = NA_real_, C_background_se = NA_real_,
             Q = NA_real_, Q_se = NA_real_, row.names = NULL,
             stringsAsFactors = FALSE)
}

# Q and its standard error from one sensor and one source; NA where the
# concentration or background is missing or C/Q is zero.
pair_estimate <- function(conc, bg, cq, se, conc_se = 0, bg_se = 0) {
  if (is.na(conc) || is.na(bg) || !(cq > 0)) return(c(NA_real_, NA_real_))
  # A C/Q without a standard error (one trajectory) gives a rate without
  # one.
  q <- emission_rate(conc, bg, cq, cq_se = if (is.na(se)) 0 else se,
                     concentration_se = conc_se, background_se = bg_se)
  c(q[[1]], if (is.na(se)) NA_real_ else attr(q, "se")[[1]])
}

# The joint system of one interval: its rows (rows of `out`), the rows of
# its sensors that have a measured concentration and background (one per
# sensor, `first`), the sources it solves for (`sources`: those some
# measuring sensor sees, C/Q at least negligible_cq; a source none of them
# sees has no rate to find and would only make the system singular),
# pick(col): a column as a sensors-by-sources matrix, and solve(cq,
# conc_se, background_se, shift): the least-squares rates for C/Q `cq`
# (emission_rate(), with the C/Q's errors of the rows; every background
# raised by `shift`), NULL where the system is ill-posed. NULL where no
# sensor measured. One background for all (the column C_background) is
# one measurement, its error shared by every sensor.
joint_system <- function(out, i, source_names, negligible_cq = 0) {
  rows <- which(out$interval == i)
  measured <- rows[!is.na(out$C[rows]) & !is.na(out$C_background[rows])]
  if (length(measured) == 0) return(NULL)
  sensors <- unique(out$sensor[measured])
  seen <- unique(out$source[measured][(out$CQ[measured] >= negligible_cq) %in% TRUE])
  seen <- source_names[source_names %in% seen]
  pick <- function(col) {
    m <- matrix(NA_real_, length(sensors), length(seen),
                dimnames = list(sensors, seen))
    mine <- measured[out$source[measured] %in% seen]
    m[cbind(out$sensor[mine], out$source[mine])] <- out[[col]][mine]
    m
  }
  first <- measured[match(sensors, out$sensor[measured])]
  bg <- out$C_background[first]
  bg_se <- out$C_background_se[first]
  if (length(unique(bg)) == 1 && length(unique(bg_se)) == 1) {
    bg <- bg[1]
    bg_se <- bg_se[1]
  }
  solve <- function(cq, conc_se = out$C_se[first], background_se = bg_se,
                    shift = 0) {
    tryCatch(emission_rate(out$C[first], bg + shift, cq, cq_se = pick("CQ_se"),
                           concentration_se = conc_se,
                           background_se = background_se),
             error = function(e) NULL)
  }
  # The rates alone, as solve() gives them where it gives any: for C/Q
  # moved by a perturbation, whose errors are the base's (those solve()
  # checked), only C/Q's own checks and the fit remain.
  rates <- function(cq, shift = 0) {
    if (any(!is.finite(cq)) || any(cq < 0) || nrow(cq) < ncol(cq) || all(cq == 0)) {
      return(NULL)
    }
    d <- qr(cq)
    if (d$rank < ncol(cq)) return(NULL)
    stats::setNames(qr.coef(d, out$C[first] - (bg + shift)), colnames(cq))
  }
  list(rows = rows, sensors = sensors, sources = seen, pick = pick, solve = solve,
       rates = rates)
}

# How far the sensors' C/Q `cq` (sensors by sources) fail to tell each
# source from the others: the multiple correlation of its least-squares
# rate with the other sources' rates, were every sensor's error the same
# (for two sources, the magnitude of their rates' correlation; the
# columns' scale plays no part). Near 1 the system is nearly singular:
# a small error of one C/Q moves the rates along the line the sensors
# cannot resolve, far beyond what the errors propagated to first order
# say. 1 where the system is singular, NA for a source alone.
rate_correlation <- function(cq) {
  p <- ncol(cq)
  out <- stats::setNames(rep(NA_real_, p), colnames(cq))
  if (p < 2) return(out)
  norms <- sqrt(colSums(cq^2))
  if (nrow(cq) < p || any(!is.finite(cq)) || any(norms == 0)) {
    out[] <- 1
    return(out)
  }
  d <- qr(sweep(cq, 2, norms, "/"))
  if (d$rank < p) {
    out[] <- 1
    return(out)
  }
  # With unit columns, the diagonal of (A'A)^-1 is 1 / (1 - R^2).
  inflation <- diag(chol2inv(qr.R(d)))[order(d$pivot)]
  out[] <- sqrt(pmax(0, 1 - 1 / inflation))
  out
}

# The least-squares emission rate of every source of an interval, with its
# standard error, from all of its sensors that have a measured
# concentration and background (joint_system()); NA for a source none of
# them sees (below negligible_cq at each: the others are estimated
# without it) and where the system is ill-posed. in_joint says which
# rows' sensors took part; joint_correlation, how far they tell the
# source from the others solved with it (rate_correlation()).
joint_estimates <- function(out, source_names, negligible_cq = 0) {
  q <- se <- correlation <- rep(NA_real_, nrow(out))
  in_joint <- !is.na(out$C) & !is.na(out$C_background)
  for (i in unique(out$interval)) {
    sys <- joint_system(out, i, source_names, negligible_cq)
    if (is.null(sys) || length(sys$sources) == 0) next
    cq <- sys$pick("CQ")
    mine <- sys$rows[out$source[sys$rows] %in% sys$sources]
    correlation[mine] <- rate_correlation(cq)[out$source[mine]]
    est <- sys$solve(cq)
    if (is.null(est)) next
    q[mine] <- est[out$source[mine]]
    se[mine] <- attr(est, "se")[out$source[mine]]
  }
  data.frame(Q_joint = q, Q_joint_se = se, in_joint = in_joint,
             joint_correlation = correlation)
}

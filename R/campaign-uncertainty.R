# Campaign stage: the uncertainty. Every rate's total error from the Monte
# Carlo error of C/Q, the concentrations' errors and each input's share of
# C/Q (the sensitivities), for the pairs and the joint estimates alike,
# with the budget of its parts.

# The total errors of the estimates (stage_estimates()) where the plan
# has sensitivities: the joint estimates' (Q_joint_se_total, with the
# budget's largest part and every part's share) and the pairs'
# (Q_se_total).
stage_uncertainty <- function(plan, est, sens) {
  if (is.null(sens)) return(est)
  out <- est$table
  unc <- plan$uncertainty$errors
  joint <- joint_budgets(out, names(plan$sources), sens$per_interval, unc,
                         plan$intervals, plan$negligible_cq)
  out$Q_joint_se_total <- joint$total
  out$budget <- joint$budget
  out$Q_se_total <- pair_total_errors(out, sens$per_interval, unc,
                                      plan$intervals)
  list(table = out, shares = joint$shares, shifts = joint$shifts)
}

# Each pair's total standard error: its Q_se (Monte Carlo and the
# concentrations) and every input's share of C/Q, on the log scale (the
# relative error), times |Q|.
pair_total_errors <- function(rows, sens, uncertainty, intervals) {
  total <- rep(NA_real_, nrow(rows))
  for (r in which(is.finite(rows$Q))) {
    if (!(rows$Q[r] > 0)) {
      total[r] <- rows$Q_se[r]
      next
    }
    s <- sens[[as.character(rows$interval[r])]]
    if (is.null(s)) next
    unc <- interval_uncertainty(uncertainty, intervals, rows$interval[r])
    at <- lapply(s, function(m) m[rows$sensor[r], rows$source[r]])
    shares <- unlist(log_shares(at, unc))
    total[r] <- rows$Q[r] * sqrt((rows$Q_se[r] / rows$Q[r])^2 + sum(shares^2))
  }
  total
}

# The total standard error of every joint estimate (the table's Q_joint
# and Q_joint_se, as stage_estimates() solved them) and its budget. The
# inputs are the interval's, shared by all its sensors: each perturbation
# moves every sensor's C/Q at once, and the joint system
# (joint_system()) is solved again. Returns per row the total, the
# budget's largest part, every part's share (a matrix, columns
# budget_parts) and the shifts of ln Q_joint that one standard error of
# each error shared by the season makes (a matrix, columns
# systematic_parts). The system is the estimates' (joint_system(), the
# sources no sensor sees left out of it, as negligible_cq says).
joint_budgets <- function(out, source_names, sens, uncertainty, intervals,
                          negligible_cq = 0) {
  total <- rep(NA_real_, nrow(out))
  budget <- rep(NA_character_, nrow(out))
  parts_of <- c(budget_parts, deposition_parts(uncertainty))
  shifted <- c(systematic_parts, deposition_parts(uncertainty))
  shares <- matrix(NA_real_, nrow(out), length(parts_of),
                   dimnames = list(NULL, parts_of))
  shifts <- matrix(NA_real_, nrow(out), length(shifted),
                   dimnames = list(NULL, shifted))
  for (i in unique(out$interval)) {
    rows <- which(out$interval == i)
    # No joint estimate (no sensor measured, or an ill-posed system).
    if (all(is.na(out$Q_joint[rows]))) next
    s <- sens[[as.character(i)]]
    if (is.null(s)) next
    sys <- joint_system(out, i, source_names, negligible_cq)
    unc <- interval_uncertainty(uncertainty, intervals, i)
    # Each pair's perturbed C/Q as the campaign's times the ratio the
    # sensitivities give, its Monte Carlo part taken out (the deviation
    # shrunk by its noise, as for one pair).
    kinds <- setdiff(names(s), c("base", grep("^var:", names(s), value = TRUE)))
    cq <- sys$pick("CQ")
    # Every kind's ratios at once (value by value), then cut apart.
    cells <- length(s$base)
    of_kind <- function(prefix = "") unlist(s[paste0(prefix, kinds)], use.names = FALSE)
    x <- of_kind()
    base <- rep(as.vector(s$base), length(kinds))
    d <- log_deviation(x, base, of_kind("var:"))
    ratios <- exp(sign(x - base) * d)
    moved <- lapply(stats::setNames(seq_along(kinds), kinds), function(j) {
      ratio <- s$base
      ratio[] <- ratios[(j - 1) * cells + seq_len(cells)]
      sys$rates(cq * ratio[sys$sensors, sys$sources, drop = FALSE])
    })
    # Kinds the sensitivities have no C/Q for, and those whose moved
    # system had no rates.
    none <- vapply(kinds, function(k) all(is.na(s[[k]])), TRUE)
    failed <- vapply(moved, is.null, TRUE)
    mc <- attr(sys$solve(cq, 0, 0), "se")
    # The background read high by its shared offset, for every sensor.
    offset <- uncertainty$systematic[["background"]]
    lowered <- if (!is.null(offset) && offset > 0) {
      sys$rates(cq, shift = offset)
    }
    for (src in sys$sources) {
      mine <- rows[out$source[rows] == src]
      q_src <- out$Q_joint[mine[1]]
      se_src <- out$Q_joint_se[mine[1]]
      # A rate not above zero has no relative error, nor any log
      # deviation: the inputs scale a signal that is not there.
      if (!(q_src > 0)) {
        total[mine] <- se_src
        next
      }
      # The deviations of every kind's rate at once (value by value): NA
      # where the sensitivities have none, the largest where the moved
      # system had no rates.
      got <- vapply(kinds, function(k) {
        if (failed[[k]]) NA_real_ else moved[[k]][[src]]
      }, 1)
      at_q <- rep(q_src, length(got))
      devs <- ifelse(none, NA_real_, ifelse(failed, max_log_deviation,
                                            log_deviation(got, at_q)))
      signs <- ifelse(none, NA_real_, ifelse(failed, -max_log_deviation,
                                             signed_log_deviation(got, at_q)))
      names(devs) <- names(signs) <- kinds
      dev <- function(k) devs[[k]]
      r <- unlist(input_shares(dev, unc))
      # On the log scale: relative variances.
      parts <- c(monte_carlo = (mc[[src]] / q_src)^2,
                 concentration = max(0, se_src^2 - mc[[src]]^2) / q_src^2,
                 r^2)
      total[mine] <- q_src * sqrt(sum(parts))
      shares[mine, ] <- rep(parts / sum(parts), each = length(mine))
      signed <- function(k) signs[[k]]
      moved_by_offset <- if (is.null(lowered)) q_src else lowered[[src]]
      shifts[mine, ] <- rep(systematic_shifts(
        signed, unc, intervals[["L"]][i],
        signed_log_deviation(moved_by_offset, q_src)), each = length(mine))
      budget[mine] <- names(parts)[which.max(parts)]
    }
  }
  list(total = total, budget = budget, shares = shares, shifts = shifts)
}

# Emission rates from concentrations and C/Q, with standard errors and
# the background known, from an upwind sensor, or estimated.

#' Emission rates from concentrations
#'
#' For one source, Q = (C - C_background) / (C/Q). For several sensors and
#' sources, the least-squares solution of
#' C_i - C_bg,i = sum_j (C/Q)_ij Q_j. The background is known, taken from
#' a named upwind sensor, or estimated with the rates as one more unknown
#' (`background = "estimate"`), which needs more sensors than sources with
#' C/Q that tell them apart.
#'
#' Standard errors propagate, to first order, the standard errors of C/Q
#' (the attribute `"se"` of [concentration_per_emission()]'s result, or
#' `cq_se`) and of the concentrations and the background; C/Q errors of
#' different sensors are taken as independent.
#'
#' @param concentration Measured concentration at each sensor (any unit,
#'   e.g. g/m3; see [mass_density()] for mixing ratios).
#' @param background Background concentration: one value or one per sensor;
#'   or the name of the sensor (a row of `cq`) that measures it upwind; or
#'   `"estimate"` to estimate it with the rates.
#' @param cq C/Q in s/m: a number for one sensor and source, or a matrix
#'   with one row per sensor and one column per source, as from
#'   [concentration_per_emission()].
#' @param concentration_se,background_se Standard errors of the
#'   concentrations and of a known background (0: exact).
#' @param cq_se Standard errors of `cq`, shaped like it; by default its
#'   attribute `"se"`, else 0.
#' @return The emission rate of each source, in the concentration unit times
#'   m/s (g/m3 gives g/m2/s; [source_total()] turns it into the source's
#'   total), with attributes `"se"` (standard errors), `"cov"` (their
#'   covariance matrix) and `"background"` (the background used: value and
#'   standard error, and how it was found).
#' @examples
#' emission_rate(1290, 1250, 0.8)   # one sensor, one source: 50
#' cq <- rbind(a = c(field = 0.8, barn = 0.1), b = c(0.2, 0.9))
#' emission_rate(c(1250 + 0.8 * 40 + 0.1 * 10, 1250 + 0.2 * 40 + 0.9 * 10),
#'               1250, cq)          # 40 and 10
#' # Background estimated from three sensors and one source:
#' cq3 <- cbind(field = c(a = 0.8, b = 0.3, up = 0))
#' emission_rate(c(1282, 1262, 1250), "estimate", cq3)
#' @export
emission_rate <- function(concentration, background, cq,
                          concentration_se = 0, background_se = 0,
                          cq_se = attr(cq, "se")) {
  if (is.null(cq_se)) cq_se <- 0
  if (inherits(cq, "quorvane_cq")) cq <- plain_matrix(cq)
  if (!is.matrix(cq)) {
    cq <- matrix(cq, ncol = 1)
    if (length(cq_se) > 1) cq_se <- matrix(cq_se, ncol = 1)
  }
  if (!length(cq_se) %in% c(1, length(cq)) ||
      (is.matrix(cq_se) && length(cq_se) > 1 && !identical(dim(cq_se), dim(cq)))) {
    stop_input("cq_se must be one value or shaped like cq (", nrow(cq), " x ", ncol(cq),
               "), not ", if (is.matrix(cq_se)) paste(dim(cq_se), collapse = " x ") else
                 paste0(length(cq_se), " value(s)"))
  }
  cq_se <- matrix(cq_se, nrow(cq), ncol(cq), dimnames = dimnames(cq))
  mode <- if (is.character(background)) {
    if (identical(background, "estimate")) "estimate" else "sensor"
  } else "known"
  numbers <- list(list(concentration, "concentration"), list(cq, "cq"),
                  list(cq_se, "cq_se"), list(concentration_se, "concentration_se"),
                  list(background_se, "background_se"))
  if (mode == "known") numbers <- c(numbers, list(list(background, "background")))
  for (arg in numbers) {
    x <- arg[[1]]
    if (!is.numeric(x) || length(x) == 0 || any(!is.finite(x))) {
      stop_input(arg[[2]], " must be finite numbers (no NA, NaN or Inf), not ",
                 show_value(x))
    }
  }
  if (any(cq < 0)) {
    stop_input("cq must not be negative: C/Q is a sum of 2/(N |w|) over ",
               "touchdowns, not ", format(min(cq)))
  }
  if (any(cq_se < 0) || any(concentration_se < 0) || any(background_se < 0)) {
    stop_input("standard errors must not be negative")
  }
  if (length(concentration) != nrow(cq)) {
    stop_input("one concentration per sensor is needed: cq has ", nrow(cq),
               " rows but there are ", length(concentration),
               " concentrations")
  }
  if (!length(concentration_se) %in% c(1, nrow(cq))) {
    stop_input("concentration_se must be one value or one per sensor")
  }
  se_c <- rep_len(concentration_se, nrow(cq))

  if (mode == "sensor") {
    up <- match(background, rownames(cq))
    if (length(background) != 1 || is.na(up)) {
      stop_input("background = '", paste(background, collapse = "', '"),
                 "' names no sensor: the sensors are ",
                 paste(rownames(cq), collapse = ", "), " (or give a number, ",
                 "or \"estimate\")")
    }
    if (all(cq[up, ] == 0)) {
      # The upwind sensor sees none of the sources: its concentration is the
      # background of the others.
      fit <- fit_rates(concentration[-up] - concentration[up],
                       cq[-up, , drop = FALSE], cq_se[-up, , drop = FALSE],
                       se_c[-up], se_c[up], estimate = FALSE)
      fit$background <- list(value = concentration[[up]], se = se_c[up],
                             method = paste0("sensor '", background, "'"))
      return(rates_result(fit))
    }
    mode <- "estimate"   # it sees a source: its row joins the estimate
  }
  if (mode == "estimate") {
    fit <- fit_rates(concentration, cq, cq_se, se_c, 0, estimate = TRUE)
    return(rates_result(fit))
  }
  if (!length(background) %in% c(1, nrow(cq))) {
    stop_input("background must be one value or one per sensor")
  }
  if (!length(background_se) %in% c(1, length(background))) {
    stop_input("background_se must be one value or one per background value")
  }
  fit <- fit_rates(concentration - background, cq, cq_se, se_c, background_se,
                   estimate = FALSE, per_sensor_bg = length(background) > 1)
  fit$background <- list(value = background, se = background_se,
                         method = "known")
  rates_result(fit)
}

# Least squares of y = A q (+ b), with the covariance of the solution from
# the errors of y (independent per sensor, plus a shared background error)
# and of A's C/Q entries, to first order. For an entry A_ij, the solution
# moves by M (e_j r_i - A' e_i q_j), M = (A'A)^-1 and r the residuals.
fit_rates <- function(y, cq, cq_se, se_y, se_bg, estimate,
                      per_sensor_bg = FALSE) {
  p <- ncol(cq)
  A <- if (estimate) cbind(cq, background = 1) else cq
  if (nrow(A) < ncol(A)) {
    if (estimate) {
      stop_input("the background cannot be estimated with the rates: that ",
                 "needs more sensors (", nrow(cq), ") than sources (", p, ")")
    }
    stop_input("fewer sensors (", nrow(cq), ") than sources (", p,
               "): the emission rates are not determined")
  }
  d <- qr(A)
  if (d$rank < ncol(A) || all(cq == 0)) {
    if (estimate && qr(cq)$rank == p && any(cq != 0)) {
      stop_input("the background cannot be estimated with the rates: the ",
                 "sensors' C/Q do not tell the background from the sources ",
                 "(give it as a number or name an upwind sensor)")
    }
    stop_input("the C/Q matrix is singular: the sensors cannot tell the ",
               "sources apart (or no touchdown fell inside a source)")
  }
  theta <- qr.coef(d, y)
  M <- chol2inv(qr.R(d))[order(d$pivot), order(d$pivot), drop = FALSE]
  J <- M %*% t(A)
  cov_y <- diag(se_y^2, length(y))
  if (!estimate) {
    cov_y <- cov_y + if (per_sensor_bg) diag(rep_len(se_bg, length(y))^2, length(y)) else
      matrix(se_bg^2, length(y), length(y))
  }
  cov <- J %*% cov_y %*% t(J)
  r <- y - drop(A %*% theta)
  for (i in seq_len(nrow(cq))) {
    for (j in seq_len(p)) {
      if (cq_se[i, j] == 0) next
      g <- M[, j] * r[i] - drop(M %*% A[i, ]) * theta[j]
      cov <- cov + cq_se[i, j]^2 * outer(g, g)
    }
  }
  names(theta) <- colnames(A)
  dimnames(cov) <- list(colnames(A), colnames(A))
  list(theta = theta, cov = cov, p = p, estimate = estimate)
}

rates_result <- function(fit) {
  k <- seq_len(fit$p)
  q <- fit$theta[k]
  cov <- fit$cov[k, k, drop = FALSE]
  bg <- if (fit$estimate) {
    list(value = fit$theta[[fit$p + 1]],
         se = sqrt(fit$cov[fit$p + 1, fit$p + 1]), method = "estimated")
  } else fit$background
  structure(stats::setNames(as.vector(q), names(q)),
            se = stats::setNames(sqrt(pmax(0, diag(cov))), names(q)),
            cov = cov, background = bg, class = "quorvane_rate")
}

#' Concentrations from emission rates
#'
#' The forward use of C/Q: the concentration each sensor sees from given
#' emission rates and a background, C_i = C_bg + sum_j (C/Q)_ij Q_j, with
#' its standard error from C/Q's (and the rates', where they carry one).
#'
#' @param cq C/Q in s/m, as from [concentration_per_emission()].
#' @param rate Emission rate of each source (per m2, in the concentration
#'   unit times m/s), in the order of `cq`'s columns or named by them
#'   (names that are not `cq`'s columns are refused).
#' @param background Background concentration: one value or one per sensor.
#' @return The concentration at each sensor, with attribute `"se"`.
#' @examples
#' cq <- rbind(a = c(field = 0.8, barn = 0.1), b = c(0.2, 0.9))
#' concentration_at(cq, c(field = 40, barn = 10), background = 1250)
#' @export
concentration_at <- function(cq, rate, background = 0) {
  cq_se <- attr(cq, "se")
  if (inherits(cq, "quorvane_cq")) cq <- plain_matrix(cq)
  if (!is.matrix(cq)) cq <- matrix(cq, ncol = 1)
  if (is.null(cq_se)) cq_se <- 0
  if (!is.numeric(cq) || length(cq) == 0 || any(!is.finite(cq) | cq < 0) ||
      !is.numeric(cq_se) || any(!is.finite(cq_se))) {
    stop_input("cq must be finite, non-negative C/Q values (as from ",
               "concentration_per_emission()), not ", show_value(cq))
  }
  cq_se <- matrix(cq_se, nrow(cq), ncol(cq))
  if (!is.numeric(rate) || length(rate) != ncol(cq)) {
    stop_input("rate must be one finite number per source (", ncol(cq),
               "), not ", show_value(rate))
  }
  if (any(!is.finite(rate))) {
    bad <- which(!is.finite(rate))[1]
    stop_input("rate must be one finite number per source, not ",
               format(rate[bad]), " for ",
               if (is.null(names(rate))) paste("source", bad) else names(rate)[bad])
  }
  pick <- rates_by_source(rate, colnames(cq))
  rate_cov <- attr(rate, "cov")
  rate <- rate[pick]
  if (!is.null(rate_cov)) rate_cov <- rate_cov[pick, pick, drop = FALSE]
  if (!is.numeric(background) || !length(background) %in% c(1, nrow(cq)) ||
      any(!is.finite(background))) {
    stop_input("background must be one finite value or one per sensor")
  }
  conc <- background + drop(cq %*% rate)
  var <- drop((cq_se^2) %*% (as.vector(rate)^2))
  if (!is.null(rate_cov)) var <- var + diag(cq %*% rate_cov %*% t(cq))
  structure(stats::setNames(conc, rownames(cq)),
            se = stats::setNames(sqrt(var), rownames(cq)))
}

#' Emission rates from concentrations
#'
#' For one source, Q = (C - C_background) / (C/Q). For several sensors and
#' sources, the least-squares solution of
#' C_i - C_bg,i = sum_j (C/Q)_ij Q_j.
#'
#' @param concentration Measured concentration at each sensor (any unit,
#'   e.g. g/m3).
#' @param background Background concentration: one value or one per sensor.
#' @param cq C/Q in s/m: a number for one sensor and source, or a matrix
#'   with one row per sensor and one column per source, as from
#'   [concentration_per_emission()].
#' @return The emission rate of each source, in the concentration unit times
#'   m/s (g/m3 gives g/m2/s).
#' @examples
#' emission_rate(1290, 1250, 0.8)   # one sensor, one source: 50
#' cq <- rbind(a = c(field = 0.8, barn = 0.1), b = c(0.2, 0.9))
#' emission_rate(c(1250 + 0.8 * 40 + 0.1 * 10, 1250 + 0.2 * 40 + 0.9 * 10),
#'               1250, cq)          # 40 and 10
#' @export
emission_rate <- function(concentration, background, cq) {
  if (!is.matrix(cq)) cq <- matrix(cq, ncol = 1)
  for (arg in list(list(concentration, "concentration"),
                   list(background, "background"), list(cq, "cq"))) {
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
  if (length(concentration) != nrow(cq)) {
    stop_input("one concentration per sensor is needed: cq has ", nrow(cq),
               " rows but there are ", length(concentration),
               " concentrations")
  }
  if (!length(background) %in% c(1, nrow(cq))) {
    stop_input("background must be one value or one per sensor")
  }
  if (nrow(cq) < ncol(cq)) {
    stop_input("fewer sensors (", nrow(cq), ") than sources (", ncol(cq),
               "): the emission rates are not determined")
  }
  d <- qr(cq)
  if (d$rank < ncol(cq) || all(cq == 0)) {
    stop_input("the C/Q matrix is singular: the sensors cannot tell the ",
               "sources apart (or no touchdown fell inside a source)")
  }
  q <- qr.coef(d, concentration - background)
  stats::setNames(as.vector(q), colnames(cq))
}

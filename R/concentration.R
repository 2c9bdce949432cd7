# Concentration per emission rate from touchdown catalogues, with its
# Monte Carlo standard error.

# Each touchdown's contribution to C/Q, s/m: 2/(N |w|), N the number of
# trajectories released (Flesch et al. 1995). C/Q of a source is the sum
# over the touchdowns inside it.
touchdown_weight <- function(td) {
  2 / (attr(td, "inputs")$n * abs(td$wTDOut))
}

# One catalogue or a list of them (of different heights), checked.
as_catalogue_list <- function(td) {
  if (inherits(td, "quorvane_touchdowns")) return(list(check_catalogue(td)))
  if (!is.list(td) || length(td) == 0 || is.data.frame(td)) {
    stop_input("td must be a touchdown catalogue from touchdowns(), or a ",
               "list of catalogues of different heights, not ", show_value(td))
  }
  lapply(td, check_catalogue)
}

# Whether release heights a and b are the same, to rounding.
same_height <- function(a, b) abs(a - b) <= 1e-9 * max(1, b)

# The catalogue released at height h.
catalogue_at <- function(catalogues, h, sensor) {
  heights <- vapply(catalogues, function(td) attr(td, "inputs")$height, 1)
  hit <- which(same_height(heights, h))
  if (length(hit) == 0) {
    stop_input("sensor '", sensor$name, "' needs a catalogue released at ",
               format(h), " m but the touchdowns were released at ",
               paste(format(heights), collapse = ", "), " m",
               if (length(h) == 1 && length(sensor$height) == 2)
                 " (a tilted path needs one per band: see sensor_heights())")
  }
  if (length(hit) > 1) {
    stop_input("two catalogues were released at ", format(h), " m: give one ",
               "catalogue per height")
  }
  catalogues[[hit]]
}

# C/Q of one catalogue for one sensor part and one source, from the sums
# s_k = sum of 2/(N |w|) over trajectory k's touchdowns inside the source:
# C/Q = sum_k s_k. Trajectory k's touchdowns are correlated, so the
# trajectory is the unit of the standard error: SE = sqrt(N var(s_k)), the
# variance over all N trajectories (those without a touchdown inside count
# with s_k = 0). Also the largest single trajectory's s_k.
cq_of_part <- function(td, weight, pos, bnd) {
  n <- attr(td, "inputs")$n
  inside <- in_polygon(bnd, pos$x, pos$y)
  if (length(inside) == 0) {
    return(c(cq = 0, var = trajectory_variance(n, 0, 0), count = 0, largest = 0))
  }
  s <- rowsum(weight[inside], td$Traj_IDOut[inside], reorder = FALSE)[, 1]
  total <- sum(s)
  c(cq = total, var = trajectory_variance(n, total, sum(s^2)),
    count = length(inside), largest = max(s))
}

# The variance of a C/Q that is the sum of n trajectories' own sums s_k
# (total their sum, squares the sum of their squares): n times their
# variance. One trajectory tells nothing of the spread: NA, never 0.
trajectory_variance <- function(n, total, squares) {
  if (n < 2) return(NA_real_)
  max(0, n / (n - 1) * (squares - total^2 / n))
}

#' Concentration per emission rate
#'
#' C/Q in s/m of every sensor-source pair: (2/N) times the sum of 1/|w|
#' over the touchdowns inside the source, N the number of trajectories
#' released (Flesch et al. 1995), with its Monte Carlo standard error.
#' Point-in-polygon membership comes from [mgcv::in.out()].
#'
#' The standard error treats each trajectory as one draw (its own
#' touchdowns are correlated): it is the standard deviation over the
#' trajectories of each trajectory's own sum 2/N sum 1/|w|, times
#' sqrt(N). It shrinks as 1/sqrt(n): on the bundled field trial (four
#' intervals, a point and a line sensor) the relative SE of C/Q is 9 to 16
#' percent at n = 1e4 and 4 to 8 percent at n = 5e4. A few slow touchdowns (small |w|) can carry much of
#' a C/Q; the attribute `"largest_share"` says how much the largest single
#' trajectory contributes.
#'
#' @param td A touchdown catalogue from [touchdowns()], or a list of
#'   catalogues of different release heights: each sensor (each band of a
#'   tilted line sensor) uses the catalogue of its height.
#' @param sensors A sensor or a list of sensors.
#' @param sources Source areas, as accepted by [as_sources()].
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north.
#' @param estimator How a touchdown counts. `"lateral"`: given the rest of
#'   its path, a trajectory's cross-wind position is Gaussian about its
#'   release point, and the threaded engine gives each touchdown its
#'   standard deviation (column `syOut`); the touchdown then contributes
#'   2/(N |w|) times the probability that its cross-wind position lies
#'   inside the source (for a line sensor averaged over every release
#'   point of the path, the flow being the same everywhere across it).
#'   The same expected C/Q as `"indicator"`, which counts the sampled
#'   position in or out, with far less noise where few touchdowns fall near
#'   a source (a plume's edge). By default `"lateral"` where every catalogue
#'   carries `syOut`, else `"indicator"`. Rings of one source must not cross
#'   each other for `"lateral"` (holes lie inside their part, parts apart).
#' @param deposition `NULL` for an inert gas, or a deposition velocity of
#'   the ground (m/s) or [dry_deposition()]: each touchdown then counts with
#'   the share of what leaves the ground there that reaches the sensor (see
#'   [dry_deposition()]). A canopy resistance becomes each catalogue's
#'   deposition velocity by its own u*, L and z0.
#' @return A matrix of C/Q (s/m), one row per sensor and one column per
#'   source, with attributes `"se"` (the standard errors, shaped like the
#'   result), `"touchdowns"` (the touchdown counts inside each source; for
#'   `"lateral"` the expected count), `"largest_share"` (the largest single
#'   trajectory's share of each C/Q) and `"estimator"`. With `deposition`,
#'   C/Q is the deposited one and the attribute `"inert"` holds the inert
#'   C/Q of the same touchdowns (a matrix of the same kind): their ratio is
#'   the share of what a source emits that reaches the sensor.
#' @examples
#' set.seed(1)
#' td <- touchdowns(2, 0.3, -50, 0.02, n = 1000, fetch = 60)
#' field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
#' cq <- concentration_per_emission(td, sensor_point(45, 10, 2), field,
#'                                  wind_direction = 270)
#' cq
#' attr(cq, "se")
#' # Ammonia depositing at 1 cm/s on the way
#' cq_nh3 <- concentration_per_emission(td, sensor_point(45, 10, 2), field,
#'                                      wind_direction = 270, deposition = 0.01)
#' cq_nh3 / attr(cq_nh3, "inert")
#' @export
concentration_per_emission <- function(td, sensors, sources, wind_direction,
                                       estimator = NULL, deposition = NULL) {
  catalogues <- as_catalogue_list(td)
  geometry <- site_geometry(sources, sensors)
  sensors <- geometry$sensors
  sources <- geometry$sources
  wind_axes(wind_direction)
  estimator <- choose_estimator(estimator, catalogues)
  dep <- as_deposition(deposition)
  if (!is.null(dep)) {
    check_catalogue_deposition(dep)
    check_source_deposition(dep, estimator)
  }
  # Every sensor part needs the catalogue of its height (an error names it).
  for (s in sensors) {
    for (part in sensor_parts(s)) catalogue_at(catalogues, part$height, s)
  }
  sums <- lapply(catalogues, function(td) {
    sums_of_catalogue(td, sensors, sources, wind_direction, estimator,
                      if (!is.null(dep)) deposition_of_run(dep, attr(td, "inputs")))
  })
  cq <- combine_sums(sums)
  attr(cq, "estimator") <- estimator
  if (!is.null(dep)) {
    inert <- combine_sums(lapply(sums, attr, "inert"))
    attr(inert, "estimator") <- estimator
    attr(cq, "inert") <- inert
  }
  cq
}

# A deposition velocity inside the sources needs each touchdown's place.
check_source_deposition <- function(dep, estimator) {
  if (!is.null(dep$source) && estimator != "indicator") {
    stop_input("a deposition velocity inside the sources (dry_deposition(source = ",
               ")) needs estimator = \"indicator\": the lateral estimator does ",
               "not place a touchdown in or out of a source")
  }
}

# What one catalogue contributes to C/Q of every sensor and source: the
# sums over the sensor parts released at its height of share * C/Q, share^2
# * variance, the touchdown counts and the largest share * s_k. An array
# of sensors by sources by those four. With deposition (the velocities of
# deposition_of_run()), each touchdown's weight is its deposited one
# (deposited_weight()), and the attribute "inert" holds the inert sums of
# the same touchdowns, from the same placing of them.
sums_of_catalogue <- function(td, sensors, sources, wind_direction,
                              estimator = "indicator", deposition = NULL) {
  h <- attr(td, "inputs")$height
  stats <- c("cq", "var", "count", "largest")
  empty <- array(0, c(length(sensors), length(sources), 4),
                 list(names(sensors), names(sources), stats))
  inert <- touchdown_weight(td)
  weights <- list(inert)
  if (!is.null(deposition)) weights <- list(deposited_weight(td, deposition), inert)
  sums <- rep(list(empty), length(weights))
  ax <- wind_axes(wind_direction)
  for (i in seq_along(sensors)) {
    for (part in sensor_parts(sensors[[i]])) {
      if (!same_height(part$height, h)) next
      pos <- if (estimator == "indicator") {
        map_touchdowns(td, part$sensor, wind_direction)
      }
      if (!is.null(deposition$source)) {
        # The ground inside the sources takes up at its own rate: which
        # touchdowns of this part lie inside one.
        inside <- unique(unlist(lapply(sources, function(b) {
          in_polygon(b, pos$x, pos$y)
        })))
        weights[[1]] <- deposited_weight(td, deposition, inside)
      }
      for (j in seq_along(sources)) {
        for (k in seq_along(weights)) {
          r <- if (estimator == "indicator") {
            cq_of_part(td, weights[[k]], pos, sources[[j]])
          } else {
            cq_of_part_lateral(td, weights[[k]], part$sensor, sources[[j]], ax)
          }
          # Bands come from catalogues of their own: independent errors.
          sums[[k]][i, j, ] <- sums[[k]][i, j, ] + c(part$share * r[["cq"]],
                                                     part$share^2 * r[["var"]],
                                                     r[["count"]], 0)
          sums[[k]][i, j, "largest"] <- max(sums[[k]][i, j, "largest"],
                                            part$share * r[["largest"]])
        }
      }
    }
  }
  out <- sums[[1]]
  if (length(sums) > 1) attr(out, "inert") <- sums[[2]]
  out
}

# C/Q of every sensor and source, with its standard errors, touchdown
# counts and largest shares, from the sums of the catalogues of every
# height (sums_of_catalogue()).
combine_sums <- function(sums) {
  total <- Reduce(`+`, lapply(sums, function(a) a[, , 1:3, drop = FALSE]))
  largest <- Reduce(pmax, lapply(sums, function(a) a[, , 4]))
  shape <- function(m) matrix(m, dim(total)[1], dim(total)[2],
                              dimnames = dimnames(total)[1:2])
  cq <- shape(total[, , 1])
  attr(cq, "se") <- sqrt(shape(total[, , 2]))
  attr(cq, "touchdowns") <- shape(total[, , 3])
  attr(cq, "largest_share") <- ifelse(cq > 0, shape(largest) / cq, 0)
  class(cq) <- c("quorvane_cq", "matrix", "array")
  cq
}

# The attributes of a C/Q matrix that have its shape.
cq_parts <- c("se", "touchdowns", "largest_share")

# Subsetting a C/Q matrix subsets its standard errors, counts and shares
# alike; a subset that drops to a vector is plain numbers.
#' @export
`[.quorvane_cq` <- function(x, i, j, ..., drop = TRUE) {
  base <- function(m) plain_matrix(m, x)[i, j, drop = drop]
  out <- base(x)
  if (!is.matrix(out)) return(out)
  parts <- lapply(stats::setNames(nm = cq_parts), function(a) {
    if (is.null(attr(x, a))) NULL else base(attr(x, a))
  })
  for (a in cq_parts) attr(out, a) <- parts[[a]]
  class(out) <- class(x)
  out
}

#' @export
print.quorvane_cq <- function(x, digits = 3, ...) {
  m <- plain_matrix(x)
  se <- attr(x, "se")
  cells <- if (is.null(se)) format(m, digits = digits) else
    matrix(paste(format(m, digits = digits), "+/-",
                 format(se, digits = digits)), nrow(m),
           dimnames = dimnames(m))
  cat("C/Q, s/m (+/- standard error), sensors by sources:\n")
  print(noquote(cells), right = TRUE)
  invisible(x)
}

# Indices of the points inside a polygon: a bounding-box filter, then
# mgcv's point-in-polygon test on what remains.
in_polygon <- function(bnd, x, y) {
  r <- apply(bnd, 2, range, na.rm = TRUE)
  cand <- which(x >= r[1, 1] & x <= r[2, 1] & y >= r[1, 2] & y <= r[2, 2])
  if (length(cand) == 0) return(integer())
  cand[mgcv::in.out(bnd, cbind(x[cand], y[cand]))]
}

# The numbers of m as a plain matrix shaped like `like`.
plain_matrix <- function(m, like = m) {
  m <- unclass(m)
  attributes(m) <- list(dim = dim(like), dimnames = dimnames(like))
  m
}

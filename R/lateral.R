# C/Q with each touchdown's cross-wind position as the Gaussian its path
# makes it. Given the rest of a path, a trajectory's lateral velocity and
# position are jointly Gaussian about its release point (no mean wind
# across), and the threaded engine gives every touchdown the standard
# deviation sy of its y. A touchdown then contributes 2/(N |w|) times the
# probability that its cross-wind position falls inside the source: the
# same expectation as counting the sampled y in or out, far less noise
# where few touchdowns fall near a source. The flow is horizontally
# homogeneous, so for a line sensor every touchdown's offset serves every
# release point of the path: its probability is averaged over the path,
# exactly.

# The estimators of C/Q: "lateral" (each touchdown's y as its Gaussian) and
# "indicator" (its sampled y in or out).
cq_estimators <- c("lateral", "indicator")

# Whether a catalogue carries each touchdown's sy, and whether it has a
# sampled y.
has_spread <- function(td) !is.null(td[[spread_column()]])
has_sampled_y <- function(td) !anyNA(td$yOut)

# The name of the catalogue's column of sy.
spread_column <- function() module_facts()$spreadColumn

# The estimator for catalogues: the one asked for, checked against what
# they carry, or by default "lateral" where all of them carry sy.
choose_estimator <- function(estimator, catalogues) {
  spread <- all(vapply(catalogues, has_spread, TRUE))
  if (is.null(estimator)) {
    return(if (spread) "lateral" else "indicator")
  }
  if (!is.character(estimator) || length(estimator) != 1 ||
      !estimator %in% cq_estimators) {
    stop_input("estimator must be \"lateral\" or \"indicator\" (or NULL ",
               "for the one the catalogues allow), not ", show_value(estimator))
  }
  if (estimator == "lateral" && !spread) {
    stop_input("estimator = \"lateral\" needs catalogues with each ",
               "touchdown's lateral spread (column ", spread_column(), "): ",
               "run them with the threaded engine and lateral = \"both\" or ",
               "\"spread\"")
  }
  if (estimator == "indicator" &&
      !all(vapply(catalogues, has_sampled_y, TRUE))) {
    stop_input("estimator = \"indicator\" needs each touchdown's sampled y, ",
               "which a catalogue run with lateral = \"spread\" does not have: ",
               "use estimator = \"lateral\", or run it with lateral = \"both\"")
  }
  estimator
}

# A source's edges in the wind's axes (a along the mean wind, b across it)
# that a cross-wind line can cross, with the side of each that is inside:
# side = 1 where the inside lies at smaller b (the line leaves the source
# there going up in b), -1 where it lies at larger b. Rings of one source
# are expected not to cross each other (holes inside their part, parts
# apart), so that every edge has its inside on one side.
source_edges <- function(bnd, ax) {
  edges <- lapply(polygon_rings(bnd), function(r) {
    q <- r[c(seq_len(nrow(r))[-1], 1), , drop = FALSE]
    cbind(ap = drop(r %*% ax$ex), bp = drop(r %*% ax$ey),
          aq = drop(q %*% ax$ex), bq = drop(q %*% ax$ey))
  })
  e <- do.call(rbind, edges)
  e <- e[e[, "ap"] != e[, "aq"], , drop = FALSE]
  if (nrow(e) == 0) return(cbind(e, side = numeric()))
  # Which side is inside: a point a hair above each edge's middle, in b.
  span <- max(abs(bnd), 1, na.rm = TRUE)
  mid_a <- (e[, "ap"] + e[, "aq"]) / 2
  mid_b <- (e[, "bp"] + e[, "bq"]) / 2 + 1e-7 * span
  above <- cbind(mid_a * ax$ex[1] + mid_b * ax$ey[1],
                 mid_a * ax$ex[2] + mid_b * ax$ey[2])
  inside_above <- mgcv::in.out(bnd, above)
  cbind(e, side = ifelse(inside_above, -1, 1))
}

# The mean of pnorm over the segment from z1 to z2 (pnorm(z1) where they
# meet), as a part `whole` of 1 and the rest `tail`: for a segment above
# zero, 1 minus the mean over -z2 to -z1, so that the far tails keep their
# precision when entries and exits cancel.
mean_pnorm <- function(z1, z2) {
  above <- which(z1 > 0 & z2 > 0)
  z1[above] <- -z1[above]
  z2[above] <- -z2[above]
  m <- mean_pnorm_raw(z1, z2)
  m[above] <- -m[above]
  whole <- numeric(length(m))
  whole[above] <- 1
  list(whole = whole, tail = m)
}

# The mean of pnorm from z1 to z2: (psi(z2) - psi(z1)) / (z2 - z1) with
# psi(z) = z pnorm(z) + dnorm(z) its integral, or pnorm at the middle where
# the two are too close for the difference (or not finite: s = 0).
mean_pnorm_raw <- function(z1, z2) {
  dz <- z2 - z1
  far <- which(is.finite(dz) & abs(dz) >= 1e-4)
  if (length(far) == 0) return(stats::pnorm((z1 + z2) / 2))
  out <- numeric(length(dz))
  close <- if (length(far) == length(dz)) integer() else seq_along(dz)[-far]
  out[close] <- stats::pnorm((z1[close] + z2[close]) / 2)
  a <- z1[far]
  b <- z2[far]
  out[far] <- ((b * stats::pnorm(b) + stats::dnorm(b)) -
               (a * stats::pnorm(a) + stats::dnorm(a))) / dz[far]
  out
}

# The probability, averaged over the sensor's path, that each touchdown's
# cross-wind position lies inside a source. A touchdown released at the
# path's fraction f lies at a = a0 + f da, with cross-wind position
# Gaussian about b0 + f db of standard deviation s; a point sensor has da =
# db = 0. Edge by edge, the stretch of the path over which the touchdown's
# cross-wind line crosses the edge, and the integral of pnorm over it
# (linear in f there) in closed form.
lateral_probability <- function(a0, da, b0, db, s, edges) {
  k <- length(a0)
  whole <- numeric(k)
  tail <- numeric(k)
  if (k == 0 || nrow(edges) == 0) return(whole)
  width <- abs(da)
  # The touchdowns sorted by the start of their stretch in a.
  start <- a0 + pmin(0, da)
  ord <- order(start)
  sorted <- start[ord]
  for (j in seq_len(nrow(edges))) {
    e <- edges[j, ]
    lo <- min(e[["ap"]], e[["aq"]])
    hi <- max(e[["ap"]], e[["aq"]])
    # Stretches that reach [lo, hi): start in [lo - width, hi).
    from <- findInterval(lo - width, sorted, left.open = TRUE) + 1L
    to <- findInterval(hi, sorted, left.open = TRUE)
    if (to < from) next
    i <- ord[from:to]
    slope <- (e[["bq"]] - e[["bp"]]) / (e[["aq"]] - e[["ap"]])
    if (width == 0) {
      # The line stays at a0: the edge is crossed for all f or none.
      hit <- a0[i] >= lo & a0[i] < hi
      i <- i[hit]
      f1 <- rep(0, length(i))
      f2 <- rep(1, length(i))
    } else {
      g1 <- (lo - a0[i]) / da
      g2 <- (hi - a0[i]) / da
      f1 <- pmax(0, pmin(g1, g2))
      f2 <- pmin(1, pmax(g1, g2))
      keep <- f2 > f1
      i <- i[keep]
      f1 <- f1[keep]
      f2 <- f2[keep]
    }
    if (length(i) == 0) next
    z_at <- function(f) {
      a <- a0[i] + f * da
      c <- e[["bp"]] + (a - e[["ap"]]) * slope
      (c - (b0[i] + f * db)) / s[i]
    }
    m <- mean_pnorm(z_at(f1), z_at(f2))
    part <- e[["side"]] * (f2 - f1)
    whole[i] <- whole[i] + part * m$whole
    tail[i] <- tail[i] + part * m$tail
  }
  pmin(1, pmax(0, whole + tail))
}

# C/Q of one catalogue for one sensor part and one source by the lateral
# estimator, with the same per-trajectory standard error as cq_of_part():
# s_k is now trajectory k's sum of 2/(N |w|) times each touchdown's
# probability of lying inside. count is the expected number of touchdowns
# inside.
cq_of_part_lateral <- function(td, weight, sensor, bnd, ax) {
  n <- attr(td, "inputs")$n
  ends <- sensor_points(sensor, k = 2)
  a_path <- drop(ends %*% ax$ex)
  b_path <- drop(ends %*% ax$ey)
  da <- if (nrow(ends) == 2) a_path[2] - a_path[1] else 0
  db <- if (nrow(ends) == 2) b_path[2] - b_path[1] else 0
  a0 <- a_path[1] + td$xOut
  # Only touchdowns whose cross-wind line meets the source somewhere on
  # the path.
  range_a <- range(drop(bnd %*% ax$ex), na.rm = TRUE)
  near <- which(a0 + max(0, da) >= range_a[1] & a0 + min(0, da) <= range_a[2])
  if (length(near) == 0) return(c(cq = 0, var = 0, count = 0, largest = 0))
  s <- td[[spread_column()]][near]
  p <- lateral_probability(a0[near], da, rep(b_path[1], length(near)), db,
                           s, source_edges(bnd, ax))
  hit <- p > 0
  if (!any(hit)) return(c(cq = 0, var = 0, count = 0, largest = 0))
  contribution <- weight[near][hit] * p[hit]
  sk <- rowsum(contribution, td$Traj_IDOut[near][hit], reorder = FALSE)[, 1]
  total <- sum(sk)
  var_sum <- if (n > 1) n / (n - 1) * (sum(sk^2) - total^2 / n) else 0
  c(cq = total, var = max(0, var_sum), count = sum(p[hit]), largest = max(sk))
}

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
  estimator <- check_estimator(estimator, "for the one the catalogues allow")
  if (is.null(estimator)) {
    return(if (spread) "lateral" else "indicator")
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
source_edges <- function(bnd, ax) source_edges_at(bnd, list(ax))[[1]]

# source_edges() for several wind axes at once (a list of wind_axes()):
# one point-in-polygon call for all of them.
source_edges_at <- function(bnd, axes) {
  rings <- lapply(polygon_rings(bnd), function(r) {
    list(p = r, q = r[c(seq_len(nrow(r))[-1], 1), , drop = FALSE])
  })
  span <- max(abs(bnd), 1, na.rm = TRUE)
  edges <- lapply(axes, function(ax) {
    e <- do.call(rbind, lapply(rings, function(r) {
      cbind(ap = drop(r$p %*% ax$ex), bp = drop(r$p %*% ax$ey),
            aq = drop(r$q %*% ax$ex), bq = drop(r$q %*% ax$ey))
    }))
    e[e[, "ap"] != e[, "aq"], , drop = FALSE]
  })
  # Which side is inside: a point a hair above each edge's middle, in b.
  above <- do.call(rbind, Map(function(e, ax) {
    mid_a <- (e[, "ap"] + e[, "aq"]) / 2
    mid_b <- (e[, "bp"] + e[, "bq"]) / 2 + 1e-7 * span
    cbind(mid_a * ax$ex[1] + mid_b * ax$ey[1],
          mid_a * ax$ex[2] + mid_b * ax$ey[2])
  }, edges, axes))
  inside_above <- if (nrow(above) > 0) mgcv::in.out(bnd, above) else logical()
  of <- rep(seq_along(edges), vapply(edges, nrow, 1L))
  Map(function(e, k) cbind(e, side = ifelse(inside_above[of == k], -1, 1)),
      edges, seq_along(edges))
}

# The probability, averaged over the sensor's path, that each touchdown's
# cross-wind position lies inside a source. A touchdown released at the
# path's fraction f lies at a = a0 + f da, with cross-wind position
# Gaussian about b0 + f db of standard deviation s; a point sensor has da =
# db = 0. Edge by edge, the stretch of the path over which the touchdown's
# cross-wind line crosses the edge, and the integral of the normal
# distribution function over it (linear in f there) in closed form: the
# compiled code does it.
lateral_probability <- function(a0, da, b0, db, s, edges) {
  if (length(a0) == 0) return(numeric())
  module_cross_wind_probabilities(a0, b0, s, da, db, edge_columns(edges))
}

# C/Q of one catalogue for one sensor part and one source by the lateral
# estimator, with the same per-trajectory standard error as cq_of_part():
# s_k is now trajectory k's sum of 2/(N |w|) times each touchdown's
# probability of lying inside. count is the expected number of touchdowns
# inside.
cq_of_part_lateral <- function(td, weight, sensor, bnd, ax) {
  n <- attr(td, "inputs")$n
  got <- lateral_contributions(td, weight, sensor, bnd, ax)
  sk <- got$sk
  if (length(sk) == 0) {
    return(c(cq = 0, var = trajectory_variance(n, 0, 0), count = 0, largest = 0))
  }
  total <- sum(sk)
  c(cq = total, var = trajectory_variance(n, total, sum(sk^2)),
    count = got$count, largest = max(sk))
}

# Each trajectory's sum s_k of 2/(N |w|) times its touchdowns'
# probabilities of lying inside the source (sk, of the trajectories in
# `trajectory`, 0-based; those without one left out), and the expected
# number of touchdowns inside. Only touchdowns whose cross-wind line
# meets the source somewhere on the path are weighed; the compiled code
# sums them. edges: the source's edges in the wind's axes, where the
# caller has them (source_edges()).
lateral_contributions <- function(td, weight, sensor, bnd, ax,
                                  edges = source_edges(bnd, ax)) {
  module_lateral_sums(td$xOut, td[[spread_column()]], weight, td$Traj_IDOut,
                      part_path(sensor, ax), source_span(bnd, ax), edges)
}

# A sensor's path in the wind's axes: its first point (a, b) and the path
# to its other end (da, db; 0 for a point sensor).
part_path <- function(sensor, ax) {
  ends <- sensor_points(sensor, k = 2)
  a_path <- drop(ends %*% ax$ex)
  b_path <- drop(ends %*% ax$ey)
  da <- if (nrow(ends) == 2) a_path[2] - a_path[1] else 0
  db <- if (nrow(ends) == 2) b_path[2] - b_path[1] else 0
  c(a_path[1], b_path[1], da, db)
}

# The span of a source's points along the wind (a).
source_span <- function(bnd, ax) range(drop(bnd %*% ax$ex), na.rm = TRUE)

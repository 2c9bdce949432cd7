# Where to put a sensor: C/Q of many candidate positions over a wind
# climatology, from one catalogue per cell of similar conditions. The flow
# is horizontally homogeneous, so a catalogue's touchdown offsets from
# their release point serve the sensor at any position at that height; a
# cell's catalogue, released at u* = 1 m/s, is every interval's of the
# cell with C/Q over u* (see catalogue_store()), turned to the interval's
# wind direction. No run is made per position.

#' Candidate sensor positions around the sources
#'
#' Rings of positions around the sources: along `bearings` rays from the
#' middle of the sources' vertices, at each of `distances` beyond the
#' outermost edge the ray crosses.
#'
#' @param sources Source areas, as accepted by [as_sources()].
#' @param distances Distances beyond the sources' outline, m.
#' @param bearings Number of rays, evenly spaced from north clockwise.
#' @return A data frame of `x`, `y` (m), `bearing` (degrees from north,
#'   as seen from the middle of the sources) and `beyond` (the ring's
#'   distance beyond the outline, m).
#' @examples
#' lagoon <- data.frame(x = c(0, 60, 60, 0), y = c(0, 0, 40, 40))
#' head(placement_positions(lagoon, distances = c(20, 50), bearings = 8))
#' @export
placement_positions <- function(sources, distances = c(10, 25, 50, 100, 200),
                                bearings = 36) {
  sources <- as_sources(sources)
  if (!is.numeric(distances) || length(distances) == 0 || anyNA(distances) ||
      any(!is.finite(distances)) || any(distances < 0)) {
    stop_input("distances must be distances beyond the sources' outline, m ",
               "(finite numbers of at least 0), not ", show_value(distances))
  }
  check_count(bearings, "bearings")
  if (bearings > 3600) {
    stop_input("bearings is the number of rays around the sources, at most ",
               "3600 (a tenth of a degree apart), not ", format(bearings))
  }
  rings <- unlist(lapply(sources, polygon_rings), recursive = FALSE)
  vertices <- do.call(rbind, rings)
  centre <- colMeans(vertices)
  bearing <- (seq_len(bearings) - 1) * 360 / bearings
  rows <- lapply(bearing, function(b) {
    u <- c(sin(b * pi / 180), cos(b * pi / 180))
    # The farthest crossing of the ray with any edge.
    reach <- 0
    for (r in rings) {
      q <- r[c(seq_len(nrow(r))[-1], 1), , drop = FALSE]
      e <- q - r
      den <- u[1] * e[, 2] - u[2] * e[, 1]
      ok <- abs(den) > 1e-12
      px <- r[, 1] - centre[1]; py <- r[, 2] - centre[2]
      t <- (px * e[, 2] - py * e[, 1]) / ifelse(ok, den, 1)
      s <- (px * u[2] - py * u[1]) / ifelse(ok, den, 1)
      hit <- ok & s >= 0 & s <= 1 & t > 0
      if (any(hit)) reach <- max(reach, t[hit])
    }
    data.frame(x = centre[1] + (reach + distances) * u[1],
               y = centre[2] + (reach + distances) * u[2],
               bearing = b, beyond = distances)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

#' Where to put a sensor
#'
#' Evaluates candidate positions of one sensor over a wind climatology: for
#' each position, in what share of the intervals it would see the sources
#' with a C/Q above `level` (and pass the screening), and its median C/Q.
#' A campaign's question before the campaign, answered without a run per
#' position: intervals of similar stability, roughness and sigma ratios
#' (one cell of [catalogue_tolerance()]'s grid, coarser here than for a
#' campaign's estimates) share one catalogue at the sensor's height,
#' released at u* = 1 m/s, and every position's C/Q in every interval of
#' the cell follows from that catalogue by geometry alone: turned to the
#' interval's wind direction, moved to the position, C/Q over the
#' interval's u*, by the lateral estimator (each touchdown's cross-wind
#' position as its Gaussian, averaged exactly along a line sensor's path),
#' so that C/Q varies smoothly from one position to the next.
#'
#' An interval counts as seen at a position when its C/Q of all the
#' sources together is at least `level`, the interval passes the
#' screening's u* and |L| limits and the position is not too close to a
#' source (`min_distance_heights` of [screening_limits()]). Intervals with
#' a missing input, or whose inputs the steps cannot integrate, count as
#' not seen. With a `frequency` column in `climate` (a table of
#' conditions and how often they occur, rather than a season's
#' intervals), shares and medians are weighted by it.
#'
#' Cells coarser than a campaign's make the C/Q of single intervals
#' approximate (the tolerance's half-widths: a few percent in z/L and z0,
#' 10 percent in the sigma ratios, to which C/Q is sensitive); the shares
#' and medians over a season, which placement needs, move much less. A
#' tighter `tolerance` gives more catalogues.
#'
#' @param sources Source areas, as accepted by [as_sources()].
#' @param sensor The sensor to place, from [sensor_point()] or
#'   [sensor_line()]: its type, height and (for a line) length and
#'   orientation; its own position is not used.
#' @param climate A data frame of intervals as for [campaign()] (`ustar`,
#'   `L`, `z0`, `wind_direction`, optionally the sigma ratios), optionally
#'   with a `frequency` column.
#' @param positions Where the middle of the sensor may go: a data frame
#'   with columns `x` and `y` (m), by default [placement_positions()] of
#'   the sources.
#' @param level The C/Q (s/m) a position must reach to see the sources:
#'   the smallest concentration above background the analyser resolves
#'   over the expected emission rate.
#' @param n Trajectories of each cell's catalogue.
#' @param tolerance Cells of similar conditions, from
#'   [catalogue_tolerance()].
#' @param fetch_margin Margin of the catalogues' fetch beyond the farthest
#'   source vertex from any position, m.
#' @param seed Seed of the catalogues' streams.
#' @param screening Limits of the screening, from [screening_limits()].
#' @param catalogues A store from [catalogue_store()] to take the cells'
#'   catalogues from and keep them in (its tolerance then makes the
#'   cells, in place of `tolerance`), or `NULL` for a store of this call.
#' @param keep_cq Keep every interval's C/Q at every position (attribute
#'   `"CQ"`, a matrix of intervals by positions, s/m).
#' @param integrator,kappa,C0,step_fraction As for [touchdowns()].
#' @param grid A result of [campaign()] (or an origin `c(lon, lat)`):
#'   sources and sensor in longitude and latitude go on the grid that
#'   campaign put its own on, so that positions compare with its results.
#'   `NULL`: a grid of their own (kept in the attribute `"origin"`).
#' @return A `quorvane_placement` data frame, one row per position, best
#'   first: the columns of `positions`, `distance` (to the nearest source,
#'   m), `too_close`, `share` (of the intervals, or of the frequencies,
#'   seen), `CQ_median` (the median C/Q, s/m, over the intervals that pass
#'   the screening, most of which blow elsewhere) and `CQ_median_seen`
#'   (over the intervals seen: the signal to expect when the wind is
#'   right). Attributes: `"level"`,
#'   `"cells"` (catalogues used) and `"intervals"` (how many counted, how
#'   many passed the screening). It has print and [plot()][plot.quorvane_placement]
#'   methods. C/Q here is that of an inert gas: a depositing one (ammonia)
#'   sees less the farther the sensor (see the article on deposition), so
#'   of two positions that see a plume alike the nearer loses less.
#'   `sensor_placement()` takes no deposition.
#' @examples
#' lagoon <- data.frame(x = c(0, 60, 60, 0), y = c(0, 0, 40, 40))
#' climate <- data.frame(ustar = 0.35, L = c(-30, 80, 200), z0 = 0.03,
#'                       wind_direction = c(250, 270, 300))
#' best <- sensor_placement(lagoon, sensor_point(0, 0, 2), climate,
#'                          positions = placement_positions(lagoon, 30, 8),
#'                          n = 500)
#' best
#' plot(best)
#' @export
sensor_placement <- function(sources, sensor, climate, positions = NULL,
                             level = 0.02, n = 5000,
                             tolerance = catalogue_tolerance(zL = 0.02,
                               zL_relative = 0.15, z0 = 0.15, sigma = 0.1),
                             fetch_margin = 50, seed = 1,
                             screening = screening_limits(), catalogues = NULL,
                             keep_cq = FALSE, integrator = c("rk4", "euler"),
                             kappa = 0.4, C0 = 3.1, step_fraction = 0.025,
                             grid = NULL) {
  plan <- plan_placement(as.list(environment()))  # checks, settings, positions
  plan <- placement_cells(plan)                    # the usable intervals' cells
  cq <- stage_placement_cq(plan)                   # C/Q of each interval, each position
  new_placement_result(plan, cq)                   # positions ranked
}

# Placement stage: C/Q of every usable interval at every position, the
# cells' catalogues served from the plan's store (on the workers, one
# task a cell): a matrix of intervals by positions, s/m (NA for an
# interval left out).
stage_placement_cq <- function(plan) {
  climate <- plan$climate
  units <- plan$units
  progress <- progressr::progressor(steps = length(units))
  share <- thread_share()
  edges <- lapply(which(plan$ok), function(i) {
    ax <- wind_axes(climate$wind_direction[i])
    lapply(plan$sources, function(bnd) edge_columns(source_edges(bnd, ax)))
  })
  names(edges) <- which(plan$ok)
  work <- lapply(units, function(u) {
    list(cell = u$cell, parts = u$parts, intervals = u$intervals,
         wind = climate$wind_direction[u$intervals],
         edges = edges[as.character(u$intervals)])
  })
  # On more than one worker each task uses the store's directory, if any,
  # with a memory of its own.
  store <- plan$store
  settings <- if (future::nbrOfWorkers() > 1) store_settings(store)
  paths <- part_paths(plan$parts, plan$placed)
  n <- plan$n
  fetch <- plan$fetch
  per_unit <- map_tasks(work, function(unit) {
    threads <- worker_threads(share)
    here <- if (is.null(settings)) store else store_from_settings(settings)
    got <- serve_catalogue(here, unit$cell, n, fetch, fetch, threads)
    out <- placement_cq(got$columns, n, unit, paths, threads)
    progress()
    out
  })

  cq <- matrix(0, nrow(climate), nrow(plan$positions))
  for (u in seq_along(units)) {
    i <- units[[u]]$intervals
    cq[i, ] <- cq[i, ] + per_unit[[u]]
  }
  cq <- cq / climate$ustar
  cq[!plan$ok, ] <- NA
  cq
}

# Placement stage: the positions ranked by the share of the climate they
# see, with their distances, screening and median C/Q: the
# quorvane_placement table.
new_placement_result <- function(plan, cq) {
  climate <- plan$climate
  placed <- plan$placed
  screening <- plan$screening
  level <- plan$level
  weight <- plan$weight
  ok <- plan$ok
  # A position's distance to its nearest source decides whether it is too
  # close to any.
  distance <- vapply(placed, function(s) {
    min(vapply(plan$sources, function(bnd) distance_to_source(s, bnd), 1))
  }, 1)
  too_close <- vapply(seq_along(placed), function(j) {
    too_close_at(distance[j], placed[[j]], screening)
  }, TRUE)
  seen <- ok & !is.na(cq[, 1])
  share_seen <- colSums(weight * (cq >= level & seen), na.rm = TRUE) / sum(weight)
  share_seen[too_close] <- 0
  median_of <- function(j, rows) {
    weighted_quantile(cq[rows, j], weight[rows], 0.5)
  }
  out <- cbind(plan$positions, distance = distance, too_close = too_close,
               share = share_seen,
               CQ_median = vapply(seq_len(ncol(cq)), function(j) {
                 median_of(j, which(seen))
               }, 1),
               CQ_median_seen = vapply(seq_len(ncol(cq)), function(j) {
                 median_of(j, which(seen & cq[, j] >= level))
               }, 1))
  ranking <- order(-out$share, -out$CQ_median)
  out <- out[ranking, , drop = FALSE]
  rownames(out) <- NULL
  attr(out, "level") <- level
  attr(out, "sensor") <- plan$sensor
  attr(out, "sources") <- plan$sources
  attr(out, "origin") <- plan$origin
  attr(out, "cells") <- length(plan$units)
  attr(out, "intervals") <- c(all = nrow(climate), screened_in = sum(ok))
  if (plan$keep_cq) attr(out, "CQ") <- cq[, ranking, drop = FALSE]
  class(out) <- c("quorvane_placement", "data.frame")
  out
}

# The sensor moved so that its middle lies at each position.
placed_sensors <- function(sensor, positions) {
  ends <- sensor_points(sensor, k = 2)
  middle <- colMeans(ends)
  lapply(seq_len(nrow(positions)), function(j) {
    s <- sensor
    s$x <- sensor$x - middle[1] + positions$x[j]
    s$y <- sensor$y - middle[2] + positions$y[j]
    s
  })
}

# The farthest any source vertex lies from any point of a placed sensor:
# the fetch every wind direction needs.
placement_fetch <- function(placed, sources) {
  vertices <- do.call(rbind, unlist(lapply(sources, polygon_rings),
                                    recursive = FALSE))
  points <- do.call(rbind, lapply(placed, sensor_points, k = 2))
  far <- 0
  for (v in seq_len(nrow(vertices))) {
    far <- max(far, sqrt((points[, 1] - vertices[v, 1])^2 +
                           (points[, 2] - vertices[v, 2])^2))
  }
  far
}

# Every sensor part on every placed sensor, once: the start of its path
# at each position (a matrix of x and y, one row per position), the path
# from there (the same at every position) and its share of the sensor.
part_paths <- function(parts, placed) {
  lapply(seq_along(parts), function(p) {
    ends <- lapply(placed, function(s) sensor_points(sensor_parts(s)[[p]]$sensor, k = 2))
    first <- t(vapply(ends, function(e) e[1, ], c(0, 0)))
    last <- ends[[1]][nrow(ends[[1]]), ]
    list(first = first, delta = last - first[1, ], share = parts[[p]]$share)
  })
}

# C/Q at u* = 1 of every interval of a unit (rows) at every position
# (columns): the catalogue's touchdowns sorted by their along-wind offset
# once, then for each interval, sensor part of this height and source, the
# compiled sum over the touchdowns whose cross-wind line meets the source.
placement_cq <- function(columns, n, unit, paths, threads) {
  order_a <- order(columns$xOut)
  a <- columns$xOut[order_a]
  s <- columns[[spread_column()]][order_a]
  w <- (2 / n) / abs(columns$wTDOut[order_a])
  out <- matrix(0, length(unit$intervals), nrow(paths[[1]]$first))
  for (path in paths[unit$parts]) {
    for (k in seq_along(unit$intervals)) {
      ax <- wind_axes(unit$wind[k])
      pa <- drop(path$first %*% ax$ex); pb <- drop(path$first %*% ax$ey)
      da <- sum(path$delta * ax$ex); db <- sum(path$delta * ax$ey)
      for (e in unit$edges[[k]]) {
        if (nrow(e) == 0) next
        out[k, ] <- out[k, ] + path$share *
          module_placement_cq(a, s, w, pa, pb, da, db, e, threads)
      }
    }
  }
  out
}

# Quantiles p of x weighted by w (the smallest x whose share of the weight
# at or below it reaches p).
weighted_quantile <- function(x, w, p) {
  if (length(x) == 0) return(rep(NA_real_, length(p)))
  o <- order(x)
  cum <- cumsum(w[o]) / sum(w)
  vapply(p, function(q) x[o][which(cum >= q - 1e-12)[1]], 1)
}

#' @export
print.quorvane_placement <- function(x, n = 5, ...) {
  iv <- attr(x, "intervals")
  cat(sprintf(paste0("Sensor placement: %d positions over %d intervals ",
                     "(%d pass the screening), %d catalogues; seen = C/Q of ",
                     "at least %g s/m\n"),
              nrow(x), iv[["all"]], iv[["screened_in"]], attr(x, "cells"),
              attr(x, "level")))
  shown <- utils::head(as.data.frame(x), n)
  print(shown, digits = 3, row.names = FALSE)
  if (nrow(x) > n) cat("... and", nrow(x) - n, "more positions\n")
  invisible(x)
}

#' Map of candidate sensor positions
#'
#' The candidate positions of [sensor_placement()] on the map, coloured by
#' the share of intervals in which they see the sources (too close ones as
#' grey crosses), with the sources, the best positions numbered (each at
#' least a tenth of the map from a better one) and the sensor drawn at the
#' best one.
#'
#' @param x A result of [sensor_placement()].
#' @param best How many of the best positions to number.
#' @param col Colours of the share, low to high.
#' @param main Title; by default the sensor and the level.
#' @param ... Further graphics arguments for [graphics::plot()].
#' @return `x`, invisibly.
#' @export
plot.quorvane_placement <- function(x, best = 3,
                                    col = grDevices::hcl.colors(32, "viridis"),
                                    main = NULL, ...) {
  sources <- attr(x, "sources")
  sensor <- attr(x, "sensor")
  vx <- c(x$x, unlist(lapply(sources, function(s) s[, 1])))
  vy <- c(x$y, unlist(lapply(sources, function(s) s[, 2])))
  pad <- 0.05 * max(diff(range(vx)), diff(range(vy)), 1)
  if (is.null(main)) {
    main <- sprintf("Where to put the %s sensor (%s m): intervals with C/Q >= %s s/m",
                    if (inherits(sensor, "quorvane_line")) "line" else "point",
                    paste(format(sensor$height), collapse = "-"),
                    format(attr(x, "level")))
  }
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(6, 1))
  graphics::par(mar = c(4.5, 4.5, 3, 1))
  plot_args <- utils::modifyList(list(xlim = range(vx) + c(-1, 1) * pad,
                                      ylim = range(vy) + c(-1, 1) * pad,
                                      asp = 1, xlab = "x (m, east)",
                                      ylab = "y (m, north)", main = main,
                                      cex.main = 0.95),
                                 list(...))
  do.call(graphics::plot, c(list(x = NA, y = NA, type = "n"), plot_args))
  for (nm in names(sources)) {
    graphics::polygon(sources[[nm]], border = "navy", col = "#1F3A9320", lwd = 2)
  }
  top <- max(x$share, 1e-12)
  k <- pmax(1, ceiling(x$share / top * length(col)))
  graphics::points(x$x[!x$too_close], x$y[!x$too_close], pch = 19, cex = 1.3,
                   col = col[k[!x$too_close]], xpd = NA)
  graphics::points(x$x[x$too_close], x$y[x$too_close], pch = 4, col = "grey60",
                   xpd = NA)
  # The best positions, each at least a tenth of the map from a better
  # one, so that neighbours of the best do not hide the others.
  apart <- 0.1 * max(diff(range(vx)), diff(range(vy)))
  marked <- integer()
  for (j in which(x$share > 0 & !x$too_close)) {
    if (length(marked) >= best) break
    if (all((x$x[marked] - x$x[j])^2 + (x$y[marked] - x$y[j])^2 >= apart^2)) {
      marked <- c(marked, j)
    }
  }
  best <- length(marked)
  if (best > 0) {
    draw_sensor(placed_sensors(sensor, x[1, c("x", "y")])[[1]], col = "#B2222280")
    graphics::points(x$x[marked], x$y[marked], pch = 21, cex = 2.2, lwd = 2,
                     col = "firebrick", xpd = NA)
    graphics::text(x$x[marked], x$y[marked], seq_len(best), pos = 3,
                   offset = 0.9, col = "firebrick", font = 2, xpd = NA)
  }
  graphics::legend("bottomright", bg = "white", cex = 0.75,
                   legend = c(if (best > 0) sprintf(paste0("best %d apart (no. 1: %.0f %% of ",
                                                           "intervals, median C/Q seen %s s/m)"),
                                                    best, 100 * x$share[1],
                                                    format(signif(x$CQ_median_seen[1], 2))),
                              if (any(x$too_close)) "too close to a source",
                              "source"),
                   pch = c(if (best > 0) 21, if (any(x$too_close)) 4, 22),
                   col = c(if (best > 0) "firebrick", if (any(x$too_close)) "grey60",
                           "navy"))
  # The key of the share.
  graphics::par(mar = c(4.5, 0.5, 4, 4))
  steps <- seq(0, top, length.out = length(col))
  graphics::image(1, steps, matrix(steps, 1), col = col, axes = FALSE,
                  xlab = "", ylab = "")
  ticks <- pretty(c(0, top))
  ticks <- ticks[ticks <= top]
  graphics::axis(4, at = ticks, labels = paste0(format(100 * ticks), " %"),
                 las = 1, cex.axis = 0.8)
  graphics::mtext(c("share of", "intervals seen"), side = 3, line = c(1.4, 0.4),
                  cex = 0.7, adj = 0)
  graphics::box()
  invisible(x)
}

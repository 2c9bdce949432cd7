# Footprints on the map: a catalogue's touchdowns as weighted points, the
# grid they are summed on, and a campaign's season footprint accumulated
# run by run on a fixed grid (its memory is the grid's, never the
# catalogues').

#' The grid of a campaign's season footprint
#'
#' Where [campaign()] sums the footprints of its runs: square cells of
#' `cell` metres over `xlim` and `ylim`. By default the grid covers the
#' sensors and the sources with `margin` metres around them (a run's
#' fetch, derived from the sources, ends within that margin) in about 150
#' cells across.
#'
#' @param cell Size of the cells, m.
#' @param xlim,ylim Extent of the grid, m (x east, y north).
#' @param margin Margin around the sensors and sources of the default
#'   extent, m.
#' @return A `quorvane_footprint_grid` list, for `footprint` of
#'   [campaign()].
#' @examples
#' footprint_grid(cell = 2)
#' @export
footprint_grid <- function(cell = NULL, xlim = NULL, ylim = NULL, margin = 50) {
  if (!is.null(cell)) check_positive(cell, "cell")
  for (nm in c("xlim", "ylim")) {
    v <- get(nm)
    if (!is.null(v) && (!is.numeric(v) || length(v) != 2 || any(!is.finite(v)) ||
                        v[2] <= v[1])) {
      stop_input(nm, " must be two finite numbers, the smaller first, not ",
                 show_value(v))
    }
  }
  check_number(margin, "margin")
  structure(list(cell = cell, xlim = xlim, ylim = ylim, margin = margin),
            class = "quorvane_footprint_grid")
}

# The grid made concrete for sensors and sources: its lower left corner,
# cell and numbers of cells.
resolve_grid <- function(asked, sensors, sources) {
  pts <- rbind(do.call(rbind, lapply(sensors, sensor_points, k = 2)),
               do.call(rbind, unlist(lapply(sources, polygon_rings),
                                     recursive = FALSE)))
  xlim <- if (is.null(asked$xlim)) range(pts[, 1]) + c(-1, 1) * asked$margin else asked$xlim
  ylim <- if (is.null(asked$ylim)) range(pts[, 2]) + c(-1, 1) * asked$margin else asked$ylim
  cell <- if (is.null(asked$cell)) {
    nice_number(max(diff(xlim), diff(ylim)) / 150)
  } else asked$cell
  nx <- ceiling(diff(xlim) / cell)
  ny <- ceiling(diff(ylim) / cell)
  check_grid_cells(nx * ny, cell)
  list(x0 = xlim[1], y0 = ylim[1], cell = cell, nx = nx, ny = ny)
}

# Cells of a footprint grid at most: far more than a screen or a page
# shows, and 160 MB of doubles.
max_grid_cells <- 2e7

check_grid_cells <- function(cells, cell) {
  if (cells > max_grid_cells) {
    stop_input("cell = ", format(cell), " m makes a grid of ",
               format(cells, digits = 3), " cells over the map, more than the ",
               format(max_grid_cells), " drawn at most: choose a cell of at ",
               "least ", format(signif(sqrt(cells / max_grid_cells) * cell, 2)),
               " m")
  }
}

# The cell of each point (column-major index into an nx by ny matrix), NA
# outside the grid.
grid_index <- function(x, y, grid) {
  i <- floor((x - grid$x0) / grid$cell)
  j <- floor((y - grid$y0) / grid$cell)
  out <- i + j * grid$nx + 1
  out[!(i >= 0 & i < grid$nx & j >= 0 & j < grid$ny)] <- NA
  out
}

# The weights summed on the grid, per square metre: an nx by ny matrix.
grid_density <- function(x, y, weight, grid) {
  idx <- grid_index(x, y, grid)
  keep <- !is.na(idx)
  z <- numeric(grid$nx * grid$ny)
  if (any(keep)) {
    s <- rowsum(weight[keep], idx[keep], reorder = FALSE)
    z[as.integer(rownames(s))] <- s[, 1]
  }
  matrix(z / grid$cell^2, grid$nx, grid$ny)
}

# The cells' middles.
grid_middles <- function(grid) {
  list(x = grid$x0 + (seq_len(grid$nx) - 0.5) * grid$cell,
       y = grid$y0 + (seq_len(grid$ny) - 0.5) * grid$cell)
}

# The touchdowns of a sensor on the map as weighted points: every part of
# the sensor (a tilted path's bands) from the catalogue of its height,
# each touchdown's weight 2/(N |w|) times the part's share; by the
# lateral estimator spread across the wind by its own Gaussian
# (spread_touchdowns()), by the indicator at its sampled y. A data frame
# of x, y and weight.
footprint_points <- function(catalogues, sensor, wind_direction, estimator,
                             nodes = 32, parts = sensor_parts(sensor)) {
  pieces <- lapply(parts, function(part) {
    td <- catalogue_at(catalogues, part$height, sensor)
    pos <- if (estimator == "lateral") {
      spread_touchdowns(td, part$sensor, wind_direction, nodes)
    } else {
      cbind(map_touchdowns(td, part$sensor, wind_direction),
            weight = touchdown_weight(td))
    }
    data.frame(x = pos$x, y = pos$y, weight = part$share * pos$weight)
  })
  do.call(rbind, pieces)
}

# Touchdowns on the map spread across the wind by their own Gaussians:
# each at `nodes` points of its cross-wind line, at the quantiles
# (j - 1/2)/nodes of its N(0, sy^2) about its trajectory's release point,
# each with 1/nodes of its weight 2/(N |w|). A data frame of x, y, w and
# weight.
spread_touchdowns <- function(td, sensor, wind_direction, nodes = 32) {
  ax <- wind_axes(wind_direction)
  origin <- release_points(sensor, td$Traj_IDOut, attr(td, "inputs")$n)
  q <- stats::qnorm((seq_len(nodes) - 0.5) / nodes)
  k <- nrow(td)
  across <- rep(td[[spread_column()]], each = nodes) * rep(q, k)
  along <- rep(td$xOut, each = nodes)
  data.frame(x = rep(origin$x, each = nodes) + along * ax$ex[1] + across * ax$ey[1],
             y = rep(origin$y, each = nodes) + along * ax$ex[2] + across * ax$ey[2],
             w = rep(td$wTDOut, each = nodes),
             weight = rep(touchdown_weight(td), each = nodes) / nodes)
}

# Nodes across the wind of each touchdown in a season footprint: the grid
# is coarser than one catalogue's picture, and there are many runs.
season_nodes <- 16

# A run's footprint for every sensor it serves, as the cells it touches
# and their sums of weight (sparse: a run covers a small part of the
# grid), with the sum of all its weights (inside the grid or not).
run_footprint <- function(td, run, sensors) {
  h <- run$inputs$height
  estimator <- if (has_spread(td) && run$estimator == "lateral") "lateral" else "indicator"
  lapply(sensors, function(s) {
    parts <- Filter(function(part) same_height(part$height, h), sensor_parts(s))
    if (length(parts) == 0) return(NULL)
    pts <- footprint_points(list(td), s, run$wind_direction, estimator,
                            season_nodes, parts)
    idx <- grid_index(pts$x, pts$y, run$footprint)
    keep <- !is.na(idx)
    sums <- rowsum(pts$weight[keep], idx[keep], reorder = FALSE)
    list(index = as.integer(rownames(sums)), weight = unname(sums[, 1]),
         total = sum(pts$weight))
  })
}

# A run's summary with its footprint, where the run asks for one.
with_run_footprint <- function(out, columns, run, m, sensors) {
  if (is.null(run$footprint)) return(out)
  out$footprint <- run_footprint(run_touchdowns(columns, run, m), run, sensors)
  out
}

#' @export
print.quorvane_footprint <- function(x, ...) {
  cat(sprintf(paste0("Season footprint of '%s': %d intervals, mean C/Q of all ",
                     "touchdowns %s s/m, on %d x %d cells of %g m\n"),
              x$sensor$name, x$intervals, format(signif(x$mean_cq, 3)),
              length(x$x), length(x$y), diff(x$x[1:2])))
  for (src in names(x$share)) {
    cat(sprintf("  source '%s': %.1f %% of it\n", src, 100 * x$share[[src]]))
  }
  invisible(x)
}

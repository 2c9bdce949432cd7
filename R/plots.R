# Cells of a footprint grid at most: far more than a screen or a page
# shows, and 160 MB of doubles.
max_grid_cells <- 2e7

#' Footprint plot
#'
#' Where the measured gas comes from: the touchdown density on the map,
#' each touchdown weighted by 2/(N |w|) (its contribution to C/Q per unit
#' source area, s/m per m2), with the sources, the sensor and the wind
#' direction. Base graphics only.
#'
#' @param td A touchdown catalogue from [touchdowns()].
#' @param sensor The sensor the catalogue belongs to.
#' @param sources Source polygons, as accepted by [as_sources()], or `NULL`.
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north.
#' @param cell Size of the grid cells, m.
#' @param xlim,ylim Map extent, m; by default the sources, the sensor and
#'   the nearer 95% of the footprint.
#' @param ... Passed to [graphics::image()].
#' @return The gridded density (a list of `x`, `y` and `z`), invisibly.
#' @examples
#' set.seed(1)
#' td <- touchdowns(2, 0.3, -50, 0.02, n = 1000, fetch = 60)
#' field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
#' plot_footprint(td, sensor_point(45, 10, 2), field, wind_direction = 270)
#' @export
plot_footprint <- function(td, sensor, sources = NULL, wind_direction,
                           cell = 2, xlim = NULL, ylim = NULL, ...) {
  check_catalogue(td)
  sensor <- as_sensor_list(sensor)[[1]]
  check_positive(cell, "cell")
  if (!is.null(sources)) sources <- as_sources(sources)
  pos <- map_touchdowns(td, sensor, wind_direction)
  weight <- touchdown_weight(td)

  if (is.null(xlim) || is.null(ylim)) {
    d <- sqrt((pos$x - mean(sensor$x))^2 + (pos$y - mean(sensor$y))^2)
    near <- if (nrow(pos) > 0) d <= stats::quantile(d, 0.95) else logical()
    vx <- c(pos$x[near], sensor$x, unlist(lapply(sources, function(s) s[, 1])))
    vy <- c(pos$y[near], sensor$y, unlist(lapply(sources, function(s) s[, 2])))
    if (is.null(xlim)) xlim <- range(vx, na.rm = TRUE) + c(-1, 1) * cell
    if (is.null(ylim)) ylim <- range(vy, na.rm = TRUE) + c(-1, 1) * cell
  }
  cells <- ceiling(diff(range(xlim)) / cell + 1) *
    ceiling(diff(range(ylim)) / cell + 1)
  if (cells > max_grid_cells) {
    stop_input("cell = ", format(cell), " m makes a grid of ",
               format(cells, digits = 3), " cells over the map, more than the ",
               format(max_grid_cells), " drawn at most: choose a cell of at ",
               "least ", format(signif(sqrt(cells / max_grid_cells) * cell, 2)),
               " m")
  }
  bx <- seq(xlim[1], xlim[2] + cell, by = cell)
  by <- seq(ylim[1], ylim[2] + cell, by = cell)
  keep <- pos$x >= min(bx) & pos$x < max(bx) & pos$y >= min(by) & pos$y < max(by)
  ix <- findInterval(pos$x[keep], bx)
  iy <- findInterval(pos$y[keep], by)
  z <- matrix(0, length(bx) - 1, length(by) - 1)
  sums <- tapply(weight[keep], list(factor(ix, seq_len(nrow(z))),
                                    factor(iy, seq_len(ncol(z)))), sum)
  z[!is.na(sums)] <- sums[!is.na(sums)]
  z <- z / cell^2
  z[z == 0] <- NA
  # A few slow touchdowns (small |w|) would wash out the colour scale.
  top <- stats::quantile(z, 0.99, na.rm = TRUE, names = FALSE)
  if (is.finite(top)) z[!is.na(z) & z > top] <- top
  grid <- list(x = bx[-1] - cell / 2, y = by[-1] - cell / 2, z = z)

  graphics::image(grid, col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                  xlim = xlim, ylim = ylim, asp = 1, xlab = "x (m, east)",
                  ylab = "y (m, north)", useRaster = TRUE, ...)
  graphics::title(main = sprintf("Footprint of '%s' (%g m), wind from %g deg",
                                 sensor$name, sensor$height, wind_direction),
                  sub = "touchdown density weighted by 2/(N|w|), s/m per m2",
                  cex.sub = 0.8)
  for (nm in names(sources)) {
    graphics::polygon(sources[[nm]], border = "navy", lwd = 2)
  }
  draw_sensor(sensor)
  # Wind arrow in the upper left corner, pointing where the wind blows.
  ax <- wind_axes(wind_direction)
  len <- 0.08 * diff(xlim)
  x0 <- xlim[1] + 0.1 * diff(xlim); y0 <- ylim[2] - 0.1 * diff(ylim)
  graphics::arrows(x0 - ax$ex[1] * len / 2, y0 - ax$ex[2] * len / 2,
                   x0 + ax$ex[1] * len / 2, y0 + ax$ex[2] * len / 2,
                   lwd = 2, length = 0.1)
  graphics::text(x0, y0 - 0.07 * diff(ylim), "wind", cex = 0.8)
  invisible(grid)
}

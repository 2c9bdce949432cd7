# Pictures: where the measured gas comes from (the footprint), and a
# campaign's emission rates over time.

# Cells of a footprint grid at most: far more than a screen or a page
# shows, and 160 MB of doubles.
max_grid_cells <- 2e7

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

# A round number near x: 1, 2, 2.5 or 5 times a power of ten.
nice_number <- function(x) {
  p <- 10^floor(log10(x))
  m <- x / p
  p * if (m < 1.5) 1 else if (m < 2.25) 2 else if (m < 3.5) 2.5 else
    if (m < 7.5) 5 else 10
}

#' Footprint plot
#'
#' Where the measured gas comes from: the density on the map of the
#' touchdowns, each weighted by its contribution 2/(N |w|) to C/Q, per
#' square metre of ground (s/m per m2: a source of rate Q over a cell adds
#' Q times that times the cell's area to the concentration), with a colour
#' key, contours enclosing the cells that give 50, 80 and 90 percent of the
#' total, the sources with their share of it, the sensor, the wind and a
#' scale bar. Base graphics.
#'
#' @param td A touchdown catalogue from [touchdowns()].
#' @param sensor The sensor the catalogue belongs to.
#' @param sources Source areas, as accepted by [as_sources()], or `NULL`.
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north.
#' @param cell Size of the grid cells, m; by default one suited to the
#'   number of trajectories (about sqrt(n)/6 cells across the map).
#' @param xlim,ylim Map extent, m; by default every touchdown, the sensor
#'   and the sources.
#' @param log Colour by the logarithm of the density (the footprint's
#'   tail is long).
#' @param contours Shares of the total enclosed by the contour lines; `NULL`
#'   for none.
#' @param col Colours of the density, low to high.
#' @param estimator As for [concentration_per_emission()]: with
#'   `"lateral"` (the default where the catalogue carries `syOut`) each
#'   touchdown is spread across the wind by its own Gaussian (32 points
#'   of equal weight at its quantiles), a smoother map at the same n; with
#'   `"indicator"` each touchdown lies where its sampled y puts it.
#' @param main Title; by default the sensor, its height and the wind.
#' @param ... Further graphics arguments for [graphics::image()] (`xlab`,
#'   `ylab`, `asp`, ...).
#' @return The gridded density (a list of `x`, `y` and `z`, s/m per m2),
#'   invisibly.
#' @examples
#' set.seed(1)
#' td <- touchdowns(2, 0.3, -50, 0.02, n = 4000, fetch = 60)
#' field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
#' plot_footprint(td, sensor_point(45, 10, 2), field, wind_direction = 270)
#' plot_footprint(td, sensor_point(45, 10, 2), field, wind_direction = 270,
#'                log = TRUE, main = "Log scale")
#' @export
plot_footprint <- function(td, sensor, sources = NULL, wind_direction,
                           cell = NULL, xlim = NULL, ylim = NULL, log = FALSE,
                           contours = c(0.5, 0.8, 0.9),
                           col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                           main = NULL, estimator = NULL, ...) {
  check_catalogue(td)
  sensor <- as_sensor_list(sensor)[[1]]
  if (!is.null(sources)) sources <- as_sources(sources)
  estimator <- choose_estimator(estimator, list(td))
  pos <- if (estimator == "lateral") {
    spread_touchdowns(td, sensor, wind_direction)
  } else {
    cbind(map_touchdowns(td, sensor, wind_direction),
          weight = touchdown_weight(td))
  }
  weight <- pos$weight
  n <- attr(td, "inputs")$n

  sp <- sensor_points(sensor, k = 2)
  vx <- c(pos$x, sp[, 1], unlist(lapply(sources, function(s) s[, 1])))
  vy <- c(pos$y, sp[, 2], unlist(lapply(sources, function(s) s[, 2])))
  if (is.null(xlim)) xlim <- range(vx, na.rm = TRUE)
  if (is.null(ylim)) ylim <- range(vy, na.rm = TRUE)
  extent <- max(diff(xlim), diff(ylim), 1)
  if (is.null(cell)) {
    cell <- nice_number(extent / min(150, max(15, sqrt(n) / 6)))
  }
  check_positive(cell, "cell")
  xlim <- xlim + c(-1, 1) * cell
  ylim <- ylim + c(-1, 1) * cell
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
  z <- matrix(0, length(bx) - 1, length(by) - 1)
  if (any(keep)) {
    sums <- tapply(weight[keep],
                   list(factor(findInterval(pos$x[keep], bx), seq_len(nrow(z))),
                        factor(findInterval(pos$y[keep], by), seq_len(ncol(z)))),
                   sum)
    z[!is.na(sums)] <- sums[!is.na(sums)]
  }
  z <- z / cell^2
  grid <- list(x = bx[-1] - cell / 2, y = by[-1] - cell / 2, z = z)
  shown <- z
  shown[shown == 0] <- NA
  if (log) shown <- log10(shown)

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(6, 1))
  graphics::par(mar = c(4.5, 4.5, 3, 1))
  if (is.null(main)) {
    main <- sprintf("Footprint of '%s' (%s m), wind from %g deg", sensor$name,
                    paste(format(sensor$height), collapse = "-"), wind_direction)
  }
  image_args <- utils::modifyList(list(xlim = xlim, ylim = ylim, asp = 1,
                                       xlab = "x (m, east)",
                                       ylab = "y (m, north)", useRaster = TRUE),
                                  list(...))
  do.call(graphics::image, c(list(grid$x, grid$y, shown, col = col,
                                  main = main), image_args))

  legend_items <- list(text = character(), lty = numeric(), pch = numeric(),
                       col = character(), lwd = numeric())
  add_item <- function(text, lty = NA, pch = NA, col = "black", lwd = 1) {
    legend_items$text <<- c(legend_items$text, text)
    legend_items$lty <<- c(legend_items$lty, lty)
    legend_items$pch <<- c(legend_items$pch, pch)
    legend_items$col <<- c(legend_items$col, col)
    legend_items$lwd <<- c(legend_items$lwd, lwd)
  }
  if (length(contours) && any(z > 0)) {
    v <- sort(z[z > 0], decreasing = TRUE)
    share <- cumsum(v) / sum(v)
    levels <- vapply(sort(contours), function(p) v[which(share >= p)[1]], 1)
    graphics::contour(grid$x, grid$y, z, levels = unique(levels), add = TRUE,
                      drawlabels = FALSE, col = "grey25", lty = 2)
    add_item(paste0(paste(100 * sort(contours), collapse = "/"),
                    " % of the total"), lty = 2, col = "grey25")
  }
  total <- sum(weight)
  for (nm in names(sources)) {
    graphics::polygon(sources[[nm]], border = "navy", lwd = 2)
    inside <- in_polygon(sources[[nm]], pos$x, pos$y)
    add_item(sprintf("source '%s': %.0f %% of C/Q of all touchdowns", nm,
                     100 * sum(weight[inside]) / total), lty = 1, col = "navy",
             lwd = 2)
  }
  draw_sensor(sensor)
  add_item(paste0("sensor '", sensor$name, "'"),
           pch = if (inherits(sensor, "quorvane_point")) 17 else NA,
           lty = if (inherits(sensor, "quorvane_line")) 1 else NA,
           col = "darkgreen", lwd = 3)
  graphics::legend("bottomright", legend = legend_items$text,
                   lty = legend_items$lty, pch = legend_items$pch,
                   col = legend_items$col, lwd = legend_items$lwd,
                   bg = "white", cex = 0.75)

  # Wind arrow in the upper left corner, pointing where the wind blows.
  ax <- wind_axes(wind_direction)
  usr <- graphics::par("usr")
  len <- 0.08 * (usr[2] - usr[1])
  x0 <- usr[1] + 0.1 * (usr[2] - usr[1]); y0 <- usr[4] - 0.1 * (usr[4] - usr[3])
  graphics::arrows(x0 - ax$ex[1] * len / 2, y0 - ax$ex[2] * len / 2,
                   x0 + ax$ex[1] * len / 2, y0 + ax$ex[2] * len / 2,
                   lwd = 2, length = 0.1)
  graphics::text(x0, y0 - 0.07 * (usr[4] - usr[3]), "wind", cex = 0.8)
  # Scale bar in the lower left corner.
  bar <- nice_number(0.2 * (usr[2] - usr[1]))
  bx0 <- usr[1] + 0.05 * (usr[2] - usr[1]); by0 <- usr[3] + 0.05 * (usr[4] - usr[3])
  graphics::segments(bx0, by0, bx0 + bar, by0, lwd = 3)
  graphics::text(bx0 + bar / 2, by0, paste(format(bar), "m"), pos = 3, cex = 0.8)

  # The colour key.
  graphics::par(mar = c(4.5, 0.5, 3, 4))
  range_z <- range(shown, na.rm = TRUE, finite = TRUE)
  if (!all(is.finite(range_z))) range_z <- c(0, 1)
  if (diff(range_z) == 0) range_z <- range_z + c(-0.5, 0.5)
  steps <- seq(range_z[1], range_z[2], length.out = length(col))
  graphics::image(1, steps, matrix(steps, 1), col = col, axes = FALSE,
                  xlab = "", ylab = "")
  graphics::axis(4, at = pretty(range_z),
                 labels = if (log) parse(text = paste0("10^", pretty(range_z)))
                 else format(pretty(range_z)), las = 1, cex.axis = 0.8)
  graphics::mtext("C/Q per unit source area, s/m per m2", side = 4, line = 2.8,
                  cex = 0.7)
  graphics::box()
  invisible(grid)
}

#' Time series of a campaign's emission rates
#'
#' Each interval's estimate of one source with its standard error as an
#' error bar; intervals flagged by the screening are drawn open and red;
#' the true rate (when known) or the mean of the unflagged estimates as a
#' dashed line.
#'
#' @param x A result of [campaign()].
#' @param source The source to draw; by default the first.
#' @param estimate `"Q_joint"` (all sensors) or `"Q"` (one sensor's).
#' @param sensor For `estimate = "Q"`: the sensor; by default the first.
#' @param truth A known true rate to draw, or `NULL`.
#' @param main,xlab,ylab,... Graphics arguments.
#' @return The rows drawn, invisibly.
#' @examples
#' res <- campaign(field_trial$intervals[1:2, ], field_trial$sensors,
#'                 field_trial$source, n = 500, engine = "threads", seed = 1)
#' plot(res, truth = field_trial$emission)
#' @export
plot.quorvane_campaign <- function(x, source = NULL, estimate = c("Q_joint", "Q"),
                                   sensor = NULL, truth = NULL, main = NULL,
                                   xlab = NULL, ylab = "Emission rate",
                                   ...) {
  estimate <- match_choice(estimate)
  if (is.null(source)) source <- x$source[1]
  rows <- x[x$source == source, , drop = FALSE]
  if (estimate == "Q") {
    if (is.null(sensor)) sensor <- rows$sensor[1]
    rows <- rows[rows$sensor == sensor, , drop = FALSE]
  } else {
    rows <- rows[!duplicated(rows$interval), , drop = FALSE]
  }
  se_col <- paste0(estimate, "_se")
  q <- rows[[estimate]]
  se <- rows[[se_col]]
  at <- if (!is.null(rows[["start"]])) rows[["start"]] else rows$interval
  if (is.null(xlab)) xlab <- if (!is.null(rows[["start"]])) "start" else "interval"
  if (is.null(main)) {
    main <- sprintf("Source '%s': %s%s, +/- 1 standard error", source,
                    if (estimate == "Q_joint") "joint estimate" else "estimate",
                    if (estimate == "Q") paste0(" from '", sensor, "'") else "")
  }
  flagged <- rows$flagged
  ylim <- range(c(q - se, q + se, truth), na.rm = TRUE, finite = TRUE)
  if (!all(is.finite(ylim))) ylim <- c(0, 1)
  graphics::plot(at, q, ylim = ylim, pch = ifelse(flagged, 1, 19),
                 col = ifelse(flagged, "firebrick", "black"), main = main,
                 xlab = xlab, ylab = ylab, ...)
  ok <- is.finite(q) & is.finite(se) & se > 0
  if (any(ok)) {
    graphics::arrows(as.numeric(at[ok]), (q - se)[ok], as.numeric(at[ok]),
                     (q + se)[ok], angle = 90, code = 3, length = 0.03,
                     col = ifelse(flagged[ok], "firebrick", "black"))
  }
  reference <- if (!is.null(truth)) truth else mean(q[!flagged], na.rm = TRUE)
  graphics::abline(h = reference, lty = 2, col = "navy")
  graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c("estimate", "flagged by the screening",
                              if (!is.null(truth)) "true rate" else
                                "mean of unflagged"),
                   pch = c(19, 1, NA), lty = c(NA, NA, 2),
                   col = c("black", "firebrick", "navy"))
  invisible(rows)
}

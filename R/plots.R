# Pictures: where the measured gas comes from (the footprint of one run or
# of a season), and a campaign's emission rates over time.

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
#' total (labelled, each in its own line style), the sources with their
#' share of it, the sensor, the wind, the fetch (touchdowns farther upwind
#' were not followed) and a scale bar. Base graphics.
#'
#' The density is drawn smoothed by a Gaussian of `smooth` cells, and the
#' contours are drawn from the smoothed density: at a finite n a single
#' slow trajectory (small |w| at its touchdowns, so a large weight) makes
#' an isolated dark cell that is Monte Carlo noise, not a hot spot. The
#' returned grid and the sources' shares are the unsmoothed sums.
#'
#' @param td A touchdown catalogue from [touchdowns()]; a list of
#'   catalogues of different heights (one per band of a tilted path, see
#'   [sensor_heights()]); a [campaign()] run with `footprint` (its season
#'   footprint of `sensor`); or one of the `"footprints"` of such a
#'   campaign.
#' @param sensor The sensor the catalogue belongs to; for a campaign, the
#'   name of one of its sensors (by default the first).
#' @param sources Source areas, as accepted by [as_sources()], or `NULL`
#'   (for a season footprint, by default its campaign's). Beside a season
#'   footprint, sources in longitude and latitude are put on the grid its
#'   campaign put its geometry on (and refused where that was given in m).
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north (not used for a season footprint).
#' @param cell Size of the grid cells, m; by default one suited to the
#'   number of trajectories (about sqrt(n)/6 cells across the map). A
#'   season footprint keeps its campaign's grid.
#' @param xlim,ylim Map extent, m; by default every touchdown, the sensor
#'   and the sources.
#' @param log Colour by the logarithm of the density (the footprint's
#'   tail is long).
#' @param contours Shares of the total enclosed by the contour lines; `NULL`
#'   for none.
#' @param smooth Standard deviation of the Gaussian the drawn density is
#'   smoothed by, in cells; 0 for none.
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
#'   invisibly. It is an inert gas's footprint (where the touchdowns fall,
#'   not what of a depositing gas survives from them), also of a campaign
#'   run with `deposition`.
#' @examples
#' set.seed(1)
#' td <- touchdowns(2, 0.3, -50, 0.02, n = 4000, fetch = 60)
#' field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
#' plot_footprint(td, sensor_point(45, 10, 2), field, wind_direction = 270)
#' plot_footprint(td, sensor_point(45, 10, 2), field, wind_direction = 270,
#'                log = TRUE, main = "Log scale")
#' # A season's footprint, accumulated by campaign().
#' res <- campaign(field_trial$intervals[1:2, ], field_trial$sensors,
#'                 field_trial$source, n = 400, footprint = TRUE)
#' plot_footprint(res, "line")
#' @export
plot_footprint <- function(td, sensor = NULL, sources = NULL,
                           wind_direction = NULL, cell = NULL, xlim = NULL,
                           ylim = NULL, log = FALSE,
                           contours = c(0.5, 0.8, 0.9), smooth = 1,
                           col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                           main = NULL, estimator = NULL, ...) {
  check_number(smooth, "smooth")
  if (smooth < 0) stop_input("smooth is a number of cells, at least 0, not ", format(smooth))
  check_flag(log, "log")
  if (!is.character(col) || length(col) < 2 || anyNA(col)) {
    stop_input("col must be colours, at least two (low to high), not ",
               show_value(col))
  }
  if (!is.null(contours) && (!is.numeric(contours) || anyNA(contours) ||
                             any(contours <= 0 | contours >= 1))) {
    stop_input("contours must be shares of the total between 0 and 1, or ",
               "NULL, not ", show_value(contours))
  }
  for (lim in c("xlim", "ylim")) {
    v <- get(lim)
    if (!is.null(v) && (!is.numeric(v) || length(v) != 2 || any(!is.finite(v)) ||
                        v[1] >= v[2])) {
      stop_input(lim, " must be two finite numbers, the smaller first (m), not ",
                 show_value(v))
    }
  }
  if (inherits(td, "quorvane_campaign")) td <- campaign_footprint(td, sensor)
  if (inherits(td, "quorvane_footprint")) {
    sensor <- td$sensor
    # Sources given beside a season footprint go on its campaign's grid.
    sources <- if (is.null(sources)) td$sources else
      site_geometry(sources, NULL, optional_sources = TRUE, grid = td)$sources
    grid <- td[c("x", "y", "z")]
    shares <- td$share[intersect(names(td$share), names(sources))]
    fetch <- NULL
    if (is.null(main)) {
      main <- sprintf("Season footprint of '%s' (%s m), %d intervals",
                      sensor$name, paste(format(sensor$height), collapse = "-"),
                      td$intervals)
    }
    share_text <- "%s: %.0f %% of the season's C/Q of all touchdowns"
  } else {
    if (is.null(sensor)) stop_input("sensor: the sensor the catalogue belongs to is missing")
    if (is.null(wind_direction)) stop_input("wind_direction is missing")
    catalogues <- as_catalogue_list(td)
    geometry <- site_geometry(sources, sensor, optional_sources = TRUE)
    sensor <- geometry$sensors[[1]]
    sources <- geometry$sources
    wind_axes(wind_direction)
    estimator <- choose_estimator(estimator, catalogues)
    pos <- footprint_points(catalogues, sensor, wind_direction, estimator)
    n <- max(vapply(catalogues, function(c) attr(c, "inputs")$n, 1))
    grid <- catalogue_grid(pos, sensor, sources, n, cell, xlim, ylim)
    total <- sum(pos$weight)
    shares <- vapply(sources, function(bnd) {
      sum(pos$weight[in_polygon(bnd, pos$x, pos$y)]) / total
    }, 1)
    fetch <- footprint_fetch(catalogues, sensor, wind_direction)
    if (is.null(main)) {
      main <- sprintf("Footprint of '%s' (%s m), wind from %s\u00b0", sensor$name,
                      paste(format(sensor$height), collapse = "-"),
                      format(round(wind_direction) %% 360))
    }
    share_text <- "%s: %.0f %% of C/Q of all touchdowns"
  }
  draw_footprint(grid, sensor, sources, shares, share_text, main, log,
                 contours, smooth, col, wind_direction, fetch, xlim, ylim, ...)
  invisible(grid)
}

# The season footprint of one of a campaign's sensors (a name or the
# sensor; by default the first).
campaign_footprint <- function(res, sensor = NULL) {
  fp <- attr(res, "footprints")
  if (is.null(fp)) {
    stop_input("the campaign holds no season footprint: run campaign() with ",
               "footprint = TRUE")
  }
  name <- if (is.null(sensor)) names(fp)[1] else if (inherits(sensor, "quorvane_sensor"))
    sensor$name else sensor
  if (!is.character(name) || length(name) != 1 || !name %in% names(fp)) {
    stop_input("sensor must name one of the campaign's sensors (",
               paste0("'", names(fp), "'", collapse = ", "), "), not ",
               show_value(sensor))
  }
  fp[[name]]
}

# The grid of one catalogue's picture: cells of `cell` m (by default about
# sqrt(n)/6 across the map) over every point, the sensor and the sources,
# a cell beyond them on every side; the density of the points' weights.
catalogue_grid <- function(pos, sensor, sources, n, cell, xlim, ylim) {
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
  nx <- ceiling(diff(xlim) / cell) + 3
  ny <- ceiling(diff(ylim) / cell) + 3
  check_grid_cells(nx * ny, cell)
  g <- list(x0 = xlim[1] - cell, y0 = ylim[1] - cell, cell = cell, nx = nx, ny = ny)
  c(grid_middles(g), list(z = grid_density(pos$x, pos$y, pos$weight, g)))
}

# Where the catalogues stop upwind: the cross-wind line at their fetch
# upwind of the sensor's most upwind point (a along the wind), and the
# fetch, or NULL.
footprint_fetch <- function(catalogues, sensor, wind_direction) {
  fetch <- vapply(sensor_parts(sensor), function(part) {
    f <- attr(catalogue_at(catalogues, part$height, sensor), "inputs")$fetch
    if (is.null(f)) NA_real_ else f
  }, 1)
  if (all(is.na(fetch))) return(NULL)
  ax <- wind_axes(wind_direction)
  sp <- sensor_points(sensor, k = 2)
  list(a = min(sp %*% ax$ex) - max(fetch, na.rm = TRUE),
       fetch = max(fetch, na.rm = TRUE), ax = ax)
}

# z smoothed by a Gaussian of sd cells along both axes (zeros beyond the
# grid), or as it is for sd = 0.
smooth_grid <- function(z, sd) {
  if (sd <= 0) return(z)
  half <- ceiling(3 * sd)
  k <- stats::dnorm(-half:half, sd = sd)
  k <- k / sum(k)
  along <- function(m) {
    padded <- rbind(matrix(0, half, ncol(m)), m, matrix(0, half, ncol(m)))
    f <- stats::filter(padded, k, sides = 2)
    matrix(f, nrow(padded))[half + seq_len(nrow(m)), , drop = FALSE]
  }
  t(along(t(along(z))))
}

# Labels of a logarithmic key: the values at 1, 2 and 5 times the powers
# of ten in the range of log10 values r (only the powers where there are
# many), as plain numbers.
log_key_ticks <- function(r) {
  decades <- seq(floor(r[1]), ceiling(r[2]))
  at <- log10(as.vector(outer(c(1, 2, 5), 10^decades)))
  at <- at[at >= r[1] - 1e-9 & at <= r[2] + 1e-9]
  if (length(at) > 7) at <- decades[decades >= r[1] & decades <= r[2]]
  if (length(at) < 2) at <- pretty(r)
  list(at = at, labels = vapply(10^at, function(v) {
    format(signif(v, 2), scientific = abs(log10(v)) >= 7, drop0trailing = TRUE)
  }, ""))
}

# Line styles of the contours, innermost first.
contour_styles <- list(lty = c(1, 2, 3), lwd = c(2, 1.5, 1.5),
                       col = c("grey5", "grey20", "grey35"))

# The picture of a gridded footprint: the density (smoothed), its contours,
# the sources with their shares, the sensor, the wind, the fetch, a scale
# bar and the colour key.
draw_footprint <- function(grid, sensor, sources, shares, share_text, main,
                           log, contours, smooth, col, wind_direction, fetch,
                           xlim, ylim, ...) {
  z <- grid$z
  drawn <- smooth_grid(z, smooth)
  shown <- drawn
  shown[!(shown > 1e-4 * max(drawn, 0))] <- NA
  if (log) shown <- log10(shown)
  cell <- if (length(grid$x) > 1) diff(grid$x[1:2]) else 1
  # The map's extent: the grid, or the cells with touchdowns, the sensor
  # and the sources when the grid is a season's; room for the sensor's
  # marker at the edge.
  if (is.null(xlim) || is.null(ylim)) {
    used <- which(z > 0, arr.ind = TRUE)
    sp <- sensor_points(sensor, k = 2)
    vx <- c(grid$x[used[, 1]], sp[, 1], unlist(lapply(sources, function(s) s[, 1])))
    vy <- c(grid$y[used[, 2]], sp[, 2], unlist(lapply(sources, function(s) s[, 2])))
    pad <- cell + 0.03 * max(diff(range(vx)), diff(range(vy)))
    if (is.null(xlim)) xlim <- range(vx) + c(-1, 1) * pad
    if (is.null(ylim)) ylim <- range(vy) + c(-1, 1) * pad
  }

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(6, 1.1))
  graphics::par(mar = c(4.5, 4.5, 3, 1))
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
  if (length(contours) && any(drawn > 0)) {
    v <- sort(drawn[drawn > 0], decreasing = TRUE)
    share <- cumsum(v) / sum(v)
    p <- sort(contours)
    for (k in seq_along(p)) {
      style <- ((k - 1) %% 3) + 1
      level <- v[which(share >= p[k] - 1e-12)[1]]
      label <- paste0(format(100 * p[k]), " %")
      graphics::contour(grid$x, grid$y, drawn, levels = level, labels = label,
                        add = TRUE, labcex = 0.7, method = "flattest",
                        lty = contour_styles$lty[style],
                        lwd = contour_styles$lwd[style],
                        col = contour_styles$col[style])
      add_item(paste0(label, " of the total inside"),
               lty = contour_styles$lty[style], col = contour_styles$col[style],
               lwd = contour_styles$lwd[style])
    }
  }
  for (nm in names(sources)) {
    graphics::polygon(sources[[nm]], border = "navy", lwd = 2)
    add_item(sprintf(share_text, paste0("source '", nm, "'"), 100 * shares[[nm]]),
             lty = 1, col = "navy", lwd = 2)
  }
  graphics::par(xpd = NA)
  draw_sensor(sensor)
  graphics::par(xpd = FALSE)
  add_item(paste0("sensor '", sensor$name, "'"),
           pch = if (inherits(sensor, "quorvane_point")) 17 else NA,
           lty = if (inherits(sensor, "quorvane_line")) 1 else NA,
           col = "darkgreen", lwd = 3)
  usr <- graphics::par("usr")
  if (!is.null(fetch)) {
    # The cross-wind line at the fetch, across the whole map.
    ax <- fetch$ax
    far <- 2 * max(usr[2] - usr[1], usr[4] - usr[3]) +
      max(abs(usr))
    base <- fetch$a * ax$ex
    graphics::segments(base[1] - far * ax$ey[1], base[2] - far * ax$ey[2],
                       base[1] + far * ax$ey[1], base[2] + far * ax$ey[2],
                       lty = 4, col = "grey40")
    # Labelled on the line, where it passes nearest the map's middle.
    middle <- c(mean(usr[1:2]), mean(usr[3:4]))
    at <- base + sum((middle - base) * ax$ey) * ax$ey
    if (at[1] > usr[1] && at[1] < usr[2] && at[2] > usr[3] && at[2] < usr[4]) {
      angle <- atan2(ax$ey[2], ax$ey[1]) * 180 / pi
      if (angle > 90) angle <- angle - 180
      if (angle < -90) angle <- angle + 180
      graphics::text(at[1], at[2], sprintf("fetch %s m", format(round(fetch$fetch))),
                     srt = angle, pos = NULL, adj = c(0.5, -0.4), col = "grey30",
                     cex = 0.8)
    }
    add_item(sprintf("fetch: touchdowns followed %s m upwind", format(round(fetch$fetch))),
             lty = 4, col = "grey40")
  }
  graphics::legend("bottomright", legend = legend_items$text,
                   lty = legend_items$lty, pch = legend_items$pch,
                   col = legend_items$col, lwd = legend_items$lwd,
                   bg = "white", cex = 0.75)

  if (!is.null(wind_direction)) {
    # Wind arrow in the upper left corner, pointing where the wind blows.
    ax <- wind_axes(wind_direction)
    len <- 0.08 * (usr[2] - usr[1])
    x0 <- usr[1] + 0.1 * (usr[2] - usr[1]); y0 <- usr[4] - 0.1 * (usr[4] - usr[3])
    graphics::arrows(x0 - ax$ex[1] * len / 2, y0 - ax$ex[2] * len / 2,
                     x0 + ax$ex[1] * len / 2, y0 + ax$ex[2] * len / 2,
                     lwd = 2, length = 0.1)
    graphics::text(x0, y0 - 0.07 * (usr[4] - usr[3]), "wind", cex = 0.8)
  }
  # Scale bar in the lower left corner.
  bar <- nice_number(0.2 * (usr[2] - usr[1]))
  bx0 <- usr[1] + 0.05 * (usr[2] - usr[1]); by0 <- usr[3] + 0.05 * (usr[4] - usr[3])
  graphics::segments(bx0, by0, bx0 + bar, by0, lwd = 3)
  graphics::text(bx0 + bar / 2, by0, paste(format(bar), "m"), pos = 3, cex = 0.8)

  # The colour key, its unit above it.
  graphics::par(mar = c(4.5, 0.5, 4, 4.5))
  range_z <- range(shown, na.rm = TRUE, finite = TRUE)
  if (!all(is.finite(range_z))) range_z <- c(0, 1)
  if (diff(range_z) == 0) range_z <- range_z + c(-0.5, 0.5)
  steps <- seq(range_z[1], range_z[2], length.out = length(col))
  graphics::image(1, steps, matrix(steps, 1), col = col, axes = FALSE,
                  xlab = "", ylab = "")
  ticks <- if (log) log_key_ticks(range_z) else {
    at <- pretty(range_z)
    at <- at[at >= range_z[1] & at <= range_z[2]]
    list(at = at, labels = format(at, drop0trailing = TRUE))
  }
  graphics::axis(4, at = ticks$at, labels = ticks$labels, las = 1, cex.axis = 0.8)
  graphics::mtext(c("C/Q per area", "s/m per m2"), side = 3, line = c(1.6, 0.5),
                  cex = 0.7, adj = 0)
  graphics::box()
  invisible()
}

#' Time series of a campaign's emission rates
#'
#' Each interval's estimate of one source with its interval at the
#' campaign's `level` on the log scale (`Q_lower` to `Q_upper`, or the
#' joint ones: from the total error where [campaign()] had the inputs'
#' errors) as a grey bar, and its standard error of C/Q's Monte Carlo and
#' the concentrations as a thin line; the true rate (when known) or the
#' season's mean from [summary()][summary.quorvane_campaign] as a dashed
#' line. Rates that mean nothing (flagged: screened out, no plume at the
#' sensor, an error larger than the rate; see `flag_reason` and
#' `joint_reason`) are left out and counted in the legend, and the axis
#' follows the estimates drawn; `flagged = TRUE` draws them too, open and
#' red. Interval starts are labelled with their date and time, the time
#' zone in the axis title. A sensor or source without estimates is said
#' so on an empty frame.
#'
#' @param x A result of [campaign()].
#' @param source The source to draw; by default the first.
#' @param estimate `"Q_joint"` (all sensors) or `"Q"` (one sensor's).
#' @param sensor For `estimate = "Q"`: the sensor; by default the first.
#' @param truth A known true rate to draw, in the unit drawn, or `NULL`.
#' @param unit The unit to draw the rates in (`"ug/m2/s"`, `"mg/m2/s"`,
#'   `"g/m2/s"`, `"g/m2/h"`, `"g/m2/day"`, `"kg/ha/day"`): they are
#'   converted from their own (g/m2/s for concentrations in g/m3, as
#'   [mass_density()] gives them). `NULL`: their own. Rates of
#'   concentrations in a unit of the user's own are drawn in that unit
#'   times m/s, and another unit is refused.
#' @param flagged Draw the flagged rates too.
#' @param main,xlab,ylab,... Graphics arguments.
#' @return The rows drawn, invisibly.
#' @examples
#' res <- campaign(field_trial$intervals[1:2, ], field_trial$sensors,
#'                 field_trial$source, n = 500, seed = 1)
#' plot(res, truth = field_trial$emission)
#' @export
plot.quorvane_campaign <- function(x, source = NULL, estimate = c("Q_joint", "Q"),
                                   sensor = NULL, truth = NULL, unit = NULL,
                                   flagged = FALSE, main = NULL, xlab = NULL,
                                   ylab = NULL, ...) {
  estimate <- match_choice(estimate)
  check_flag(flagged, "flagged")
  x <- in_rate_unit(x, unit)
  unit <- rate_unit_of(x)
  if (is.null(source)) source <- x$source[1]
  rows <- x[x$source == source, , drop = FALSE]
  if (estimate == "Q") {
    if (is.null(sensor)) sensor <- rows$sensor[1]
    rows <- rows[rows$sensor == sensor, , drop = FALSE]
    left_out <- rows$flagged %in% TRUE
  } else {
    rows <- rows[!duplicated(rows$interval), , drop = FALSE]
    left_out <- !is.na(joint_reason_of(rows))
  }
  q <- rows[[estimate]]
  se <- rows[[paste0(estimate, "_se")]]
  lower <- rows[[paste0(estimate, "_lower")]]
  upper <- rows[[paste0(estimate, "_upper")]]
  times <- rows[["start"]]
  at <- if (!is.null(times)) as.numeric(times) else rows$interval
  if (is.null(xlab)) {
    xlab <- if (inherits(times, "POSIXct")) {
      tz <- attr(times, "tzone")
      paste0("interval start (", if (is.null(tz) || !nzchar(tz[1])) "local time" else tz[1], ")")
    } else if (!is.null(times)) "interval start" else "interval"
  }
  if (is.null(ylab)) ylab <- paste0("Emission rate (", unit, ")")
  what <- sprintf("Source '%s': %s%s", source,
                  if (estimate == "Q_joint") "joint estimate" else "estimate",
                  if (estimate == "Q") paste0(" from '", sensor, "'") else "")
  if (is.null(main)) main <- what
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  shown <- is.finite(q) & (flagged | !left_out)
  hidden <- sum(is.finite(q) & !shown)
  if (!any(shown)) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::box()
    graphics::text(0.5, 0.5, sprintf(paste0(
      "No estimates of source '%s'%s to draw in the %d interval(s):\n",
      "skipped, without concentrations and background%s"), source,
      if (estimate == "Q") paste0(" from '", sensor, "'") else "", nrow(rows),
      if (hidden) sprintf(",\nor flagged (%d: flagged = TRUE draws them)", hidden) else ""),
      cex = 0.9)
    return(invisible(rows[0, , drop = FALSE]))
  }
  reference <- truth
  if (is.null(reference)) {
    season <- suppressWarnings(summary(x))
    reference <- season$mean_Q[season$source == source]
  }
  ylim <- range(c(q - se, q + se, lower, upper)[rep(shown, 4)], truth,
                na.rm = TRUE, finite = TRUE)
  # Room above the tallest bar for the legend's lines (of 0.8 text, about
  # 4.5 % of the plot's height each), so that it covers none of them.
  lines <- 2 + any(left_out & shown) + (sum(is.finite(q) & !shown) > 0) +
    any(shown & is.finite(lower) & is.finite(upper))
  room <- min(0.5, 0.05 * lines + 0.04)
  ylim[2] <- ylim[2] + diff(ylim) * room / (1 - room)
  labels <- format(pretty(ylim), drop0trailing = TRUE)
  graphics::par(mar = c(5, 2 + 0.55 * max(nchar(labels)), 3, 1))
  red <- left_out & shown
  graphics::plot(at[shown], q[shown], ylim = ylim, type = "n", main = main,
                 xlab = xlab, ylab = "", axes = FALSE, ...)
  graphics::axis(2, las = 1, cex.axis = 0.85, at = pretty(ylim), labels = labels)
  graphics::mtext(ylab, side = 2, line = 1 + 0.55 * max(nchar(labels)))
  if (inherits(times, "POSIXct")) {
    span <- diff(range(at, na.rm = TRUE))
    ticks <- pretty(times, n = 6)
    graphics::axis(1, at = as.numeric(ticks), cex.axis = 0.85,
                   labels = format(ticks, if (span < 86400) "%d %b %H:%M" else
                     if (span < 14 * 86400) "%d %b %Hh" else "%d %b"))
  } else {
    graphics::axis(1, cex.axis = 0.85)
  }
  graphics::box()
  bar <- shown & is.finite(lower) & is.finite(upper)
  if (any(bar)) {
    graphics::segments(at[bar], lower[bar], at[bar], upper[bar], lwd = 5,
                       col = ifelse(red[bar], "mistyrose", "grey75"), lend = 1)
  }
  thin <- shown & is.finite(se) & se > 0
  if (any(thin)) {
    graphics::segments(at[thin], (q - se)[thin], at[thin], (q + se)[thin],
                       col = ifelse(red[thin], "firebrick", "black"))
  }
  # The estimates on top of their bars.
  graphics::points(at[shown], q[shown], pch = ifelse(red[shown], 1, 19),
                   col = ifelse(red[shown], "firebrick", "black"))
  if (length(reference) && is.finite(reference)) {
    graphics::abline(h = reference, lty = 2, col = "navy")
  }
  level <- attr(x, "level")
  if (is.null(level)) level <- 0.95
  total <- !is.null(rows[[paste0(estimate, "_se_total")]])
  graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c("estimate, +/- 1 SE of Monte Carlo and concentrations",
                              if (any(bar)) sprintf("%g %% interval%s", 100 * level,
                                                    if (total) " (total error)" else ""),
                              if (any(red)) "flagged",
                              if (!is.null(truth)) "true rate" else "season's mean",
                              if (hidden) sprintf("%d flagged not drawn", hidden)),
                   pch = c(19, if (any(bar)) NA, if (any(red)) 1, NA, if (hidden) NA),
                   lty = c(1, if (any(bar)) 1, if (any(red)) NA, 2, if (hidden) NA),
                   lwd = c(1, if (any(bar)) 5, if (any(red)) 1, 1, if (hidden) NA),
                   col = c("black", if (any(bar)) "grey75", if (any(red)) "firebrick",
                           "navy", if (hidden) NA))
  invisible(rows[shown, , drop = FALSE])
}

# The site before a run: where the sources and sensors lie, which way the
# wind blew, and from which directions each sensor sees each source.

#' Map of a site
#'
#' Draws the sources and sensors on the map (x east, y north, m) with a
#' scale and a north arrow; with `intervals`, beside it a rose of the
#' intervals' wind directions (the share of intervals from each of 16
#' sectors, drawn where the wind comes from) and, around it, the sector
#' of wind directions in which each sensor sees each source: the
#' directions from the sensor (any point of a line sensor's path) to the
#' source's vertices, the wind then carrying the source's gas onto the
#' sensor. Sources and sensors in longitude and latitude are put on one
#' local grid first (see [site_grid()]).
#'
#' @param sources Source areas, as accepted by [as_sources()] (or in
#'   longitude and latitude, as [site_grid()] takes them).
#' @param sensors A sensor or a list of sensors (or in longitude and
#'   latitude, as [site_grid()] takes them).
#' @param intervals `NULL`, or an interval table with `wind_direction`
#'   (degrees, where the wind blows from), as for [campaign()].
#' @param main The map's title.
#' @param grid A result of [campaign()] or [sensor_placement()] (or an
#'   origin `c(lon, lat)`): sources and sensors in longitude and latitude
#'   are put on the grid that result put its own on, so that the map
#'   matches its footprints and positions (and are refused where the
#'   result's were given in m). `NULL`: a grid of their own.
#' @return Invisibly, a data frame of the sectors: `sensor`, `source`,
#'   `from` and `to` (the wind directions, degrees clockwise from north,
#'   from `from` clockwise to `to`), and with `intervals`, `share`, the
#'   share of the intervals whose wind lies in the sector.
#' @examples
#' plot_site(field_trial$source, field_trial$sensors,
#'           intervals = field_trial$intervals)
#' @export
plot_site <- function(sources, sensors, intervals = NULL, main = "Site", grid = NULL) {
  geometry <- site_geometry(sources, sensors, grid = grid)
  sources <- geometry$sources
  sensors <- geometry$sensors
  wind <- NULL
  if (!is.null(intervals)) {
    if (!is.data.frame(intervals) || !is.numeric(intervals[["wind_direction"]])) {
      stop_input("intervals must be a data frame with a wind_direction column ",
                 "(degrees), not ", show_value(intervals))
    }
    wind <- intervals$wind_direction[is.finite(intervals$wind_direction)] %% 360
  }
  sectors <- source_sectors(sensors, sources)
  if (!is.null(wind)) {
    sectors$share <- vapply(seq_len(nrow(sectors)), function(i) {
      if (length(wind) == 0) return(NA_real_)
      mean(in_sector(wind, sectors$from[i], sectors$to[i]))
    }, 1)
  }
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  if (!is.null(wind)) graphics::layout(matrix(1:2, 1), widths = c(1.25, 1))
  draw_site_map(sources, sensors, main, geometry$origin)
  if (!is.null(wind)) draw_wind_rose(wind, sectors)
  invisible(sectors)
}

# The sector of wind directions from which each sensor sees each source:
# the smallest arc holding the directions from the sensor's points to the
# source's vertices; all directions where the sensor lies inside it.
source_sectors <- function(sensors, sources) {
  rows <- list()
  for (s in names(sensors)) {
    sp <- sensor_points(sensors[[s]], k = 21)
    for (nm in names(sources)) {
      v <- sources[[nm]][stats::complete.cases(sources[[nm]]), , drop = FALSE]
      dx <- outer(v[, 1], sp[, 1], "-")
      dy <- outer(v[, 2], sp[, 2], "-")
      bearing <- (atan2(dx, dy) * 180 / pi) %% 360
      inside <- any(apply(sp, 1, function(p) in_polygon(sources[[nm]], p[1], p[2])))
      arc <- if (inside) c(0, 360) else covering_arc(as.vector(bearing))
      rows[[length(rows) + 1]] <- data.frame(sensor = s, source = nm, from = arc[1],
                                             to = arc[2], stringsAsFactors = FALSE)
    }
  }
  do.call(rbind, rows)
}

# The smallest arc (from, to, clockwise) holding every direction: the
# circle less its largest gap between neighbouring directions.
covering_arc <- function(b) {
  b <- sort(unique(b %% 360))
  if (length(b) == 1) return(c(b, b))
  gaps <- c(diff(b), b[1] + 360 - b[length(b)])
  k <- which.max(gaps)
  if (k == length(b)) c(b[1], b[length(b)]) else c(b[k + 1], b[k])
}

# Whether directions lie in the arc from `from` clockwise to `to`.
in_sector <- function(d, from, to) {
  if (to - from >= 360) return(rep(TRUE, length(d)))
  ((d - from) %% 360) <= ((to - from) %% 360)
}

draw_site_map <- function(sources, sensors, main, origin) {
  vx <- c(unlist(lapply(sources, function(s) s[, 1])),
          unlist(lapply(sensors, function(s) sensor_points(s, k = 2)[, 1])))
  vy <- c(unlist(lapply(sources, function(s) s[, 2])),
          unlist(lapply(sensors, function(s) sensor_points(s, k = 2)[, 2])))
  span <- max(diff(range(vx, na.rm = TRUE)), diff(range(vy, na.rm = TRUE)), 1)
  pad <- 0.12 * span
  graphics::par(mar = c(4.5, 4.5, 3, 1))
  graphics::plot(range(vx, na.rm = TRUE) + c(-1, 1) * pad,
                 range(vy, na.rm = TRUE) + c(-1, 1) * pad, type = "n", asp = 1,
                 xlab = "x (m, east)", ylab = "y (m, north)", main = main)
  if (!is.null(origin)) {
    graphics::mtext(sprintf("grid about %.5f, %.5f (lon, lat)", origin[["lon"]],
                            origin[["lat"]]), side = 3, line = 0.2, cex = 0.7)
  }
  for (nm in names(sources)) {
    graphics::polypath(sources[[nm]], col = grDevices::adjustcolor("navy", 0.15),
                       border = "navy", lwd = 2, rule = "evenodd")
    centre <- colMeans(sources[[nm]], na.rm = TRUE)
    graphics::text(centre[1], centre[2], nm, col = "navy", cex = 0.9)
  }
  for (s in sensors) {
    draw_sensor(s)
    at <- colMeans(sensor_points(s, k = 2))
    graphics::text(at[1], at[2], s$name, pos = if (inherits(s, "quorvane_line")) 4 else 3,
                   col = "darkgreen", cex = 0.85)
  }
  usr <- graphics::par("usr")
  # A scale bar at the lower left, a north arrow at the upper right.
  bar <- nice_number((usr[2] - usr[1]) / 5)
  x0 <- usr[1] + 0.05 * (usr[2] - usr[1])
  y0 <- usr[3] + 0.06 * (usr[4] - usr[3])
  graphics::segments(x0, y0, x0 + bar, y0, lwd = 3)
  graphics::segments(c(x0, x0 + bar), y0 - 0.01 * (usr[4] - usr[3]),
                     c(x0, x0 + bar), y0 + 0.01 * (usr[4] - usr[3]), lwd = 2)
  graphics::text(x0 + bar / 2, y0, paste(format(bar), "m"), pos = 3, cex = 0.8)
  xn <- usr[2] - 0.07 * (usr[2] - usr[1])
  yn <- usr[4] - 0.18 * (usr[4] - usr[3])
  graphics::arrows(xn, yn, xn, yn + 0.1 * (usr[4] - usr[3]), lwd = 2, length = 0.1)
  graphics::text(xn, yn + 0.1 * (usr[4] - usr[3]), "N", pos = 3, font = 2)
}

# Directions on the rose's plane: the wind from direction d (degrees
# clockwise from north) at radius r, north up.
rose_xy <- function(d, r) cbind(r * sin(d * pi / 180), r * cos(d * pi / 180))

draw_wind_rose <- function(wind, sectors) {
  graphics::par(mar = c(1, 1, 3, 1))
  rim <- 1 + 0.12 * seq_len(nrow(sectors))
  lim <- max(rim) + 0.15
  graphics::plot(c(-lim, lim), c(-lim, lim), type = "n", asp = 1, axes = FALSE,
                 xlab = "", ylab = "",
                 main = sprintf("Wind of %d intervals", length(wind)))
  graphics::mtext("where it comes from, and where each sensor sees each source",
                  side = 3, line = 0.2, cex = 0.7)
  width <- 22.5
  counts <- tabulate(floor(((wind + width / 2) %% 360) / width) + 1, 16)
  share <- counts / max(1, length(wind))
  top <- max(share, 1e-9)
  for (ring in c(0.25, 0.5, 0.75, 1)) {
    graphics::lines(rose_xy(seq(0, 360, by = 5), ring), col = "grey85")
  }
  label <- rose_xy(30, 1)
  graphics::text(label[1], label[2], sprintf("%.0f %%", 100 * top), pos = 4, cex = 0.7,
                 col = "grey50")
  for (k in seq_len(16)) {
    if (share[k] == 0) next
    centre <- (k - 1) * width
    arc <- seq(centre - width / 2, centre + width / 2, length.out = 12)
    graphics::polygon(rbind(c(0, 0), rose_xy(arc, share[k] / top)),
                      col = "grey60", border = "grey30")
  }
  for (d in c(0, 90, 180, 270)) {
    p <- rose_xy(d, 1.02)
    graphics::text(p[1], p[2], c("N", "E", "S", "W")[d / 90 + 1], cex = 0.8,
                   font = 2, pos = c(3, 4, 1, 2)[d / 90 + 1])
  }
  # A colour a sector: two sources seen by one sensor are two arcs.
  colours <- grDevices::hcl.colors(max(2, nrow(sectors)), "Dark 3")
  labels <- character()
  for (i in seq_len(nrow(sectors))) {
    from <- sectors$from[i]
    to <- sectors$to[i]
    span <- if (to - from >= 360) 360 else (to - from) %% 360
    arc <- from + seq(0, span, length.out = max(2, ceiling(span)))
    colour <- colours[i]
    graphics::lines(rose_xy(arc, rim[i]), col = colour, lwd = 4)
    labels <- c(labels, sprintf("'%s' sees '%s': %.0f-%.0f deg%s", sectors$sensor[i],
                                sectors$source[i], from, to,
                                if (!is.null(sectors$share)) sprintf(", %.0f %% of intervals",
                                                                     100 * sectors$share[i]) else ""))
  }
  graphics::legend("bottom", legend = labels, col = colours[seq_len(nrow(sectors))],
                   lwd = 4, bty = "n", cex = 0.7, inset = c(0, -0.02), xpd = NA)
}

# Source areas: polygons in map coordinates (metres; x east, y north).

# The x and y columns of a data frame of vertices: named x and y (or X and
# Y). Two columns of other names are not taken by position: a and b, or
# lat and lon, may be in either order. (A matrix is taken as x, y.)
vertex_columns <- function(x, name) {
  lower <- tolower(names(x))
  if (all(c("x", "y") %in% lower)) {
    if (sum(lower == "x") > 1 || sum(lower == "y") > 1) {
      stop_input("source '", name, "' has more than one column called x or y")
    }
    return(x[c(which(lower == "x"), which(lower == "y"))])
  }
  stop_input("source '", name, "' must have columns x and y (map coordinates ",
             "in m, x east and y north); it has ",
             paste(names(x), collapse = ", "), ". Name them x and y, or give ",
             "a two-column matrix of x and y")
}

# One polygon (with holes or several parts as rings separated by rows of
# NA) as a two-column matrix of vertices.
as_polygon <- function(x, name) {
  if (inherits(x, "sfg")) x <- sfg_rings(x, name)
  if (is.data.frame(x)) x <- as.matrix(vertex_columns(x, name))
  if (!is.matrix(x) || !is.numeric(x) || ncol(x) != 2) {
    stop_input("source '", name, "' must be a data frame or matrix of ",
               "vertices (two columns, x and y) or an sf polygon")
  }
  x <- unname(x)
  half <- which(xor(is.na(x[, 1]), is.na(x[, 2])))
  if (length(half)) {
    stop_input("source '", name, "': vertex ", half[1], " has only one of x ",
               "and y; a row with both NA separates rings, a vertex needs both")
  }
  if (any(is.infinite(x))) {
    stop_input("source '", name, "': vertex ", which(is.infinite(x))[1] %% nrow(x),
               " is not finite; vertices are map coordinates in m")
  }
  rings <- polygon_rings(x)
  if (length(rings) == 0 || any(vapply(rings, nrow, 1) < 3)) {
    stop_input("source '", name, "' needs at least three vertices in each ring")
  }
  for (r in rings) check_simple_ring(r, name)
  # No touchdown falls inside a polygon without area (its vertices on one
  # line, or a ring with its own hole on top of it): its C/Q would be
  # noise about nothing. Zero to rounding: far below the square of the
  # polygon's extent.
  extent <- max(diff(range(x[, 1], na.rm = TRUE)), diff(range(x[, 2], na.rm = TRUE)))
  if (!(polygon_area(x) > 1e-12 * extent^2)) {
    stop_input("source '", name, "' has no area (",
               if (all(vapply(rings, signed_ring_area, 1) == 0))
                 "its vertices lie on one line" else "its rings cancel out",
               "): give the vertices of the area that emits")
  }
  x
}

# The rings of a vertex matrix, each without its closing vertex.
polygon_rings <- function(x) {
  part <- cumsum(is.na(x[, 1]))
  rings <- lapply(split(seq_len(nrow(x)), part), function(i) {
    r <- x[i[!is.na(x[i, 1])], , drop = FALSE]
    if (nrow(r) > 1 && all(r[1, ] == r[nrow(r), ])) r <- r[-nrow(r), , drop = FALSE]
    r
  })
  rings[vapply(rings, nrow, 1) > 0]
}

# A ring that crosses itself (a bow tie) has no inside that users would
# agree on: point-in-polygon by the even-odd rule would leave out a part.
# Refused, naming the first two edges that cross (the lowest edge, then
# the lowest it crosses). Two edges that cross share a cell of a grid
# laid over the ring (the crossing lies in both their boxes), so only
# the edges of one cell are tested against each other: about linear in
# the vertices for a ring of short edges, where testing every pair was
# quadratic.
check_simple_ring <- function(r, name) {
  m <- nrow(r)
  if (m < 4) return(invisible())
  pairs <- ring_edge_pairs(r)
  i <- pairs$i
  j <- pairs$j
  keep <- j > i + 1 & !(i == 1 & j == m)   # neighbours share a vertex
  i <- i[keep]
  j <- j[keep]
  if (length(i) == 0) return(invisible())
  b <- r[c(2:m, 1), , drop = FALSE]
  cross <- function(o, p, q) {
    (p[, 1] - o[, 1]) * (q[, 2] - o[, 2]) - (p[, 2] - o[, 2]) * (q[, 1] - o[, 1])
  }
  ai <- r[i, , drop = FALSE]
  bi <- b[i, , drop = FALSE]
  aj <- r[j, , drop = FALSE]
  bj <- b[j, , drop = FALSE]
  d1 <- cross(ai, bi, aj)
  d2 <- cross(ai, bi, bj)
  d3 <- cross(aj, bj, ai)
  d4 <- cross(aj, bj, bi)
  hit <- which(d1 * d2 < 0 & d3 * d4 < 0)
  if (length(hit)) {
    first <- hit[order(i[hit], j[hit])[1]]
    stop_input("source '", name, "' crosses itself (edges ", i[first], " and ",
               j[first], " intersect): give its vertices in order around ",
               "its boundary, or each part as a ring of its own")
  }
  invisible()
}

# The pairs of edges (i < j; edge k runs from vertex k to the next) of
# ring r whose boxes share a cell of a grid of about one cell per edge.
ring_edge_pairs <- function(r) {
  m <- nrow(r)
  b <- r[c(2:m, 1), , drop = FALSE]
  lo <- pmin(r, b)
  hi <- pmax(r, b)
  origin <- apply(lo, 2, min)
  extent <- max(apply(hi, 2, max) - origin)
  cells <- max(1, ceiling(sqrt(m)))
  size <- if (extent > 0) extent / cells else 1
  cell <- function(v, k) pmin(cells - 1, floor((v - origin[k]) / size))
  x0 <- cell(lo[, 1], 1); x1 <- cell(hi[, 1], 1)
  y0 <- cell(lo[, 2], 2); y1 <- cell(hi[, 2], 2)
  # Every (edge, cell) of each edge's box.
  nx <- x1 - x0 + 1
  ny <- y1 - y0 + 1
  edge <- rep(seq_len(m), nx * ny)
  within <- sequence(nx * ny) - 1
  cx <- x0[edge] + within %% nx[edge]
  cy <- y0[edge] + within %/% nx[edge]
  key <- cx * cells + cy
  o <- order(key, edge)
  key <- key[o]
  edge <- edge[o]
  # Within a run of one cell, every edge with each later one.
  run <- rle(key)$lengths
  starts <- cumsum(c(1, run))[seq_along(run)]
  many <- run > 1
  if (!any(many)) return(list(i = integer(), j = integer()))
  k <- run[many]
  s <- starts[many]
  # Pairs (a, b), 0 <= a < b < k, of each run: row a of its triangle
  # holds b = a + 1 to k - 1.
  run_of_row <- rep(seq_along(k), k - 1)
  a_row <- sequence(k - 1) - 1
  length_row <- k[run_of_row] - 1 - a_row
  per <- rep(run_of_row, length_row)
  a <- rep(a_row, length_row)
  bb <- sequence(length_row, from = a_row + 1)
  i <- edge[s[per] + a]
  j <- edge[s[per] + bb]
  lo_edge <- pmin(i, j)
  hi_edge <- pmax(i, j)
  once <- !duplicated(lo_edge * (m + 1) + hi_edge)
  list(i = lo_edge[once], j = hi_edge[once])
}

# Rings of an sf POLYGON or MULTIPOLYGON geometry, NA-separated; read from
# the object itself, so sf input needs no sf call.
sfg_rings <- function(g, name) {
  polys <- if (inherits(g, "MULTIPOLYGON")) unclass(g) else
    if (inherits(g, "POLYGON")) list(unclass(g)) else
      stop_input("source '", name, "': sf sources must be POLYGON or ",
                 "MULTIPOLYGON geometries")
  rings <- unlist(polys, recursive = FALSE)
  do.call(rbind, lapply(seq_along(rings), function(i) {
    r <- rings[[i]][, 1:2, drop = FALSE]
    if (i < length(rings)) rbind(r, c(NA, NA)) else r
  }))
}

# The coordinate reference system of projected sf sources must be
# metric: a projected CRS in metres is used as it is (longitude and
# latitude, as from GPS, are put on a local grid before this).
check_crs <- function(crs) {
  wkt <- if (is.list(crs)) crs$wkt else NULL
  if (is.null(wkt) || is.na(wkt) || !nzchar(wkt)) return(invisible())
  label <- if (!is.null(crs$input) && !is.na(crs$input)) crs$input else "its CRS"
  if (!grepl("metre|meter", wkt, ignore.case = TRUE)) {
    stop_input("the sources' CRS (", label, ") is not in metres: project them ",
               "to a metric CRS first, e.g. with sf::st_transform()")
  }
  invisible()
}

#' Source areas
#'
#' Normalises source polygons to a named list of vertex matrices: one
#' polygon as a data frame (columns `x` and `y`, or `X` and `Y`) or matrix
#' of vertices, a named list of them, or an sf object or geometry column of
#' (multi) polygons in a metric coordinate reference system; or the same in
#' longitude and latitude, put on a local metric grid. Rings (holes,
#' further parts) are separated by a row of `NA`. Names must be unique; a
#' ring that crosses itself is refused.
#'
#' @param sources The source polygons, in map coordinates (m), or in
#'   longitude and latitude (columns `lon` and `lat`, or sf in a
#'   geographic CRS): those are put on a local grid in m (see
#'   [site_grid()]).
#' @param origin For sources in longitude and latitude: the grid's origin,
#'   `c(lon, lat)`; by default the middle of the sources.
#' @return A named list of two-column vertex matrices (rings separated by
#'   `NA` rows).
#' @examples
#' field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
#' barn <- cbind(c(30, 40, 40, 30), c(0, 0, 8, 8))
#' str(as_sources(list(field = field, barn = barn)))
#' @export
as_sources <- function(sources, origin = NULL) {
  if (is_geographic_sources(sources)) {
    origin <- if (is.null(origin)) site_origin(sources, NULL) else check_origin(origin)
    out <- as_sources(lonlat_sources(sources, origin))
    attr(out, "origin") <- origin
    return(out)
  }
  if (inherits(sources, "sf")) {
    geom <- sources[[attr(sources, "sf_column")]]
    check_crs(attr(geom, "crs"))
    nm <- if ("name" %in% names(sources)) as.character(sources[["name"]]) else NULL
    sources <- stats::setNames(unclass(geom), nm)
  } else if (inherits(sources, "sfc")) {
    check_crs(attr(sources, "crs"))
    sources <- unclass(sources)
  } else if (is.data.frame(sources) || is.matrix(sources) ||
             inherits(sources, "sfg")) {
    sources <- list(source = sources)
  }
  if (!is.list(sources) || length(sources) == 0) {
    stop_input("sources must be a polygon (data frame or matrix of ",
               "vertices), a named list of them, or sf polygons")
  }
  nm <- names(sources)
  if (is.null(nm)) nm <- paste0("source", seq_along(sources))
  nm[is.na(nm) | nm == ""] <- paste0("source", which(is.na(nm) | nm == ""))
  if (anyDuplicated(nm)) {
    stop_input("source names must be unique: '", nm[anyDuplicated(nm)],
               "' is used more than once")
  }
  stats::setNames(lapply(seq_along(sources), function(i) {
    as_polygon(sources[[i]], nm[i])
  }), nm)
}

#' Circle and point sources
#'
#' A round source (a lagoon, a tank) as a polygon of `vertices` corners
#' whose area is that of the circle; a point source (a vent, a stack at
#' ground level) as a small circle around it, because touchdowns fall on
#' areas: give its rate as a total with [source_total()], and keep
#' `radius` small against the distance to the sensor.
#'
#' @param x,y Centre, m.
#' @param radius Radius, m.
#' @param vertices Corners of the polygon.
#' @return A data frame of vertices (`x`, `y`), for [as_sources()].
#' @examples
#' lagoon <- source_circle(30, 10, radius = 15)
#' vent <- source_point(60, 0)
#' source_area(list(lagoon = lagoon, vent = vent))
#' @export
source_circle <- function(x, y, radius, vertices = 128) {
  check_number(x, "x"); check_number(y, "y"); check_positive(radius, "radius")
  check_count(vertices, "vertices")
  if (vertices < 8) stop_input("vertices must be at least 8, not ", vertices)
  # The radius of the polygon whose area is pi radius^2.
  a <- 2 * pi / vertices
  r <- radius * sqrt(pi / (vertices / 2 * sin(a)))
  t <- (seq_len(vertices) - 1) * a
  data.frame(x = x + r * cos(t), y = y + r * sin(t))
}

#' @rdname source_circle
#' @export
source_point <- function(x, y, radius = 0.5) {
  source_circle(x, y, radius, vertices = 32)
}

# Source areas: polygons in map coordinates (metres; x east, y north).

# One polygon (with holes or several parts as NA-separated rings) as a
# two-column matrix of vertices.
as_polygon <- function(x, name) {
  if (inherits(x, "sfg")) return(sfg_rings(x))
  if (is.data.frame(x)) {
    cols <- if (all(c("x", "y") %in% names(x))) x[c("x", "y")] else x[1:2]
    x <- as.matrix(cols)
  }
  if (!is.matrix(x) || ncol(x) < 2 || !is.numeric(x)) {
    stop_input("source '", name, "' must be a data frame or matrix of ",
               "vertices (columns x and y) or an sf polygon")
  }
  x <- unname(x[, 1:2, drop = FALSE])
  if (sum(stats::complete.cases(x)) < 3) {
    stop_input("source '", name, "' needs at least three vertices")
  }
  x
}

# Rings of an sf POLYGON or MULTIPOLYGON geometry, NA-separated; read from
# the object itself, so sf input needs no sf call.
sfg_rings <- function(g) {
  polys <- if (inherits(g, "MULTIPOLYGON")) unclass(g) else
    if (inherits(g, "POLYGON")) list(unclass(g)) else
      stop_input("sf sources must be POLYGON or MULTIPOLYGON geometries")
  rings <- unlist(polys, recursive = FALSE)
  do.call(rbind, lapply(seq_along(rings), function(i) {
    r <- rings[[i]][, 1:2, drop = FALSE]
    if (i < length(rings)) rbind(r, c(NA, NA)) else r
  }))
}

#' Source areas
#'
#' Normalises source polygons to a named list of vertex matrices: one
#' polygon as a data frame (columns `x` and `y`) or matrix of vertices, a
#' named list of them, or an sf object or geometry column of (multi)
#' polygons.
#'
#' @param sources The source polygons, in map coordinates (m).
#' @return A named list of two-column vertex matrices (rings separated by
#'   `NA` rows).
#' @examples
#' field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
#' as_sources(list(field = field))
#' @export
as_sources <- function(sources) {
  if (inherits(sources, "sf")) {
    geom <- sources[[attr(sources, "sf_column")]]
    nm <- if ("name" %in% names(sources)) as.character(sources$name) else NULL
    sources <- stats::setNames(unclass(geom), nm)
  } else if (inherits(sources, "sfc")) {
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
  nm[nm == ""] <- paste0("source", which(nm == ""))
  stats::setNames(lapply(seq_along(sources), function(i) {
    as_polygon(sources[[i]], nm[i])
  }), nm)
}

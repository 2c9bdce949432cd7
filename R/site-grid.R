# Geometry surveyed in longitude and latitude (a lagoon's corners, a
# laser's ends, walked with GPS) put on the local metric grid the model
# works on: x east and y north in m about an origin at the site.

# The WGS84 ellipsoid: semi-major axis (m) and flattening.
wgs84 <- list(a = 6378137, f = 1 / 298.257223563)

#' Longitude and latitude on a local metric grid
#'
#' Puts sources and sensors given in longitude and latitude (degrees, WGS84,
#' as GPS gives them) on one local grid in metres: x east and y north of
#' an origin at the site, by the azimuthal equidistant projection about
#' that origin (distances and directions from the origin are true; north
#' is y at the origin). The projection is taken on the WGS84 ellipsoid to
#' first order (the east and north distances scaled by the ellipsoid's
#' radii of curvature at the origin), which keeps distances within a few
#' kilometres of the origin true to a few parts in a million. The
#' origin is the middle of the box of longitudes and latitudes of all the
#' sources' and sensors' vertices unless it is given; grids of one site
#' must share it, so give it to project further geometry onto a grid made
#' before.
#'
#' Every function that takes sources and sensors ([campaign()],
#' [concentration_per_emission()], [plot_site()], [plot_footprint()],
#' [sensor_placement()]) accepts them in longitude and latitude and puts
#' them on this grid together. A campaign's result keeps the grid its
#' geometry was put on (the attribute `"origin"`, `NULL` where it was
#' given in m), and so does a placement's: [plot_footprint()] of a season
#' footprint, and [plot_site()], [map_touchdowns()] and
#' [sensor_placement()] with `grid = ` that result, put geometry in
#' longitude and latitude on that grid (and refuse it beside a result
#' made in m), so that what is drawn beside a result lies where the
#' result put it. Without a result, a function given only one of them
#' puts it on a grid about its own middle.
#'
#' @param sources Source polygons in longitude and latitude: a data frame
#'   of vertices with columns `lon` and `lat` (or `longitude` and
#'   `latitude`), a named list of them, or sf polygons in a geographic
#'   coordinate reference system (no sf needed to read them). Or `NULL`.
#' @param sensors Sensors in longitude and latitude: a data frame with
#'   columns `name`, `lon`, `lat` and `height` (m above ground), one row per
#'   point sensor and two rows of one name for the two ends of a line
#'   sensor (its path), or sf points and two-point linestrings in a
#'   geographic coordinate reference system with columns `name` and
#'   `height`. Or `NULL`.
#' @param origin `NULL`, or the origin as `c(lon, lat)`, degrees.
#' @return A list of `sources` (as [as_sources()] gives them, x and y in m),
#'   `sensors` (a list of [sensor_point()] and [sensor_line()] sensors) and
#'   `origin` (`c(lon = , lat = )`).
#' @examples
#' lagoon <- data.frame(lon = c(-96.4501, -96.4495, -96.4495, -96.4501),
#'                      lat = c(41.1201, 41.1201, 41.1205, 41.1205))
#' sensors <- data.frame(name = c("laser", "laser", "upwind"),
#'                       lon = c(-96.4488, -96.4488, -96.4510),
#'                       lat = c(41.1196, 41.1210, 41.1203),
#'                       height = c(1.5, 1.5, 2))
#' site <- site_grid(list(lagoon = lagoon), sensors)
#' site$origin
#' site$sources$lagoon
#' site$sensors$laser
#' @export
site_grid <- function(sources = NULL, sensors = NULL, origin = NULL) {
  if (is.null(sources) && is.null(sensors)) {
    stop_input("site_grid() needs sources, sensors or both")
  }
  if (!is.null(sources) && !is_geographic_sources(sources)) {
    stop_input("sources must be in longitude and latitude (columns lon and lat, ",
               "or sf in a geographic CRS) for site_grid()")
  }
  if (!is.null(sensors) && !is_geographic_sensors(sensors)) {
    stop_input("sensors must be in longitude and latitude (a data frame of name, ",
               "lon, lat and height, or sf in a geographic CRS) for site_grid()")
  }
  origin <- if (is.null(origin)) site_origin(sources, sensors) else check_origin(origin)
  list(sources = if (!is.null(sources)) as_sources(sources, origin),
       sensors = if (!is.null(sensors)) as_sensor_list(sensors, origin),
       origin = origin)
}

# Sources and sensors on one grid: where either is in longitude and
# latitude both must be, and they share the origin. Sources may be NULL
# where optional. `grid`: a result whose grid they go on (a campaign, a
# season footprint, a placement), or an origin c(lon, lat); then either
# may be in longitude and latitude and the other in m on that grid, and
# geometry in longitude and latitude beside a result made on a metric
# grid is refused.
site_geometry <- function(sources, sensors, optional_sources = FALSE, grid = NULL) {
  geo_sources <- !is.null(sources) && is_geographic_sources(sources)
  geo_sensors <- !is.null(sensors) && is_geographic_sensors(sensors)
  if (!is.null(grid)) {
    origin <- grid_origin(grid, if (geo_sources) "sources" else "sensors",
                          geo_sources || geo_sensors)
    return(list(sources = if (!is.null(sources) || !optional_sources) as_sources(sources, origin),
                sensors = if (!is.null(sensors)) as_sensor_list(sensors, origin),
                origin = origin))
  }
  if (!geo_sources && !geo_sensors) {
    return(list(sources = if (!is.null(sources) || !optional_sources) as_sources(sources),
                sensors = as_sensor_list(sensors)))
  }
  if (!is.null(sources) && !is.null(sensors) && geo_sources != geo_sensors) {
    stop_input("the ", if (geo_sources) "sources" else "sensors", " are in longitude ",
               "and latitude and the ", if (geo_sources) "sensors" else "sources",
               " on a metric grid: give both in one, or put the geographic ones ",
               "on the metric grid with site_grid(origin = )")
  }
  site_grid(sources, sensors)
}

# The origin of the grid a result's geometry was put on (NULL: it was
# given in m), or of an origin given as c(lon, lat). Geometry in
# longitude and latitude (`geographic`) beside a result on a metric grid
# has no place on it: refused, naming `what`.
grid_origin <- function(grid, what = "sources", geographic = TRUE) {
  if (inherits(grid, c("quorvane_campaign", "quorvane_placement", "quorvane_footprint"))) {
    origin <- if (inherits(grid, "quorvane_footprint")) grid$origin else attr(grid, "origin")
    if (is.null(origin) && geographic) {
      stop_input("the ", what, " are in longitude and latitude, but the ",
                 if (inherits(grid, "quorvane_placement")) "placement's" else "campaign's",
                 " sources and sensors were given on a metric grid (m): give the ",
                 what, " on that grid")
    }
    return(origin)
  }
  check_origin(grid)
}

check_origin <- function(origin) {
  if (!is.numeric(origin) || length(origin) != 2 || anyNA(origin) ||
      abs(origin[1]) > 180 || abs(origin[2]) > 90) {
    stop_input("origin must be c(lon, lat) in degrees, not ", show_value(origin))
  }
  c(lon = origin[[1]], lat = origin[[2]])
}

# The names of a data frame's longitude and latitude columns, or NULL.
lonlat_columns <- function(x) {
  if (!is.data.frame(x) || inherits(x, "sf")) return(NULL)
  lower <- tolower(names(x))
  lon <- which(lower %in% c("lon", "long", "longitude"))
  lat <- which(lower %in% c("lat", "latitude"))
  if (length(lon) != 1 || length(lat) != 1) return(NULL)
  names(x)[c(lon, lat)]
}

# Whether an sf object or geometry column is in longitude and latitude.
geographic_crs <- function(x) {
  geom <- if (inherits(x, "sf")) x[[attr(x, "sf_column")]] else x
  crs <- attr(geom, "crs")
  wkt <- if (is.list(crs)) crs$wkt else NULL
  !is.null(wkt) && !is.na(wkt) && grepl("^\\s*(GEOGCRS|GEOGCS|GEODCRS)", wkt)
}

is_geographic_sources <- function(x) {
  if (inherits(x, c("sf", "sfc"))) return(geographic_crs(x))
  if (is.data.frame(x)) return(!is.null(lonlat_columns(x)))
  is.list(x) && length(x) > 0 &&
    all(vapply(x, function(p) !is.null(lonlat_columns(p)), TRUE))
}

is_geographic_sensors <- function(x) {
  if (inherits(x, c("sf", "sfc"))) return(geographic_crs(x))
  !is.null(lonlat_columns(x))
}

# Every longitude and latitude of the geometry, as a two-column matrix.
lonlat_points <- function(x) {
  if (is.null(x)) return(NULL)
  if (inherits(x, c("sf", "sfc"))) {
    geom <- if (inherits(x, "sf")) x[[attr(x, "sf_column")]] else x
    return(do.call(rbind, lapply(unclass(geom), function(g) {
      if (inherits(g, "POINT")) matrix(unclass(g)[1:2], 1) else
        if (inherits(g, "LINESTRING")) unclass(g)[, 1:2, drop = FALSE] else
          sfg_rings(g, "source")
    })))
  }
  frames <- if (is.data.frame(x)) list(x) else x
  do.call(rbind, lapply(frames, function(f) {
    cols <- lonlat_columns(f)
    cbind(as.numeric(f[[cols[1]]]), as.numeric(f[[cols[2]]]))
  }))
}

# The middle of the box of all the geometry's longitudes and latitudes
# (across the date line where the box is narrower that way).
site_origin <- function(sources, sensors) {
  m <- rbind(lonlat_points(if (!is.null(sources) && is_geographic_sources(sources)) sources),
             lonlat_points(if (!is.null(sensors) && is_geographic_sensors(sensors)) sensors))
  m <- m[stats::complete.cases(m), , drop = FALSE]
  if (any(!is.finite(m))) {
    stop_input("longitudes and latitudes must be finite degrees, not ",
               format(m[!is.finite(m)][1]))
  }
  if (nrow(m) == 0) stop_input("the geometry has no longitude and latitude that is not NA")
  lon <- m[, 1]
  if (diff(range(lon)) > 180) lon <- lon %% 360
  mid <- mean(range(lon))
  if (mid > 180) mid <- mid - 360
  check_origin(c(mid, mean(range(m[, 2]))))
}

# Longitude and latitude (degrees) to x east and y north (m) about the
# origin: the azimuthal equidistant projection of the sphere, its east and
# north parts scaled by the ellipsoid's radii of curvature at the origin
# (prime vertical and meridian), which is the ellipsoid's own projection
# to first order in the distance.
project_lonlat <- function(lon, lat, origin) {
  if (any(abs(lat) > 90, na.rm = TRUE) || any(abs(lon) > 360, na.rm = TRUE)) {
    stop_input("longitudes and latitudes must be degrees (latitude within +/-90), ",
               "not ", format(c(lon, lat)[abs(c(lon, lat)) > 90][1]))
  }
  rad <- pi / 180
  phi0 <- origin[["lat"]] * rad
  phi <- lat * rad
  dlam <- ((lon - origin[["lon"]] + 180) %% 360 - 180) * rad
  cos_c <- sin(phi0) * sin(phi) + cos(phi0) * cos(phi) * cos(dlam)
  c <- acos(pmin(1, pmax(-1, cos_c)))
  k <- ifelse(c == 0, 1, c / sin(c))
  e2 <- wgs84$f * (2 - wgs84$f)
  w <- 1 - e2 * sin(phi0)^2
  prime <- wgs84$a / sqrt(w)
  meridian <- wgs84$a * (1 - e2) / w^1.5
  cbind(x = prime * k * cos(phi) * sin(dlam),
        y = meridian * k * (cos(phi0) * sin(phi) - sin(phi0) * cos(phi) * cos(dlam)))
}

# Geographic sources as polygons of x and y vertices on the grid.
lonlat_sources <- function(sources, origin) {
  to_grid <- function(m) {
    xy <- project_lonlat(m[, 1], m[, 2], origin)
    xy[is.na(m[, 1]), ] <- NA
    xy
  }
  if (inherits(sources, c("sf", "sfc"))) {
    geom <- if (inherits(sources, "sf")) sources[[attr(sources, "sf_column")]] else sources
    nm <- if (inherits(sources, "sf") && "name" %in% names(sources))
      as.character(sources[["name"]]) else NULL
    polys <- lapply(seq_along(geom), function(i) {
      to_grid(sfg_rings(geom[[i]], if (is.null(nm)) paste0("source", i) else nm[i]))
    })
    return(stats::setNames(polys, nm))
  }
  if (is.data.frame(sources)) sources <- list(source = sources)
  lapply(sources, function(f) {
    cols <- lonlat_columns(f)
    to_grid(cbind(as.numeric(f[[cols[1]]]), as.numeric(f[[cols[2]]])))
  })
}

# Geographic sensors as sensor_point() and sensor_line() sensors on the
# grid.
lonlat_sensors <- function(sensors, origin) {
  if (inherits(sensors, c("sf", "sfc"))) {
    if (!inherits(sensors, "sf") || !all(c("name", "height") %in% names(sensors))) {
      stop_input("sf sensors need columns name and height (m above ground)")
    }
    geom <- sensors[[attr(sensors, "sf_column")]]
    return(lapply(seq_along(geom), function(i) {
      g <- geom[[i]]
      m <- if (inherits(g, "POINT")) matrix(unclass(g)[1:2], 1) else
        if (inherits(g, "LINESTRING")) unclass(g)[, 1:2, drop = FALSE] else
          stop_input("sf sensors must be POINT or two-point LINESTRING geometries")
      lonlat_sensor(m, sensors[["height"]][[i]], as.character(sensors[["name"]][i]),
                    origin)
    }))
  }
  need <- c("name", "height")
  if (!all(need %in% names(sensors))) {
    stop_input("sensors in longitude and latitude need columns name, lon, lat ",
               "and height; they have ", paste(names(sensors), collapse = ", "))
  }
  cols <- lonlat_columns(sensors)
  nm <- as.character(sensors$name)
  lapply(unique(nm), function(s) {
    rows <- sensors[nm == s, , drop = FALSE]
    lonlat_sensor(cbind(as.numeric(rows[[cols[1]]]), as.numeric(rows[[cols[2]]])),
                  as.numeric(rows$height), s, origin)
  })
}

# One sensor from its rows: one for a point, two (the ends) for a line.
lonlat_sensor <- function(m, height, name, origin) {
  xy <- project_lonlat(m[, 1], m[, 2], origin)
  if (nrow(xy) == 1) return(sensor_point(xy[1, 1], xy[1, 2], height[1], name = name))
  if (nrow(xy) == 2) {
    h <- if (length(height) == 2 && height[1] != height[2]) height else height[1]
    return(sensor_line(xy[, 1], xy[, 2], h, name = name))
  }
  stop_input("sensor '", name, "' has ", nrow(xy), " rows: one for a point sensor, ",
             "two (its ends) for a line sensor")
}

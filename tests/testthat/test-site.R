# A site surveyed in longitude and latitude, put on a local metric grid,
# and its map.

lagoon <- data.frame(lon = c(-96.4501, -96.4495, -96.4495, -96.4501),
                     lat = c(41.1201, 41.1201, 41.1205, 41.1205))
surveyed <- data.frame(name = c("laser", "laser", "upwind"),
                       lon = c(-96.4488, -96.4488, -96.4510),
                       lat = c(41.1196, 41.1210, 41.1203),
                       height = c(1.5, 1.5, 2))

test_that("longitude and latitude go onto a local grid of true distances", {
  # A degree's length on the WGS84 ellipsoid, by the series of the
  # geodesy tables: 111132.954 - 559.822 cos 2phi + 1.175 cos 4phi m of
  # meridian, 111412.84 cos phi - 93.5 cos 3phi + 0.118 cos 5phi m of
  # parallel.
  o <- c(lon = 10, lat = 45)
  phi <- 45 * pi / 180
  north <- Quorvane:::project_lonlat(10, 45.001, o)
  east <- Quorvane:::project_lonlat(10.001, 45, o)
  expect_equal(unname(north[, "y"]),
               (111132.954 - 559.822 * cos(2 * phi) + 1.175 * cos(4 * phi)) / 1000,
               tolerance = 1e-5)
  expect_equal(unname(east[, "x"]),
               (111412.84 * cos(phi) - 93.5 * cos(3 * phi) + 0.118 * cos(5 * phi)) / 1000,
               tolerance = 1e-5)
  expect_equal(unname(north[, "x"]), 0)
  site <- site_grid(list(lagoon = lagoon), surveyed)
  # The origin is the middle of everything's box.
  expect_equal(site$origin, c(lon = -96.4499, lat = 41.1203))
  expect_named(site$sensors, c("laser", "upwind"))
  expect_s3_class(site$sensors$laser, "quorvane_line")
  expect_equal(diff(site$sensors$laser$y), 0.0014 * 111034.6, tolerance = 1e-3)
  # The lagoon's area: 0.0006 deg by 0.0004 deg at 41.12 N.
  expect_equal(unname(source_area(site$sources)), 50.39 * 44.42, tolerance = 2e-3)
  # An sf polygon in a geographic CRS, read without sf, lands where the
  # data frame does; so do sf sensors.
  ring <- as.matrix(lagoon)[c(1:4, 1), ]
  sfc <- structure(list(structure(list(unname(ring)), class = c("XY", "POLYGON", "sfg"))),
                   class = c("sfc_POLYGON", "sfc"),
                   crs = structure(list(input = "EPSG:4326",
                                        wkt = 'GEOGCRS["WGS 84", ANGLEUNIT["degree",0.0174532925199433]]'),
                                   class = "crs"))
  from_sf <- as_sources(sfc, origin = site$origin)
  expect_equal(unname(from_sf[[1]][1:4, ]), unname(site$sources$lagoon), tolerance = 1e-9)
  expect_error(site_grid(list(field = data.frame(x = 1:3, y = c(0, 1, 0)))),
               "must be in longitude and latitude")
  expect_error(site_grid(list(lagoon = lagoon), surveyed[c(1, 1, 1), ]),
               "sensor 'laser' has 3 rows")
})

test_that("functions that take geometry take it in longitude and latitude", {
  site <- site_grid(list(lagoon = lagoon), surveyed)
  iv <- data.frame(start = as.POSIXct("2026-06-01 10:00", tz = "UTC"), ustar = 0.35,
                   L = -40, z0 = 0.03, wind_direction = 265, C_laser = 2.3,
                   C_upwind = 1.9)
  geo <- campaign(iv, surveyed, list(lagoon = lagoon), n = 300, seed = 2,
                  background = "upwind", uncertainty = FALSE)
  grid <- campaign(iv, site$sensors, site$sources, n = 300, seed = 2,
                   background = "upwind", uncertainty = FALSE)
  expect_identical(geo$CQ, grid$CQ)
  expect_identical(geo$Q, grid$Q)
  expect_equal(derived_fetch(surveyed, list(lagoon = lagoon), 265),
               derived_fetch(site$sensors, site$sources, 265))
  expect_error(campaign(iv, site$sensors, list(lagoon = lagoon), n = 300),
               "the sources are in longitude and latitude and the sensors on a metric grid")
})

test_that("the site's map: sources, sensors, the wind's rose and the sectors each sensor sees", {
  square <- data.frame(x = c(10, 20, 20, 10), y = c(-5, -5, 5, 5))
  sensors <- list(sensor_point(0, 0, 2, name = "west"),
                  sensor_point(15, 0, 2, name = "inside"))
  iv <- data.frame(wind_direction = c(90, 100, 200, NA))
  sectors <- draws(plot_site(list(square = square), sensors, intervals = iv))
  # From the western sensor the square lies from 63.4 to 116.6 degrees.
  expect_equal(sectors$from[1], atan2(10, 5) * 180 / pi)
  expect_equal(sectors$to[1], atan2(10, -5) * 180 / pi)
  expect_equal(sectors$share, c(2 / 3, 1))
  expect_identical(c(sectors$from[2], sectors$to[2]), c(0, 360))
  # A sector across north.
  expect_equal(Quorvane:::covering_arc(c(350, 10, 355)), c(350, 10))
  draws(plot_site(list(lagoon = lagoon), surveyed))
  # Two sources seen by one sensor: two arcs of two colours, as in the key.
  two <- list(square = square, north = data.frame(x = c(-5, 5, 5, -5), y = c(20, 20, 30, 30)))
  cl <- drawn_calls(plot_site(two, sensors[1], intervals = iv))
  arcs <- Filter(function(a) identical(a[[2]], "l") && identical(a[[8]], 4),
                 calls_named(cl, "C_plotXY"))
  expect_length(arcs, 2)
  expect_false(identical(arcs[[1]][[5]], arcs[[2]][[5]]))
  expect_error(plot_site(list(square = square), sensors, intervals = 1:3),
               "intervals must be a data frame with a wind_direction column")
})

test_that("geometry drawn beside a result goes on the grid that result put its own on", {
  site <- site_grid(list(lagoon = lagoon), surveyed)
  iv <- data.frame(start = as.POSIXct("2026-06-01 10:00", tz = "UTC") + 1800 * 0:1,
                   ustar = 0.35, L = -40, z0 = 0.03, wind_direction = c(265, 275),
                   C_laser = 2.3, C_upwind = 1.9)
  geo <- campaign(iv, surveyed, list(lagoon = lagoon), n = 300, seed = 2,
                  background = "upwind", uncertainty = FALSE, footprint = TRUE)
  expect_identical(attr(geo, "origin"), site$origin)
  polygons <- function(calls) lapply(c(calls_named(calls, "C_polygon"), calls_named(calls, "C_path")),
                                     function(a) cbind(a[[1]], a[[2]]))
  # A season footprint with the sources in longitude and latitude is the
  # picture with the campaign's own metric sources; the lagoon drawn
  # where the campaign put it (projected about its own middle it lay
  # tens of metres off).
  by_lonlat <- drawn_calls(plot_footprint(geo, "laser", sources = list(lagoon = lagoon)))
  by_metric <- drawn_calls(plot_footprint(geo, "laser", sources = site$sources))
  expect_equal(by_lonlat, by_metric, ignore_attr = TRUE)
  drawn <- polygons(by_lonlat)
  expect_true(any(vapply(drawn, function(m) isTRUE(all.equal(m, unname(site$sources$lagoon),
                                                              check.attributes = FALSE)), TRUE)))
  own <- as_sources(list(lagoon = lagoon))$lagoon
  expect_gt(max(abs(own - site$sources$lagoon)), 5)
  # The site's map and the touchdowns alike.
  on_map <- polygons(drawn_calls(plot_site(list(lagoon = lagoon), surveyed[1:2, ], grid = geo)))
  expect_true(any(vapply(on_map, function(m) isTRUE(all.equal(m, unname(site$sources$lagoon),
                                                               check.attributes = FALSE)), TRUE)))
  set.seed(3)
  td <- touchdowns(1.5, 0.35, -40, 0.03, n = 200, fetch = 80)
  expect_equal(map_touchdowns(td, surveyed[1:2, ], 265, grid = geo),
               map_touchdowns(td, site$sensors$laser, 265))
  expect_error(map_touchdowns(td, surveyed[1:2, ], 265), "sensor is in longitude and latitude: it needs the grid of the result")
  # A campaign whose geometry was given in m has no place for geometry in
  # longitude and latitude beside it.
  metric <- campaign(iv, site$sensors, site$sources, n = 300, seed = 2,
                     background = "upwind", uncertainty = FALSE, footprint = TRUE)
  expect_null(attr(metric, "origin"))
  expect_error(plot_footprint(metric, "laser", sources = list(lagoon = lagoon)),
               "the sources are in longitude and latitude, but the campaign's sources and sensors were given on a metric grid")
  expect_error(plot_site(list(lagoon = lagoon), surveyed, grid = metric),
               "campaign's sources and sensors were given on a metric grid")
})

# Bad input to the R functions: one table per function of the input and the
# message it must give, and the inputs that are now read correctly.

field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
iv1 <- data.frame(ustar = 0.35, L = -40, z0 = 0.03, wind_direction = 270)

test_that("touchdowns() refuses what the model cannot run", {
  cases <- list(
    list(args = list(L = factor(-40)), msg = "L must be a single number, not a factor"),
    list(args = list(ustar = 1e300), msg = "ustar must lie between 0.001 and 10 m/s, not 1e+300"),
    list(args = list(ustar = 1e-300), msg = "ustar must lie between 0.001 and 10 m/s"),
    list(args = list(n = 2e9), msg = "n = 2e+09 trajectories' release velocities need"),
    list(args = list(integrator = "x"),
         msg = 'integrator must be one of "rk4", "euler", not "x"'),
    list(args = list(engine = c("exact", "threads", "x")),
         msg = 'engine must be one of "threads", "exact", not a vector of length 3'),
    list(args = list(progress = "a"), msg = "progress must be TRUE or FALSE, not a"),
    list(args = list(progress = NA), msg = "progress must be TRUE or FALSE, not NA"),
    list(args = list(progress = c(TRUE, TRUE)),
         msg = "progress must be TRUE or FALSE, not a vector of length 2"))
  for (case in cases) {
    args <- utils::modifyList(list(height = 2, ustar = 0.3, L = -50,
                                   z0 = 0.02, n = 10, engine = "exact"), case$args)
    if (identical(case$args$n, 2e9) &&
        !is.finite(Quorvane:::available_memory())) next
    expect_error(do.call(touchdowns, args), case$msg, fixed = TRUE,
                 label = deparse(case$args))
  }
  # Abbreviations are taken as match.arg() takes them.
  td <- touchdowns(2, 0.3, -50, 0.02, n = 10, fetch = 20, integrator = "eul", engine = "exact")
  expect_identical(attr(td, "inputs")$integrator, "euler")
  expect_error(mass_density(1, "ppt"), 'unit must be one of "g/m3"', fixed = TRUE)
})

test_that("sources are read as given or refused with the reason", {
  ok <- list(
    list(src = data.frame(id = 1:4, X = field$x, Y = field$y), why = "X and Y"),
    list(src = cbind(field$x, field$y), why = "a matrix"),
    list(src = rbind(field, field[1, ]), why = "a closed ring"))
  for (case in ok) {
    expect_equal(unname(as_sources(case$src)$source[1:4, ]),
                 unname(as.matrix(field)), label = case$why)
  }
  bowtie <- data.frame(x = c(0, 20, 0, 20), y = c(0, 20, 20, 0))
  bad <- list(
    list(src = data.frame(x = c(0, 20, NA, 0), y = c(0, 0, 20, 20)),
         msg = "source 'source': vertex 3 has only one of x and y"),
    list(src = data.frame(x = c(0, 20, Inf, 0), y = c(0, 0, 20, 20)),
         msg = "source 'source': vertex 3 is not finite"),
    list(src = data.frame(x = c(0, 20, 20)), msg = "must have columns x and y"),
    list(src = matrix(1:3, ncol = 1), msg = "must be a data frame or matrix of vertices"),
    list(src = data.frame(a = 1:4, b = 1:4, c = 1:4), msg = "it has a, b, c"),
    list(src = data.frame(a = field$x, b = field$y), msg = "it has a, b. Name them x and y"),
    list(src = bowtie, msg = "source 'source' crosses itself (edges 1 and 3 intersect)"),
    list(src = list(a = field, a = field), msg = "source names must be unique: 'a'"))
  for (case in bad) {
    expect_error(as_sources(case$src), case$msg, fixed = TRUE,
                 label = case$msg)
  }
  # A hole inside a square is no crossing.
  holed <- rbind(as.matrix(field), c(NA, NA),
                 cbind(c(5, 15, 15, 5), c(5, 5, 15, 15)))
  expect_silent(as_sources(holed))
})

# The first pair of crossing edges of ring r by testing every pair (the
# lowest edge, then the lowest it crosses), or NULL.
crossing_by_all_pairs <- function(r) {
  m <- nrow(r)
  nxt <- function(k) if (k == m) 1 else k + 1
  side <- function(o, p, q) (p[1] - o[1]) * (q[2] - o[2]) - (p[2] - o[2]) * (q[1] - o[1])
  for (i in seq_len(m)) for (j in seq_len(m)) {
    if (j <= i + 1 || (i == 1 && j == m)) next
    a <- r[i, ]; b <- r[nxt(i), ]; c <- r[j, ]; d <- r[nxt(j), ]
    if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0) {
      return(c(i, j))
    }
  }
  NULL
}

test_that("a ring's crossing is found as by testing every pair of edges", {
  set.seed(12)
  for (case in 1:150) {
    m <- sample(4:40, 1)
    # Random walks, stars and circles with a few vertices swapped.
    r <- switch(case %% 3 + 1,
                cbind(cumsum(stats::rnorm(m)), cumsum(stats::rnorm(m))),
                {
                  t <- sort(stats::runif(m, 0, 2 * pi))
                  cbind(cos(t), sin(t)) * stats::runif(m, 0.2, 1)
                },
                {
                  t <- seq(0, 2 * pi, length.out = m + 1)[-1]
                  k <- sample(m, 2)
                  t[k] <- t[rev(k)]
                  cbind(100 * cos(t), 100 * sin(t))
                })
    want <- crossing_by_all_pairs(r)
    got <- tryCatch({
      Quorvane:::check_simple_ring(r, "s")
      NULL
    }, error = function(e) as.integer(regmatches(conditionMessage(e),
                                                 gregexpr("[0-9]+", conditionMessage(e)))[[1]]))
    expect_identical(got, if (!is.null(want)) as.integer(want), label = paste("case", case))
  }
  # A circle of 20 000 vertices, and one with two of them swapped.
  t <- seq(0, 2 * pi, length.out = 20001)[-1]
  circle <- cbind(50 * cos(t), 50 * sin(t))
  expect_silent(Quorvane:::check_simple_ring(circle, "lagoon"))
  circle[c(100, 102), ] <- circle[c(102, 100), ]
  expect_error(Quorvane:::check_simple_ring(circle, "lagoon"),
               "'lagoon' crosses itself (edges 99 and 102 intersect)", fixed = TRUE)
})

test_that("sf sources must be in metres or in longitude and latitude", {
  g <- structure(list(rbind(as.matrix(field), as.matrix(field[1, ]))),
                 class = c("XY", "POLYGON", "sfg"))
  sfc <- function(wkt, input) {
    structure(list(g), class = c("sfc_POLYGON", "sfc"),
              crs = structure(list(input = input, wkt = wkt), class = "crs"))
  }
  lonlat <- sfc('GEOGCRS["WGS 84", ANGLEUNIT["degree",0.0174532925199433]]',
                "EPSG:4326")
  # Longitude and latitude go onto a local grid in m (20 degrees: 2200 km).
  expect_gt(diff(range(as_sources(lonlat)[[1]][, 2])), 2e6)
  feet <- sfc('PROJCRS["NAD83 / feet", LENGTHUNIT["US survey foot",0.3048]]',
              "EPSG:2229")
  expect_error(as_sources(feet), "is not in metres")
  utm <- sfc('PROJCRS["WGS 84 / UTM zone 32N", LENGTHUNIT["metre",1]]',
             "EPSG:32632")
  expect_named(as_sources(utm), "source1")
})

test_that("a tilted path of many bands is allowed with a word of the work", {
  expect_warning(s <- sensor_line(c(0, 10), c(0, 0), c(1, 2), bands = 1000),
                 "bands = 1000 makes 1000 runs (catalogues) per interval", fixed = TRUE)
  expect_equal(s$bands, 1000)
  expect_silent(sensor_line(c(0, 10), c(0, 0), c(1, 2), bands = 20))
})

test_that("sensor names are unique: defaults numbered, duplicates refused", {
  two <- list(sensor_point(40, 10, 2), sensor_point(60, 10, 2))
  expect_named(Quorvane:::as_sensor_list(two), c("point", "point_2"))
  mixed <- list(sensor_point(40, 10, 2), sensor_point(60, 10, 2, name = "point"))
  expect_named(Quorvane:::as_sensor_list(mixed), c("point_2", "point"))
  expect_error(Quorvane:::as_sensor_list(list(sensor_point(1, 1, 2, name = "a"),
                                              sensor_point(2, 2, 2, name = "a"))),
               "sensor names must be unique: 'a'")
  expect_error(sensor_point(1, 1, 2, name = ""), "name must be a single")
  # Two unnamed sensors in one campaign each get their own C/Q.
  out <- campaign(iv1, two, field, n = 200, chunk_size = 200, fetch = 60, engine = "exact")
  set.seed(1)
  td <- touchdowns(2, 0.35, -40, 0.03, n = 300, fetch = 60, engine = "exact")
  cq <- concentration_per_emission(td, two, field, 270)
  expect_identical(rownames(cq), c("point", "point_2"))
  expect_false(identical(cq[1, 1], cq[2, 1]))
  expect_identical(out$sensor, c("point", "point_2"))
})

test_that("interval columns are matched exactly and bad intervals are named", {
  sensors <- list(sensor_point(60, 10, 2, name = "point"),
                  sensor_line(c(50, 50), c(-30, 50), 2, name = "line"))
  iv <- cbind(iv1, fetch_m = 5, start_time = 1, C_line = 1260,
              C_background_line = 1250, C_point = 1255)
  expect_warning(out <- campaign(iv, sensors, field, n = 20, chunk_size = 20, engine = "exact"),
                 "no background for point")
  expect_true(all(out$fetch > 5))            # derived, not fetch_m
  expect_false("start" %in% names(out))      # start_time is not start
  expect_identical(out$C_background[out$sensor == "point"], NA_real_)
  expect_identical(out$Q[out$sensor == "point"], NA_real_)
  bad <- rbind(iv1, iv1)
  bad$z0[2] <- -1
  bad$start <- as.POSIXct(c("2026-06-01 10:00", "2026-06-01 10:15"), tz = "UTC")
  out <- campaign(bad, sensors, field, n = 10, engine = "exact")
  expect_identical(unique(out$skipped[out$interval == 2]),
                   "invalid inputs: z0 must be positive, not -1")
  expect_true(all(is.na(out$skipped[out$interval == 1])))
  # Concentration columns that name no sensor, or no background at all.
  stray <- cbind(iv1, C_eest = 1260, C_background = 1250)
  expect_warning(campaign(stray, sensors, field, n = 10, engine = "exact"),
                 "C_eest name no sensor")
  expect_warning(campaign(cbind(iv1, C_point = 1260), sensors, field, n = 10, engine = "exact"),
                 "no background for point")
  # The stopping rule's values as a fraction and within n.
  expect_error(campaign(iv1, sensors, field, n = 100, engine = "threads",
                        target_rse = 5), "a fraction (0.05 for 5 %)", fixed = TRUE)
  expect_error(campaign(iv1, sensors, field, n = 100, engine = "threads",
                        pilot = 600), "must not exceed n (100)", fixed = TRUE)
})

test_that("a catalogue refuses what would corrupt it", {
  set.seed(2)
  td <- touchdowns(2, 0.35, -40, 0.03, n = 200, fetch = 60, engine = "exact")
  expect_error(rbind(td, td), "cannot be combined with rbind()", fixed = TRUE)
  # Rows selected: still a catalogue of the same run.
  some <- td[td$xOut > -30, ]
  expect_s3_class(some, "quorvane_touchdowns")
  expect_identical(attr(some, "inputs"), attr(td, "inputs"))
  expect_silent(concentration_per_emission(some, sensor_point(60, 10, 2),
                                           field, 270))
  # Columns dropped: a plain data frame.
  expect_false(inherits(td[, 1:2], "quorvane_touchdowns"))
  shuffled <- td
  shuffled$Traj_IDOut <- rev(shuffled$Traj_IDOut)
  expect_error(concentration_per_emission(shuffled, sensor_point(60, 10, 2),
                                          field, 270),
               "not the catalogue of one run")
})

test_that("emission_rate() refuses values that cannot be right", {
  cases <- list(
    list(args = list(Inf, 1250, 0.8), msg = "concentration must be finite numbers"),
    list(args = list(1290, -Inf, 0.8), msg = "background must be finite numbers"),
    list(args = list(1290, 1250, NA), msg = "cq must be finite numbers"),
    list(args = list(1290, 1250, -0.8), msg = "cq must not be negative"))
  for (case in cases) {
    expect_error(do.call(emission_rate, case$args), case$msg, fixed = TRUE,
                 label = case$msg)
  }
})

test_that("arguments that R's own code would trip on are refused by name", {
  set.seed(5)
  td <- touchdowns(2, 0.3, -50, 0.02, n = 100, fetch = 40, engine = "exact")
  flux <- system.file("extdata", "flux_network.csv", package = "Quorvane")
  ec <- system.file("extdata", "eddy_covariance.csv", package = "Quorvane")
  s <- sensor_point(35, 10, 2)
  cases <- list(
    list(quote(campaign(iv1, s, field, n = 20, screening = matrix(1:4, 2))),
         "screening must be limits from screening_limits()"),
    list(quote(sensor_placement(field, s, iv1, n = 20, screening = -Inf)),
         "screening must be limits from screening_limits()"),
    list(quote(sensor_placement(field, s, iv1, n = 20, keep_cq = "a")),
         "keep_cq must be TRUE or FALSE"),
    list(quote(map_touchdowns(td, TRUE, 270)),
         "sensor must be a sensor from sensor_point() or sensor_line(), not TRUE"),
    list(quote(plot_footprint(td, s, wind_direction = 270, xlim = TRUE)),
         "xlim must be two finite numbers"),
    list(quote(plot_footprint(td, s, wind_direction = 270, contours = "a")),
         "contours must be shares of the total between 0 and 1"),
    list(quote(plot_footprint(td, s, wind_direction = 270, col = -1e300)),
         "col must be colours, at least two"),
    list(quote(plot_footprint(td, s, wind_direction = 270, log = "")),
         "log must be TRUE or FALSE"),
    list(quote(read_flux_network(flux, tz = "Etc/GMT+6", height = 3, position = c(1, 2))),
         "position must be the suffix of one sonic position's columns"),
    list(quote(mass_density(2, "ppm", 16.04, temperature = list(293))),
         "temperature must be numbers"),
    list(quote(read_flux_network(flux, tz = "Etc/GMT+6", height = 3, kappa = "a")),
         "kappa must be a single number"),
    list(quote(read_eddy_covariance(ec, tz = "UTC", height = 3, kappa = -1)),
         "kappa must be positive"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})

test_that("plot_footprint() checks the grid size before drawing", {
  set.seed(5)
  td <- touchdowns(2, 0.3, -50, 0.02, n = 100, fetch = 40, engine = "exact")
  expect_error(plot_footprint(td, sensor_point(0, 0, 2), wind_direction = 270,
                              cell = 1e-4),
               "choose a cell of at least")
})

test_that("R's failure to allocate a result leaves no C++ memory behind", {
  skip_on_os(c("windows", "mac"))
  # A sanitizer holds freed memory back: resident memory says nothing there.
  skip_if(nzchar(Sys.getenv("QUORVANE_SANITIZED")), "sanitized build")
  # In a fresh R started with a small vector heap, the heap is capped below
  # the size of a call's result (about 20 MB of touchdowns), so R fails to
  # allocate the columns; the call's own C++ columns must be released all
  # the same. Without that, each failure kept most of the result's size.
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)), add = TRUE)
  writeLines(c(
    "library(Quorvane)",
    "rss <- function() as.numeric(gsub('[^0-9]', '', grep('^VmRSS:',",
    "  readLines('/proc/self/status'), value = TRUE))) * 1024",
    "big <- function() utils::capture.output(.Call('Quorvane_csFs',",
    "  rep(3, 5e4), rep(0, 5e4), rep(0, 5e4), 0.021, 0.3, 0.01, 0.02,",
    "  1.25, 2.5, 2, 0.4, 4.44, 1, 60, PACKAGE = 'Quorvane'))",
    "set.seed(3)",
    "invisible(gc())",
    "before <- rss()",
    "mem.maxVSize(gc()[2, 4] + 1)",
    "msgs <- vapply(1:3, function(i) tryCatch({ big(); 'no error' },",
    "  error = function(e) conditionMessage(e)), '')",
    "mem.maxVSize(Inf)",
    "invisible(gc())",
    "after <- rss()",
    "invisible(utils::capture.output(res <- .Call('Quorvane_csFs',",
    "  rep(3, 5e4), rep(0, 5e4), rep(0, 5e4), 0.021, 0.3, 0.01, 0.02,",
    "  1.25, 2.5, 2, 0.4, 4.44, 1, 60, PACKAGE = 'Quorvane')))",
    "saveRDS(list(msgs = msgs, grown = after - before,",
    "             need = as.numeric(object.size(res))), commandArgs(TRUE))"),
    script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c(script, out),
                    env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = ":")),
                            "R_VSIZE=10M"),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  r <- readRDS(out)
  expect_match(r$msgs, "vector memory|cannot allocate", all = TRUE)
  expect_gt(r$need, 1.5e7)
  expect_lt(r$grown, 0.25 * r$need)
})

test_that("an interval table's columns are numbers, or refused naming them", {
  iv <- data.frame(start = as.POSIXct("2026-06-01", tz = "UTC") + 900 * 0:1,
                   ustar = c(0.379, 0.35), L = -40, z0 = 0.03, wind_direction = 270,
                   C_point = c(1280, 1281), C_background = 1250)
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  refused <- list(
    list(col = "C_point", value = factor(c(1280, 1281)), what = "C_point must be numbers, not a factor"),
    list(col = "L", value = c("stable", "-40"), what = "L must be numbers, not text that is not numbers (\"stable\" in row 1)"),
    list(col = "ustar", value = factor(c(0.379, 0.35)), what = "ustar must be numbers, not a factor"),
    list(col = "z0", value = c(TRUE, FALSE), what = "z0 must be numbers, not of class logical"),
    list(col = "C_background", value = iv$start, what = "C_background must be numbers, not of class POSIXct"))
  for (case in refused) {
    bad <- iv
    bad[[case$col]] <- case$value
    expect_error(campaign(bad, sensor_point(35, 10, 2), field, n = 50, fetch = 40),
                 paste0("intervals$", case$what), fixed = TRUE, label = case$col)
    expect_error(sensor_placement(field, sensor_point(35, 10, 2), climate = bad, n = 50,
                                  positions = data.frame(x = 40, y = 10)),
                 paste0("climate$", case$what), fixed = TRUE, label = case$col)
  }
  # Text that is numbers throughout is read as them, with a message.
  texts <- transform(iv, ustar = format(ustar), L = as.character(L))
  expect_message(got <- Quorvane:::check_intervals(texts), "intervals$ustar is text", fixed = TRUE)
  expect_identical(got$ustar, iv$ustar)
  expect_identical(got$L, iv$L)
})

test_that("wrong shapes and values are named in the package's words", {
  set.seed(1)
  td <- touchdowns(2, 0.35, -40, 0.03, n = 300, fetch = 40, engine = "exact")
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  pt <- sensor_point(35, 10, 2)
  cq <- concentration_per_emission(td, list(a = pt, b = sensor_point(35, 0, 2)), field, 270)
  iv <- data.frame(start = as.POSIXct("2026-06-01", tz = "UTC") + 900 * 0:1)
  no_start <- iv
  no_start$start[1] <- NA
  without_y <- td
  without_y$yOut <- NULL
  text_x <- td
  text_x$xOut <- as.character(text_x$xOut)
  cases <- list(
    list(quote(emission_rate(c(1280, 1290), 1250, cq, cq_se = c(0.01, 0.02, 0.03))),
         "cq_se must be one value or shaped like cq (2 x 1), not 3 value(s)"),
    list(quote(average_concentrations(data.frame(time = iv$start[0], value = numeric()),
                                      iv, period = 15)),
         "log has no readings (no rows)"),
    list(quote(average_concentrations(data.frame(time = iv$start[2] + 0:100, value = 1.9),
                                      no_start, period = 15)),
         "intervals$start is NA in row(s) 1"),
    list(quote(site_grid(sources = list(a = data.frame(lon = c(Inf, 1, 1),
                                                       lat = c(50, 50, 50.001))))),
         "longitudes and latitudes must be finite degrees, not Inf"),
    list(quote(map_touchdowns(without_y, pt, 270)), "td has lost its column(s) yOut"),
    list(quote(plot_footprint(without_y, pt, field, 270)), "td has lost its column(s) yOut"),
    list(quote(concentration_per_emission(text_x, pt, field, 270)),
         "td$xOut must be numbers, not character"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE, label = deparse(case[[1]])[1])
    expect_null(conditionCall(err), label = deparse(case[[1]])[1])
  }
})

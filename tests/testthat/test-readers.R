# Field files to interval tables: the formats' pitfalls, each handled or
# refused naming the column and the file.

flux_file <- system.file("extdata", "flux_network.csv", package = "Quorvane")
ec_file <- system.file("extdata", "eddy_covariance.csv", package = "Quorvane")

# A copy of a fixture with its text changed.
edited <- function(file, from, to, fixed = TRUE) {
  out <- tempfile(fileext = ".csv")
  writeLines(gsub(from, to, readLines(file), fixed = fixed), out)
  out
}

test_that("a flux network's table: start stamps, positions, missing codes, units", {
  iv <- read_flux_network(flux_file, tz = "Etc/GMT+6", height = 3,
                          position = "_1_1_1")
  expect_identical(iv$start[1], as.POSIXct("2026-06-01 10:00", tz = "Etc/GMT+6"))
  expect_identical(iv$end[1] - iv$start[1], as.difftime(30, units = "mins"))
  expect_identical(attr(iv$start, "tzone"), "Etc/GMT+6")
  expect_equal(iv$ustar[1], 0.40)
  expect_equal(iv$L[1], -45)
  expect_equal(iv$wind_direction[1], 262)
  expect_equal(iv$su_ustar[1], 1.00 / 0.40)
  # z0 and sigma_w through the model's own profiles.
  expect_equal(iv$z0[1], roughness_length(3.6, 0.4, -45, height = 3))
  expect_equal(iv$temperature[1], 24.5 + 273.15)     # degrees C to K
  expect_equal(iv$pressure[1], 98.2e3)               # kPa to Pa, site column
  expect_identical(iv$FC_SSITC_TEST, c(0, 0, 2, 1, 0, 1))
  # -9999 is missing, with the reason; campaign() skips it.
  expect_true(is.na(iv$ustar[3]))
  expect_match(iv$note[3], "missing USTAR_1_1_1, MO_LENGTH_1_1_1")
  expect_true(all(is.na(iv$note[-3])))
  # The other position of the same file.
  upper <- read_flux_network(flux_file, tz = "Etc/GMT+6", height = 4,
                             position = "_1_2_1")
  expect_equal(upper$ustar[3], 0.37)
  # amerifluxr's data frame reads as the file does.
  table <- utils::read.csv(flux_file, comment.char = "#")
  expect_identical(read_flux_network(table, tz = "Etc/GMT+6", height = 3,
                                     position = "_1_1_1"), iv)
})

test_that("a flux network's pitfalls are refused with the reason", {
  args <- list(tz = "Etc/GMT+6", height = 3, position = "_1_1_1")
  cases <- list(
    list(file = flux_file, position = NULL,
         msg = "several sonic positions (_1_1_1, _1_2_1): choose one with position"),
    list(file = flux_file, tz = "America/Chicago",
         msg = "has daylight saving"),
    list(file = flux_file, tz = "Mars/Olympus", msg = "not a time zone R knows"),
    list(file = edited(flux_file, "TIMESTAMP_START", "START"),
         msg = "has no column TIMESTAMP_START"),
    list(file = edited(flux_file, "WS_1_1_1", "WSPD_1_1_1"),
         msg = "has no column WS (or WS_1_1_1)"),
    list(file = edited(flux_file, "202606011000,", "2026-06-01 10:00,"),
         msg = "TIMESTAMP_START must be YYYYMMDDHHMM"))
  for (case in cases) {
    a <- utils::modifyList(args, case[setdiff(names(case), c("file", "msg"))])
    if ("position" %in% names(case) && is.null(case$position)) a["position"] <- list(NULL)
    expect_error(do.call(read_flux_network, c(list(case$file), a)), case$msg,
                 fixed = TRUE, label = case$msg)
  }
  # The file is named where a column is missing.
  expect_error(read_flux_network(edited(flux_file, "WS_1_1_1", "WSPD_1_1_1"),
                                 tz = "UTC", height = 3, position = "_1_1_1"),
               "file .*\\.csv has no column WS")
  # A nondimensional MO_LENGTH (all values small) is refused.
  table <- utils::read.csv(flux_file, comment.char = "#")
  table$MO_LENGTH_1_1_1 <- c(-0.07, -0.05, -9999, -0.09, 0.08, 0.1)
  expect_error(read_flux_network(table, tz = "UTC", height = 3, position = "_1_1_1"),
               "MO_LENGTH should be the Obukhov length in m")
  # ZL where there is no MO_LENGTH: L = (z - d)/ZL.
  zl <- table[setdiff(names(table), c("MO_LENGTH_1_1_1", "MO_LENGTH_1_2_1"))]
  zl$ZL_1_1_1 <- c(-0.05, -0.04, -9999, -0.08, 0.06, 0.1)
  iv <- read_flux_network(zl, tz = "UTC", height = 3.5, displacement = 0.5,
                          position = "_1_1_1")
  expect_equal(iv$L[1], 3 / -0.05)
})

test_that("an eddy-covariance output: end stamps, units from its header, its error label", {
  iv <- read_eddy_covariance(ec_file, tz = "Etc/GMT-1", height = 2.5)
  # date and time mark the end of each period.
  expect_identical(iv$end[1], as.POSIXct("2026-06-01 10:30", tz = "Etc/GMT-1"))
  expect_identical(iv$start[1], as.POSIXct("2026-06-01 10:00", tz = "Etc/GMT-1"))
  expect_equal(iv$ustar[1], 0.39)
  expect_equal(iv$su_ustar[1], sqrt(0.96) / 0.39)
  expect_equal(iv$temperature[1], 297.65)
  expect_equal(iv$pressure[1], 98200)
  expect_identical(iv$qc_H, c(0, 1, 2, 1))
  expect_match(iv$note[3], "missing u\\*, L")
  # Units declared otherwise in the header line are converted.
  celsius <- edited(ec_file, "[K],[Pa]", "[degC],[kPa]")
  celsius <- edited(celsius, "297.65,98200", "24.5,98.2")
  other <- read_eddy_covariance(celsius, tz = "Etc/GMT-1", height = 2.5)
  expect_equal(other$temperature[1], 297.65)
  expect_equal(other$pressure[1], 98200)
  hpa <- edited(edited(ec_file, "[K],[Pa]", "[K],[hPa]"), "297.65,98200", "297.65,982")
  expect_equal(read_eddy_covariance(hpa, tz = "UTC", height = 2.5)$pressure[1], 98200)
  expect_error(read_eddy_covariance(edited(ec_file, "[K],[Pa]", "[F],[Pa]"),
                                    tz = "UTC", height = 2.5),
               "the unit of air_temperature is \"[F]\"", fixed = TRUE)
  # Another error label.
  nan <- edited(ec_file, "-9999", "NaN")
  expect_identical(read_eddy_covariance(nan, tz = "Etc/GMT-1", height = 2.5,
                                        na = "NaN")$note, iv$note)
  expect_error(read_eddy_covariance(edited(ec_file, ",u*,", ",ustar,"),
                                    tz = "UTC", height = 2.5),
               "has no column u* (in its second header line)", fixed = TRUE)
})

test_that("a file that is no table is refused naming it, by either reader", {
  empty <- tempfile(fileext = ".csv")
  file.create(empty)
  marked <- tempfile(fileext = ".csv")
  con <- file(marked, "wb")
  writeBin(c(as.raw(c(0xef, 0xbb, 0xbf)), charToRaw("a,b\n1,2,3,4\n")), con)
  close(con)
  folder <- tempfile()
  dir.create(folder)
  for (case in list(list(empty, "is empty"), list(folder, "is a directory"))) {
    expect_error(read_flux_network(case[[1]], tz = "UTC", height = 3),
                 case[[2]], fixed = TRUE, label = case[[2]])
    expect_error(read_eddy_covariance(case[[1]], tz = "UTC", height = 3),
                 case[[2]], fixed = TRUE, label = case[[2]])
  }
  # More values than names (here after a byte-order mark) in R's reader.
  expect_error(read_flux_network(marked, tz = "UTC", height = 3),
               "cannot be read as comma-separated columns (more columns than column names)",
               fixed = TRUE)
})

test_that("the readers' tables run as campaign() intervals", {
  iv <- read_eddy_covariance(ec_file, tz = "Etc/GMT-1", height = 2.5)
  iv$C_point <- 1280
  iv$C_background <- 1250
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  out <- campaign(iv, sensor_point(45, 10, 2.5), field, n = 300,
                  engine = "threads", seed = 1)
  expect_match(out$skipped[3], "^missing ustar, L, z0, wind_direction \\(missing u\\*")
  expect_true(all(is.finite(out$CQ[-3])))
})

test_that("roughness_length() inverts the model's own wind profile", {
  # Neutral: U = ustar / kappa log(z / z0).
  expect_equal(roughness_length(4, 0.4, Inf, height = 2), 2 * exp(-4))
  z0 <- roughness_length(c(3, 4), 0.35, c(-50, 80), height = 3, displacement = 0.5)
  for (i in 1:2) {
    U <- flow_statistics(2.5, 0.35, c(-50, 80)[i], z0[i])$U
    expect_equal(U, c(3, 4)[i], tolerance = 1e-9)
  }
  expect_error(roughness_length(c(3, -1), 0.35, 50, height = 3),
               "element 2: wind_speed must be positive")
})

test_that("an analyser's log is averaged onto the intervals with its coverage", {
  iv <- data.frame(start = as.POSIXct("2026-06-01 10:00", tz = "UTC") + c(0, 900, 1800),
                   end = as.POSIXct("2026-06-01 10:15", tz = "UTC") + c(0, 900, 1800))
  # A point analyser every 10 s for the first 20 minutes, a laser for all 45.
  t <- iv$start[1] + seq(0, 2690, by = 10)
  log <- rbind(data.frame(time = t[t < iv$start[1] + 1200], value = 2,
                          sensor = "point"),
               data.frame(time = t, value = 150, sensor = "laser"))
  laser <- sensor_line(c(0, 100), c(0, 0), 1.5, name = "laser")
  point <- sensor_point(50, 10, 2, name = "point")
  out <- average_concentrations(log, iv, sensor = "sensor")
  expect_equal(out$C_point, c(2, NA, NA))
  expect_equal(out$coverage_point, c(1, 1 / 3, 0))
  out <- average_concentrations(log, iv, sensor = "sensor", min_coverage = 0.3)
  expect_equal(out$C_point, c(2, 2, NA))
  # A path-integrated laser by its path length (ppm-m over m).
  lasers <- average_concentrations(log[log$sensor == "laser", ], iv,
                                   name = "laser", path_integrated = TRUE,
                                   sensors = list(laser, point))
  expect_equal(lasers$C_laser, rep(1.5, 3))
  expect_error(average_concentrations(log[log$sensor == "point", ], iv,
                                      name = "point", path_integrated = TRUE,
                                      sensors = list(laser, point)),
               "needs a line sensor")
  expect_error(average_concentrations(transform(log, time = format(time)), iv,
                                      sensor = "sensor"),
               "log$time must be times", fixed = TRUE)
})

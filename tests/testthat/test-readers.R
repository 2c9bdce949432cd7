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

# A copy of an eddy-covariance output with the numbers of some fields of
# every data line changed.
edit_fields <- function(file, fields, fun) {
  lines <- readLines(file)
  lines[-(1:3)] <- vapply(strsplit(lines[-(1:3)], ","), function(f) {
    f[fields] <- format(fun(as.numeric(f[fields])), digits = 10)
    paste(f, collapse = ",")
  }, "")
  out <- tempfile(fileext = ".csv")
  writeLines(lines, out)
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
  celsius <- edit_fields(edited(ec_file, "[K],[Pa]", "[degC],[kPa]"), 9:10,
                         function(f) c(f[1] - 273.15, f[2] / 1000))
  other <- read_eddy_covariance(celsius, tz = "Etc/GMT-1", height = 2.5)
  expect_equal(other$temperature[1], 297.65)
  expect_equal(other$pressure[1], 98200)
  hpa <- edit_fields(edited(ec_file, "[K],[Pa]", "[K],[hPa]"), 10,
                     function(f) f / 100)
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
  for (bad in list(numeric(), NA_character_, c("time", "value"), 1)) {
    expect_error(average_concentrations(log, iv, value = bad, sensor = "sensor"),
                 "value must name a column of log", fixed = TRUE, label = deparse(bad))
  }
})

plain_flux <- test_path("fixtures", "flux_base_plain.csv")
plain_ec <- test_path("fixtures", "ec_full_output_plain.csv")

test_that("tables as the formats allow them: no QC columns, no comments or suffixes, a BOM, CRLF", {
  # A network table with one unsuffixed position, ZL only, no quality
  # columns, a period absent, a missing TA and PA.
  expect_warning(expect_message(
    iv <- read_flux_network(plain_flux, tz = "Etc/GMT+6", height = 3),
    "1 period(s) absent (no row), in 1 gap(s): 2019-07-01 01:30 to 2019-07-01 02:00 (1)",
    fixed = TRUE), "L comes from ZL = (z - d)/L with the displacement height d left at 0",
    fixed = TRUE)
  expect_identical(nrow(iv), 6L)
  expect_equal(iv$L[1], 3 / 0.35)
  expect_equal(iv$temperature[1], 18.4 + 273.15)
  expect_identical(attr(iv, "absent")$periods, 1)
  expect_match(iv$note[3], "^missing USTAR, ZL")
  expect_identical(iv$note[5:6], c("missing TA (no temperature for mass_density())",
                                   "missing PA (no pressure for mass_density())"))
  expect_true(is.finite(iv$ustar[5]) && is.na(iv$temperature[5]))
  # Given a displacement, ZL says nothing more.
  expect_no_warning(suppressMessages(
    read_flux_network(plain_flux, tz = "Etc/GMT+6", height = 3, displacement = 0)))
  # A processing program's output: a BOM, CRLF, no qc_ columns, an empty
  # unit cell (the program's K), NaN as its error label, stamps out of order.
  expect_message(ec <- read_eddy_covariance(plain_ec, tz = "Etc/GMT-1", height = 3,
                                            na = "NaN"), "1 period(s) absent", fixed = TRUE)
  expect_identical(format(ec$end, "%H:%M"), c("11:30", "12:00", "12:30", "13:30"))
  expect_equal(ec$ustar[1:2], c(0.41, 0.42))
  expect_equal(ec$temperature[2], 299.15)
  expect_identical(ec$note[3], "missing u*, L")
  expect_false(any(grepl("^qc_", names(ec))))
})

# A copy of a text fixture with its data lines (after `skip` header lines)
# changed by fun.
with_lines <- function(file, fun, skip = 1) {
  lines <- readLines(file)
  lines <- c(lines[seq_len(skip)], fun(lines[-seq_len(skip)]))
  out <- tempfile(fileext = ".csv")
  writeLines(lines, out)
  out
}

test_that("damaged tables: order, repeats, zero-length periods and impossible values", {
  read_net <- function(f) suppressMessages(suppressWarnings(
    read_flux_network(f, tz = "Etc/GMT+6", height = 3, displacement = 0)))
  read_ec <- function(f) suppressMessages(
    read_eddy_covariance(f, tz = "Etc/GMT-1", height = 3, na = "NaN"))
  base <- read_net(plain_flux)
  # Rows out of order are sorted; a row repeated whole is dropped, named.
  expect_identical(read_net(with_lines(plain_flux, rev)), base)
  expect_warning(twice <- read_flux_network(with_lines(plain_flux, function(l) l[c(1, 2, 2:6)]),
                                            tz = "Etc/GMT+6", height = 3, displacement = 0),
                 "1 repeated row(s) dropped (TIMESTAMP_START 2019-07-01 00:30)", fixed = TRUE)
  expect_identical(twice, base)
  zero <- read_net(with_lines(plain_flux, function(l) sub("^(201907010000),201907010030",
                                                          "\\1,\\1", l)))
  expect_identical(zero$note[1], "zero-length period (its end is its start)")
  expect_true(is.na(zero$ustar[1]))
  refused <- list(
    list(function(l) c(l, sub("0.21,", "0.22,", l[1], fixed = TRUE)), read_net,
         "1 TIMESTAMP_START stamp(s) appear in rows that differ (2019-07-01 00:00)"),
    list(function(l) sub(",185,", ",400,", l, fixed = TRUE), read_net,
         "WD [degrees from north] has 1 value(s) outside 0 to 360 (400 at 2019-07-01 00:00)"),
    # Kelvin in the network's degrees C, pascal in its kPa.
    list(function(l) sub(",18.4,", ",291.55,", l, fixed = TRUE), read_net,
         "TA [C] has 1 value(s) outside 180 to 335 (564.7 K at 2019-07-01 00:00)"),
    list(function(l) sub(",97.1$", ",97100", l), read_net,
         "PA [kPa] has 3 value(s) outside 50000 to 110000 (97100000 Pa at 2019-07-01 00:00)"))
  for (case in refused) {
    expect_error(case[[2]](with_lines(plain_flux, case[[1]])), case[[3]], fixed = TRUE,
                 label = case[[3]])
  }
  # The processing program's units line saying C over kelvin, kPa over
  # pascal.
  ec_units <- function(temperature, pressure) function(l) {
    l[2] <- sub(",,[Pa],", paste0(",[", temperature, "],[", pressure, "],"), l[2],
                fixed = TRUE)
    l
  }
  expect_error(read_ec(with_lines(plain_ec, ec_units("C", "Pa"), skip = 1)),
               "air_temperature [C] has 4 value(s) outside 180 to 335 (572 K at 2021-08-14 11:00)", fixed = TRUE)
  expect_error(read_ec(with_lines(plain_ec, ec_units("K", "kPa"), skip = 1)),
               "air_pressure [kPa] has 4 value(s) outside 50000 to 110000", fixed = TRUE)
  expect_error(read_ec(with_lines(plain_ec, function(l) sub(",312.5,", ",-12.5,", l),
                                  skip = 3)),
               "wind_dir [deg_from_north] has 1 value(s) outside 0 to 360", fixed = TRUE)
})

test_that("a decade of half-hours reads in one pass", {
  n <- 2000
  t0 <- as.POSIXct("2010-01-01", tz = "UTC") + (seq_len(n) - 1) * 1800
  d <- data.frame(TIMESTAMP_START = format(t0, "%Y%m%d%H%M"),
                  TIMESTAMP_END = format(t0 + 1800, "%Y%m%d%H%M"),
                  USTAR = 0.3, MO_LENGTH = rep(c(-40, 60), length.out = n),
                  WD = 200, WS = 0.3 / 0.4 * log(3 / 0.05), U_SIGMA = 0.75,
                  V_SIGMA = 0.6, W_SIGMA = 0.38)
  d$USTAR[7] <- -9999
  iv <- read_flux_network(d, tz = "UTC", height = 3)
  # Every period as the one-row reading gives it.
  one <- read_flux_network(d[2, ], tz = "UTC", height = 3)
  expect_equal(iv$z0[2], one$z0)
  expect_equal(iv$z0[c(1, 3)], roughness_length(d$WS[1], 0.3, c(-40, -40), height = 3))
  expect_identical(sum(is.na(iv$ustar)), 1L)
})

test_that("an analyser's log as it really comes: error labels, repeats, coarse stamps, NA times", {
  iv <- data.frame(start = as.POSIXct("2026-06-01 10:00", tz = "UTC") + c(0, 900),
                   end = as.POSIXct("2026-06-01 10:15", tz = "UTC") + c(0, 900))
  t <- iv$start[1] + seq(0, 1790, by = 10)
  log <- data.frame(time = t, value = 2)
  clean <- average_concentrations(log, iv, name = "a")
  expect_equal(clean$C_a, c(2, 2))
  labelled <- log
  labelled$value[c(3, 100)] <- -9999
  cases <- list(
    # The error label is missing, not a concentration.
    list(log = labelled, C = c(2, 2), coverage = c(89, 89) / 90),
    list(log = transform(labelled, value = ifelse(value < 0, -1, value)),
         na = -1, C = c(2, 2), coverage = c(89, 89) / 90),
    # A log appended twice counts each reading once.
    list(log = rbind(log, log), C = c(2, 2), coverage = c(1, 1),
         message = "180 repeated reading(s)"),
    # Stamps each minute on readings every 10 s: spread over the minute,
    # the readings that agree too.
    list(log = data.frame(time = iv$start[1] + 60 * ((seq_along(t) - 1) %/% 6),
                          value = rep(c(2, 4), each = 90)),
         C = c(2, 4), coverage = c(1, 1), message = "readings share stamps 60 s apart"),
    list(log = data.frame(time = rep(iv$start[1] + 60 * ((seq_along(t) - 1) %/% 6), 2),
                          value = rep(c(2, 4, 2, 4), each = 90)),
         C = c(2, 4), coverage = c(1, 1), message = "180 repeated reading(s)"))
  for (case in cases) {
    run <- function() average_concentrations(case$log, iv, name = "a",
                                             na = if (is.null(case$na)) -9999 else case$na)
    if (is.null(case$message)) out <- run() else
      expect_message(out <- run(), case$message, fixed = TRUE)
    expect_equal(out$C_a, case$C)
    expect_equal(out$coverage_a, case$coverage)
  }
  broken <- log
  broken$time[c(4, 9)] <- NA
  expect_error(average_concentrations(broken, iv, name = "a"),
               "log$time is NA in 2 row(s) (4, 9): a reading needs its time", fixed = TRUE)
  # A laser's ppm-m taken as a concentration, and the other way round.
  laser <- sensor_line(c(0, 100), c(0, 0), 1.5, name = "laser")
  iv$C_background <- 1.9
  along <- data.frame(time = t, value = 1.9 * 100 + 20)
  expect_warning(average_concentrations(along, iv, name = "laser", sensors = laser),
                 "about its path's length (100 m): is its log path-integrated",
                 fixed = TRUE)
  expect_warning(average_concentrations(transform(along, value = 2.1), iv, name = "laser",
                                        sensors = laser, path_integrated = TRUE),
                 "is its log a concentration already")
  marked <- structure(along, unit = "ppm-m")
  expect_error(average_concentrations(marked, iv, name = "laser", sensors = laser),
               "the log is in ppm-m, integrated along the laser's path")
})

laser_file <- system.file("extdata", "laser_log.txt", package = "Quorvane")
ringdown_file <- system.file("extdata", "CRDS1234-20210814-115800Z-DataLog_User.dat",
                             package = "Quorvane")

test_that("an open-path laser's sentences: checksums, cut lines, the fit and the light", {
  expect_message(laser <- read_laser_log(laser_file, tz = "UTC"),
                 "2 line(s) dropped (1 bad checksum, 1 cut or not a sentence)", fixed = TRUE)
  # 60 readings, one with a bad checksum, one cut; another sentence passed over.
  expect_identical(nrow(laser), 58L)
  expect_identical(attr(laser, "unit"), "ppm-m")
  expect_identical(laser$time[1], as.POSIXct("2021-08-14 11:58:00", tz = "UTC"))
  expect_equal(laser$r2[1:2], c(99, 97))
  expect_identical(sum(!is.na(laser$screened)), 2L)
  expect_true(all(is.na(laser$value[!is.na(laser$screened)])))
  # The light's range, where given, screens the one dim reading too.
  lit <- suppressMessages(read_laser_log(laser_file, tz = "UTC", light = c(1000, 20000)))
  # The reasons are kinds, the reading's own value in its columns.
  expect_identical(sort(unique(stats::na.omit(lit$screened))),
                   c("fit R2 below 95", "light outside 1000 to 20000"))
  expect_identical(lit$light[lit$screened %in% "light outside 1000 to 20000"], 310)
  # Many files are named by the first few.
  expect_message(Quorvane:::report_dropped(c("alarm status" = 2), paste0("hour", 1:72, ".dat")),
                 "^hour1.dat, hour2.dat, hour3.dat and 69 more: 2 line\\(s\\) dropped")
  not_a_log <- tempfile()
  writeLines(c("a,b", "1,2"), not_a_log)
  expect_error(read_laser_log(not_a_log, tz = "UTC"), "holds no sentence of readings")
  # A checksum computed here from its definition.
  body <- "GFDTA,190.3,99,152.3,5509,2021/08/14 11:58:00,AQ1234,0000"
  expect_identical(sprintf("%02X", Reduce(bitwXor, utf8ToInt(body))), "4E")
  # Ready for the intervals, divided by the path.
  iv <- data.frame(start = as.POSIXct("2021-08-14 11:58", tz = "UTC"),
                   end = as.POSIXct("2021-08-14 11:59", tz = "UTC"))
  path <- sensor_line(c(0, 152.3), c(0, 0), 1.5, name = "laser")
  out <- average_concentrations(laser, iv, name = "laser", path_integrated = TRUE,
                                sensors = path)
  inside <- laser$time < iv$end & !is.na(laser$value)
  expect_equal(out$C_laser, mean(laser$value[inside]) / 152.3)
})

test_that("a ring-down analyser's user log: its local clock, alarms, dry and wet", {
  expect_message(crds <- read_ringdown_log(ringdown_file, tz = "Europe/Berlin"),
                 "3 line(s) dropped (3 alarm status)", fixed = TRUE)
  expect_identical(nrow(crds), 237L)
  # 13:58 in summer time is 11:58 UTC.
  expect_identical(format(crds$time[1], "%H:%M:%OS3", tz = "UTC"), "11:58:00.500")
  expect_identical(crds$value, crds$dry)
  expect_true(is.na(crds$value[51]))
  wet <- suppressMessages(read_ringdown_log(ringdown_file, tz = "Europe/Berlin", dry = FALSE))
  expect_identical(wet$value, wet$wet)
  expect_true(all(wet$wet < wet$dry, na.rm = TRUE))
  expect_error(read_ringdown_log(ringdown_file, tz = "UTC", species = "NH3"),
               "has no column NH3, NH3_dry")
  # Two hourly files read as one; the hour a clock repeats in autumn.
  lines <- readLines(ringdown_file)
  late <- tempfile()
  # The next hour's file: an hour later on both clocks.
  later <- vapply(strsplit(lines[-1], " +"), function(f) {
    f[6] <- sprintf("%.3f", as.numeric(f[6]) + 3600)
    f[1:2] <- strsplit(format(.POSIXct(as.numeric(f[6]), tz = "Europe/Berlin"),
                              "%Y-%m-%d %H:%M:%OS3"), " ")[[1]]
    paste(f, collapse = " ")
  }, "")
  writeLines(c(lines[1], later), late)
  both <- suppressMessages(read_ringdown_log(c(ringdown_file, late), tz = "Europe/Berlin"))
  expect_identical(nrow(both), 2L * 237L)
  autumn <- c("2021-10-31 02:59:58", "2021-10-31 02:59:59", "2021-10-31 02:00:00",
              "2021-10-31 02:00:01", "2021-10-31 03:00:00")
  t <- Quorvane:::log_clock(autumn, "%Y-%m-%d %H:%M:%S", "Europe/Berlin")
  expect_identical(as.numeric(diff(t)), c(1, 1, 1, 3599))
})

test_that("an upwind analyser as every sensor's background", {
  iv <- read_eddy_covariance(ec_file, tz = "Etc/GMT-1", height = 2.5)
  iv$C_point <- 1280
  iv$C_upwind <- 1250
  iv$C_upwind_se <- 4
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  sensors <- list(sensor_point(45, 10, 2.5), sensor_point(-60, 10, 2.5, name = "upwind"))
  named <- campaign(iv, sensors, field, n = 300, seed = 1, background = "upwind",
                    uncertainty = FALSE)
  by_hand <- transform(iv, C_background = C_upwind, C_background_se = C_upwind_se)
  by_hand$C_upwind <- by_hand$C_upwind_se <- NULL
  direct <- campaign(by_hand, sensors[1], field, n = 300, seed = 1, uncertainty = FALSE)
  expect_identical(unique(named$sensor), "point")
  expect_identical(named$Q, direct$Q)
  expect_identical(named$Q_se, direct$Q_se)
  expect_true(all(named$C_background_se[!is.na(named$Q)] == 4))
  expect_error(campaign(iv, sensors, field, n = 300, background = "far"),
               "needs the intervals' column C_far")
  expect_error(campaign(transform(iv, C_background = 1), sensors, field, n = 300,
                        background = "upwind"), "give one background, not both")
})

# A copy of file's lines, written as bytes after `prefix` (a byte-order
# mark, say), with line `at` made `width` characters long.
rewritten <- function(file, prefix = raw(), at = NULL, width = 0) {
  lines <- readLines(file)
  if (!is.null(at)) lines[at] <- paste0(lines[at], strrep("7", width))
  out <- tempfile(fileext = ".csv")
  con <- file(out, "wb")
  writeBin(c(prefix, charToRaw(paste0(paste(lines, collapse = "\n"), "\n"))), con)
  close(con)
  out
}

test_that("a byte-order mark before comment lines, and a damaged line of any length", {
  read <- list(
    flux = function(f) read_flux_network(f, tz = "Etc/GMT+6", height = 3,
                                         position = "_1_1_1"),
    ec = function(f) read_eddy_covariance(f, tz = "UTC", height = 2.5))
  files <- list(flux = flux_file, ec = ec_file)
  bom <- as.raw(c(0xef, 0xbb, 0xbf))
  for (r in names(read)) {
    plain <- suppressMessages(suppressWarnings(read[[r]](files[[r]])))
    # The mark is not part of the first line, a comment or the names.
    expect_identical(suppressMessages(suppressWarnings(
      read[[r]](rewritten(files[[r]], bom)))), plain, label = r)
    # A data line of millions of characters (R's table reader is
    # quadratic in a line's length) is dropped and counted; the rest kept.
    n <- length(readLines(files[[r]]))
    damaged <- rewritten(files[[r]], at = n, width = 5e6)
    expect_warning(got <- suppressMessages(read[[r]](damaged)),
                   sprintf("1 damaged line(s) of more than 100,000 characters dropped (line %d)", n),
                   fixed = TRUE, label = r)
    expect_identical(got$ustar, utils::head(plain$ustar, -1), label = r)
    # A row cut short inside the file (read padded, its last value perhaps
    # a shorter number) is dropped and counted too: its period is absent.
    lines <- readLines(files[[r]])
    at <- n - 2L
    cut <- tempfile(fileext = ".csv")
    writeLines(replace(lines, at, substr(lines[at], 1, nchar(lines[at]) - 12)), cut)
    expect_warning(got <- suppressMessages(read[[r]](cut)),
                   sprintf("1 damaged line(s) cut short dropped (fewer fields than its first line; line %d)", at),
                   fixed = TRUE, label = r)
    kept <- got$start %in% plain$start[!is.na(plain$ustar)] & !is.na(got$ustar)
    expect_identical(sum(!is.na(got$ustar)), sum(!is.na(plain$ustar)) - 1L, label = r)
    expect_identical(got$ustar[kept], plain$ustar[match(got$start[kept], plain$start)], label = r)
  }
  # Damaged names are no table.
  expect_error(read_flux_network(rewritten(flux_file, at = 3, width = 2e5), tz = "UTC",
                                 height = 3),
               "its first line of names has 200,", fixed = TRUE)
})

test_that("a file without a usable row gives its row with its note, or says it has no data", {
  flux <- readLines(flux_file)
  names_at <- grep("^TIMESTAMP_START", flux)
  row <- strsplit(flux[names_at + 1], ",")[[1]]
  row[grep("^USTAR_1_1_1$", strsplit(flux[names_at], ",")[[1]])] <- "-9999"
  one <- tempfile(fileext = ".csv")
  writeLines(c(flux[seq_len(names_at)], paste(row, collapse = ",")), one)
  got <- read_flux_network(one, tz = "Etc/GMT+6", height = 3, position = "_1_1_1")
  expect_identical(nrow(got), 1L)
  expect_match(got$note, "missing USTAR_1_1_1")
  bare <- tempfile(fileext = ".csv")
  writeLines(flux[seq_len(names_at)], bare)
  expect_error(read_flux_network(bare, tz = "Etc/GMT+6", height = 3),
               "has no data: its names, but no row", fixed = TRUE)
  ec <- readLines(ec_file)
  cells <- strsplit(ec[4], ",")[[1]]
  cells[match("u*", strsplit(ec[2], ",")[[1]])] <- "-9999"
  one_ec <- tempfile(fileext = ".csv")
  writeLines(c(ec[1:3], paste(cells, collapse = ",")), one_ec)
  expect_identical(read_eddy_covariance(one_ec, tz = "UTC", height = 2.5)$note, "missing u*")
})

test_that("a column twice, garbage bytes and a negative variance are named", {
  flux <- readLines(flux_file)
  names_at <- grep("^TIMESTAMP_START", flux)
  twice <- flux
  twice[names_at] <- sub("USTAR_1_2_1", "USTAR_1_1_1", twice[names_at])
  f <- tempfile(fileext = ".csv")
  writeLines(twice, f)
  expect_error(read_flux_network(f, tz = "Etc/GMT+6", height = 3),
               "has the column(s) USTAR_1_1_1 more than once", fixed = TRUE)
  # Bytes that are no text after the last row.
  garbage <- tempfile(fileext = ".csv")
  con <- file(garbage, "wb")
  writeBin(c(charToRaw(paste0(paste(flux, collapse = "\n"), "\n")),
             as.raw(c(0xff, 0xfe, 0x01, 0x80, 0x0a, 0xc3, 0x28, 0x0a))), con)
  close(con)
  expect_warning(got <- suppressMessages(read_flux_network(garbage, tz = "Etc/GMT+6",
                                                           height = 3, position = "_1_1_1")),
                 "2 damaged line(s) of bytes that are no text dropped", fixed = TRUE)
  expect_identical(got$ustar, suppressMessages(read_flux_network(
    flux_file, tz = "Etc/GMT+6", height = 3, position = "_1_1_1"))$ustar)
  ec <- readLines(ec_file)
  cells <- strsplit(ec[4], ",")[[1]]
  cells[match("u_var", strsplit(ec[2], ",")[[1]])] <- "-0.5"
  negative <- tempfile(fileext = ".csv")
  writeLines(c(ec[1:3], paste(cells, collapse = ","), ec[-(1:4)]), negative)
  expect_no_warning(got <- suppressMessages(read_eddy_covariance(negative, tz = "UTC",
                                                                 height = 2.5)))
  expect_identical(got$note[1], "u_var must not be negative, not -0.5")
})

test_that("every analyser-log reader keeps the log's contract", {
  # A reader per row, with a sample log the package ships: every exported
  # read_*_log() is here, so a new reader is held to the contract too.
  extdata <- function(f) system.file("extdata", f, package = "Quorvane")
  readers <- list(
    read_laser_log = function() read_laser_log(extdata("laser_log.txt"), tz = "UTC"),
    read_ringdown_log = function() {
      read_ringdown_log(extdata("CRDS1234-20210814-115800Z-DataLog_User.dat"),
                        tz = "Europe/Berlin")
    })
  expect_setequal(grep("^read_.*_log$", getNamespaceExports("Quorvane"), value = TRUE),
                  names(readers))
  for (nm in names(readers)) {
    log <- suppressMessages(readers[[nm]]())
    expect_s3_class(log, "data.frame")
    expect_identical(names(log)[1:2], c("time", "value"), label = nm)
    expect_s3_class(log$time, "POSIXct")
    expect_false(anyNA(log$time), label = nm)
    expect_false(is.unsorted(log$time), label = nm)
    expect_true(is.double(log$value), label = nm)
    unit <- attr(log, "unit")
    expect_true(is.character(unit) && length(unit) == 1 && nzchar(unit), label = nm)
    dropped <- attr(log, "dropped")
    expect_true(is.numeric(dropped) && !is.null(names(dropped)) && all(dropped >= 0),
                label = nm)
    # What the contract is for: the log averages onto intervals.
    iv <- data.frame(start = min(log$time) + c(0, 900))
    avg <- average_concentrations(log, iv, name = "s", period = 15, min_coverage = 0,
                                  path_integrated = identical(unit, "ppm-m"),
                                  sensors = if (identical(unit, "ppm-m")) {
                                    list(s = sensor_line(c(0, 100), c(0, 0), 1.5, name = "s"))
                                  })
    expect_true("C_s" %in% names(avg), label = nm)
  }
})

# Ring-down files as the analyser writes them (a header line, columns
# padded with spaces): rows every `every` seconds from the UTC instant
# `from` for `rows` rows, DATE and TIME on the clock of `clock`, with or
# without EPOCH_TIME.
ringdown_files <- function(from, rows, clock, every = 10, epoch = TRUE, hours = 1) {
  lapply(seq_len(hours), function(h) {
    utc <- as.POSIXct(from, tz = "UTC") + (h - 1) * 3600 + every * (seq_len(rows) - 1) + 0.25
    local <- format(utc, "%Y-%m-%d %H:%M:%OS3", tz = clock)
    jan1 <- as.numeric(as.POSIXct(paste0(format(utc[1], "%Y"), "-01-01"), tz = "UTC"))
    frac <- (as.numeric(utc) - jan1) / 86400
    body <- paste(local, sprintf("%.9f", frac), sprintf("%.7f", frac * 24),
                  sprintf("%.9f", frac + 1),
                  if (epoch) sprintf("%.3f", as.numeric(utc)), "0",
                  sprintf("%.6f", 2 + seq_len(rows) / 1e4), sprintf("%.6f", 2.05 + seq_len(rows) / 1e4))
    f <- tempfile(fileext = "-DataLog_User.dat")
    writeLines(c(paste("DATE       TIME         FRAC_DAYS_SINCE_JAN1 FRAC_HRS_SINCE_JAN1 JULIAN_DAYS",
                       if (epoch) "EPOCH_TIME    ", "ALARM_STATUS CH4      CH4_dry"), body), f)
    structure(f, utc = utc)
  })
}

test_that("ring-down times are EPOCH_TIME's: files in any order, a set inside the repeated hour", {
  # The autumn night in Berlin: 02:00 to 03:00 local comes twice (00:00 to
  # 02:00 UTC), a file an hour.
  files <- ringdown_files("2021-10-31 00:00:00", 360, "Europe/Berlin", hours = 3)
  truth <- do.call(c, lapply(files, attr, "utc"))
  paths <- unlist(files)
  for (case in list(list(order = 1:3, label = "in order"),
                    list(order = 3:1, label = "backwards"),
                    list(order = c(2, 3), label = "beginning inside the repeated hour"),
                    list(order = c(3, 1, 2), label = "shuffled"))) {
    crds <- expect_silent(read_ringdown_log(paths[case$order], tz = "Europe/Berlin"))
    expected <- sort(do.call(c, lapply(files[case$order], attr, "utc")))
    expect_equal(as.numeric(crds$time), as.numeric(expected), tolerance = 0, label = case$label)
    expect_identical(attr(crds$time, "tzone"), "Europe/Berlin")
  }
  # The local clock alone, in the files' order, is right in order too.
  local <- unlist(ringdown_files("2021-10-31 00:00:00", 360, "Europe/Berlin", hours = 3,
                                 epoch = FALSE))
  expect_equal(as.numeric(read_ringdown_log(local, tz = "Europe/Berlin")$time),
               as.numeric(truth), tolerance = 1e-6)
  # A log of local time read as UTC: the times are EPOCH_TIME's, and the
  # disagreement is named.
  expect_warning(wrong <- read_ringdown_log(paths[1], tz = "UTC"),
                 "DATE and TIME are not EPOCH_TIME on the clock of UTC at 360 row\\(s\\) \\(2021-10-31 02:00:00.250, 2 h off")
  expect_equal(as.numeric(wrong$time), as.numeric(attr(files[[1]], "utc")))
  # Without EPOCH_TIME, a clock that goes back an hour under a zone with
  # no daylight saving is warned of, naming the stamps, and kept.
  expect_warning(kept <- read_ringdown_log(local[1:2], tz = "UTC"),
                 "the clock goes back \\(2021-10-31 02:59:50.250 to 2021-10-31 02:00:00.250\\), but UTC has no daylight saving")
  expect_identical(nrow(kept), 720L)
  messages <- testthat::capture_messages(suppressWarnings(
    read_ringdown_log(unlist(ringdown_files("2021-06-01 00:00:00", 4, "UTC", hours = 5,
                                            epoch = FALSE)), tz = "Etc/GMT-1")))
  expect_length(messages, 0)
})

# A laser sentence with its checksum, the exclusive or of its characters.
laser_sentence <- function(stamp, ppm_m = 8.5, r2 = 99) {
  body <- sprintf("GFDTA,%.2f,%d,152.3,5000,%s,SN1,0", ppm_m, r2, stamp)
  sum <- Reduce(bitwXor, utf8ToInt(body), 0L)
  sprintf("$%s*%02X", body, sum)
}

test_that("stamps the clock never shows are named and dropped, never shifted", {
  # Berlin goes from 02:00 to 03:00 on 28 March 2021: 02:30 is no time.
  stamps <- c("2021/03/28 01:59:58", "2021/03/28 02:30:00", "2021/03/28 02:30:02",
              "2021/03/28 03:00:00")
  log <- tempfile()
  writeLines(vapply(stamps, laser_sentence, ""), log)
  expect_warning(expect_message(laser <- read_laser_log(log, tz = "Europe/Berlin"),
                                "2 time the clock never shows"),
                 "2 stamp\\(s\\) the clock of Europe/Berlin never shows .*: 2021/03/28 02:30:00, 2021/03/28 02:30:02")
  expect_identical(format(laser$time, "%H:%M:%S"), c("01:59:58", "03:00:00"))
  expect_identical(as.numeric(diff(laser$time)), 2)
  # A ring-down file without EPOCH_TIME alike.
  f <- tempfile()
  writeLines(c("DATE TIME FRAC_DAYS_SINCE_JAN1 ALARM_STATUS CH4 CH4_dry",
               "2021-03-28 01:59:59.000 86.04 0 2.0 2.05",
               "2021-03-28 02:15:00.000 86.05 0 2.0 2.05",
               "2021-03-28 03:00:01.000 86.06 0 2.0 2.05"), f)
  expect_warning(expect_message(crds <- read_ringdown_log(f, tz = "Europe/Berlin"),
                                "1 time the clock never shows"),
                 "never shows .*: 2021-03-28 02:15:00.000")
  expect_identical(as.numeric(diff(crds$time)), 2)
})

test_that("impossible readings are screened with their reason, corrupted lines dropped", {
  stamps <- sprintf("2021/08/14 12:00:%02d", 0:5)
  lines <- c(laser_sentence(stamps[1]), laser_sentence(stamps[2], r2 = 200),
             laser_sentence(stamps[3], ppm_m = -1e6), laser_sentence(stamps[4], r2 = 90),
             laser_sentence(stamps[5]))
  log <- tempfile()
  con <- file(log, "wb")
  # A line of bytes that are no text among them.
  writeBin(c(charToRaw(paste0(paste(lines[1:3], collapse = "\n"), "\n")),
             as.raw(c(0x24, 0xff, 0xfe, 0x2a, 0x0a)),
             charToRaw(paste0(paste(lines[4:5], collapse = "\n"), "\n"))), con)
  close(con)
  expect_message(laser <- read_laser_log(log, tz = "UTC"),
                 "1 line(s) dropped (1 bytes that are no text)", fixed = TRUE)
  expect_identical(laser$screened, c(NA, "fit R2 outside 0 to 100",
                                     "path-integrated concentration below zero",
                                     "fit R2 below 95", NA))
  expect_identical(is.na(laser$value), !is.na(laser$screened))
  # A ring-down file cut in its last line, a negative mixing ratio.
  f <- tempfile()
  writeLines(c("DATE TIME FRAC_DAYS_SINCE_JAN1 ALARM_STATUS CH4 CH4_dry",
               "2021-08-14 12:00:00.000 225.5 0 2.0 2.05",
               "2021-08-14 12:00:10.000 225.6 0 -5 -5.1",
               "2021-08-14 12:00:20.000 225.7 0 2.1 2.15",
               "2021-08-14 12:00:30.000 225.8 0"), f)
  expect_no_warning(expect_message(crds <- read_ringdown_log(f, tz = "UTC"),
                                   "1 cut or incomplete line, 1 mixing ratio below zero",
                                   fixed = TRUE))
  expect_identical(crds$value, c(2.05, 2.15))
  # A concentration below zero is no concentration.
  expect_warning(d <- mass_density(c(1.9, -1), "ppm", molar_mass = 16.04, temperature = 293.15),
                 "1 value(s) of x below zero (-1 at 2) set to NA", fixed = TRUE)
  expect_identical(is.na(as.numeric(d)), c(FALSE, TRUE))
})

# The app's own pieces, without a browser (tests/app/browser.R drives the
# whole app in headless Chromium): the site file, the kinds of the field
# files, what each reader says, and the arguments of quorvane_app().

extdata <- function(f) system.file("extdata", f, package = "Quorvane")

test_that("the bundled field trial's site file is the field trial's geometry", {
  site <- Quorvane:::app_site(paste(readLines(extdata("field_trial_site.csv")), collapse = "\n"))
  expect_identical(site$sources, as_sources(list(source = field_trial$source)))
  expect_identical(site$sensors, list(point = sensor_point(60, 10, 2, name = "point"),
                                      line = sensor_line(c(50, 50), c(-30, 50), 1.5,
                                                         name = "line")))
  expect_null(site$origin)
})

test_that("a site in longitude and latitude is put on site_grid()'s grid", {
  text <- paste("kind,name,lon,lat,height",
                "source,lagoon,-96.4501,41.1201,", "source,lagoon,-96.4495,41.1201,",
                "source,lagoon,-96.4495,41.1205,", "source,lagoon,-96.4501,41.1205,",
                "sensor,laser,-96.4488,41.1196,1.5", "sensor,laser,-96.4488,41.1210,1.5",
                "sensor,upwind,-96.4510,41.1203,2", sep = "\n")
  site <- Quorvane:::app_site(text)
  tab <- utils::read.csv(text = text)
  expected <- site_grid(list(lagoon = tab[1:4, c("lon", "lat")]),
                        tab[5:7, c("name", "lon", "lat", "height")])
  expect_identical(site$sources, expected$sources)
  expect_identical(site$sensors, expected$sensors)
  expect_identical(site$origin, expected$origin)
  expect_s3_class(site$sensors$laser, "quorvane_line")
  expect_s3_class(site$sensors$upwind, "quorvane_point")
})

test_that("a site file that cannot be a site says what is wrong", {
  cases <- list(
    list("name,x,y\nfield,0,0", "the columns kind, name"),
    list("kind,name,x,y,height\nbarn,b,0,0,\nsensor,s,1,1,2", "not 'barn'"),
    list("kind,name,x,y,height\nsource,f,0,0,\nsource,f,1,0,\nsource,f,1,1,", "no sensor"),
    list("kind,name,x,y,height\nsensor,s,0,0,2", "no source"),
    list(paste("kind,name,x,y,height", "source,f,0,0,", "source,f,9,0,", "source,f,9,9,",
               "sensor,s,20,0,2", "sensor,s,20,5,2", "sensor,s,20,9,2", sep = "\n"),
         "'s' has 3 rows"))
  for (case in cases) {
    expect_error(Quorvane:::app_site(case[[1]]), case[[2]], fixed = TRUE)
  }
})

test_that("each bundled file's kind is guessed from its first lines", {
  kinds <- c("flux_network.csv" = "flux network", "eddy_covariance.csv" = "eddy covariance",
             "laser_log.txt" = "laser log",
             "CRDS1234-20210814-115800Z-DataLog_User.dat" = "ringdown log",
             "field_trial_intervals.csv" = "interval table")
  guessed <- vapply(names(kinds), function(f) Quorvane:::app_guess_kind(extdata(f)), "")
  expect_identical(guessed, kinds)
})

test_that("each file shows what its reader said, under the name it was uploaded as", {
  upload <- withr::local_tempdir()
  # A damaged eddy-covariance file: its only row cut in its time.
  ec <- readLines(extdata("eddy_covariance.csv"))
  damaged <- file.path(upload, "0.csv")
  writeLines(c(ec[1:3], substr(ec[4], 1, 40)), damaged)
  r <- Quorvane:::app_read_file(damaged, "site-a.csv", "eddy covariance", "Etc/GMT-1", 2, 0)
  expect_true(r$failed)
  expect_match(r$notes[1], "site-a.csv (eddy covariance, Etc/GMT-1): not read", fixed = TRUE)
  expect_match(r$notes[2], "file site-a.csv: 1 damaged line(s) cut short dropped", fixed = TRUE)
  expect_match(r$notes[3], "file site-a.csv has no header of three lines and no data", fixed = TRUE)
  expect_false(any(grepl(upload, r$notes, fixed = TRUE)))

  # The laser's log: the lines it dropped, and why.
  file.copy(extdata("laser_log.txt"), file.path(upload, "1"))
  r <- Quorvane:::app_read_file(file.path(upload, "1"), "laser.txt", "laser log", "UTC", NA, 0)
  expect_false(r$failed)
  expect_true(any(grepl("dropped lines: bad checksum 1, cut or not a sentence 1", r$notes,
                        fixed = TRUE)))

  # An interval table's clock: standard time only; the field trial's read
  # back as its own intervals.
  r <- Quorvane:::app_read_file(extdata("field_trial_intervals.csv"), "trial.csv",
                                "interval table", "Europe/Berlin", NA, 0)
  expect_true(r$failed)
  expect_match(r$notes[2], "'Europe/Berlin' has daylight saving", fixed = TRUE)
  r <- Quorvane:::app_read_file(extdata("field_trial_intervals.csv"), "trial.csv",
                                "interval table", "UTC", NA, 0)
  expect_equal(r$value, field_trial$intervals, ignore_attr = TRUE)
  expect_identical(r$value$start, field_trial$intervals$start)

  # A flux network of two sonic positions: refused until one is chosen;
  # then its absent periods and notes.
  r <- Quorvane:::app_read_file(extdata("flux_network.csv"), "flux.csv", "flux network",
                                "Etc/GMT+6", 3, 0, position = " ")
  expect_match(r$notes[2], "has several sonic positions", fixed = TRUE)
  r <- Quorvane:::app_read_file(extdata("flux_network.csv"), "flux.csv", "flux network",
                                "Etc/GMT+6", 3, 0, position = "_1_1_1")
  direct <- suppressMessages(read_flux_network(extdata("flux_network.csv"), tz = "Etc/GMT+6",
                                               height = 3, position = "_1_1_1"))
  expect_identical(r$value, direct)
  # The absent periods said once: the reader names them, the app adds none.
  expect_equal(sum(grepl("absent", r$notes)), 1)
  expect_true(any(grepl("20 period(s) absent", r$notes, fixed = TRUE)))
})

test_that("quorvane_app() names the argument it cannot take", {
  skip_if_not_installed("shiny")
  skip_if_not_installed("callr")
  expect_error(quorvane_app(results = 3), "results must be the path of a directory")
  expect_error(quorvane_app(threads = 0), "threads must be NULL or a whole number")
})

test_that("a basemap draws the site on the tiles of the address given, naming those it cannot fetch", {
  skip_if_not_installed("png")
  tab <- utils::read.csv(text = paste(
    "kind,name,lon,lat,height", "source,lagoon,-96.4501,41.1201,", "source,lagoon,-96.4495,41.1201,",
    "source,lagoon,-96.4495,41.1205,", "source,lagoon,-96.4501,41.1205,",
    "sensor,laser,-96.4488,41.1196,1.5", "sensor,laser,-96.4488,41.1210,1.5", sep = "\n"))
  b <- Quorvane:::app_basemap_tiles(tab$lon, tab$lat)
  # The tiles hold the site and its margin; their rows run south.
  xy <- Quorvane:::app_tile_xy(tab$lon, tab$lat, b$z)
  expect_true(all(xy[, 1] > b$xlim[1] & xy[, 1] < b$xlim[2] &
                    xy[, 2] > b$ylim[1] & xy[, 2] < b$ylim[2]))
  expect_gt(xy[5, 2], xy[6, 2])  # the laser's south end lies on a lower row
  # Tiles on disk, orange, but for the first, which is missing.
  dir <- withr::local_tempdir()
  orange <- array(rep(c(1, 0.6, 0), each = 256 * 256), c(256, 256, 3))
  for (i in seq_len(nrow(b$tiles))[-1]) {
    f <- file.path(dir, b$z, b$tiles$x[i], paste0(b$tiles$y[i], ".png"))
    dir.create(dirname(f), recursive = TRUE, showWarnings = FALSE)
    png::writePNG(orange, f)
  }
  out <- withr::local_tempfile(fileext = ".png")
  grDevices::png(out, 600, 600)
  expect_warning(Quorvane:::app_basemap(tab, paste0("file://", dir, "/{z}/{x}/{y}.png")),
                 "1 tile(s) of the basemap could not be fetched or read", fixed = TRUE)
  grDevices::dev.off()
  img <- png::readPNG(out)
  is_orange <- abs(img[, , 1] - 1) < 0.02 & abs(img[, , 2] - 0.6) < 0.02 & img[, , 3] < 0.02
  expect_gt(mean(is_orange), 0.2)
  skip_if_not_installed("shiny")
  skip_if_not_installed("callr")
  expect_error(quorvane_app(tiles = "https://tiles.example/{z}/{x}.png"),
               "tiles must be NULL or one address with {z}, {x} and {y}", fixed = TRUE)
})

test_that("the Data step averages a log onto the intervals and takes the background it is given", {
  skip_if_not_installed("shiny")
  dir <- withr::local_tempdir()
  starts <- as.POSIXct("2021-08-14 11:58", tz = "UTC") + 60 * 0:2
  iv <- data.frame(start = format(starts), end = format(starts + 60), ustar = 0.3, L = -50,
                   z0 = 0.03, wind_direction = 270, temperature = c(290, 291, NA),
                   pressure = 99000)
  utils::write.csv(iv, file.path(dir, "0.csv"), row.names = FALSE)
  utils::write.csv(iv[setdiff(names(iv), c("temperature", "pressure"))], file.path(dir, "1.csv"),
                   row.names = FALSE)
  crds <- extdata("CRDS1234-20210814-115800Z-DataLog_User.dat")
  files <- function(table) {
    data.frame(name = c("minutes.csv", basename(crds)), size = 1, type = "",
               datapath = c(file.path(dir, table), crds), stringsAsFactors = FALSE)
  }
  site <- paste(readLines(extdata("field_trial_site.csv")), collapse = "\n")
  app <- shiny::shinyApp(Quorvane:::app_ui(dir), Quorvane:::app_server(threads = 1))
  # What the readers, average_concentrations() and mass_density() give
  # from the same files: the analyser's ppm of methane as g/m3.
  intervals <- Quorvane:::app_read_intervals(file.path(dir, "0.csv"), "UTC")
  expected <- average_concentrations(read_ringdown_log(crds, tz = "Etc/GMT-2"), intervals,
                                     name = "point")
  density <- function(x) mass_density(x, "ppm", molar_mass = 16.04,
                                      temperature = intervals$temperature, pressure = 99000)
  shiny::testServer(app, {
    session$setInputs(site_text = site, site_apply = 1)
    session$setInputs(data_files = files("0.csv"), kind_1 = "interval table", tz_1 = "UTC",
                      kind_2 = "ringdown log", tz_2 = "Etc/GMT-2", sensor_2 = "point",
                      sonic_height = 2, displacement = 0, unit = "ppm", gas = "CH4",
                      background = "known", background_value = 1.9, data_read = 1)
    expect_identical(state$intervals$C_point, density(expected$C_point))
    expect_identical(state$intervals$coverage_point, expected$coverage_point)
    expect_identical(state$intervals$C_background, density(rep(1.9, 3)))
    expect_null(state$refusal)
    expect_true(any(grepl("3 line(s) dropped (3 alarm status)", state$data_notes, fixed = TRUE)))
    expect_true(any(grepl("C_point: 1 interval(s) without the air's temperature", state$data_notes,
                          fixed = TRUE)))
    expect_null(run_args()$background)
    session$setInputs(background = "sensor", background_sensor = "line")
    expect_identical(run_args()$background, "line")
    # A known background not given is said, not guessed.
    session$setInputs(background = "known", background_value = NA, data_read = 2)
    expect_true(any(grepl("give the known value", state$data_notes, fixed = TRUE)))
    # ppm never runs as a mass density it is not: without the gas, or the
    # air's temperature and pressure, the run is refused, naming them.
    cases <- list(list(table = "0.csv", gas = "none", says = "needs the gas (its molar mass)"),
                  list(table = "1.csv", gas = "CH4",
                       says = "needs the air's temperature and pressure"))
    for (k in seq_along(cases)) {
      case <- cases[[k]]
      session$setInputs(data_files = files(case$table), gas = case$gas,
                        background = "column", data_read = 2 + k)
      expect_match(state$refusal, "C_point is in ppm (a mixing ratio)", fixed = TRUE)
      expect_match(state$refusal, case$says, fixed = TRUE)
      expect_true(any(grepl(paste("Not usable for a run:", state$refusal), state$data_notes,
                            fixed = TRUE)))
      session$setInputs(run = k)
      expect_identical(state$run_notes, c("Not run:", state$refusal))
      expect_null(state$run)
    }
  })
})

test_that("the Data step says what it reads and what it cannot use", {
  skip_if_not_installed("shiny")
  dir <- withr::local_tempdir()
  app <- shiny::shinyApp(Quorvane:::app_ui(dir), Quorvane:::app_server(threads = 1))
  trial <- extdata("field_trial_intervals.csv")
  # Minutes of the day after the analyser's log.
  starts <- as.POSIXct("2021-08-15 11:58", tz = "UTC") + 60 * 0:2
  utils::write.csv(data.frame(start = format(starts), end = format(starts + 60), ustar = 0.3,
                              L = -50, z0 = 0.03, wind_direction = 270),
                   file.path(dir, "later.csv"), row.names = FALSE)
  laser <- extdata("laser_log.txt")
  crds <- extdata("CRDS1234-20210814-115800Z-DataLog_User.dat")
  upload <- function(paths, names = basename(paths)) {
    data.frame(name = names, size = 1, type = "", datapath = paths, stringsAsFactors = FALSE)
  }
  base <- list(sonic_height = 2, displacement = 0, unit = "ug/m3", gas = "none",
               background = "column", background_value = NA)
  shiny::testServer(app, {
    do.call(session$setInputs, base)
    # The laser's path length needs the site: said before it is loaded.
    session$setInputs(data_files = upload(c(trial, laser)), kind_1 = "interval table",
                      tz_1 = "UTC", kind_2 = "laser log", tz_2 = "UTC", sensor_2 = "line",
                      data_read = 1)
    expect_true(any(grepl("Load the site first", state$data_notes, fixed = TRUE)))
    # A log of another day: its column has no value, and the notes say why.
    session$setInputs(field_trial = 1)
    session$setInputs(data_files = upload(c(file.path(dir, "later.csv"), crds)),
                      kind_2 = "ringdown log", tz_2 = "Etc/GMT-2", sensor_2 = "point",
                      data_read = 2)
    expect_true(all(is.na(state$intervals$C_point)))
    expect_true(any(grepl("C_point has no value in any interval: no time of the log (2021-08-14",
                          state$data_notes, fixed = TRUE)))
    # The same periods in two files are refused at Read, naming both.
    session$setInputs(data_files = upload(c(trial, trial), c("a.csv", "b.csv")),
                      kind_2 = "interval table", tz_2 = "UTC", data_read = 3)
    expect_null(state$intervals)
    expect_true(any(grepl(paste("Not read together: a.csv and b.csv hold the interval start(s)",
                                "2026-06-03 10:00 UTC, 2026-06-03 10:15 UTC, 2026-06-03 10:30 UTC",
                                "(and 1 more) more than once"), state$data_notes, fixed = TRUE)))
  })
  # Read with no file after the bundled trial: the trial's intervals with
  # the settings given; a known value or an upwind sensor sets the
  # intervals' own background aside, and campaign() takes what is left.
  cases <- list(
    list(inputs = list(background = "known", background_value = 1200),
         background = mass_density(rep(1200, 4), "ug/m3"), args = NULL),
    list(inputs = list(background = "sensor", background_sensor = "line"),
         background = NULL, args = "line"))
  for (case in cases) {
    shiny::testServer(app, {
      do.call(session$setInputs, base)
      session$setInputs(field_trial = 1)
      expect_identical(state$intervals$C_point, mass_density(field_trial$intervals$C_point, "ug/m3"))
      do.call(session$setInputs, c(case$inputs, data_read = 1))
      expect_true(any(grepl("No files uploaded: the bundled field trial's intervals",
                            state$data_notes, fixed = TRUE)))
      expect_true(any(grepl("so the intervals' C_background set aside", state$data_notes,
                            fixed = TRUE)))
      expect_identical(state$intervals$C_background, case$background)
      expect_identical(run_args()$background, case$args)
      res <- campaign(state$intervals[1, ], state$site$sensors, state$site$sources, n = 300,
                      background = case$args, uncertainty = FALSE)
      expect_identical(attr(res, "concentration_unit"), "g/m3")
    })
  }
})

test_that("the Run step gives campaign() the settings that can play a part, the rest left at its defaults", {
  skip_if_not_installed("shiny")
  app <- shiny::shinyApp(Quorvane:::app_ui(tempdir()), Quorvane:::app_server(threads = 1))
  # Each case: the settings changed from the app's defaults, the
  # arguments given and those not given.
  cases <- list(
    list(list(), c(mc_share = 0.1), c("target_rse", "estimator", "background")),
    list(list(uncertainty = FALSE), c(uncertainty = FALSE), c("mc_share", "target_rse")),
    list(list(engine = "exact", target_rse = 0.05, estimator = "indicator"),
         c(engine = "exact", estimator = "indicator"), c("mc_share", "target_rse")),
    list(list(target_rse = 0.05), c(target_rse = 0.05, mc_share = 0.1), "estimator"))
  shiny::testServer(app, {
    for (case in cases) {
      base <- list(n = 1000, seed = 1, level = 0.95, mc_share = 0.1, engine = "threads",
                   estimator = "", target_rse = NA, uncertainty = TRUE, skip_flagged = FALSE,
                   footprint = FALSE, results = tempdir(), background = "column")
      do.call(session$setInputs, utils::modifyList(base, case[[1]]))
      a <- run_args()
      for (nm in names(case[[2]])) expect_identical(a[[nm]], case[[2]][[nm]], label = nm)
      expect_false(any(case[[3]] %in% names(a)))
      # campaign() takes every such set of arguments.
      iv <- field_trial$intervals[1, ]
      res <- do.call(campaign, c(list(iv, field_trial$sensors, field_trial$source),
                                 utils::modifyList(a, list(n = 300, results = NULL))))
      expect_s3_class(res, "quorvane_campaign")
    }
  })
})

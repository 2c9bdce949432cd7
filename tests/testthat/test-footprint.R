# The season footprint a campaign accumulates run by run, and the
# pictures drawn from it.

field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
sensors <- list(sensor_point(45, 10, 2, name = "p"),
                sensor_line(c(40, 40), c(-5, 25), 2, name = "l"))
season <- data.frame(
  start = as.POSIXct("2026-07-01 12:00", tz = "UTC") + 900 * (0:3),
  ustar = c(0.35, 0.1, 0.3, 0.4), L = c(-40, -40, 80, -300), z0 = 0.03,
  wind_direction = c(270, 270, 250, 290))

test_that("the season footprint is the mean of the counted intervals' own footprints", {
  grid <- footprint_grid(cell = 2)
  res <- campaign(season, sensors, field, n = 800, fetch = 60, seed = 42,
                  footprint = grid)
  fp <- attr(res, "footprints")
  expect_named(fp, c("p", "l"))
  g <- Quorvane:::resolve_grid(grid, sensors, Quorvane:::as_sources(field))
  counted <- c(1, 3, 4)  # interval 2's u* is below the screening's limit
  for (s in names(sensors)) {
    expect_s3_class(fp[[s]], "quorvane_footprint")
    expect_identical(fp[[s]]$intervals, length(counted))
    own <- lapply(counted, function(i) {
      td <- touchdowns(2, season$ustar[i], season$L[i], 0.03, n = 800,
                       fetch = 60, lateral = "spread",
                       seed = Quorvane:::identity_seed(
                         42, Quorvane:::run_identity(season, i, 2)))
      pts <- Quorvane:::footprint_points(list(td), sensors[[s]],
                                         season$wind_direction[i], "lateral",
                                         nodes = Quorvane:::season_nodes)
      list(z = Quorvane:::grid_density(pts$x, pts$y, pts$weight, g),
           total = sum(pts$weight))
    })
    expect_equal(fp[[s]]$z, Reduce(`+`, lapply(own, `[[`, "z")) / length(counted),
                 tolerance = 1e-12)
    total <- sum(vapply(own, `[[`, 1, "total"))
    rows <- res[res$sensor == s & res$interval %in% counted, ]
    expect_equal(fp[[s]]$share[["source"]], sum(rows$CQ) / total, tolerance = 1e-12)
    # The grid's mass over the source is the season's C/Q there, to the
    # cells cut by its edges.
    inside <- outer(fp[[s]]$x, fp[[s]]$y, function(x, y) x > 0 & x < 20 & y > 0 & y < 20)
    expect_equal(sum(fp[[s]]$z[inside]) * 4, mean(rows$CQ), tolerance = 0.1)
  }
  expect_output(print(fp$p), "Season footprint of 'p': 3 intervals")
  # The same on two workers, and with catalogues reused and runs stopped
  # early: every path of the runs carries the grid.
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  future::plan("multisession", workers = 2)
  expect_identical(attr(campaign(season, sensors, field, n = 800, fetch = 60,
                                 seed = 42, footprint = grid), "footprints"), fp)
  future::plan("sequential")
  reused <- campaign(season, sensors, field, n = 800, fetch = 60, seed = 42,
                     footprint = grid, catalogues = TRUE, target_rse = 0.2,
                     pilot = 400)
  expect_equal(sum(attr(reused, "footprints")$p$z), sum(fp$p$z), tolerance = 0.25)
})

test_that("intervals read back from results are said to be missing from the footprint", {
  dir <- tempfile()
  on.exit(unlink(dir, recursive = TRUE))
  first <- campaign(season[1:2, ], sensors[1], field, n = 300, fetch = 60,
                    results = dir, footprint = TRUE)
  expect_identical(attr(first, "footprints")$p$intervals, 1L)
  expect_warning(again <- campaign(season[1:2, ], sensors[1], field, n = 300,
                                   fetch = 60, results = dir, footprint = TRUE),
                 "holds the 0 interval\\(s\\) run in this call, not the 2 read back")
  expect_identical(again$CQ, first$CQ)
  # The footprint is not part of what a results file holds or is keyed by.
  expect_silent(plain <- campaign(season[1:2, ], sensors[1], field, n = 300,
                                  fetch = 60, results = dir))
  expect_identical(plain$CQ, first$CQ)
  expect_error(campaign(season[1, ], sensors[1], field, n = 100, footprint = "yes"),
               "footprint must be TRUE, FALSE or a grid")
  expect_error(footprint_grid(xlim = c(5, 1)), "xlim must be two finite numbers")
})

test_that("footprints draw for a catalogue, a tilted path's bands and a season", {
  tilt <- sensor_line(c(40, 40), c(0, 20), c(1, 2), bands = 2)
  bands <- lapply(sensor_heights(tilt), function(h) {
    touchdowns(h, 0.3, -50, 0.02, n = 2000, fetch = 60, seed = 2)
  })
  grid <- draws(plot_footprint(bands, tilt, field, 270.4, log = TRUE))
  # Each band carries half the path: the mass is the bands' mean.
  weights <- vapply(bands, function(td) sum(Quorvane:::touchdown_weight(td)), 1)
  expect_equal(sum(grid$z) * diff(grid$x[1:2])^2, mean(weights))
  expect_error(plot_footprint(bands[1], tilt, field, 270), "needs a catalogue released at")
  res <- campaign(season[c(1, 3), ], sensors, field, n = 500, fetch = 60,
                  footprint = TRUE)
  draws(plot_footprint(res, "l"))
  draws(plot_footprint(attr(res, "footprints")$p, smooth = 0, contours = 0.5))
  expect_error(plot_footprint(res, "nope"), "must name one of the campaign's sensors")
  expect_error(plot_footprint(campaign(season[1, ], sensors, field, n = 100)),
               "holds no season footprint")
  # A campaign plot of a sensor without estimates says so, with no warning.
  draws(plot(res, estimate = "Q", sensor = "l"))
})

test_that("the log key is labelled in plain numbers at 1, 2 and 5 times powers of ten", {
  t1 <- Quorvane:::log_key_ticks(c(-3.2, -1.9))
  expect_identical(t1$labels, c("0.001", "0.002", "0.005", "0.01"))
  t2 <- Quorvane:::log_key_ticks(c(-6.1, -1))
  expect_identical(t2$labels, c("0.000001", "0.00001", "0.0001", "0.001", "0.01", "0.1"))
})

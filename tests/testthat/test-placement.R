# Where to put a sensor: C/Q of many positions from one catalogue per cell
# of conditions, checked against campaigns run at the positions.

lagoon <- data.frame(x = c(0, 60, 60, 0), y = c(0, 0, 40, 40))
climate <- data.frame(
  start = as.POSIXct("2026-06-01 10:00", tz = "UTC") + 900 * (0:4),
  ustar = c(0.35, 0.5, 0.25, 0.4, 0.3), L = c(-30, 150, 60, -200, -15),
  z0 = c(0.03, 0.02, 0.04, 0.03, 0.05),
  wind_direction = c(265, 300, 10, 95, 200),
  sw_ustar = c(1.25, 1.2, 1.3, 1.25, 1.3))
# A tolerance so tight that each interval is its own cell, released at its
# own conditions.
own_cells <- catalogue_tolerance(zL = 1e-7, zL_relative = 1e-7, z0 = 1e-7,
                                 sigma = 1e-7)

test_that("each position's C/Q is the cell's own catalogue's, moved there and turned", {
  at <- data.frame(x = c(100, 110), y = c(20, 60))
  for (sensor in list(sensor_point(0, 0, 2), sensor_line(c(0, 0), c(-40, 40), 1.5))) {
    pl <- sensor_placement(lagoon, sensor, climate[1:2, ], positions = at,
                           n = 3000, tolerance = own_cells, keep_cq = TRUE,
                           seed = 5)
    for (i in 1:2) {
      # The interval's inputs as a run takes them (the model's defaults
      # for the columns it lacks).
      inputs <- Quorvane:::interval_inputs(
        Quorvane:::check_intervals(climate), i, sensor$height, 300,
        Quorvane:::model_settings(list(kappa = 0.4, C0 = 3.1, step_fraction = 0.025, integrator = "rk4")))
      cell <- Quorvane:::catalogue_cell(
        inputs, own_cells, 5,
        Quorvane:::threads_form(Quorvane:::run_routine(inputs), TRUE), "spread")
      a <- cell$args
      td <- touchdowns(a$height, 1, a$L, a$z0, su_ustar = a$su_ustar,
                       sv_ustar = a$sv_ustar, sw_ustar = a$sw_ustar, n = 3000,
                       fetch = 300, seed = cell$seed, lateral = "spread")
      for (j in 1:2) {
        moved <- Quorvane:::placed_sensors(sensor, pl[j, c("x", "y")])[[1]]
        direct <- concentration_per_emission(td, moved, lagoon,
                                             climate$wind_direction[i])
        expect_equal(attr(pl, "CQ")[i, j], direct[[1]] / climate$ustar[i],
                     tolerance = 1e-9)
      }
    }
  }
})

test_that("C/Q at three positions is a direct campaign's within Monte Carlo error", {
  slow_test()
  cases <- list(
    point = list(sensor = sensor_point(0, 0, 2),
                 at = data.frame(id = 1:3, x = c(100, 30, -40), y = c(20, 80, 25))),
    line = list(sensor = sensor_line(c(0, 0), c(-40, 40), 1.5),
                at = data.frame(id = 1:3, x = c(110, 30, -35), y = c(20, 110, 20))))
  level <- 0.05
  z <- numeric()
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    pl <- sensor_placement(lagoon, cs$sensor, climate, positions = cs$at,
                           level = level, n = 4000, tolerance = own_cells,
                           keep_cq = TRUE, seed = 5)
    expect_s3_class(pl, "quorvane_placement")
    expect_identical(attr(pl, "cells"), nrow(climate))
    placed <- Quorvane:::placed_sensors(cs$sensor, cs$at)
    for (j in seq_along(placed)) placed[[j]]$name <- paste0("at", j)
    res <- campaign(climate, placed, lagoon, n = 4000, seed = 9)
    cq_p <- attr(pl, "CQ")[, match(cs$at$id, pl$id)]
    cq_c <- matrix(res$CQ, nrow(climate), byrow = TRUE)
    se_c <- matrix(res$CQ_se, nrow(climate), byrow = TRUE)
    plume <- cq_c > 0.01
    expect_gt(sum(plume), 3, label = nm)
    d <- (cq_p - cq_c)[plume] / (sqrt(2) * se_c[plume])
    expect_lt(max(abs(d)), 3.5, label = nm)
    expect_true(all(cq_p[!plume] < 0.02), label = nm)
    z <- c(z, d)
    # The shares agree wherever a campaign's C/Q is clearly on one side of
    # the level.
    clear <- abs(cq_c - level) > 3 * sqrt(2) * se_c
    expect_identical((cq_p >= level)[clear], (cq_c >= level)[clear], label = nm)
    expect_equal(pl$share[match(cs$at$id, pl$id)],
                 colMeans(cq_p >= level), label = nm)
  }
  # No offset over the table.
  expect_lt(abs(mean(z)), 3 / sqrt(length(z)))
})

test_that("frequencies weigh a climate as repeated rows do; screened intervals count as unseen", {
  at <- data.frame(x = c(100, 30, -40, 30), y = c(20, 80, 25, -40))
  pl <- function(cl) {
    sensor_placement(lagoon, sensor_point(0, 0, 2), cl[-1], positions = at,
                     n = 1500, level = 0.05)
  }
  repeated <- climate[c(1, 1, 1, 2, 3, 4, 4, 5), ]
  weighted <- climate
  weighted$frequency <- c(3, 1, 1, 2, 1)
  a <- pl(repeated); b <- pl(weighted)
  expect_equal(as.data.frame(a)[c("x", "y", "share", "CQ_median", "CQ_median_seen")],
               as.data.frame(b)[c("x", "y", "share", "CQ_median", "CQ_median_seen")])
  # Low u*: in the denominator, never seen.
  calm <- rbind(climate, transform(climate[1, ], ustar = 0.05,
                                   start = start + 3600))
  c1 <- pl(climate); c2 <- pl(calm)
  expect_equal(c2$share, c1$share * nrow(climate) / nrow(calm))
  expect_identical(attr(c2, "intervals"), c(all = 6L, screened_in = 5L))
})

test_that("positions ring the sources at the distances asked; bad arguments are named", {
  p <- placement_positions(lagoon, distances = c(10, 50), bearings = 4)
  expect_identical(nrow(p), 8L)
  # Rays north, east, south and west from the middle cross an edge square on.
  d <- vapply(seq_len(nrow(p)), function(j) {
    Quorvane:::distance_to_source(sensor_point(p$x[j], p$y[j], 2),
                                  Quorvane:::as_sources(lagoon)[[1]])
  }, 1)
  expect_equal(d, p$beyond)
  s <- sensor_point(0, 0, 2)
  bad <- list(
    list(quote(placement_positions(lagoon, distances = -1)), "distances"),
    list(quote(sensor_placement(lagoon, s, climate, level = 0)), "level"),
    list(quote(sensor_placement(lagoon, s, climate, positions = data.frame(x = 1))),
         "positions"),
    list(quote(sensor_placement(lagoon, list(s, sensor_point(1, 1, 2, "b")), climate)),
         "one sensor"),
    list(quote(sensor_placement(lagoon, s, transform(climate, frequency = -1))),
         "frequency"),
    list(quote(sensor_placement(lagoon, s, climate[-1], tolerance = 0.1)),
         "tolerance"))
  for (b in bad) expect_error(eval(b[[1]]), b[[2]], label = deparse(b[[1]]))
})

test_that("the placement map draws the best positions apart, without warnings", {
  pl <- sensor_placement(lagoon, sensor_line(c(0, 0), c(-20, 20), 1.5),
                         climate[-1], positions = placement_positions(lagoon, c(20, 60), 12),
                         n = 800)
  expect_output(print(pl), "Sensor placement: 24 positions over 5 intervals")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(pl))
  expect_true(all(pl$too_close == (pl$distance < 15)))
  expect_identical(pl$share[pl$too_close], rep(0, sum(pl$too_close)))
})

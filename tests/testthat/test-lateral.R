# Each touchdown's cross-wind position as the Gaussian its path makes it:
# the spread the threaded engine carries, the estimator built on it, and
# what the campaign's stopping does with a C/Q that is never exactly zero.

cases <- expand.grid(L = c(-40, 40), integrator = c("euler", "rk4"),
                     stringsAsFactors = FALSE)
catalogue_of <- function(L, integrator, n = 20000, seed = 3, ...) {
  touchdowns(2, 0.35, L, 0.03, n = n, fetch = 150, integrator = integrator,
             seed = seed, threads = 2, ...)
}

test_that("y over its spread is standard normal at the touchdowns of every routine", {
  slow_test()
  for (i in seq_len(nrow(cases))) {
    td <- catalogue_of(cases$L[i], cases$integrator[i])
    z <- td$yOut / td$syOut
    # A trajectory's touchdowns are correlated: one of each for the test.
    first <- z[!duplicated(td$Traj_IDOut)]
    last <- z[!duplicated(td$Traj_IDOut, fromLast = TRUE)]
    label <- paste(cases$L[i], cases$integrator[i])
    expect_gt(length(first), 4000)
    for (x in list(first, last)) {
      expect_lt(abs(var(x) - 1), 0.06, label = label)
      expect_lt(abs(mean(x^4) / var(x)^2 - 3), 0.3, label = label)
      expect_gt(stats::ks.test(x, "pnorm")$p.value, 1e-3, label = label)
    }
  }
})

test_that("the lateral catalogue's five columns are the sampled one's; spread has no y", {
  sampled <- catalogue_of(-40, "rk4", n = 2000, lateral = "sampled")
  both <- catalogue_of(-40, "rk4", n = 2000)
  expect_identical(names(both), c(names(sampled), "syOut"))
  for (j in names(sampled)) expect_identical(both[[j]], sampled[[j]])
  expect_identical(attr(both, "inputs")$lateral, "both")
  spread <- catalogue_of(-40, "rk4", n = 2000, lateral = "spread")
  expect_true(all(is.na(spread$yOut)))
  expect_true(all(spread$syOut > 0))
  # Other trajectories (no xiV drawn), the same spread statistically.
  expect_equal(mean(spread$syOut), mean(both$syOut), tolerance = 0.05)
  expect_identical(catalogue_of(-40, "rk4", n = 2000, lateral = "spread"), spread)
  expect_identical(catalogue_of(-40, "rk4", n = 2000, lateral = "spread",
                                vector = FALSE)$Traj_IDOut[1:20],
                   spread$Traj_IDOut[1:20])
})

test_that("the probability inside a source with a hole is its Gaussian's integral", {
  ring <- function(x0, y0, r, k, turn = 0) {
    a <- seq(0, 2 * pi, length.out = k + 1)[-1] + turn
    cbind(x0 + r * cos(a), y0 + r * sin(a))
  }
  # An octagon with a square hole, NA between the rings.
  bnd <- rbind(ring(0, 0, 20, 8), c(NA, NA), ring(2, -3, 7, 4, pi / 4))
  wind <- 250
  ax <- Quorvane:::wind_axes(wind)
  edges <- Quorvane:::source_edges(bnd, ax)
  # The reference: the density over a fine cross-wind grid, counted in or out.
  by_grid <- function(a, b, s) {
    u <- seq(-8, 8, length.out = 40001)
    pts <- cbind(a * ax$ex[1] + (b + s * u) * ax$ey[1],
                 a * ax$ex[2] + (b + s * u) * ax$ey[2])
    inside <- logical(length(u))
    inside[Quorvane:::in_polygon(bnd, pts[, 1], pts[, 2])] <- TRUE
    sum(stats::dnorm(u) * inside) * (u[2] - u[1])
  }
  a0 <- c(-15, -3, 0, 4, 12, 18, 25)
  b0 <- c(3, -10, 30, 0, -22, 5, 0)
  s <- c(2, 6, 9, 0.5, 4, 12, 3)
  expect_equal(Quorvane:::lateral_probability(a0, 0, b0, 0, s, edges),
               mapply(by_grid, a0, b0, s), tolerance = 1e-3)
  # A line sensor: the average over its path, against 201 points along it.
  da <- 14
  db <- -25
  f <- seq(0, 1, length.out = 201)
  along <- function(a, b, s) {
    v <- vapply(f, function(t) by_grid(a + t * da, b + t * db, s), 1)
    sum((v[-1] + v[-201]) / 2) / 200
  }
  expect_equal(Quorvane:::lateral_probability(a0[1:4], da, b0[1:4], db, s[1:4], edges),
               mapply(along, a0[1:4], b0[1:4], s[1:4]), tolerance = 2e-3)
  # Far from the source the probability is small but kept, never negative.
  far <- Quorvane:::lateral_probability(0, 0, 80, 0, 5, edges)
  expect_gt(far, 0)
  expect_lt(far, 1e-20)
  expect_equal(Quorvane:::lateral_probability(40, 0, 0, 0, 5, edges), 0)
})

test_that("the lateral and indicator estimators agree over a table of cases", {
  slow_test()
  field <- data.frame(x = c(0, 40, 40, 0), y = c(0, 0, 30, 30))
  holed <- rbind(as.matrix(field), c(NA, NA),
                 cbind(c(15, 25, 25, 15), c(10, 10, 20, 20)))
  sources <- list(holed = holed,
                  small = data.frame(x = c(-30, -15, -15, -30), y = c(0, 0, 8, 8)),
                  round = source_circle(10, -20, 8))
  sensors <- list(sensor_point(80, 15, 2, name = "centre"),
                  sensor_point(80, 45, 2, name = "edge"),
                  sensor_line(c(70, 70), c(-10, 40), 2, name = "line_centre"),
                  sensor_line(c(60, 90), c(40, 60), 2, name = "line_edge"))
  z <- numeric()
  for (i in seq_len(nrow(cases))) {
    td <- catalogue_of(cases$L[i], cases$integrator[i])
    a <- concentration_per_emission(td, sensors, sources, 270,
                                    estimator = "indicator")
    b <- concentration_per_emission(td, sensors, sources, 270)
    expect_identical(attr(b, "estimator"), "lateral")
    expect_identical(attr(a, "estimator"), "indicator")
    se <- sqrt(attr(a, "se")^2 + attr(b, "se")^2)
    # The indicator's own SE means little from a handful of touchdowns
    # (none inside: an SE of 0 beside a small but real C/Q).
    ok <- attr(a, "touchdowns") >= 10
    z <- c(z, ((unclass(a) - unclass(b)) / se)[ok])
    # The lateral estimate is the less noisy one where both see a plume.
    seen <- a > 0 & b > 0
    expect_lte(sum(attr(b, "se")[seen]), sum(attr(a, "se")[seen]))
  }
  expect_gt(length(z), 20)
  expect_lt(max(abs(z)), 3)
  expect_lt(abs(mean(z)), 3 / sqrt(length(z)))
})

test_that("the estimator is the one the catalogues allow, and named wrongly refused", {
  td <- catalogue_of(40, "rk4", n = 500)
  spread <- catalogue_of(40, "rk4", n = 500, lateral = "spread")
  set.seed(1)
  exact <- touchdowns(2, 0.35, 40, 0.03, n = 200, fetch = 60, engine = "exact")
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  s <- sensor_point(45, 10, 2)
  expect_identical(attr(concentration_per_emission(exact, s, field, 270),
                        "estimator"), "indicator")
  expect_error(concentration_per_emission(exact, s, field, 270,
                                          estimator = "lateral"),
               "needs catalogues with each touchdown's lateral spread")
  expect_error(concentration_per_emission(spread, s, field, 270,
                                          estimator = "indicator"),
               "needs each touchdown's sampled y")
  expect_error(concentration_per_emission(td, s, field, 270, estimator = "both"),
               "estimator must be")
  expect_error(touchdowns(2, 0.35, 40, 0.03, n = 10, engine = "exact",
                          lateral = "both"), "is for engine = \"threads\"")
  expect_error(touchdowns(2, 0.35, 40, 0.03, n = 10, lateral = "gauss"),
               "lateral must be one of")
  expect_error(campaign(field_trial$intervals[1, ], field_trial$sensors,
                        field_trial$source, n = 100, engine = "exact",
                        estimator = "lateral"), "needs engine = \"threads\"")
  # Footprints either way; a catalogue without y can only be spread.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  g <- plot_footprint(spread, s, field, 270)
  expect_gt(sum(g$z), 0)
  expect_error(plot_footprint(spread, s, field, 270, estimator = "indicator"),
               "sampled y")
  expect_equal(sum(plot_footprint(td, s, field, 270)$z),
               sum(plot_footprint(td, s, field, 270, estimator = "indicator")$z),
               tolerance = 0.02)
})

test_that("a campaign's runs stop on a negligible bound and on their error as before", {
  # Interval 1 blows from the west onto the line; the point sensor at
  # (-200, 20) sees nothing.
  iv <- field_trial$intervals[1:2, ]
  iv <- iv[, !grepl("^C_", names(iv))]
  sensors <- list(far = sensor_point(-200, 20, 1.5, name = "far"),
                  line = field_trial$sensors$line)
  res <- campaign(iv, sensors, field_trial$source, n = 20000, pilot = 2000,
                  target_rse = 0.05, uncertainty = FALSE)
  far <- res[res$sensor == "far", ]
  expect_identical(attr(res, "settings")$estimator, "lateral")
  # Upwind of everything: the same bound as an empty pilot, stopped there.
  expect_true(all(far$CQ + 3 * far$CQ_se < 1e-3))
  line <- res[res$sensor == "line", ]
  expect_true(all(line$CQ_se / line$CQ <= 0.05 | line$n == 20000))
  # A negligible level of 0 only stops on an exact zero.
  strict <- campaign(iv[1, ], list(far = sensors$far), field_trial$source,
                     n = 6000, pilot = 2000, target_rse = 0.05,
                     negligible_cq = 0)
  expect_true(strict$n[1] == 2000 || strict$CQ_se[1] / strict$CQ[1] <= 0.05 ||
                strict$n[1] == 6000)
  expect_error(campaign(iv, sensors, field_trial$source, n = 100, pilot = 50,
                        negligible_cq = -1), "negligible_cq")
})

test_that("a stored catalogue's spread is a length, kept through the u* scaling", {
  cols <- list(Traj_IDOut = 0:1, TimeOut = c(-1, -2), xOut = c(-5, -10),
               yOut = c(1, 2), wTDOut = c(0.1, 0.2), syOut = c(3, 4))
  scaled <- Quorvane:::scale_catalogue(cols, 0.5, 8)
  expect_identical(scaled$syOut, 3)
  expect_identical(scaled$xOut, -5)
  expect_identical(scaled$wTDOut, 0.05)
  # A lateral run's cell is not a sampled run's.
  args <- Quorvane:::default_inputs(height = 2, ustar = 0.3, L = -40,
                                    z0 = 0.03, integrator = "rk4")
  a <- Quorvane:::catalogue_cell(args, catalogue_tolerance(), 1, "scalar")
  b <- Quorvane:::catalogue_cell(args, catalogue_tolerance(), 1, "scalar", "spread")
  expect_false(identical(a$key, b$key))
  expect_identical(b$lateral, "spread")
})

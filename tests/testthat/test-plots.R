# Pictures and the result classes people handle: they draw without
# warnings, write their files, and keep what they carry.

field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))

test_that("the footprint draws with its key, options and overrides", {
  set.seed(5)
  td <- touchdowns(2, 0.3, -50, 0.02, n = 600, fetch = 40, engine = "exact")
  s <- sensor_point(40, 10, 2)
  grid <- draws(plot_footprint(td, s, field, 270))
  # The whole catalogue lies inside the default extent: nothing is lost.
  expect_equal(sum(grid$z) * diff(grid$x[1:2])^2,
               sum(Quorvane:::touchdown_weight(td)))
  # The fetch is labelled in whole metres.
  labels <- unlist(lapply(calls_named(drawn_calls(plot_footprint(td, s, field, 270)), "C_text"),
                          function(a) unlist(a[[2]])))
  fetch <- grep("fetch", labels, value = TRUE)
  expect_true(length(fetch) >= 1)
  expect_true(all(grepl("fetch[^0-9]*[0-9]+ m", fetch) & !grepl("[0-9]\\.[0-9]+ m", fetch)))
  draws(plot_footprint(td, s, field, 270, log = TRUE, cell = 5,
                       col = grDevices::gray.colors(20), main = "Mine",
                       xlab = "east"))
  draws(plot_footprint(td, sensor_line(c(40, 40), c(0, 20), 2), NULL, 270,
                       contours = NULL))
})

test_that("a campaign is a classed table with print, summary and plot", {
  iv <- field_trial$intervals[1:2, ]
  res <- campaign(iv, field_trial$sensors, field_trial$source, n = 400,
                  engine = "threads", seed = 4)
  expect_s3_class(res, c("quorvane_campaign", "data.frame"))
  expect_output(print(res), "Campaign: 2 intervals, 2 sensors, 1 sources")
  # Two intervals are too few for a season: said, and no rate.
  expect_warning(s <- summary(res), "rests on 1\\.[0-9]+ intervals .*: no season's rate")
  expect_true(is.na(s$mean_Q) && grepl("^rests on", s$season_reason))
  expect_output(print(s), "Source source: its season rests on 1\\.[0-9]+ intervals")
  expect_identical(s$source, "source")
  joint <- res[!duplicated(res$interval), ]
  expect_equal(s$mean_Q_se_between, sd(joint$Q_joint) / sqrt(2))
  expect_output(print(s), "Season's emission per source")
  draws(plot(res, truth = 40))
  draws(plot(res, estimate = "Q", sensor = "line"))
  # Flagged rates stay off the default plot and its axis: an absurd rate
  # where a sensor saw no plume does not flatten the others.
  odd <- res
  odd$Q[2] <- 1e9
  odd$flagged[2] <- TRUE
  odd$flag_reason[2] <- "no plume at the sensor"
  drawn <- draws(plot(odd, estimate = "Q", sensor = odd$sensor[2]))
  expect_false(any(drawn$Q > 1e8))
  expect_true(any(draws(plot(odd, estimate = "Q", sensor = odd$sensor[2],
                             flagged = TRUE))$Q > 1e8))
})

test_that("C/Q keeps its standard errors and counts when subset", {
  set.seed(6)
  td <- touchdowns(2, 0.35, -40, 0.03, n = 400, fetch = 60, engine = "exact")
  sensors <- list(sensor_point(45, 10, 2, name = "a"),
                  sensor_point(55, 10, 2, name = "b"))
  cq <- concentration_per_emission(td, sensors,
                                   list(f = field, g = field + 5), 270)
  one <- cq["b", , drop = FALSE]
  expect_s3_class(one, "quorvane_cq")
  expect_identical(attr(one, "se"), attr(cq, "se")["b", , drop = FALSE])
  expect_identical(attr(one, "touchdowns"), attr(cq, "touchdowns")["b", , drop = FALSE])
  pair <- cq["a", "f", drop = FALSE]
  expect_equal(attr(emission_rate(1280, 1250, pair), "se"),
               c(f = (1280 - 1250) / pair[[1]] * attr(pair, "se")[[1]] / pair[[1]]))
  expect_null(attributes(cq["a", "f"]))
  out <- utils::capture.output(print(cq))
  expect_match(out[1], "C/Q, s/m")
  expect_false(any(grepl("touchdowns", out)))
})

test_that("every function that takes a unit converts the rates to it, or refuses it", {
  iv <- field_trial$intervals[1:2, ]
  for (col in grep("^C_", names(iv), value = TRUE)) {
    if (!grepl("_se$", col)) iv[[col]] <- mass_density(iv[[col]], "ug/m3")
  }
  res <- campaign(iv, field_trial$sensors, field_trial$source, n = 400, seed = 4)
  joint <- res$Q_joint[!duplicated(res$interval)]
  # The picture: the points drawn are the rates in ug/m2/s, the axis says so.
  cl <- drawn_calls(plot(res, unit = "ug/m2/s", truth = 40))
  pts <- calls_named(cl, "C_plotXY")
  drawn_y <- unlist(lapply(pts, function(a) a[[1]]$y))
  expect_true(all(vapply(joint * 1e6, function(q) any(abs(drawn_y - q) < 1e-9 * q), TRUE)))
  expect_false(any(abs(drawn_y - joint[1]) < 1e-9 * joint[1]))
  labels <- unlist(calls_named(cl, "C_mtext"))
  expect_true(any(grepl("Emission rate (ug/m2/s)", labels, fixed = TRUE)))
  # The print, the season and the file alike.
  expect_output(print(res, unit = "mg/m2/s"), "rates in mg/m2/s")
  expect_output(print(summary(res, min_intervals = 1), unit = "ug/m2/s"), "in ug/m2/s")
  f <- tempfile(fileext = ".csv")
  write_campaign(res, f, unit = "ug/m2/s")
  back <- utils::read.csv(f, comment.char = "#")
  expect_equal(back$Q_joint[!duplicated(back$interval)], joint * 1e6, tolerance = 1e-6)
  expect_match(grep("^# units", readLines(f), value = TRUE), "Q_joint ug/m2/s")
  season <- summary(res, min_intervals = 1)
  expect_true(is.finite(season$mean_Q))
  expect_equal(as.vector(source_total(season, field_trial$source, "kg/day")),
               season$mean_Q * 400 * 86.4)
  # Rates of concentrations in the user's own unit: drawn in that unit
  # times m/s, and any other refused naming both.
  plain <- campaign(field_trial$intervals[1:2, ], field_trial$sensors,
                    field_trial$source, n = 400, seed = 4)
  for (call in list(quote(plot(plain, unit = "ug/m2/s")),
                    quote(print(plain, unit = "g/m2/s")),
                    quote(write_campaign(plain, f, unit = "mg/m2/s")))) {
    expect_error(eval(call), "does not match the rates' own unit, \"concentration m/s\"",
                 fixed = TRUE, label = deparse(call))
  }
  # A table written in ug/m2/s and read back gives the season's total in
  # kg/day all the same.
  expect_equal(source_total(summary(Quorvane:::in_rate_unit(res, "ug/m2/s"), min_intervals = 1),
                            field_trial$source, "kg/day"),
               source_total(season, field_trial$source, "kg/day"))
  expect_error(plot(res, unit = "furlongs"), "unit must be a unit of emission rate per m2")
})

test_that("the legend of a campaign's plot stays above the tallest bar", {
  res <- campaign(field_trial$intervals, field_trial$sensors, field_trial$source,
                  n = 400, seed = 4)
  for (estimate in c("Q_joint", "Q")) {
    cl <- drawn_calls(plot(res, estimate = estimate, flagged = TRUE))
    rows <- attr(cl, "value")
    texts <- calls_named(cl, "C_text")
    legend_y <- unlist(lapply(texts, function(a) {
      if (any(grepl("estimate, \\+/- 1 SE|interval|season's mean|flagged", unlist(a[[2]])))) a[[1]]$y
    }))
    expect_true(length(legend_y) >= 2, label = estimate)
    top <- max(rows[[paste0(estimate, "_upper")]], rows[[estimate]] + rows[[paste0(estimate, "_se")]],
               na.rm = TRUE)
    expect_gt(min(legend_y), top, label = estimate)
  }
})

test_that("the budget's arithmetic gives no bare warning, whatever the rate's sign", {
  expect_no_warning(d <- Quorvane:::signed_log_deviation(c(1, 2, NA), c(-1, 1, 1)))
  expect_identical(d, c(-log(10), log(2), -log(10)))
  expect_no_warning(d <- Quorvane:::log_deviation(c(1, 2, NA), c(-1, 1, 1)))
  expect_identical(d, c(0, log(2), NA))
})

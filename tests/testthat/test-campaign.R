# Campaigns: chunked runs on the future framework, derived fetch, flags.

test_that("the fetch is derived from the geometry along each interval's wind", {
  s <- sensor_point(0, 0, 2)
  src <- data.frame(x = c(-30, -10, -10, -30), y = c(-5, -5, 5, 5))
  expect_equal(derived_fetch(s, src, 270, margin = 20), 30 + 20)
  expect_equal(derived_fetch(s, src, 90, margin = 20), 20)  # source downwind
  expect_equal(derived_fetch(s, src, 0, margin = 20), 5 + 20)
  # From the far end of a line sensor.
  path <- sensor_line(c(0, 10), c(0, 0), 2)
  expect_equal(derived_fetch(path, src, 270, margin = 20), 40 + 20)
  iv <- one_interval[c(1, 1), ]
  iv$wind_direction <- c(270, 0)
  out <- campaign(iv, s, src, n = 20, chunk_size = 10, fetch_margin = 20, engine = "exact")
  expect_equal(out$fetch, c(50, 25))
  # A fetch that ends before the source begins (10 m upwind along 270
  # degrees) is said to make C/Q 0 by construction.
  expect_warning(short <- campaign(iv, s, src, n = 20, chunk_size = 10, fetch = 7,
                                   engine = "exact"),
                 paste0("1 of 2 runs end before any source begins.*interval 1 at 2 m ",
                        "the fetch of 7 m stops short of source 'source', 10 m upwind"))
  expect_equal(short$fetch, c(7, 7))
  expect_equal(short$CQ[1], 0)
})

test_that("a run of one trajectory has no standard error, and is flagged", {
  for (engine in c("threads", "exact")) {
    one <- campaign(one_interval, near_sensor, field, n = 1, chunk_size = 1,
                    engine = engine, seed = 3)
    expect_true(is.na(one$CQ_se), label = engine)
    expect_true(is.na(one$Q_se), label = engine)
    expect_true(one$flagged, label = engine)
  }
  two <- campaign(one_interval, near_sensor, field, n = 2, engine = "exact")
  expect_false(is.na(two$CQ_se))
})

test_that("screening flags mark intervals and pairs and keep every row", {
  iv <- data.frame(ustar = c(0.3, 0.1, 0.3), L = c(-40, -40, 1.5),
                   z0 = 0.03, wind_direction = 270)
  far <- sensor_point(60, 10, 2, name = "far")
  close <- sensor_point(25, 10, 2, name = "close")   # 5 m from the source
  # A plume too thin for 20 trajectories is not what this is about.
  out <- campaign(iv, list(far, close), field, n = 20, chunk_size = 10,
                  fetch = 30, engine = "exact", negligible_cq = 0)
  expect_identical(nrow(out), 6L)
  expect_identical(out$low_ustar, rep(c(FALSE, TRUE, FALSE), each = 2))
  expect_identical(out$small_L, rep(c(FALSE, FALSE, TRUE), each = 2))
  expect_identical(out$too_close, rep(c(FALSE, TRUE), 3))
  expect_identical(out$flagged, c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE))
  inside <- campaign(iv[1, ], sensor_point(10, 10, 2), field, n = 10,
                     chunk_size = 10, fetch = 5, engine = "exact")
  expect_true(inside$too_close)
  relaxed <- campaign(iv, close, field, n = 10, chunk_size = 10, fetch = 5,
                      negligible_cq = 0, screening = screening_limits(
                        min_ustar = 0.05, min_abs_L = 1, min_distance_heights = 2,
                        max_total_rse = NULL), engine = "exact")
  expect_false(any(relaxed$flagged))
})

test_that("campaign inputs are checked before anything runs", {
  set.seed(1)
  before <- seed_state()
  expect_error(campaign(one_interval[, -1], near_sensor, field, n = 10, engine = "exact"),
               "intervals lacks the column(s) ustar", fixed = TRUE)
  text_start <- cbind(one_interval, start = "2026-06-01 10:00")
  expect_error(campaign(text_start, near_sensor, field, n = 10, engine = "exact"),
               "intervals$start is text", fixed = TRUE)
  twice <- one_interval[c(1, 1), ]
  twice$start <- as.Date(c("2026-06-01", "2026-06-01"))
  expect_error(campaign(twice, near_sensor, field, n = 10, engine = "exact"),
               "intervals$start repeats 2026-06-01 (rows 1, 2)", fixed = TRUE)
  expect_error(campaign(one_interval, near_sensor, field, n = 10,
                        chunk_size = 0, engine = "exact"), "chunk_size must be a positive whole")
  expect_identical(seed_state(), before)
})

test_that("intervals with missing or invalid inputs are flagged and skipped", {
  iv <- one_interval[c(1, 1, 1, 1, 1), ]
  iv$ustar[2] <- NA
  iv$wind_direction[3] <- NA
  iv$su_ustar <- c(2.5, 2.5, 2.5, NA, 2.5)
  iv$z0[5] <- -1
  out <- campaign(iv, near_sensor, field, n = 200, chunk_size = 200,
                  fetch = 40, engine = "exact")
  expect_identical(nrow(out), 5L)
  expect_identical(out$skipped, c(
    NA, "missing ustar", "missing wind_direction",
    "invalid inputs: su_ustar must be a single number, not NA",
    "invalid inputs: z0 must be positive, not -1"))
  expect_identical(out$n, c(200, 0, 0, 0, 0))
  s <- summary(out)
  expect_identical(s$skipped, 4L)
  expect_identical(s$flagged_share, as.numeric(out$flagged[1]))
  expect_identical(out$flagged[2:5], rep(TRUE, 4))
  expect_true(is.na(out$CQ[2]) && is.na(out$Q_joint[3]))
  expect_gt(out$CQ[1], 0)
  # The interval that ran is the one it would be alone.
  expect_identical(out$CQ[1], campaign(iv[1, ], near_sensor, field, n = 200,
                                       chunk_size = 200, fetch = 40, engine = "exact")$CQ)
})

test_that("runs stop at a target standard error and plume-free pilots end early", {
  iv <- one_interval[c(1, 1), ]
  iv$wind_direction <- c(270, 90)      # the second blows the plume away
  iv$start <- as.POSIXct(c("2026-06-01 10:00", "2026-06-01 10:15"), tz = "UTC")
  out <- campaign(iv, near_sensor, field, n = 8000, fetch = 40, seed = 5,
                  engine = "threads", target_rse = 0.2, pilot = 500)
  expect_lt(out$n[1], 8000)
  expect_lte(out$CQ_se[1] / out$CQ[1], 0.2)
  # The run stopped at m trajectories is the first m of the full run.
  td <- touchdowns(2, 0.35, -40, 0.03, n = out$n[1], fetch = 40,
                   engine = "threads", lateral = "spread",
                   seed = Quorvane:::identity_seed(5, Quorvane:::run_identity(iv, 1, 2)))
  expect_identical(out$CQ[1],
                   concentration_per_emission(td, near_sensor, field, 270)[1, 1])
  # Wind from the east: the pilot sees no source.
  expect_identical(out$n[2], 500)
  expect_identical(out$CQ[2], 0)
  expect_gt(out$CQ_upper[2], 0)
  expect_true(is.na(out$CQ_upper[1]))
  expect_error(campaign(iv, near_sensor, field, n = 100, target_rse = 0.1, engine = "exact"),
               "target_rse, pilot and mc_share need engine = \"threads\"")
})

test_that("runs spent in turns, a window at a time, draw what they draw alone", {
  # Each run's relative SE is 0.5 / sqrt(m) times its own factor: it
  # stops at its target after a few rounds, or at n.
  factors <- c(1, 3, 0.2, 2, 5, 1.5, 0.7)
  items <- lapply(factors, function(f) {
    list(n = 400, stopping = list(pilot = 4, negligible = 0, target = 0.1),
         summarise = function(columns, m) {
           sums <- array(c(1, (0.5 * f)^2 / m, 1, 1), c(1, 1, 4),
                         list("s", "q", c("cq", "var", "count", "largest")))
           list(sums = sums, m = m, x = columns$x)
         },
         finish = function(out, columns, m) out)
  })
  spend <- function(window, background) {
    calls <- list()
    open <- 0
    draw <- function(requests) {
      calls[[length(calls) + 1]] <<- requests
      lapply(requests, function(r) list(x = r$item * 1000 + r$first + seq_len(r$m)))
    }
    draws <- if (background) {
      list(start = function(requests) {
             open <<- open + 1
             expect_lte(open, 1)
             draw(requests)
           },
           wait = function(started) {
             open <<- open - 1
             started
           }, stop = function(started) NULL)
    }
    got <- Quorvane:::spend_together(items, draw, draws = draws, window = window)
    list(got = got, calls = calls)
  }
  alone <- spend(Inf, FALSE)
  for (window in c(Inf, 4, 2, 1)) {
    turns <- spend(window, TRUE)
    expect_identical(turns$got, alone$got, label = paste("window", window))
    # No call holds more than its side's share of the window.
    expect_lte(max(lengths(turns$calls)), ceiling(min(window, 7) / 2))
  }
  # Every run's trajectories are its own, one after another.
  for (i in seq_along(items)) {
    expect_identical(alone$got[[i]]$x, i * 1000 + seq_len(alone$got[[i]]$m))
  }
  expect_true(any(vapply(alone$got, `[[`, 1, "m") > 4))
})

test_that("a run goes on to about the trajectories its error says it needs", {
  # done, relative SE so far, target, n -> trajectories to go on to
  cases <- rbind(c(1000, 0.10, 0.05, 1e5, 4000),    # at most 4 times
                 c(1000, 0.0712, 0.05, 1e5, 2231),  # 1.1 * 1000 * 2.0278, up
                 c(1000, 0.051, 0.05, 1e5, 1250),   # at least a quarter more
                 c(1000, 0.07, 0.05, 1500, 1500),   # never beyond n
                 c(1000, 0.07, 0, 1e5, 4000))       # no target: pilot only
  for (k in seq_len(nrow(cases))) {
    got <- Quorvane:::next_trajectories(cases[k, 1], cases[k, 2], cases[k, 3],
                                        cases[k, 4])
    expect_identical(got, cases[k, 5], label = paste("case", k))
  }
})

test_that("a sensor without a concentration takes no part in the joint estimate", {
  far <- sensor_point(60, 10, 2, name = "far")
  out <- campaign(one_interval, list(near_sensor, far), field, n = 400,
                  fetch = 60, engine = "threads", seed = 2)
  expect_identical(out$in_joint, c(TRUE, FALSE))
  expect_true(is.finite(out$Q_joint[1]) && out$Q_joint[1] == out$Q_joint[2])
  expect_equal(out$Q_joint[1], out$Q[1])
})

test_that("a campaign's table goes out with its units and how it was made", {
  res <- campaign(one_interval, near_sensor, field, n = 200, fetch = 40,
                  engine = "threads", seed = 3)
  plain <- as.data.frame(res)
  expect_identical(class(plain), "data.frame")
  expect_identical(attr(plain, "units")[["CQ"]], "s/m")
  expect_identical(attr(plain, "settings")$estimator, "lateral")
  f <- tempfile(fileext = ".csv")
  write_campaign(res, f)
  head <- readLines(f, 3)
  expect_match(head[1], paste0("^# Quorvane ", utils::packageVersion("Quorvane")))
  expect_match(head[2], paste0("engine threads; seed 3; n 200 trajectories at most per run ",
                               "\\(the runs used 200: column n\\); form (scalar|vector); estimator lateral"))
  expect_match(head[3], "CQ s/m")
  back <- utils::read.csv(f, comment.char = "#")
  expect_equal(back$CQ, res$CQ)
  expect_identical(grep("^systematic_", names(back), value = TRUE, invert = TRUE), names(plain))
  # Concentrations from mass_density() give rates in g/m2/s.
  iv <- one_interval
  iv$start <- as.POSIXct("2026-06-01 10:00", tz = "Etc/GMT-1")
  for (col in grep("^C_", names(iv), value = TRUE)) {
    iv[[col]] <- mass_density(iv[[col]], "ppm", 16.04, 293.15)
  }
  dense <- campaign(iv, near_sensor, field, n = 200, fetch = 40, seed = 3,
                    uncertainty = FALSE)
  expect_identical(attr(as.data.frame(dense), "units")[c("C", "Q", "Q_joint_se")],
                   c(C = "g/m3", Q = "g/m2/s", Q_joint_se = "g/m2/s"))
  expect_identical(attr(as.data.frame(res), "units")[["Q"]], "concentration m/s")
  # ISO 8601 times with their offset: read_campaign(), or read.csv() and
  # the one line its help gives.
  write_campaign(dense, f)
  expect_identical(utils::read.csv(f, comment.char = "#")$start, "2026-06-01T10:00:00+0100")
  again <- read_campaign(f, tz = "Etc/GMT-2")
  expect_equal(as.numeric(again$start), as.numeric(iv$start))
  expect_identical(attr(again$start, "tzone"), "Etc/GMT-2")
  expect_identical(attr(again, "units")[["Q"]], "g/m2/s")
  expect_equal(again$Q, dense$Q)
  expect_identical(attr(read_campaign(f)$start, "tzone"), "Etc/GMT-1")
  expect_error(read_campaign(system.file("extdata", "eddy_covariance.csv", package = "Quorvane")),
               "was not written by write_campaign()")
  # A file cut inside its last row: the row is named and left out, never
  # read with its last number cut short.
  bytes <- readBin(f, "raw", file.size(f))
  for (keep in c(length(bytes) - 3, length(bytes) - 40)) {
    cut_file <- tempfile(fileext = ".csv")
    writeBin(bytes[seq_len(keep)], cut_file)
    expect_warning(short <- read_campaign(cut_file),
                   "ends inside its last row (row 1): the file was cut", fixed = TRUE)
    expect_identical(nrow(short), nrow(dense) - 1L)
    expect_equal(short$Q, utils::head(dense$Q, -1))
  }
  # The rates print as values with their errors.
  q <- emission_rate(1280, 1250, res$CQ, cq_se = res$CQ_se)
  expect_s3_class(q, "quorvane_rate")
  expect_match(utils::capture.output(print(q))[1], "Emission rates per m2")
})

test_that("an analyser's noise and the background's error reach Q_se and cover the truth", {
  slow_test()
  k <- 30
  iv <- data.frame(start = as.POSIXct("2026-07-01", tz = "UTC") + 900 * seq_len(k),
                   ustar = 0.3 + 0.2 * (seq_len(k) %% 3) / 3, L = -50, z0 = 0.03,
                   wind_direction = 265 + (seq_len(k) %% 5) * 2)
  sensors <- list(sensor_point(35, 10, 2, name = "near"),
                  sensor_point(50, 10, 2, name = "far"))
  plain <- campaign(iv, sensors, field, n = 3000, fetch = 60, seed = 6)
  cq <- matrix(plain$CQ, k, 2, byrow = TRUE)
  # Concentrations of a true rate through these very C/Q, with an
  # analyser's noise far above their Monte Carlo error, and one
  # background measurement with its own error.
  truth <- 40; noise <- 10; bg_noise <- 5
  set.seed(11)
  bg <- 1250 + rnorm(k, sd = bg_noise)
  iv$C_near <- 1250 + truth * cq[, 1] + rnorm(k, sd = noise)
  iv$C_far <- 1250 + truth * cq[, 2] + rnorm(k, sd = noise)
  iv$C_background <- bg
  without <- campaign(iv, sensors, field, n = 3000, fetch = 60, seed = 6)
  iv$C_near_se <- noise; iv$C_far_se <- noise; iv$C_background_se <- bg_noise
  with <- campaign(iv, sensors, field, n = 3000, fetch = 60, seed = 6)
  expect_identical(with$CQ, plain$CQ)
  expect_identical(with$C_se, rep(noise, 2 * k))
  # The pair's error is emission_rate()'s with the three errors.
  r <- 3
  one <- emission_rate(with$C[r], with$C_background[r], with$CQ[r],
                       cq_se = with$CQ_se[r], concentration_se = noise,
                       background_se = bg_noise)
  expect_equal(with$Q_se[r], attr(one, "se")[[1]])
  # The joint estimate takes the one background's error once for both.
  i <- with$interval[r]
  both <- emission_rate(with$C[with$interval == i], bg[i],
                        matrix(with$CQ[with$interval == i], 2),
                        cq_se = matrix(with$CQ_se[with$interval == i], 2),
                        concentration_se = noise, background_se = bg_noise)
  expect_equal(with$Q_joint_se[r], attr(both, "se")[[1]])
  joint <- !duplicated(with$interval)
  z_with <- (with$Q_joint[joint] - truth) / with$Q_joint_se[joint]
  z_without <- (without$Q_joint[joint] - truth) / without$Q_joint_se[joint]
  expect_gt(sd(z_with), 0.65)
  expect_lt(sd(z_with), 1.35)
  expect_gt(sd(z_without), 2 * sd(z_with))
  # Standard errors of no column, or negative ones, are said so.
  iv$C_nowhere_se <- 1
  expect_warning(campaign(iv[1, ], sensors, field, n = 100, fetch = 60),
                 "C_nowhere_se are the standard errors of no concentration")
  iv$C_nowhere_se <- NULL
  # An NA is no stated error: the same as 0.
  iv$C_far_se[2] <- NA
  one_na <- campaign(iv[2, ], sensors, field, n = 3000, fetch = 60, seed = 6)
  iv$C_far_se[2] <- 0
  expect_identical(one_na$Q_se, campaign(iv[2, ], sensors, field, n = 3000,
                                         fetch = 60, seed = 6)$Q_se)
  iv$C_far_se[2] <- -1
  expect_error(campaign(iv, sensors, field, n = 100, fetch = 60),
               "intervals\\$C_far_se must be standard errors")
})

test_that("a rate without a plume, or with an error larger than itself, is flagged with its reason", {
  iv <- data.frame(start = as.POSIXct("2026-07-01", tz = "UTC") + 900 * (1:3),
                   ustar = 0.35, L = -60, z0 = 0.03, wind_direction = c(270, 275, 265),
                   C_down = 1e-3 + 4e-5, C_aside = 1e-3 + 1e-7, C_background = 1e-3,
                   C_down_se = 1e-7, C_aside_se = 1e-7)
  down <- sensor_point(50, 10, 2, name = "down")
  aside <- sensor_point(50, 150, 2, name = "aside")   # the plume passes it by
  res <- campaign(iv, list(down, aside), field, n = 4000, fetch = 80, seed = 2,
                  sensitivity_n = 500)
  a <- res[res$sensor == "aside", ]
  expect_true(all(a$CQ < 1e-3))
  expect_true(all(startsWith(a$flag_reason, "no plume at the sensor")))
  # A rate from a negligible C/Q is no number: NA with its interval, in
  # the table and in the file a spreadsheet reads.
  for (col in c("Q", "Q_se", "Q_se_total", "Q_lower", "Q_upper")) {
    expect_true(all(is.na(a[[col]])), label = col)
  }
  expect_true(all(is.finite(a$CQ)))
  f <- tempfile(fileext = ".csv")
  write_campaign(res, f)
  written <- utils::read.csv(f, comment.char = "#")
  expect_true(all(is.na(written$Q[written$sensor == "aside"])))
  expect_true(all(is.finite(written$Q[written$sensor == "down"])))
  d <- res[res$sensor == "down", ]
  expect_true(all(is.na(d$flag_reason)) && !any(d$flagged))
  # The joint estimate takes the sensor that sees the plume, and holds.
  expect_true(all(is.na(res$joint_reason)))
  expect_warning(s <- summary(res), "season rests on .* intervals")
  expect_identical(s$estimated, 3L)
  # Only the sensor that sees nothing: the joint estimate says why, and
  # the season leaves it out and says so.
  only <- function(name) iv[!grepl("^C_", names(iv)) | grepl(name, names(iv)) |
                               names(iv) == "C_background"]
  blind <- campaign(only("aside"), aside, field, n = 4000, fetch = 80, seed = 2,
                    sensitivity_n = 500)
  expect_true(all(grepl("no plume at the sensors", blind$joint_reason)))
  expect_true(all(is.na(blind$Q_joint) & is.na(blind$Q_joint_lower) & is.na(blind$Q_joint_upper)))
  # One source: nothing for the sensors to tell apart, whatever C/Q was.
  counted <- campaign(only("aside"), aside, field, n = 2000, fetch = 80, seed = 2,
                      estimator = "indicator", uncertainty = FALSE)
  expect_true(all(counted$CQ == 0))
  expect_false(any(grepl("cannot tell the sources apart", counted$joint_reason)))
  expect_true(all(grepl("no plume at the sensors", counted$joint_reason)))
  sb <- summary(blind)
  expect_identical(sb$estimated, 0L)
  expect_true("no plume at the sensors" %in% attr(sb, "left_out")$reason)
  expect_output(print(sb), "no plume at the sensors \\(3\\)")
  # Two sources one sensor sees and cannot tell apart.
  two <- list(a = field, b = data.frame(x = c(-40, -20, -20, -40), y = c(0, 0, 20, 20)))
  tangled <- campaign(only("down")[1, ], down, two, n = 2000, fetch = 80, seed = 2,
                      uncertainty = FALSE)
  expect_true(all(is.na(tangled$Q_joint)))
  expect_true(all(startsWith(tangled$joint_reason, "sensors cannot tell the sources apart")))
  # An error larger than the rate: a limit the errors exceed.
  strict <- campaign(only("down"), down, field, n = 4000, fetch = 80, seed = 2,
                     sensitivity_n = 500, screening = screening_limits(max_total_rse = 0.01))
  expect_identical(strict$flag_reason, rep("error larger than the rate", 3))
  expect_true(all(strict$large_error))
  expect_identical(strict$joint_reason, rep("error larger than the rate", 3))
})

test_that("rates come with intervals on the log scale, in the table, the plot and the file", {
  iv <- field_trial$intervals[1:3, ]
  res <- campaign(iv, field_trial$sensors, field_trial$source, n = 3000, seed = 4,
                  sensitivity_n = 500, level = 0.9)
  sdlog <- sqrt(log1p((res$Q_se_total / res$Q)^2))
  expect_equal(res$Q_lower, res$Q * exp(-stats::qnorm(0.95) * sdlog))
  expect_equal(res$Q_upper, res$Q * exp(stats::qnorm(0.95) * sdlog))
  sdj <- sqrt(log1p((res$Q_joint_se_total / res$Q_joint)^2))
  expect_equal(res$Q_joint_upper, res$Q_joint * exp(stats::qnorm(0.95) * sdj))
  expect_true(all(res$Q_lower > 0))
  expect_identical(attr(res, "level"), 0.9)
  f <- tempfile(fileext = ".csv")
  write_campaign(res, f)
  back <- utils::read.csv(f, comment.char = "#")
  expect_equal(back$Q_joint_lower, res$Q_joint_lower, tolerance = 1e-6)
  expect_match(readLines(f, 3)[3], "Q_lower concentration m/s")
  # No rate above zero, no log interval.
  expect_identical(Quorvane:::log_interval(c(-1, 0, NA), c(1, 1, 1), 0.95)$lower,
                   c(NA_real_, NA_real_, NA_real_))
  expect_error(campaign(iv, field_trial$sensors, field_trial$source, level = 1),
               "level is a probability")
})

test_that("a written table read back is the campaign it was", {
  iv <- field_trial$intervals
  for (col in grep("^C_", names(iv), value = TRUE)) {
    if (!grepl("_se$", col)) iv[[col]] <- mass_density(iv[[col]], "ug/m3")
  }
  attr(iv$start, "tzone") <- "Etc/GMT-1"   # the hour classes follow its clock
  res <- campaign(iv, field_trial$sensors, field_trial$source, n = 1500, seed = 4)
  f <- tempfile(fileext = ".csv")
  back <- read_campaign(write_campaign(res, f))
  expect_s3_class(back, "quorvane_campaign")
  # Columns all NA (one source: no joint correlation) come back as numbers.
  expect_type(back$joint_correlation, "double")
  expect_identical(attr(back, "settings")[c("n", "engine", "seed", "estimator")],
                   attr(res, "settings")[c("n", "engine", "seed", "estimator")])
  expect_identical(attr(back, "level"), attr(res, "level"))
  expect_identical(attr(back$start, "tzone"), "Etc/GMT-1")
  expect_equal(attr(back, "systematic"), attr(res, "systematic"), tolerance = 1e-9,
               ignore_attr = TRUE)
  expect_warning(s <- summary(res), "rests on .* interval widened")
  expect_gt(s$mean_Q_se_systematic, 0)
  expect_equal(suppressWarnings(summary(back)), s, tolerance = 1e-9)
  expect_equal(suppressWarnings(source_total(back, field_trial$source, "kg/day")),
               suppressWarnings(source_total(res, field_trial$source, "kg/day")), tolerance = 1e-9)
  # Written in another unit, read back in it, the season the same.
  other <- read_campaign(write_campaign(res, f, unit = "ug/m2/s"))
  expect_equal(suppressWarnings(summary(other))$mean_Q, s$mean_Q * 1e6, tolerance = 1e-9)
  expect_equal(suppressWarnings(source_total(other, field_trial$source, "kg/day")),
               suppressWarnings(source_total(res, field_trial$source, "kg/day")), tolerance = 1e-9)
  expect_output(print(other), "rates in ug/m2/s")
  drawn <- suppressWarnings(draws(plot(other)))
  expect_equal(drawn$Q_joint, res$Q_joint[match(drawn$interval, res$interval)] * 1e6,
               tolerance = 1e-9)
  # The header says which rows to use, the season's rates and totals.
  head <- attr(back, "header")
  expect_true(any(grepl("rows to use: .*flagged is FALSE.*joint_reason is NA", head)))
  total <- suppressWarnings(source_total(res, field_trial$source, "kg/day"))
  expect_true(any(grepl(sprintf("source: %s \\+/- %s g/m2/s", format(signif(s$mean_Q, 3)),
                                format(signif(s$mean_Q_se, 3))), head)))
  expect_true(any(grepl(sprintf("source: %s \\+/- %s kg/day", format(signif(total[[1]], 3)),
                                format(signif(attr(total, "se")[[1]], 3))), head)))
})

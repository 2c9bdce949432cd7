# Several sources solved jointly, and the season made of their estimates:
# which sources an interval's system holds, how well its sensors tell
# them apart, how the hours of the day are weighted, and a season that
# rests on too few intervals.

# A field, a source far aside of the plume and one upwind of the field
# in line with the sensors, three sensors downwind (two points, a line).
aside <- data.frame(x = c(0, 20, 20, 0), y = c(150, 150, 170, 170))
behind <- data.frame(x = c(-60, -40, -40, -60), y = c(0, 0, 20, 20))
three_sensors <- list(sensor_point(50, 10, 2, name = "near"),
                      sensor_point(80, 10, 2, name = "far"),
                      sensor_line(c(60, 60), c(-10, 30), 1.5, name = "line"))
# Intervals at these wind directions with the concentrations that the
# given rates make through C/Q of a run of `seed` (the campaign's own
# runs, so that the estimates hold the rates up to the analyser's noise).
measured_from <- function(sources, rates, wind, seed = 1, n = 2000) {
  iv <- data.frame(ustar = 0.35, L = -60, z0 = 0.03, wind_direction = wind)
  truth <- campaign(iv, three_sensors, sources, n = n, fetch = 200, seed = seed,
                    uncertainty = FALSE)
  set.seed(seed)
  for (s in c("near", "far", "line")) {
    excess <- 0
    for (src in names(rates)) {
      excess <- excess + rates[[src]] * truth$CQ[truth$sensor == s & truth$source == src]
    }
    iv[[paste0("C_", s)]] <- 1e-3 + excess + stats::rnorm(nrow(iv), sd = 1e-8)
    iv[[paste0("C_", s, "_se")]] <- 1e-8
  }
  iv$C_background <- 1e-3
  iv
}
one_row <- function(res, src) res[res$source == src & !duplicated(paste(res$interval, res$source)), ]

test_that("a source no sensor sees leaves the interval's system, and the others are estimated", {
  sources <- list(field = field, aside = aside)
  iv <- measured_from(sources, c(field = 4e-5, aside = 1e-4), c(270, 90))
  res <- campaign(iv, three_sensors, sources, n = 2000, fetch = 200, seed = 1,
                  uncertainty = FALSE)
  f <- one_row(res, "field")
  a <- one_row(res, "aside")
  # Wind from the west: the field alone is seen, and estimated as it is
  # without the other source (the same runs, the same C/Q).
  alone <- campaign(iv, three_sensors, field, n = 2000, fetch = 200, seed = 1,
                    uncertainty = FALSE)
  expect_true(is.na(f$joint_reason[1]))
  expect_identical(f$Q_joint[1], alone$Q_joint[1])
  expect_equal(f$Q_joint[1], 4e-5, tolerance = 1e-3)
  expect_identical(a$joint_reason[1], "no plume at the sensors")
  expect_true(is.na(a$Q_joint[1]) && is.na(a$joint_correlation[1]))
  # From the east neither is seen: that, and nothing about telling them
  # apart.
  expect_identical(c(f$joint_reason[2], a$joint_reason[2]), rep("no plume at the sensors", 2))
  # With the inputs' errors, the budget of the source estimated alone.
  full <- campaign(iv[1, ], three_sensors, sources, n = 2000, fetch = 200, seed = 1,
                   sensitivity_n = 300)
  expect_true(is.finite(one_row(full, "field")$Q_joint_se_total))
  expect_true(is.na(one_row(full, "aside")$Q_joint_se_total))
})

test_that("sources the sensors can hardly tell apart are named so, with their rates' correlation", {
  sources <- list(field = field, behind = behind)
  iv <- measured_from(sources, c(field = 4e-5, behind = 1e-4), 270)
  # A rate below zero at one sensor's reading, for the budget to meet.
  low <- iv
  low$C_far <- 1e-3 - 2e-5
  expect_no_warning(res <- campaign(rbind(iv, low), three_sensors, sources, n = 2000,
                                    fetch = 200, seed = 1, sensitivity_n = 300))
  r <- res[!duplicated(paste(res$interval, res$source)), ]
  expect_true(all(grepl("^sensors can hardly tell the sources apart \\(rates' correlation 0\\.9[0-9]{2}\\)$",
                        r$joint_reason)))
  expect_true(any(r$Q_joint < 0))
  # The figure is the rates' correlation from the sensors' C/Q.
  cq <- matrix(res$CQ[res$interval == 1], 3, byrow = TRUE,
               dimnames = list(NULL, c("field", "behind")))
  expect_equal(r$joint_correlation[r$interval == 1],
               unname(Quorvane:::rate_correlation(cq)))
  # A laxer limit takes them, and their errors speak for them again.
  lax <- campaign(rbind(iv, low), three_sensors, sources, n = 2000, fetch = 200, seed = 1,
                  sensitivity_n = 300, screening = screening_limits(max_correlation = 0.999))
  expect_identical(lax$Q_joint, res$Q_joint)
  expect_false(any(grepl("hardly", lax$joint_reason)))
  expect_true(any(grepl("rate below zero", lax$joint_reason)))
  expect_error(screening_limits(max_correlation = 1.5), "max_correlation is a correlation")
})

test_that("the rates' correlation says how far the sensors' C/Q tell the sources apart", {
  cases <- list(
    list("each sensor sees one source", rbind(c(1, 0), c(0, 1)), c(0, 0)),
    list("ratios apart by 2, seen alike", rbind(c(1, 1), c(1, 0.5)), rep(0.9487, 2)),
    list("ratios apart by 1.4", rbind(c(1, 1), c(1, 1 / 1.4)), rep(0.9864, 2)),
    list("the columns' scale plays no part", rbind(c(1e-3, 10), c(1e-3, 5)), rep(0.9487, 2)),
    list("in proportion: singular", rbind(c(1, 2), c(2, 4)), c(1, 1)),
    list("one sensor, two sources", rbind(c(1, 2)), c(1, 1)),
    list("a source alone", cbind(c(1, 2)), NA_real_))
  for (cs in cases) {
    expect_equal(unname(Quorvane:::rate_correlation(cs[[2]])), cs[[3]], tolerance = 1e-4,
                 label = cs[[1]])
  }
})

test_that("the season weights the hours of the day by the time they cover", {
  # Ten days of half hours; a rate that follows the hour, twice as large
  # at midday as at night, estimated exactly; the plumes kept at night
  # three times as often as by day.
  set.seed(2)
  hour <- rep(seq(0, 23.5, 0.5), 10)
  rate <- 1 + sin(2 * pi * (hour - 8) / 24) / 3
  night <- hour < 8 | hour >= 20
  kept <- stats::runif(length(hour)) < ifelse(night, 0.9, 0.3)
  class <- floor(hour / 3)
  time <- c(table(class))
  cq <- stats::rlnorm(length(hour))
  got <- Quorvane:::season_mean(rate[kept], rep(0.2, sum(kept)), cq[kept], class[kept],
                                time = time)$value
  expect_equal(got[["mean"]], mean(rate), tolerance = 0.03)
  expect_equal(got[["coverage"]], 1)
  # By the intervals kept, the season leans to the night's lower rate.
  by_kept <- Quorvane:::season_mean(rate[kept], rep(0.2, sum(kept)), cq[kept], class[kept])$value
  expect_lt(by_kept[["mean"]], 0.95 * mean(rate))
  # A class without a kept interval: the mean of the others, and said.
  gap <- kept & class != 4
  partial <- Quorvane:::season_mean(rate[gap], rep(0.2, sum(gap)), cq[gap], class[gap],
                                    time = time)$value
  expect_equal(partial[["coverage"]], 7 / 8)
  expect_equal(partial[["mean"]], mean(rate[class != 4]), tolerance = 0.03)
})

test_that("a season that rests on too few intervals says so, widened or without a rate", {
  value <- function(w, q = rep(1, length(w))) {
    Quorvane:::season_mean(q, rep(0.2, length(w)), w)$value
  }
  # Per case: the weights, whether the season is thin, and its rate kept.
  cases <- list(list("one interval", 1, TRUE, FALSE),
                list("three alike", rep(1, 3), TRUE, TRUE),
                list("one of ten carries more than half", c(12, rep(1, 9)), TRUE, TRUE),
                list("five alike", rep(1, 5), FALSE, TRUE),
                list("forty alike", rep(1, 40), FALSE, TRUE))
  for (cs in cases) {
    v <- value(cs[[2]])
    got <- Quorvane:::thin_season(v, 0.95)
    expect_identical(!is.na(got$reason), cs[[3]], label = cs[[1]])
    expect_identical(is.finite(got$value[["mean"]]), cs[[4]], label = cs[[1]])
    if (cs[[3]] && cs[[4]]) {
      expect_lt(got$value[["lower"]], v[["lower"]], label = cs[[1]])
      expect_gt(got$value[["upper"]], v[["upper"]], label = cs[[1]])
      expect_match(got$reason, "interval widened", label = cs[[1]])
    }
    if (!cs[[3]]) expect_identical(got$value, v, label = cs[[1]])
  }
  expect_equal(value(c(12, rep(1, 9)))[["effective"]], 1 / sum((c(12, rep(1, 9)) / 21)^2))
  expect_match(Quorvane:::thin_season(value(1), 0.95)$reason,
               "^rests on 1 interval \\(one carries 100 %\\): no season's rate$")
  # A handful of one accepts any season.
  expect_true(is.na(Quorvane:::thin_season(value(1), 0.95, 1)$reason))
})

test_that("two sources, three sensors and a daily cycle: the season holds its truth", {
  slow_test()
  # An irregular lagoon whose rate follows the hour (twice as large at
  # midday as at night) and a barn yard beside it; a line sensor and two
  # points; a day of half hours whose night winds carry the plumes to the
  # sensors and whose day winds turn anywhere, so that the intervals kept
  # favour the night.
  lagoon <- data.frame(x = c(0, 70, 80, 40, 5), y = c(0, -5, 40, 55, 35))
  barn <- data.frame(x = c(128, 143, 143, 128), y = c(5, 5, 30, 30))
  sources <- list(lagoon = lagoon, barn = barn)
  sensors <- list(line = sensor_line(c(230, 230), c(-30, 60), 1.5, name = "line"),
                  mid = sensor_point(105, 20, 2, name = "mid"),
                  north = sensor_point(90, 110, 2, name = "north"))
  set.seed(5)
  k <- 48
  start <- as.POSIXct("2026-07-01", tz = "UTC") + 1800 * (seq_len(k) - 1)
  hour <- as.numeric(format(start, "%H")) + as.numeric(format(start, "%M")) / 60
  day <- hour >= 8 & hour < 20
  iv <- data.frame(start = start,
                   ustar = ifelse(day, stats::runif(k, 0.3, 0.5), stats::runif(k, 0.2, 0.3)),
                   L = ifelse(day, -stats::runif(k, 20, 200), stats::runif(k, 30, 300)),
                   z0 = 0.03,
                   wind_direction = ifelse(day, stats::runif(k, 0, 360),
                                           270 + stats::rnorm(k, 0, 20)) %% 360)
  dir <- withr::local_tempdir()
  truth <- campaign(iv, sensors, sources, n = 6000, seed = 50, uncertainty = FALSE,
                    results = dir)
  rate <- list(lagoon = 1e-4 * (1 + sin(2 * pi * (hour - 8) / 24) / 3), barn = rep(3e-4, k))
  for (s in names(sensors)) {
    cq <- function(src) truth$CQ[truth$sensor == s & truth$source == src]
    iv[[paste0("C_", s)]] <- 1e-3 + rate$lagoon * cq("lagoon") + rate$barn * cq("barn") +
      stats::rnorm(k, sd = 2e-7)
    iv[[paste0("C_", s, "_se")]] <- 2e-7
  }
  iv$C_background <- 1e-3
  time_mean <- c(lagoon = mean(rate$lagoon), barn = 3e-4)
  # From the true inputs (the truth's own runs, read back).
  same <- campaign(iv, sensors, sources, n = 6000, seed = 50, uncertainty = FALSE,
                   results = dir)
  s <- summary(same)
  expect_equal(s$mean_Q, unname(time_mean), tolerance = 0.03)
  lagoon_kept <- one_row(same, "lagoon")
  lagoon_kept <- lagoon_kept[is.na(lagoon_kept$joint_reason), ]
  expect_gt(mean(!day[lagoon_kept$interval]), 0.6)
  # Intervals where one source is unseen are kept for the other.
  r <- same[!duplicated(paste(same$interval, same$source)), ]
  unseen <- r$interval[r$joint_reason %in% "no plume at the sensors"]
  kept_alone <- r[r$interval %in% unseen & is.na(r$joint_reason), ]
  expect_gt(nrow(kept_alone), 5)
  expect_equal(unname(kept_alone$Q_joint / time_mean[kept_alone$source]) /
                 ifelse(kept_alone$source == "lagoon",
                        rate$lagoon[kept_alone$interval] / time_mean[["lagoon"]], 1),
               rep(1, nrow(kept_alone)), tolerance = 0.02)
  # From inputs drawn at the stated errors: the truth inside the season's
  # interval.
  unc <- input_uncertainty()
  seen <- iv
  seen$ustar <- iv$ustar * (1 + unc$ustar * stats::rnorm(k))
  seen$sw_ustar <- 1.25 * (1 + unc$sw_ustar * stats::rnorm(k))
  seen$wind_direction <- (iv$wind_direction + unc$wind_direction * stats::rnorm(k)) %% 360
  est <- campaign(seen, sensors, sources, n = 3000, seed = 51, sensitivity_n = 300)
  s2 <- summary(est)
  expect_true(all(s2$mean_Q_lower < time_mean & time_mean < s2$mean_Q_upper))
  expect_output(print(s2), "effective_intervals")
})

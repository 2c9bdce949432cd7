# Honest error bars: the inputs' uncertainty in every rate, its budget,
# the stopping rule built on it, and coverage against a truth.

field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
trial <- field_trial

test_that("the u* share is exact and the budget adds up", {
  only_ustar <- input_uncertainty(ustar = 0.3, su_ustar = 0, sv_ustar = 0,
                                  sw_ustar = 0, wind_direction = 0, L = 0,
                                  inverse_L = 0, z0 = 1)
  res <- campaign(trial$intervals, trial$sensors, trial$source, n = 1500,
                  seed = 3, uncertainty = only_ustar, sensitivity_n = 500,
                  mc_share = NULL)
  j <- res[!duplicated(res$interval), ]
  expect_equal(j$Q_joint_se_total^2,
               j$Q_joint_se^2 + j$Q_joint^2 * log1p(0.3)^2, tolerance = 1e-10)
  expect_equal(res$Q_se_total^2, res$Q_se^2 + res$Q^2 * log1p(0.3)^2,
               tolerance = 1e-10)
  expect_true(all(j$budget == "ustar"))
  full <- campaign(trial$intervals, trial$sensors, trial$source, n = 1500,
                   seed = 3, uncertainty = TRUE, sensitivity_n = 500,
                   mc_share = NULL)
  b <- attr(full, "budget")
  expect_identical(names(b), c("interval", "sensor", "source", "monte_carlo",
                               "concentration", "ustar", "su_ustar", "sv_ustar",
                               "sw_ustar", "stability", "z0", "wind_direction"))
  expect_equal(rowSums(b[-(1:3)]), rep(1, nrow(b)))
  expect_true(all(full$Q_joint_se_total > full$Q_joint_se))
  expect_true(all(full$budget %in% names(b)[-(1:3)]))
  expect_identical(full$CQ, res$CQ)
  # Per-interval columns replace the campaign's values.
  iv <- trial$intervals
  iv$ustar_rse <- c(0.3, NA, 0.3, NA)
  mixed <- campaign(iv, trial$sensors, trial$source, n = 1500, seed = 3,
                    uncertainty = input_uncertainty(ustar = 0, su_ustar = 0,
                                                    sv_ustar = 0, sw_ustar = 0,
                                                    wind_direction = 0, L = 0,
                                                    inverse_L = 0, z0 = 1),
                    sensitivity_n = 500, mc_share = NULL)
  expect_equal(mixed$Q_joint_se_total[mixed$interval %in% c(1, 3)],
               res$Q_joint_se_total[res$interval %in% c(1, 3)])
  expect_equal(mixed$Q_joint_se_total[mixed$interval %in% c(2, 4)],
               res$Q_joint_se[res$interval %in% c(2, 4)])
  # The season's mean on the log scale, weighted by the relative errors;
  # the screening flags the poor ones, each with its reason.
  s <- suppressWarnings(summary(full))
  expect_equal(s$mean_Q_se^2, s$mean_Q_se_random^2 + s$mean_Q_se_systematic^2)
  expect_true(s$mean_Q_lower < s$mean_Q && s$mean_Q < s$mean_Q_upper)
  worst <- max(j$Q_joint_se_total / j$Q_joint)
  flagged <- campaign(trial$intervals, trial$sensors, trial$source, n = 1500,
                      seed = 3, uncertainty = only_ustar, sensitivity_n = 500,
                      mc_share = NULL,
                      screening = screening_limits(max_total_rse = 0.9 * worst))
  expect_true(any(flagged$large_error) && !all(flagged$large_error))
  expect_identical(flagged$large_error, grepl("error larger than the rate",
                                              flagged$joint_reason))
  expect_identical(flagged$flagged, !is.na(flagged$flag_reason))
  expect_identical(suppressWarnings(summary(flagged))$estimated, as.integer(sum(!flagged$large_error) / 2))
})

test_that("the error bars cover a truth, at a plume's edge too, where Monte Carlo alone does not", {
  slow_test()
  # True inputs over a range of stability and wind; the sensor at the
  # centre and at the edge of the plume.
  k <- 16
  set.seed(42)
  true <- data.frame(start = as.POSIXct("2026-07-01", tz = "UTC") + 900 * seq_len(k),
                     ustar = stats::runif(k, 0.25, 0.5),
                     L = sample(c(-30, -100, 80, 300), k, TRUE), z0 = 0.03,
                     su_ustar = 2.5, sv_ustar = 2, sw_ustar = 1.25,
                     wind_direction = 270 + stats::runif(k, -25, 25))
  sensors <- list(sensor_point(45, 10, 2, name = "p"))
  truth <- campaign(true, sensors, field, n = 8000, fetch = 80, seed = 5)
  unc <- input_uncertainty()
  seen <- true
  seen$C_p <- 1e-3 + 1e-4 * truth$CQ + stats::rnorm(k, sd = 2e-7)
  seen$C_p_se <- 2e-7
  seen$C_background <- 1e-3
  seen$ustar <- true$ustar * (1 + unc$ustar * stats::rnorm(k))
  seen$sw_ustar <- true$sw_ustar * (1 + unc$sw_ustar * stats::rnorm(k))
  seen$sv_ustar <- true$sv_ustar * (1 + unc$sv_ustar * stats::rnorm(k))
  seen$wind_direction <- true$wind_direction + unc$wind_direction * stats::rnorm(k)
  est <- campaign(seen, sensors, field, n = 3000, fetch = 80, seed = 6,
                  uncertainty = unc, sensitivity_n = 1000)
  use <- est$CQ >= 0.01 & est$Q > 0
  expect_gt(sum(use), 10)
  expect_gt(sum(use & truth$CQ < 0.3 * max(truth$CQ)), 2)   # edges among them
  z_total <- log(est$Q[use] / 1e-4) / (est$Q_se_total[use] / est$Q[use])
  z_mc <- log(est$Q[use] / 1e-4) / (est$Q_se[use] / est$Q[use])
  expect_lt(stats::sd(z_total), 1.6)
  expect_gt(mean(abs(z_total) < 2), 0.8)
  expect_gt(stats::sd(z_mc), 2 * stats::sd(z_total))
})

test_that("runs stop once their Monte Carlo error is a small share of the inputs'", {
  slow_test()
  iv <- trial$intervals
  loose <- campaign(iv, trial$sensors, trial$source, n = 20000, seed = 3,
                    uncertainty = TRUE, mc_share = 0.1, sensitivity_n = 1000)
  tight <- campaign(iv, trial$sensors, trial$source, n = 20000, seed = 3,
                    uncertainty = input_uncertainty(ustar = 0.01, su_ustar = 0.01,
                                                    sv_ustar = 0.01, sw_ustar = 0.01,
                                                    wind_direction = 0.2, L = 0.01,
                                                    inverse_L = 1e-4, z0 = 1.01),
                    mc_share = 0.1, sensitivity_n = 1000)
  fixed <- campaign(iv, trial$sensors, trial$source, n = 20000, seed = 3,
                    uncertainty = TRUE, sensitivity_n = 1000, mc_share = NULL)
  expect_lt(mean(loose$n), 0.6 * mean(fixed$n))
  expect_gt(mean(tight$n), 1.5 * mean(loose$n))
  # Where it stopped, the Monte Carlo part is about the share asked of
  # the inputs' (concentrations have no error here).
  b <- attr(loose, "budget")
  stopped <- loose$n < 20000
  expect_true(all(b$monte_carlo[stopped] < 0.2))
  # By default runs stop on the share where they can.
  expect_identical(loose$n, campaign(iv, trial$sensors, trial$source, n = 20000,
                                     seed = 3, sensitivity_n = 1000)$n)
})

test_that("the stopping share and the inputs' errors are checked and printed", {
  iv <- trial$intervals
  expect_error(campaign(iv, trial$sensors, trial$source, n = 100, mc_share = 0.1,
                        uncertainty = FALSE), "mc_share needs uncertainty")
  # Runs go to n where they cannot stop on the share (the exact engine, no
  # inputs' errors).
  expect_true(all(campaign(iv[1, ], trial$sensors, trial$source, n = 200,
                           uncertainty = FALSE)$n == 200))
  expect_error(campaign(iv, trial$sensors, trial$source, n = 100, mc_share = 2,
                        uncertainty = TRUE), "mc_share is the share")
  expect_error(input_uncertainty(z0 = 0.5), "z0 is the factor")
  expect_error(input_uncertainty(ustar = -1), "ustar is a standard error")
  expect_output(print(input_uncertainty()), "u\\* 10 %, sigma ratios 10/10/5 %")
  expect_output(print(input_uncertainty()), "Shared by every interval: u\\* 2 %")
  expect_error(input_uncertainty(systematic = c(tilt = 1)), "systematic must be finite numbers named")
  expect_error(input_uncertainty(systematic = c(z0 = 0.5)), "systematic z0 must be at least 1")
  expect_error(input_uncertainty(sw_ustar = 0, systematic = c(sw_ustar = 0.05)),
               "systematic sw_ustar needs a random error")
  # A default the random errors cannot measure is dropped.
  expect_identical(input_uncertainty(sw_ustar = 0)$systematic[["sw_ustar"]], 0)
})

test_that("sonic statistics say how well they know u* and the wind direction", {
  s <- data.frame(u = 3, v = 0, w = 0, uu = 0.9, vv = 0.5, ww = 0.2,
                  uv = 0, uw = -0.13, vw = 0, wT = 0.05, T = 295)
  one <- sonic_inputs(s, height = 2, duration = 900)
  two <- sonic_inputs(s, height = 2, duration = 3600)
  r <- -0.13 / sqrt(0.9 * 0.2)
  expect_equal(one$ustar_rse, sqrt(2 * (2 * 2 / 3) / 900 * (1 + 1 / r^2)) / 2)
  expect_equal(two$ustar_rse, one$ustar_rse / 2)
  expect_equal(one$wind_direction_sd,
               sqrt((sqrt(2 * (10 * 2 / 3) / 900) * sqrt(0.5) / 3 * 180 / pi)^2 + 4))
  bad <- sonic_inputs(transform(s, uu = -1), height = 2)
  expect_true(is.na(bad$ustar_rse) && is.na(bad$wind_direction_sd))
})

test_that("the season's mean holds a truth when errors scale with the rate", {
  # Seasons of intervals whose C/Q is known with an error that is a
  # factor (drawn at the stated relative errors, at twice them, and
  # heavy-tailed), the rate constant or following the hour of the day,
  # night's C/Q larger than day's, the error largest where C/Q is
  # smallest (a plume's edge). The mean stays on the truth and its
  # stated error covers it; weights of 1/se^2 on the linear scale favour
  # the estimates their errors made low.
  season <- function(scale, vary, heavy, m = 200) {
    hour <- stats::runif(m, 0, 24)
    night <- hour < 7 | hour > 19
    cq <- exp(stats::rnorm(m, ifelse(night, 0, -1.5), 0.8))
    rse <- pmin(0.9, 0.3 * (cq / stats::median(cq))^-0.5)
    s <- scale * sqrt(log1p(rse^2))
    if (heavy) s <- s * ifelse(stats::runif(m) < 0.1, 2.5, 0.75)
    measured <- cq * exp(s * stats::rnorm(m) - s^2 / 2)
    truth <- if (vary) 1 + 0.5 * sin(2 * pi * (hour - 9) / 24) else rep(1, m)
    q <- truth * cq / measured
    got <- Quorvane:::season_mean(q, rse, measured, floor(hour / 3))$value
    linear <- sum(q / (q * rse)^2) / sum(1 / (q * rse)^2)
    c(ratio = got[["mean"]] / mean(truth),
      z = (got[["mean"]] - mean(truth)) / got[["se"]],
      linear = linear / mean(truth), max_weight = got[["max_weight"]])
  }
  # Per case: the bias allowed and the share of seasons within 2 SE.
  cases <- list(list(1, FALSE, FALSE, 0.03, 0.9), list(2, FALSE, FALSE, 0.06, 0.85),
                list(1, FALSE, TRUE, 0.03, 0.9), list(2, FALSE, TRUE, 0.06, 0.75),
                list(1, TRUE, FALSE, 0.03, 0.9), list(2, TRUE, FALSE, 0.06, 0.85))
  set.seed(7)
  for (cs in cases) {
    got <- replicate(100, season(cs[[1]], cs[[2]], cs[[3]]))
    label <- sprintf("%gx, %s, %s", cs[[1]], if (cs[[2]]) "daily" else "constant",
                     if (cs[[3]]) "heavy" else "normal")
    expect_lt(abs(mean(got["ratio", ]) - 1), cs[[4]], label = label)
    expect_gt(mean(abs(got["z", ]) <= 2), cs[[5]], label = label)
    expect_lt(max(got["max_weight", ]), 0.12, label = label)
  }
  expect_lt(mean(got["linear", ]), 0.9)
  # The hour's classes keep a daily rate from being weighted by night's
  # larger C/Q.
  set.seed(3)
  hour <- rep(0:23 + 0.5, 10)
  cq <- ifelse(hour < 7 | hour > 19, 3, 0.3)
  q <- 1 + 0.5 * sin(2 * pi * (hour - 9) / 24)
  one <- Quorvane:::season_mean(q, rep(0.2, 240), cq)$value[["mean"]]
  by_hour <- Quorvane:::season_mean(q, rep(0.2, 240), cq, floor(hour / 3))$value[["mean"]]
  expect_equal(by_hour, mean(q), tolerance = 0.02)
  expect_lt(one, 0.85 * mean(q))
})

test_that("errors every interval shares add up or cancel by their signs", {
  q <- rep(2, 50)
  rse <- rep(0.2, 50)
  one_way <- Quorvane:::season_mean(q, rse, shifts = cbind(a = rep(0.05, 50), b = 0))$value
  expect_equal(one_way[["se_systematic"]], 2 * 0.05)
  expect_equal(one_way[["se"]]^2, one_way[["se_random"]]^2 + (2 * 0.05)^2)
  both_ways <- Quorvane:::season_mean(q, rse, shifts = cbind(a = rep(c(0.05, -0.05), 25)))$value
  expect_equal(both_ways[["se_systematic"]], 0)
  expect_equal(both_ways[["se_random"]], one_way[["se_random"]])
  # Without errors the spread between the intervals alone.
  plain <- Quorvane:::season_mean(c(1, 2, 4), c(NA, NA, NA))$value
  expect_equal(plain[["mean"]], 7 / 3)
  expect_equal(plain[["se_random"]], stats::sd(c(1, 2, 4)) / sqrt(3))
  expect_true(is.na(plain[["se_systematic"]]))
  expect_equal(Quorvane:::season_mean(5, 0.1)$value[["mean"]], 5)
})

test_that("a season's stated error covers a shared sigma_w/u* error when it is stated", {
  slow_test()
  # A season whose sonic reads sigma_w/u* 5 % high in every interval: the
  # truth's concentrations from C/Q at the true inputs, the estimates
  # from the biased ones. Stated as shared, the season's error covers the
  # truth; not stated, it has no systematic part to do so.
  k <- 24
  set.seed(11)
  true <- data.frame(start = as.POSIXct("2026-07-01", tz = "UTC") + 900 * seq_len(k),
                     ustar = stats::runif(k, 0.25, 0.5),
                     L = sample(c(-30, -100, 80, 300), k, TRUE), z0 = 0.03,
                     su_ustar = 2.5, sv_ustar = 2, sw_ustar = 1.25,
                     wind_direction = 270 + stats::runif(k, -10, 10))
  sensors <- list(sensor_point(45, 10, 2, name = "p"))
  truth <- campaign(true, sensors, field, n = 6000, fetch = 80, seed = 5,
                    uncertainty = FALSE)
  seen <- true
  seen$C_p <- 1e-3 + 1e-4 * truth$CQ + stats::rnorm(k, sd = 2e-7)
  seen$C_p_se <- 2e-7
  seen$C_background <- 1e-3
  seen$sw_ustar <- true$sw_ustar * 1.05
  stated <- campaign(seen, sensors, field, n = 6000, fetch = 80, seed = 5,
                     uncertainty = input_uncertainty(systematic = c(sw_ustar = 0.05)),
                     mc_share = NULL, sensitivity_n = 1000)
  s <- summary(stated)
  expect_lte(abs(s$mean_Q - 1e-4) / s$mean_Q_se, 2)
  expect_gt(s$mean_Q_se_systematic, s$mean_Q_se_random)
  shifts <- attr(stated, "systematic")
  expect_identical(shifts$interval, stated$interval)
  none <- campaign(seen, sensors, field, n = 6000, fetch = 80, seed = 5,
                   uncertainty = input_uncertainty(systematic = NULL),
                   mc_share = NULL, sensitivity_n = 1000)
  expect_identical(none$Q_joint, stated$Q_joint)
  expect_equal(summary(none)$mean_Q_se_systematic, 0)
  # The season's total carries both parts.
  total <- source_total(s, field, "kg/day")
  expect_equal(attr(total, "se_systematic")[[1]],
               s$mean_Q_se_systematic * 400 * 86.4)
  expect_output(print(total), "random.*shared")
  expect_output(print(source_total(c(source = 1e-4), field)), "^Emission of each source as a whole:")
})

test_that("each run's sensitivities are its own trajectories' sums", {
  # Two sources, a tilted line in two bands (parts at two heights) and a
  # point sensor: the compiled sums against each trajectory's
  # contributions summed in R, with R's colSums() and var().
  ns <- asNamespace("Quorvane")
  sensors <- list(point = sensor_point(-15, 10, 1.5, name = "point"),
                  line = sensor_line(c(35, 35), c(-10, 30), c(1.2, 1.8), bands = 2,
                                     name = "line"))
  sources <- list(field = field, strip = data.frame(x = c(5, 12, 12, 5),
                                                    y = c(22, 22, 30, 30)))
  iv <- trial$intervals
  iv$wind_direction <- c(250, 262, 291, 268)
  plan <- ns$campaign_plan(intervals = iv, sensors = sensors, sources = sources,
                           n = 2000, seed = 5, uncertainty = TRUE)
  units <- ns$sensitivity_units(plan$runs, plan$intervals, plan$uncertainty$errors, 5)
  sensors <- plan$sensors
  sources <- plan$sources
  expect_true(any(lengths(lapply(units, `[[`, "runs")) > 1))
  n <- 300
  one_cell <- function(unit) {
    planned <- ns$unit_catalogues(unit, n)
    drawn <- Filter(Negate(is.null), planned)
    cols <- ns$threads_batch_wait(ns$start_threaded_runs(lapply(drawn, function(run) {
      list(run = run, first = 0, m = n)
    }), 2))
    catalogues <- lapply(planned, function(run) NULL)
    catalogues[names(drawn)] <- Map(function(run, c) list(run = run, columns = c), drawn, cols)
    catalogues
  }
  per_trajectory <- function(got, r, wind_direction) {
    td <- ns$run_touchdowns(ns$scale_catalogue(got$columns, 1, r$inputs$fetch), got$run, n)
    out <- array(0, c(n, length(sensors), length(sources)))
    ax <- ns$wind_axes(wind_direction)
    for (i in seq_along(sensors)) {
      for (part in ns$sensor_parts(sensors[[i]])) {
        if (!ns$same_height(part$height, attr(td, "inputs")$height)) next
        for (j in seq_along(sources)) {
          s <- ns$lateral_contributions(td, ns$touchdown_weight(td), part$sensor,
                                        sources[[j]], ax)
          k <- s$trajectory + 1L
          out[k, i, j] <- out[k, i, j] + part$share * s$sk
        }
      }
    }
    out
  }
  for (unit in units) {
    catalogues <- one_cell(unit)
    # A perturbation the steps could not integrate: NA, no variance.
    catalogues["z0-"] <- list(NULL)
    got <- ns$unit_sensitivities(unit, catalogues, n, sensors, sources, 3)
    expect_length(got, length(unit$runs))
    for (k in seq_along(unit$runs)) {
      r <- unit$runs[[k]]
      s0 <- per_trajectory(catalogues$base, r, r$wind_direction)
      expect_identical(unname(got[[k]]$base), matrix(colSums(s0), 2, 2))
      expect_identical(dimnames(got[[k]]$base), list(names(sensors), names(sources)))
      turned <- lapply(ns$wind_nodes * unit$cell$unc$wind_direction, function(t) {
        per_trajectory(catalogues$base, r, r$wind_direction + t)
      })
      names(turned) <- paste0("wind", seq_along(turned))
      others <- c(lapply(Filter(Negate(is.null), catalogues[-1]), per_trajectory,
                         r = r, wind_direction = r$wind_direction), turned)
      for (p in names(others)) {
        expect_identical(unname(got[[k]][[p]]), matrix(colSums(others[[p]]), 2, 2))
        expect_identical(unname(got[[k]][[paste0("var:", p)]]),
                         n * apply(others[[p]] - s0, c(2, 3), stats::var))
      }
      expect_true(all(is.na(got[[k]][["z0-"]])))
      expect_true(all(got[[k]][["var:z0-"]] == 0))
      expect_identical(names(got[[k]])[1:3], c("base", "su_ustar+", "var:su_ustar+"))
    }
  }
})

test_that("the time step's bias is a shared error of every rate, as measured for the integrator", {
  expect_true(is.na(input_uncertainty()$systematic[["time_step"]]))
  expect_output(print(input_uncertainty()), "time step's bias as measured for the integrator")
  expect_output(print(input_uncertainty(systematic = c(time_step = 0.03))),
                "time step's bias 3 %")
  expect_identical(input_uncertainty(systematic = NULL)$systematic[["time_step"]], 0)
  expect_error(input_uncertainty(systematic = c(time_step = -0.01)),
               "systematic time_step must be at least 0")
  expect_error(input_uncertainty(systematic = c(time_step = Inf)),
               "systematic must be finite numbers")
  iv <- trial$intervals[1:2, ]
  shift_of <- function(...) {
    res <- campaign(iv, trial$sensors, trial$source, n = 400, seed = 3,
                    sensitivity_n = 200, mc_share = NULL, ...)
    s <- attr(res, "systematic")
    expect_true(all(s$time_step == s$time_step[1]))
    list(shift = s$time_step[1], res = res)
  }
  cases <- list(
    list(args = list(), want = log1p(0.01 + 0.21 * 0.025)),
    list(args = list(integrator = "euler", step_fraction = 0.05),
         want = log1p(0.01 + 0.58 * 0.05)),
    list(args = list(uncertainty = input_uncertainty(systematic = c(time_step = 0.04))),
         want = log1p(0.04)),
    list(args = list(uncertainty = input_uncertainty(systematic = NULL)), want = 0))
  got <- lapply(cases, function(k) do.call(shift_of, k$args))
  for (k in seq_along(cases)) {
    expect_equal(got[[k]]$shift, cases[[k]]$want, info = k)
  }
  # It moves the season's shared error, never a rate; a table written
  # before it was counted (its shifts without the column) still sums up.
  base <- got[[1]]$res
  without <- do.call(shift_of, list(uncertainty = input_uncertainty(
    systematic = c(time_step = 0))))$res
  expect_identical(without$Q_joint, base$Q_joint)
  # (Two intervals make no season of their own: min_intervals = 1 lets
  # their shared error be compared.)
  shared <- function(res) summary(res, min_intervals = 1)$mean_Q_se_systematic
  expect_gt(shared(base), shared(without))
  old <- without
  attr(old, "systematic")$time_step <- NULL
  expect_equal(shared(old), shared(without))
})

# Honest error bars: the inputs' uncertainty in every rate, its budget,
# the stopping rule built on it, and coverage against a truth.

field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
trial <- field_trial

test_that("the u* share is exact and the budget adds up", {
  only_ustar <- input_uncertainty(ustar = 0.3, su_ustar = 0, sv_ustar = 0,
                                  sw_ustar = 0, wind_direction = 0, L = 0,
                                  inverse_L = 0, z0 = 1)
  res <- campaign(trial$intervals, trial$sensors, trial$source, n = 1500,
                  seed = 3, uncertainty = only_ustar, sensitivity_n = 500)
  j <- res[!duplicated(res$interval), ]
  expect_equal(j$Q_joint_se_total^2,
               j$Q_joint_se^2 + j$Q_joint^2 * log1p(0.3)^2, tolerance = 1e-10)
  expect_equal(res$Q_se_total^2, res$Q_se^2 + res$Q^2 * log1p(0.3)^2,
               tolerance = 1e-10)
  expect_true(all(j$budget == "ustar"))
  full <- campaign(trial$intervals, trial$sensors, trial$source, n = 1500,
                   seed = 3, uncertainty = TRUE, sensitivity_n = 500)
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
                    sensitivity_n = 500)
  expect_equal(mixed$Q_joint_se_total[mixed$interval %in% c(1, 3)],
               res$Q_joint_se_total[res$interval %in% c(1, 3)])
  expect_equal(mixed$Q_joint_se_total[mixed$interval %in% c(2, 4)],
               res$Q_joint_se[res$interval %in% c(2, 4)])
  # The season's mean is weighted by the total errors; the screening can
  # flag the poor ones.
  s <- summary(full)
  fj <- full[!duplicated(full$interval), ]
  w <- 1 / fj$Q_joint_se_total^2
  expect_equal(s$mean_Q, sum(w * fj$Q_joint) / sum(w))
  worst <- max(j$Q_joint_se_total / j$Q_joint)
  flagged <- campaign(trial$intervals, trial$sensors, trial$source, n = 1500,
                      seed = 3, uncertainty = only_ustar, sensitivity_n = 500,
                      screening = screening_limits(max_total_rse = 0.9 * worst))
  expect_true(any(flagged$large_error) && !all(flagged$large_error))
  expect_identical(flagged$flagged, flagged$large_error | flagged$low_ustar |
                     flagged$small_L | flagged$too_close)
})

test_that("the error bars cover a truth, at a plume's edge too, where Monte Carlo alone does not", {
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
                    uncertainty = TRUE, sensitivity_n = 1000)
  expect_lt(mean(loose$n), 0.6 * mean(fixed$n))
  expect_gt(mean(tight$n), 1.5 * mean(loose$n))
  # Where it stopped, the Monte Carlo part is about the share asked of
  # the inputs' (concentrations have no error here).
  b <- attr(loose, "budget")
  stopped <- loose$n < 20000
  expect_true(all(b$monte_carlo[stopped] < 0.2))
  expect_error(campaign(iv, trial$sensors, trial$source, n = 100, mc_share = 0.1),
               "mc_share needs uncertainty")
  expect_error(campaign(iv, trial$sensors, trial$source, n = 100, mc_share = 2,
                        uncertainty = TRUE), "mc_share is the share")
  expect_error(input_uncertainty(z0 = 0.5), "z0 is the factor")
  expect_error(input_uncertainty(ustar = -1), "ustar is a standard error")
  expect_output(print(input_uncertainty()), "u\\* 10 %, sigma ratios 10/10/5 %")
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

# Dry deposition between the sources and the sensor: the ground's rule,
# each touchdown's surviving share, C/Q against the inert C/Q of the same
# touchdowns, the campaign's columns and budget, and the forward truth.

strip <- data.frame(x = c(-70, -50, -50, -70), y = c(-500, -500, 500, 500))
at_sensor <- sensor_point(0, 0, 2)

test_that("the reflection probability gives the deposition flux for the model's Gaussian w", {
  # Downward flux C_down sigma_w sqrt(2/pi), upward R times it,
  # concentration C_down (1 + R): the net flux is vd C.
  for (sw in c(0.2, 0.375, 1)) {
    vd <- c(0, 0.001, 0.02, 0.1)
    r <- Quorvane:::reflection_probability(vd, sw)
    net <- (1 - r) * sw * sqrt(2 / pi)
    expect_equal(net, vd * (1 + r))
  }
  # A ground that would take up more than comes down takes it all.
  expect_identical(Quorvane:::reflection_probability(1, 0.3), 0)
  # sigma_w at the ground is the closure's: constant in stable air,
  # growing as (1 - 3 z / L)^(1/3) in unstable air.
  p <- list(height = 2, ustar = 0.3, L = 20, z0 = 0.02, su_ustar = 2.5,
            sv_ustar = 2, sw_ustar = 1.25, kappa = 0.4, C0 = 3.1,
            step_fraction = 0.025, fetch = 100, integrator = "rk4")
  for (L in c(20, Inf, -20, -2)) {
    p$L <- L
    expect_equal(Quorvane:::ground_sigma_w(p),
                 1.25 * 0.3 * if (L < 0) (1 - 3 * 0.02 / L)^(1 / 3) else 1,
                 label = paste("L =", L))
  }
})

test_that("a touchdown survives the reflections of the touchdowns before it in its trajectory", {
  id <- c(0, 0, 0, 1, 1, 3, 3, 3, 3)
  expect_identical(Quorvane:::survival_fractions(id, 0.5),
                   c(1, 0.5, 0.25, 1, 0.5, 1, 0.5, 0.25, 0.125))
  # Inside a source the source's ground: touchdowns 2 and 7 (rows) inside.
  expect_equal(Quorvane:::survival_fractions(id, 0.5, 0.1, inside = c(2, 7)),
               c(1, 0.5, 0.05, 1, 0.5, 1, 0.5, 0.05, 0.025))
  expect_identical(Quorvane:::survival_fractions(integer(), 0.5), numeric())
})

test_that("deposition velocities from a canopy resistance follow the resistances", {
  # Rb = 2 / (kappa u*) (Sc / Pr)^(2/3); Ra neutral = ln(z / z0) / (kappa u*).
  rb <- 2 / (0.4 * 0.3) * ((1.5e-5 / 2.25e-5) / 0.72)^(2 / 3)
  expect_equal(deposition_velocity(50, 0.3, Inf, 0.02), 1 / (rb + 50))
  expect_equal(deposition_velocity(50, 0.3, Inf, 0.02, height = 1),
               1 / (log(1 / 0.02) / (0.4 * 0.3) + rb + 50))
  # The aerodynamic resistance grows with stability; one value per
  # interval, recycled.
  v <- deposition_velocity(50, 0.3, c(-20, Inf, 20), 0.02, height = 1)
  expect_length(v, 3)
  expect_true(v[1] > v[2] && v[2] > v[3])
  expect_length(deposition_velocity(c(20, 50), 0.3, Inf, 0.02), 2)
  expect_error(deposition_velocity(-1, 0.3, Inf, 0.02), "rc must be")
  expect_error(deposition_velocity(50, 0.3, 0, 0.02), "L must be")
  expect_error(deposition_velocity(50, 0.3, Inf, 0.02, height = 0.01), "above z0")
})

test_that("C/Q with deposition is the inert C/Q at vd = 0 exactly and falls as vd grows", {
  td <- touchdowns(2, 0.3, 20, 0.02, n = 4000, fetch = 80, seed = 3)
  for (estimator in c("lateral", "indicator")) {
    inert <- concentration_per_emission(td, at_sensor, strip, 270, estimator = estimator)
    zero <- concentration_per_emission(td, at_sensor, strip, 270, estimator = estimator,
                                       deposition = 0)
    expect_identical(unclass(zero)[1, 1], unclass(inert)[1, 1])
    expect_identical(attr(zero, "se"), attr(inert, "se"))
    cq <- vapply(c(0.002, 0.01, 0.05), function(vd) {
      got <- concentration_per_emission(td, at_sensor, strip, 270,
                                        estimator = estimator, deposition = vd)
      expect_identical(unclass(attr(got, "inert"))[1, 1], unclass(inert)[1, 1])
      got[1, 1]
    }, 1)
    expect_true(all(diff(c(inert[1, 1], cq)) < 0), label = estimator)
  }
  # touchdown_survival() is the share the weights use: the inert weight
  # less the deposited share at the flux-weighted mean of 2/|w|.
  s <- touchdown_survival(td, 0.01)
  expect_true(all(s >= 0 & s <= 1))
  sw <- Quorvane:::ground_sigma_w(attr(td, "inputs"))
  expect_equal(Quorvane:::deposited_weight(td, list(vd = 0.01)),
               2 / (4000 * abs(td$wTDOut)) - (1 - s) * sqrt(2 * pi) / (4000 * sw))
  expect_identical(s[!duplicated(td$Traj_IDOut)], rep(1, length(unique(td$Traj_IDOut))))
  expect_identical(touchdown_survival(td, 0), rep(1, nrow(td)))
  # The source's own ground: a source that takes up nothing keeps more.
  own <- concentration_per_emission(td, at_sensor, strip, 270, estimator = "indicator",
                                    deposition = dry_deposition(0.01, source = 0))
  same <- concentration_per_emission(td, at_sensor, strip, 270, estimator = "indicator",
                                     deposition = dry_deposition(0.01, source = 0.01))
  alike <- concentration_per_emission(td, at_sensor, strip, 270, estimator = "indicator",
                                      deposition = 0.01)
  expect_identical(unclass(same)[1, 1], unclass(alike)[1, 1])
  expect_gt(own[1, 1], alike[1, 1])
})

test_that("the compiled sensitivity sums weight the touchdowns as R does", {
  td <- touchdowns(2, 0.3, 20, 0.02, n = 3000, fetch = 80, seed = 4)
  sensors <- list(p = sensor_point(0, 0, 2, name = "p"),
                  l = sensor_line(c(0, 0), c(-10, 10), 2, name = "l"))
  site <- Quorvane:::site_geometry(
    list(a = strip, b = data.frame(x = c(-40, -20, -20, -40), y = c(-5, -5, 5, 5))), sensors)
  sensors <- site$sensors
  sources <- site$sources
  sw <- Quorvane:::ground_sigma_w(attr(td, "inputs"))
  geometry <- list(fetch = 80, directions = Quorvane:::direction_geometry(
    c(270, 275), sensors, sources, 2))
  for (vd in c(0, 0.004, 0.03)) {
    g <- c(geometry, list(reflection = Quorvane:::reflection_probability(vd, sw),
                          sigma_w = sw))
    got <- Quorvane:::module_sensitivity_sums(list(td), list(g), 3000, 2, 2)[[1]]
    want <- Quorvane:::sums_of_catalogue(td, sensors, sources, 270, "lateral",
                                         if (vd > 0) list(vd = vd))
    expect_equal(got$sum[[1]], as.vector(want[, , "cq"]), tolerance = 1e-12,
                 label = paste("vd =", vd))
    # The base turned by 5 degrees: the same weights, another geometry.
    turned <- Quorvane:::sums_of_catalogue(td, sensors, sources, 275, "lateral",
                                           if (vd > 0) list(vd = vd))
    expect_equal(got$sum[[2]], as.vector(turned[, , "cq"]), tolerance = 1e-12)
  }
  # Without uptake the inert sums, bit for bit.
  inert <- Quorvane:::module_sensitivity_sums(list(td), list(geometry), 3000, 2, 2)[[1]]
  none <- Quorvane:::module_sensitivity_sums(
    list(td), list(c(geometry, list(reflection = 1, sigma_w = sw))), 3000, 2, 2)[[1]]
  expect_identical(none, inert)
})

test_that("deposition arguments are checked, naming what is wrong", {
  td <- touchdowns(2, 0.3, 20, 0.02, n = 200, fetch = 80, seed = 3)
  cases <- list(
    list(dep = -0.01, error = "vd must be a deposition velocity"),
    list(dep = TRUE, error = "deposition must be a deposition velocity"),
    list(dep = "vd", error = "one value"),
    list(dep = c(0.01, 0.02), error = "one value"),
    list(dep = dry_deposition(rc = "rc"), error = "one value"),
    list(dep = dry_deposition(0.01, source = 0), error = "needs estimator = \"indicator\""))
  for (case in cases) {
    expect_error(concentration_per_emission(td, at_sensor, strip, 270, deposition = case$dep),
                 case$error, fixed = TRUE)
  }
  expect_error(touchdown_survival(td, "vd"), "one value", fixed = TRUE)
  expect_error(dry_deposition(), "one of vd")
  expect_error(dry_deposition(0.01, rc = 50), "one of vd")
  expect_error(dry_deposition(0.01, source = -1), "source is a deposition velocity")
  iv <- one_interval[c(1, 1), ]
  expect_error(campaign(iv, near_sensor, field, n = 200, deposition = c(0.01, 0.02, 0.03)),
               "one per interval (2)", fixed = TRUE)
  expect_error(campaign(iv, near_sensor, field, n = 200, deposition = dry_deposition("vd")),
               "no column vd")
  iv$vd <- c(0.01, -1)
  expect_error(campaign(iv, near_sensor, field, n = 200, deposition = dry_deposition("vd")),
               "intervals$vd must be", fixed = TRUE)
})

test_that("a campaign's rows hold the deposited C/Q, the inert one and the rates of the deposited", {
  iv <- one_interval[c(1, 1), ]
  iv$L <- c(-40, 60)
  iv$vd <- c(0.005, 0.02)
  # Every run to n (the stopping rule would weigh the deposition
  # velocity's error too, and stop the runs elsewhere).
  inert <- campaign(iv, near_sensor, field, n = 2000, sensitivity_n = 300,
                    mc_share = NULL)
  dep <- campaign(iv, near_sensor, field, n = 2000, sensitivity_n = 300,
                  mc_share = NULL, deposition = dry_deposition("vd"))
  expect_identical(inert$CQ_inert, inert$CQ)
  expect_identical(inert$vd, c(0, 0))
  expect_identical(dep$CQ_inert, inert$CQ)
  expect_identical(dep$vd, iv$vd)
  expect_true(all(dep$CQ < dep$CQ_inert))
  # The faster deposition loses the larger share.
  share <- dep$CQ / dep$CQ_inert
  expect_lt(share[2], share[1])
  # The rates are the deposited C/Q's: higher by the inverse share.
  expect_equal(dep$Q / inert$Q, 1 / share)
  # deposition = 0 is the inert campaign, rates and errors alike.
  zero <- campaign(iv, near_sensor, field, n = 2000, sensitivity_n = 300,
                   mc_share = NULL, deposition = 0)
  expect_identical(zero$Q, inert$Q)
  # The budget: a deposition part only with deposition, and the canopy
  # resistance's shared factor among the season's shifts.
  expect_false("deposition" %in% names(attr(inert, "budget")))
  expect_false("deposition" %in% names(attr(inert, "systematic")))
  expect_true(all(attr(dep, "budget")$deposition > 0))
  expect_true(all(attr(dep, "systematic")$deposition < 0))
  expect_true(all(dep$Q_se_total > inert$Q_se_total / share))
  # A canopy resistance known exactly shares nothing.
  exact <- campaign(iv, near_sensor, field, n = 2000, sensitivity_n = 300,
                    mc_share = NULL, deposition = dry_deposition("vd"),
                    uncertainty = input_uncertainty(systematic = c(canopy = 1)))
  expect_identical(attr(exact, "systematic")$deposition, c(0, 0))
})

test_that("reused catalogues serve runs of any deposition", {
  iv <- one_interval[c(1, 1), ]
  iv$ustar <- c(0.35, 0.36)
  store <- catalogue_store()
  a <- campaign(iv, near_sensor, field, n = 1000, catalogues = store,
                uncertainty = FALSE)
  b <- campaign(iv, near_sensor, field, n = 1000, catalogues = store,
                uncertainty = FALSE, deposition = 0.02)
  expect_identical(b$CQ_inert, a$CQ)
  expect_true(all(b$CQ < a$CQ))
  # The second campaign drew nothing: the cell's catalogue served it.
  expect_identical(attr(b, "catalogues")[c("built", "extended")], c(built = 0, extended = 0))
})

test_that("the deposited C/Q matches the independent forward model", {
  slow_test()
  forward <- testthat::test_path("..", "forward", "forward_model.R")
  skip_if_not(file.exists(forward), "the forward model is in the source tree only")
  source(forward, local = TRUE)
  forward_dir <- dirname(normalizePath(forward))
  # Neutral air, 0.02 m/s, a 20 m strip ending 50 m upwind of the sensor.
  # 2/|w| times the surviving share alone would put the share that
  # reaches the sensor 5.5 % low: about seven of the combined errors.
  fwd <- lapply(c(0, 0.02), function(vd) {
    forward_cq(2, 50, 20, 0.3, Inf, 0.02, vd = vd, M = 1e5, seed = 5, cores = 4)
  })
  n <- 1e6
  td <- touchdowns(2, 0.3, Inf, 0.02, n = n, fetch = 80, seed = 5)
  b <- concentration_per_emission(td, at_sensor, strip, 270, estimator = "indicator",
                                  deposition = 0.02)
  expect_lt(abs(b[1, 1] - fwd[[2]]$cq), 4 * sqrt(attr(b, "se")[1, 1]^2 + fwd[[2]]$se^2))
  # The shares, each model's two C/Q from the same paths: the backward
  # share's error from its trajectories' paired sums, the forward one's
  # taken wide (its runs' larger relative error times sqrt(1 - share)).
  inside <- mgcv::in.out(as.matrix(strip), cbind(td$xOut, td$yOut))
  ids <- td$Traj_IDOut[inside]
  dep <- rowsum(Quorvane:::deposited_weight(td, list(vd = 0.02))[inside], ids)[, 1]
  inert <- rowsum(2 / (n * abs(td$wTDOut[inside])), ids)[, 1]
  share_b <- sum(dep) / sum(inert)
  expect_equal(share_b, b[1, 1] / attr(b, "inert")[1, 1])
  se_b <- sqrt(n * stats::var(c(dep - share_b * inert, rep(0, n - length(dep))))) / sum(inert)
  share_f <- fwd[[2]]$cq / fwd[[1]]$cq
  se_f <- share_f * max(fwd[[2]]$se / fwd[[2]]$cq, fwd[[1]]$se / fwd[[1]]$cq) *
    sqrt(1 - share_f)
  expect_lt(abs(share_b - share_f), 4 * sqrt(se_b^2 + se_f^2))
})

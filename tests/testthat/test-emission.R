# Standard errors of C/Q and of the rates, the background known, upwind or
# estimated, and catalogues of several heights (tilted paths) in one call.

field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))

test_that("C/Q's standard error is the per-trajectory one", {
  # Trajectory 0 has two touchdowns inside (w 0.5 and 0.25), trajectory 2
  # one (w 1), trajectory 1 one outside; n = 4.
  td <- Quorvane:::new_touchdowns(
    list(Traj_IDOut = c(0L, 0L, 1L, 2L), TimeOut = -(1:4),
         xOut = c(-15, -12, -30, -15), yOut = c(0, 3, 40, 0),
         wTDOut = c(0.5, -0.25, 1, 1)),
    list(height = 2, ustar = 0.3, L = Inf, z0 = 0.02, su_ustar = 2.5,
         sv_ustar = 2, sw_ustar = 1.25, n = 4, kappa = 0.4, C0 = 3.1,
         step_fraction = 0.025, fetch = 100, integrator = "rk4"), "csFsRK4")
  cq <- concentration_per_emission(td, sensor_point(100, 50, 2),
                                   data.frame(x = c(80, 90, 90, 80),
                                              y = c(45, 45, 55, 55)), 270)
  s <- c(2 / 4 * (2 + 4), 0, 2 / 4 * 1, 0)
  expect_equal(cq[1, 1], sum(s))
  expect_equal(attr(cq, "se")[1, 1], sqrt(4) * sd(s))
  expect_equal(attr(cq, "largest_share")[1, 1], s[1] / sum(s))
  expect_identical(dim(attr(cq, "se")), dim(cq))
})

test_that("the single-catalogue SE matches the spread of repeated seeds", {
  slow_test()
  cases <- expand.grid(L = c(-40, 60), sensor = c("point", "line"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    sensor <- if (cases$sensor[i] == "point") sensor_point(45, 10, 2) else
      sensor_line(c(40, 40), c(-10, 30), 2)
    runs <- vapply(1:16, function(k) {
      td <- touchdowns(2, 0.35, cases$L[i], 0.03, n = 1500, fetch = 60,
                       engine = "threads", seed = 1000 * i + k, threads = 2)
      cq <- concentration_per_emission(td, sensor, field, 270)
      c(cq[1, 1], attr(cq, "se")[1, 1])
    }, c(0, 0))
    ratio <- mean(runs[2, ]) / sd(runs[1, ])
    # With 16 repeats the spread itself is known to about +-18 %.
    expect_gt(ratio, 0.6, label = paste(cases[i, ], collapse = " "))
    expect_lt(ratio, 1.6, label = paste(cases[i, ], collapse = " "))
  }
})

test_that("rates carry standard errors and the joint covariance", {
  q <- emission_rate(1290, 1250, 0.8, cq_se = 0.08)
  expect_equal(attr(q, "se"), 50 * 0.1)          # relative error of C/Q
  q2 <- emission_rate(1290, 1250, 0.8, concentration_se = 4)
  expect_equal(attr(q2, "se"), 4 / 0.8)
  q3 <- emission_rate(1290, 1250, 0.8, background_se = 3)
  expect_equal(attr(q3, "se"), 3 / 0.8)
  # Two sensors, two sources: the covariance is J cov(y) J'.
  cq <- rbind(a = c(field = 0.8, barn = 0.1), b = c(0.2, 0.9))
  truth <- c(field = 40, barn = 10)
  y <- 1250 + drop(cq %*% truth)
  q4 <- emission_rate(y, 1250, cq, concentration_se = c(2, 3))
  J <- solve(cq)
  expect_equal(attr(q4, "cov"), J %*% diag(c(4, 9)) %*% t(J),
               ignore_attr = TRUE)
  # C/Q errors, checked against a numerical derivative.
  se <- matrix(c(0.05, 0.02, 0.01, 0.04), 2)
  q5 <- emission_rate(y, 1250, cq, cq_se = se)
  g <- sapply(1:4, function(k) {
    h <- 1e-6
    d <- cq; d[k] <- d[k] + h
    (solve(d, y - 1250) - solve(cq, y - 1250)) / h
  })
  expect_equal(attr(q5, "cov"), g %*% diag(as.vector(se)^2) %*% t(g),
               tolerance = 1e-4, ignore_attr = TRUE)
})

test_that("the background is known, from an upwind sensor, or estimated", {
  cq <- cbind(field = c(a = 0.8, b = 0.3, up = 0))
  conc <- 1250 + c(0.8, 0.3, 0) * 40
  from_up <- emission_rate(conc, "up", cq)
  expect_equal(as.vector(from_up), 40)
  expect_identical(attr(from_up, "background")$method, "sensor 'up'")
  est <- emission_rate(conc + c(1, -1, 0.5), "estimate", cq,
                       concentration_se = 1)
  expect_equal(as.vector(est), 40, tolerance = 0.1)
  bg <- attr(est, "background")
  expect_identical(bg$method, "estimated")
  expect_equal(bg$value, 1250, tolerance = 0.01)
  expect_gt(bg$se, 0)
  # An upwind sensor that sees the source joins the estimate.
  cq2 <- cq; cq2["up", 1] <- 0.05
  expect_identical(attr(emission_rate(conc + c(0, 0, 2), "up", cq2),
                        "background")$method, "estimated")
  expect_error(emission_rate(conc[1], "estimate", cq[1, , drop = FALSE]),
               "the background cannot be estimated with the rates: that needs more sensors")
  expect_error(emission_rate(conc[1:2], "estimate", cbind(c(0.5, 0.5))),
               "do not tell the background from the sources")
  expect_error(emission_rate(conc, "down", cq), "names no sensor")
})

test_that("C/Q of sensors at several heights and of a tilted path in one call", {
  low <- sensor_point(45, 10, 1.5, name = "low")
  high <- sensor_point(45, 10, 2.5, name = "high")
  tilted <- sensor_line(c(40, 40), c(-10, 30), height = c(1.5, 2.5),
                        bands = 2, name = "tilted")
  expect_equal(sensor_heights(list(low, high, tilted)), c(1.5, 1.75, 2.25, 2.5))
  tds <- lapply(c(1.5, 1.75, 2.25, 2.5), function(h) {
    touchdowns(h, 0.35, -40, 0.03, n = 800, fetch = 60, engine = "threads",
               seed = 100 * h)
  })
  cq <- concentration_per_emission(tds, list(low, high, tilted), field, 270)
  expect_equal(cq["low", 1],
               concentration_per_emission(tds[[1]], low, field, 270)[1, 1])
  # The tilted path: its two bands from their own catalogues, by length.
  halves <- list(sensor_line(c(40, 40), c(-10, 10), 1.75, name = "b1"),
                 sensor_line(c(40, 40), c(10, 30), 2.25, name = "b2"))
  b1 <- concentration_per_emission(tds[[2]], halves[[1]], field, 270)
  b2 <- concentration_per_emission(tds[[3]], halves[[2]], field, 270)
  expect_equal(cq["tilted", 1], (b1[1, 1] + b2[1, 1]) / 2)
  expect_equal(attr(cq, "se")["tilted", 1],
               sqrt(attr(b1, "se")[1, 1]^2 + attr(b2, "se")[1, 1]^2) / 2)
  expect_error(concentration_per_emission(tds[[1]], tilted, field, 270),
               "needs a catalogue released at 1.75 m")
})

test_that("campaigns report standard errors and use the sensors that measured", {
  iv <- data.frame(ustar = 0.35, L = -40, z0 = 0.03, wind_direction = 270,
                   C_point = 1280, C_background = 1250)
  sensors <- list(sensor_point(45, 10, 2, name = "point"),
                  sensor_line(c(40, 40), c(-10, 30), c(1.5, 2.5), bands = 2,
                              name = "laser"))
  out <- campaign(iv, sensors, field, n = 400, engine = "threads", seed = 3)
  expect_true(all(out$CQ_se > 0))
  p <- out[out$sensor == "point", ]
  expect_equal(p$Q_se, p$Q * p$CQ_se / p$CQ)
  # The laser has no concentration: the joint estimate is the point's.
  expect_equal(out$Q_joint, rep(p$Q, 2))
  expect_equal(out$Q_joint_se, rep(p$Q_se, 2))
  expect_identical(out$height, c(2, 2))
})

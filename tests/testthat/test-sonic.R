# Sonic statistics to model inputs: known answers and impossible inputs.

# Statistics of a frame already aligned with the mean wind (u east).
aligned <- function(U, ustar, su = 2.5, sv = 2, sw = 1.25, wT = 0, T = 293) {
  data.frame(u = U, v = 0, w = 0, uu = (su * ustar)^2, vv = (sv * ustar)^2,
             ww = (sw * ustar)^2, uv = 0, uw = -ustar^2, vw = 0, wT = wT,
             T = T)
}

test_that("a neutral log profile gives back ustar, z0 and the ratios", {
  U <- 0.4 / 0.4 * log(2 / 0.05)
  r <- sonic_inputs(aligned(U, 0.4), height = 2)
  expect_equal(r$ustar, 0.4)
  expect_identical(r$L, Inf)
  expect_equal(r$z0, 0.05, tolerance = 1e-9)
  expect_equal(c(r$su_ustar, r$sv_ustar, r$sw_ustar), c(2.5, 2, 1.25))
  expect_equal(r$wind_direction, 270)     # u points east: wind from the west
  # Heights count from the displacement height.
  d <- sonic_inputs(aligned(U, 0.4), height = 2.5, displacement = 0.5)
  expect_equal(d$z0, 0.05, tolerance = 1e-9)
})

test_that("stable and unstable intervals: L by hand, z0 and sigma_w through the model", {
  # Stable: w'T' < 0. L = -ustar^3 T / (kappa g w'T').
  ustar <- 0.3; T <- 288; wT <- -0.02
  L <- -ustar^3 * T / (0.4 * 9.81 * wT)
  z0 <- 0.03; z <- 2
  U <- ustar / 0.4 * (log(z / z0) + 4.8 * (z - z0) / L)
  r <- sonic_inputs(aligned(U, ustar, wT = wT, T = T), height = z)
  expect_equal(r$L, L)
  expect_equal(r$z0, z0, tolerance = 1e-8)
  expect_equal(r$sw_ustar, 1.25)          # the stable closure's is constant
  # Unstable: a measured sigma_w/ustar of 1.22 at 1.5 m with L = -55 m is a
  # neutral ratio of 1.22 / (1 + 3 * 1.5 / 55)^(1/3) in the model.
  ustar <- 0.35; T <- 300
  wT <- -ustar^3 * T / (0.4 * 9.81 * -55)
  U <- flow_statistics(1.5, ustar, -55, 0.02)$U
  r <- sonic_inputs(aligned(U, ustar, sw = 1.22, wT = wT, T = T), height = 1.5)
  expect_equal(r$L, -55)
  expect_equal(r$z0, 0.02, tolerance = 1e-8)
  expect_equal(r$sw_ustar, 1.22 / (1 + 3 * 1.5 / 55)^(1 / 3))
})

test_that("statistics in the sonic's own axes are rotated into the mean wind", {
  ustar <- 0.4; U <- 4
  a <- aligned(U, ustar, wT = 0.05, T = 295)
  C <- matrix(c(a$uu, a$uv, a$uw, a$uv, a$vv, a$vw, a$uw, a$vw, a$ww), 3)
  yaw <- 30 * pi / 180; pitch <- 3 * pi / 180
  Ry <- rbind(c(cos(yaw), sin(yaw), 0), c(-sin(yaw), cos(yaw), 0), c(0, 0, 1))
  Rp <- rbind(c(cos(pitch), 0, sin(pitch)), c(0, 1, 0),
              c(-sin(pitch), 0, cos(pitch)))
  back <- t(Rp %*% Ry)             # aligned frame -> sonic frame
  m <- drop(back %*% c(U, 0, 0))
  Cs <- back %*% C %*% t(back)
  flux <- drop(back %*% c(0, 0, 0.05))
  s <- data.frame(u = m[1], v = m[2], w = m[3], uu = Cs[1, 1], vv = Cs[2, 2],
                  ww = Cs[3, 3], uv = Cs[1, 2], uw = Cs[1, 3], vw = Cs[2, 3],
                  uT = flux[1], vT = flux[2], wT = flux[3], T = 295,
                  start = as.POSIXct("2026-06-01 10:00", tz = "UTC"))
  r <- sonic_inputs(s, height = 2)
  ref <- sonic_inputs(a, height = 2)
  expect_equal(r[c("ustar", "L", "z0", "su_ustar", "sv_ustar", "sw_ustar", "U")],
               ref[c("ustar", "L", "z0", "su_ustar", "sv_ustar", "sw_ustar", "U")],
               tolerance = 1e-9)
  # The mean wind blows toward 90 - 30 = 60 degrees: from 240.
  expect_equal(r$wind_direction, 240)
  expect_identical(r$start, s$start)
  # The sonic's u axis pointing north turns the direction with it.
  expect_equal(sonic_inputs(s, height = 2, u_azimuth = 0)$wind_direction, 150)
})

test_that("an interval that cannot be used gives a row of NA with its reason, the others their results", {
  good <- aligned(4, 0.4)
  cases <- list(
    list(s = transform(good, uu = -0.1), msg = "the variances uu, vv and ww must not be negative"),
    list(s = transform(good, uw = 0), msg = "ustar would be zero"),
    list(s = transform(good, T = 20), msg = "T must be in K, not 20"),
    list(s = transform(good, u = 0), msg = "mean horizontal wind is zero"),
    list(s = transform(good, u = 60), msg = "is too strong"),
    list(s = transform(good, ww = NA), msg = "ww must be a single number, not NA"))
  alone <- sonic_inputs(good, height = 2)
  expect_true(is.na(alone$note))
  for (case in cases) {
    out <- sonic_inputs(rbind(good, case$s, good), height = 2)
    expect_identical(nrow(out), 3L)
    expect_true(grepl(case$msg, out$note[2], fixed = TRUE), label = case$msg)
    expect_true(all(is.na(unlist(out[2, c("ustar", "L", "z0", "wind_direction",
                                            "su_ustar", "sv_ustar", "sw_ustar")]))))
    expect_identical(out[c(1, 3), ], rbind(alone, alone, make.row.names = FALSE)[1:2, ],
                     ignore_attr = TRUE)
  }
  # What concerns the whole table still stops it.
  expect_error(sonic_inputs(good[, -1], height = 2), "stats lacks the column(s) u",
               fixed = TRUE)
  expect_error(sonic_inputs(good, height = 2, displacement = 2),
               "must lie above the displacement height")
})

test_that("doubtful statistics keep their results with a note", {
  good <- aligned(4, 0.4)
  upward <- sonic_inputs(transform(good, uw = 0.16), height = 2)
  expect_match(upward$note, "upward momentum flux")
  expect_equal(upward$ustar, 0.4)
  # uv^2 > uu vv: no real covariance matrix.
  odd <- sonic_inputs(transform(good, uv = 2), height = 2)
  expect_match(odd$note, "not positive semi-definite")
  expect_true(is.finite(odd$ustar))
})

test_that("sonic inputs feed campaign() directly", {
  s <- aligned(4, 0.4, wT = 0.05, T = 295)
  iv <- sonic_inputs(s, height = 2)
  iv$C_point <- 1280
  iv$C_background <- 1250
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  out <- campaign(iv, sensor_point(45, 10, 2), field, n = 300,
                  engine = "threads", seed = 2)
  expect_true(out$CQ > 0)
  expect_true(is.finite(out$Q_se))
  # An interval sonic_inputs() could not use is skipped with its reason.
  two <- sonic_inputs(rbind(s, transform(s, T = 20)), height = 2)
  two$start <- as.POSIXct(c("2026-06-01 10:00", "2026-06-01 10:15"), tz = "UTC")
  out <- campaign(two, sensor_point(45, 10, 2), field, n = 300,
                  engine = "threads", seed = 2)
  expect_match(out$skipped[2], "^missing ustar, L, z0, wind_direction \\(T must be in K")
  expect_true(is.na(out$skipped[1]))
})

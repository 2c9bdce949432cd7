# The R interface: touchdowns(), the map, C/Q and emission rates.

# A hand-made catalogue of n trajectories with the given rows.
fake_catalogue <- function(x, y, w, id = seq_along(x) - 1L, n = 10,
                           height = 2) {
  Quorvane:::new_touchdowns(
    list(Traj_IDOut = as.integer(id), TimeOut = -seq_along(x), xOut = x,
         yOut = y, wTDOut = w),
    list(height = height, ustar = 0.3, L = Inf, z0 = 0.02, su_ustar = 2.5,
         sv_ustar = 2, sw_ustar = 1.25, n = n, kappa = 0.4, C0 = 3.1,
         step_fraction = 0.025, fetch = 100, integrator = "rk4"),
    "csFsRK4")
}
square <- function(x0, y0, side = 10) {
  data.frame(x = x0 + c(0, side, side, 0), y = y0 + c(0, 0, side, side))
}

test_that("C/Q is 2/N times the sum of 1/|w| inside the source", {
  # Wind from the west: the catalogue's upwind (negative x) is west.
  td <- fake_catalogue(x = c(-15, -12, -30, -15), y = c(0, 3, 0, 40),
                       w = c(0.5, -0.25, 1, 2), n = 8)
  sensor <- sensor_point(100, 50, 2)
  upwind <- square(80, 45)      # holds the first two touchdowns
  downwind <- square(110, 45)   # the same square east of the sensor
  cq <- concentration_per_emission(td, sensor,
                                   list(up = upwind, down = downwind), 270)
  expect_equal(cq["point", "up"], 2 / 8 * (1 / 0.5 + 1 / 0.25))
  expect_identical(cq["point", "down"], 0)
  expect_identical(attr(cq, "touchdowns")["point", ], c(up = 2, down = 0))
  # Wind from the east turns the same catalogue onto the other square.
  cq_east <- concentration_per_emission(td, sensor,
                                        list(up = upwind, down = downwind), 90)
  expect_identical(cq_east["point", "up"], 0)
  expect_equal(cq_east["point", "down"], cq["point", "up"])
})

test_that("wind directions turn the catalogue clockwise from north", {
  td <- fake_catalogue(x = -10, y = 2, w = 1)
  s <- sensor_point(0, 0, 2)
  # 10 m upwind and 2 m to the left of the wind (y is x turned a quarter
  # counter-clockwise).
  cases <- list(list(wd = 0, at = c(2, 10)),     # from north: upwind is north
                list(wd = 90, at = c(10, -2)),   # from east
                list(wd = 180, at = c(-2, -10)), # from south
                list(wd = 270, at = c(-10, 2)))  # from west
  for (case in cases) {
    m <- map_touchdowns(td, s, case$wd)
    expect_equal(c(m$x, m$y), case$at, label = paste("wind from", case$wd))
  }
})

test_that("membership follows the polygon, not its bounding box", {
  # An L-shaped source whose missing quarter [10, 20] x [10, 20] lies in
  # its bounding box. Wind from the east: map (x, y) = (-xOut, -yOut).
  ell <- data.frame(x = c(0, 20, 20, 10, 10, 0), y = c(0, 0, 10, 10, 20, 20))
  at <- rbind(c(5, 5), c(15, 5), c(15, 15), c(5, 15), c(25, 5))
  td <- fake_catalogue(x = -at[, 1], y = -at[, 2], w = rep(1, 5),
                       id = c(0, 1, 2, 3, 3), n = 4)
  m <- map_touchdowns(td, sensor_point(0, 0, 2), 90)
  expect_equal(cbind(m$x, m$y), at)
  cq <- concentration_per_emission(td, sensor_point(0, 0, 2), ell, 90)
  expect_identical(attr(cq, "touchdowns")[1, 1], 3)
  expect_equal(cq[1, 1], 2 / 4 * 3)
})

test_that("a line sensor spreads the release points evenly along its path", {
  # Two trajectories from a path along y: released at y = -5 and y = 5.
  td <- fake_catalogue(x = c(-1, -1), y = c(0, 0), w = c(1, 1),
                       id = c(0, 1), n = 2)
  path <- sensor_line(c(0, 0), c(-10, 10), 2)
  m <- map_touchdowns(td, path, 270)
  expect_equal(m$x, c(-1, -1))
  expect_equal(m$y, c(-5, 5))
  cq <- concentration_per_emission(td, path, square(-3, 2, 5), 270)
  expect_equal(cq[1, 1], 2 / 2 * 1)
})

test_that("sources come as data frames, matrices, lists or sf geometries", {
  sq <- square(0, 0)
  expect_named(as_sources(sq), "source")
  expect_named(as_sources(list(a = sq, b = as.matrix(sq))), c("a", "b"))
  # An sf-like POLYGON geometry (a list of rings), read without sf.
  g <- structure(list(rbind(as.matrix(sq), as.matrix(sq[1, ]))),
                 class = c("XY", "POLYGON", "sfg"))
  expect_equal(unname(as_sources(list(p = g))$p), unname(rbind(as.matrix(sq), as.matrix(sq[1, ]))))
  expect_error(as_sources(list(a = 1:3)), "source 'a' must be")
  expect_error(as_sources(list(a = sq[1:2, ])), "at least three vertices")
})

test_that("sensors must match the catalogue's release height", {
  td <- fake_catalogue(x = -1, y = 0, w = 1)
  expect_error(concentration_per_emission(td, sensor_point(0, 0, 3),
                                          square(0, 0), 270),
               "needs a catalogue released at 3 m but the touchdowns were released at 2 m")
})

bad_inputs <- list(
  list(args = list(z0 = -0.1), msg = "z0 must be positive, not -0.1"),
  list(args = list(z0 = NA_real_), msg = "z0 must be a single number, not NA"),
  list(args = list(height = 0.01), msg = "height must lie above z0 (0.02 m) and below 1000 m, not 0.01"),
  list(args = list(height = 1500), msg = "below 1000 m, not 1500"),
  list(args = list(ustar = 0), msg = "ustar must be positive, not 0"),
  list(args = list(ustar = "0.3"), msg = "ustar must be a single number"),
  list(args = list(L = 0), msg = "L must be a non-zero length"),
  list(args = list(L = NaN), msg = "L must be a single number"),
  list(args = list(su_ustar = 0.5), msg = "su_ustar * sw_ustar must exceed 1"),
  list(args = list(sv_ustar = -1), msg = "sv_ustar must be positive"),
  list(args = list(step_fraction = 0), msg = "step_fraction must lie in (0, 1], not 0"),
  list(args = list(step_fraction = 1.5), msg = "step_fraction must lie in (0, 1]"),
  list(args = list(C0 = 0), msg = "C0 must be positive"),
  list(args = list(kappa = -0.4), msg = "kappa must be positive"),
  list(args = list(fetch = Inf), msg = "fetch must be finite, not Inf"),
  list(args = list(n = 2.5), msg = "n must be a positive whole number, not 2.5"),
  list(args = list(n = 0), msg = "n must be a positive whole number"),
  list(args = list(n = c(10, 20)), msg = "n must be a single number, not a vector of length 2"))

test_that("bad inputs are refused with a message, before anything is drawn", {
  set.seed(3)
  before <- seed_state()
  for (case in bad_inputs) {
    args <- utils::modifyList(list(height = 2, ustar = 0.3, L = -50,
                                   z0 = 0.02, n = 10, engine = "exact"),
                              case$args)
    expect_error(do.call(touchdowns, args), case$msg, fixed = TRUE,
                 label = deparse(case$args))
  }
  expect_identical(seed_state(), before)
})

test_that("touchdowns() picks the routine, keeps its inputs and is reproducible", {
  set.seed(10)
  a <- touchdowns(2, 0.3, L = -30, z0 = 0.02, n = 200, fetch = 40, engine = "exact")
  set.seed(10)
  b <- touchdowns(2, 0.3, L = -30, z0 = 0.02, n = 200, fetch = 40, engine = "exact")
  expect_identical(a, b)
  expect_s3_class(a, c("quorvane_touchdowns", "data.frame"))
  expect_named(a, c("Traj_IDOut", "TimeOut", "xOut", "yOut", "wTDOut"))
  expect_identical(attr(a, "routine"), "csFiRK4")
  expect_identical(attr(a, "inputs")$n, 200)
  expect_identical(attr(touchdowns(2, 0.3, Inf, 0.02, n = 5, fetch = 5,
                                   integrator = "euler", engine = "exact"), "routine"), "csFs")
  expect_output(print(a),
                "touchdowns of 200 trajectories \\(csFiRK4, exact engine\\)")
  expect_output(print(summary(a)), "touchdowns from")
  expect_silent(touchdowns(2, 0.3, 50, 0.02, n = 20, fetch = 5, engine = "exact"))
})

test_that("release velocities follow the closure's Gaussian at the height", {
  for (L in c(-30, 80)) {
    p <- list(height = 3, ustar = 0.4, L = L, z0 = 0.05, su_ustar = 2.5,
              sv_ustar = 2, sw_ustar = 1.25, n = 1, kappa = 0.4, C0 = 3.1,
              step_fraction = 0.025, fetch = 100)
    s <- flow_statistics(3, 0.4, L, 0.05)
    # The statistics are the closure's own (here: its R transcription).
    ref_s <- list(zRelease = 3, uStar = 0.4, invL = 1 / L, z0 = 0.05,
                  sigmaWRatio = 1.25, sigmaURatio = 2.5, sigmaVRatio = 2,
                  kappa = 0.4, c0 = 3.1, stepFraction = 0.025)
    if (L < 0) {
      h <- ref_unstable_closure(ref_s)$at(3)
      expect_identical(s$U, h$U)
      expect_identical(s$sigmaW2, h$sigmaW2)
    } else {
      cl <- ref_stable_closure(ref_s)
      expect_identical(s$U, cl$U(3))
      expect_identical(s$sigmaW2, cl$sigmaW2)
    }
    expect_identical(s$covUW, -0.4^2)
    set.seed(99)
    r <- Quorvane:::draw_release(1e5, s)
    se <- function(sd) 4 * sd / sqrt(1e5)
    expect_lt(abs(mean(r$u) - s$U), se(sqrt(s$sigmaU2)))
    expect_lt(abs(mean(r$w)), se(sqrt(s$sigmaW2)))
    expect_lt(abs(sd(r$u) / sqrt(s$sigmaU2) - 1), 0.01)
    expect_lt(abs(sd(r$v) / sqrt(s$sigmaV2) - 1), 0.01)
    expect_lt(abs(sd(r$w) / sqrt(s$sigmaW2) - 1), 0.01)
    expect_lt(abs(cov(r$u, r$w) / s$covUW - 1), 0.03)
    expect_lt(abs(cor(r$u, r$v)), 0.015)
  }
})

test_that("emission_rate() solves known systems and refuses ill-posed ones", {
  rates <- function(q) stats::setNames(as.vector(q), names(q))
  expect_equal(rates(emission_rate(1290, 1250, 0.8)), 50)
  cq <- rbind(a = c(field = 0.8, barn = 0.1), b = c(0.2, 0.9))
  q <- c(field = 40, barn = 10)
  expect_equal(rates(emission_rate(1250 + drop(cq %*% q), 1250, cq)), q)
  # Three sensors, two sources: least squares through consistent data.
  cq3 <- rbind(cq, c = c(0.5, 0.5))
  expect_equal(rates(emission_rate(c(1, 2, 3) + drop(cq3 %*% q), c(1, 2, 3),
                                   cq3)), q)
  expect_error(emission_rate(1300, 1250, cbind(0.8, 0.1)),
               "fewer sensors (1) than sources (2)", fixed = TRUE)
  expect_error(emission_rate(c(1, 2), 0, rbind(c(1, 2), c(2, 4))),
               "singular")
  expect_error(emission_rate(1300, 1250, 0), "singular")
  expect_error(emission_rate(c(1, 2, 3), 0, cq), "one concentration per sensor")
})

test_that("plot_footprint() draws and returns the weighted density", {
  set.seed(5)
  td <- touchdowns(2, 0.3, -50, 0.02, n = 300, fetch = 40, engine = "exact")
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  grid <- plot_footprint(td, sensor_point(40, 0, 2), square(0, -5), 270)
  grDevices::dev.off()
  expect_true(file.exists(path))
  expect_true(is.matrix(grid$z))
  expect_gt(sum(grid$z, na.rm = TRUE), 0)
})

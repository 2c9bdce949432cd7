# The steps' numerical domain: the per-step relaxation read from each
# routine's own step, the inputs refused before anything runs, and no
# touchdown beyond the fetch.

inputs_at <- function(routine, ...) {
  utils::modifyList(Quorvane:::default_inputs(
    height = 2, ustar = 0.35, L = if (is_unstable(routine)) -40 else 40,
    z0 = 0.03, fetch = 100), list(...))
}

test_that("the linearised step is the routine's own, and its v factor the derivation's", {
  for (routine in routines) {
    for (p in list(inputs_at(routine), inputs_at(routine, step_fraction = 0.4,
                                                 su_ustar = 1.2, C0 = 1))) {
      z <- c(0.5, 2, 8)
      f <- Quorvane:::step_factors(p, routine, z)
      sc <- Quorvane:::module_scalars(p)
      step <- function(z, u, w, v = 0) {
        .Call("Quorvane_singleStep", routine, c(z, u, v, w), c(0, 0, 0), sc,
              PACKAGE = "Quorvane")
      }
      flow <- function(z) Quorvane:::model_flow(utils::modifyList(p, list(height = z)))
      for (i in seq_along(z)) {
        U <- flow(z[i])$U
        d <- 1e-5
        dUdz <- (flow(z[i] + 1e-4)$U - flow(z[i] - 1e-4)$U) / 2e-4
        # The (u, w) block by hand, u taken against the mean wind where
        # the step ends.
        J <- sapply(list(c(d, 0), c(0, d)), function(e) {
          a <- step(z[i], U + e[1], e[2])
          b <- step(z[i], U - e[1], -e[2])
          c(((a[["u_new"]] - b[["u_new"]]) - dUdz * (a[["dz"]] - b[["dz"]])) / (2 * d),
            (a[["w_new"]] - b[["w_new"]]) / (2 * d))
        })
        ordered <- function(x) {
          x <- as.complex(x)
          x[order(Re(x), Im(x))]
        }
        expect_equal(ordered(c(f$uw1[i], f$uw2[i])),
                     ordered(eigen(J, only.values = TRUE)$values),
                     tolerance = 1e-6, label = paste(routine, z[i]))
        # v: the Euler steps relax it by a = step_fraction sigma_w(z)^2 /
        # sigma_v^2 per step; the Runge-Kutta steps by the scheme's
        # polynomial in a, exactly where a is the same at every stage (the
        # stable closure), nearly where the stages move with the mean
        # drift of w (the unstable closure's d sigma_w^2/dz term).
        a <- p$step_fraction * flow(z[i])$sigmaW2 / (p$sv_ustar * p$ustar)^2
        euler <- variant_of(routine)$integrator == "euler"
        expected <- if (euler) 1 - a else 1 - a + a^2 / 2 - a^3 / 6 + a^4 / 24
        expect_equal(f$v[i], expected,
                     tolerance = if (euler || !is_unstable(routine)) 1e-8 else 1e-2,
                     label = paste(routine, z[i], "v"))
      }
    }
  }
})

test_that("inputs the steps cannot integrate are refused, naming the input and its bound", {
  cases <- list(
    list(args = list(sv_ustar = 0.01), msg = "sv_ustar must be at least 0.238 (it is 0.01)"),
    list(args = list(sv_ustar = 0.1, integrator = "rk4"), msg = "relaxes v by the factor 4.54"),
    list(args = list(L = -1e-3), msg = "L must be at least 0.412 m in size (it is -0.001)"),
    list(args = list(L = -1e-300), msg = "cannot integrate these inputs"),
    list(args = list(sw_ustar = 100), msg = "sw_ustar must be at most 6.78 (it is 100)"),
    list(args = list(C0 = 1e-6), msg = "C0 must be at least 0.0139 (it is 1e-06)"),
    list(args = list(su_ustar = 0.81), msg = "su_ustar must be at least 0.823 (it is 0.81)"),
    list(args = list(step_fraction = 1), msg = "step_fraction must be at most 0.898 (it is 1)"),
    list(args = list(L = 40, C0 = 0.01, step_fraction = 1),
         msg = "step_fraction must be at most 0.018 (it is 1)"),
    list(args = list(C0 = 1e4, integrator = "rk4"),
         msg = "C0 must be at most 4510 (it is 10000), or step_fraction must be at least 0.0554"),
    list(args = list(C0 = 2^31), msg = "more than the 1e+06 a trajectory may take"),
    list(args = list(step_fraction = 1e-6),
         msg = "so a departure would last about 2554256 steps"),
    list(args = list(step_fraction = 1e-300),
         msg = "never relax, more than the 1e+06 steps a trajectory may take"),
    list(args = list(su_ustar = 100, sv_ustar = 0.01, sw_ustar = 0.011),
         msg = "cannot integrate these inputs"),
    list(args = list(su_ustar = 2^31, L = 0.81), msg = "(u, w) by the factor 1"),
    list(args = list(fetch = 1e300), msg = "fetch must be at most 146000 m (it is 1e+300)"),
    list(args = list(sv_ustar = 1e300), msg = "are not finite positive numbers"))
  for (case in cases) {
    args <- utils::modifyList(list(height = 2, ustar = 0.35, L = -40,
                                   z0 = 0.03, n = 10, fetch = 100,
                                   integrator = "euler", engine = "exact"),
                              case$args)
    expect_error(do.call(touchdowns, args), case$msg, fixed = TRUE,
                 label = deparse(case$args))
  }
  expect_error(flow_statistics(2, 0.35, -40, 0.03, sv_ustar = 0.01),
               "sv_ustar must be at least")
  # What is inside stays as it was: plausible extremes, both regimes.
  inside <- list(list(L = -0.5), list(L = 1e-3), list(step_fraction = 0.5),
                 list(C0 = 0.5), list(C0 = 20), list(L = -1, fetch = 200),
                 list(su_ustar = 1, sw_ustar = 1.1), list(height = 30, fetch = 1000))
  for (routine in routines) {
    for (x in inside) {
      p <- inputs_at(routine)
      p[names(x)] <- x
      if (is_unstable(routine) != (1 / p$L < 0)) next
      expect_null(Quorvane:::domain_problem(p, routine),
                  label = paste(routine, deparse(x)))
    }
  }
})

test_that("in very unstable air no accepted input runs away", {
  # The heights an updraft lifts trajectories to within the fetch are
  # checked too: there the steps of very unstable air grow a departure.
  for (L in c(-1e-4, -1e-3, -0.01, -0.05, -0.1, -0.5, -1)) {
    for (integrator in c("rk4", "euler")) {
      for (engine in c("threads", "exact")) {
        label <- paste(L, integrator, engine)
        set.seed(7)
        td <- tryCatch(touchdowns(2, 0.35, L, 0.03, n = 400, fetch = 60,
                                  integrator = integrator, engine = engine,
                                  seed = if (engine == "threads") 7),
                       error = function(e) conditionMessage(e))
        if (is.character(td)) {
          expect_match(td, "cannot integrate these inputs", label = label)
          next
        }
        expect_null(attr(td, "ran_away"), label = label)
        expect_true(all(td$xOut < 1000 & abs(td$wTDOut) < 100 * 0.35), label = label)
      }
    }
  }
  expect_error(touchdowns(2, 0.35, -0.05, 0.03, n = 10, fetch = 60),
               "by the factor 1.78 at 97.7 m, a height an updraft lifts trajectories to")
})

test_that("a trajectory that runs away ends there, counted, in either engine", {
  # L = -0.05 at a fetch of 60 m, which the R boundary refuses: the steps
  # grow a departure above 90 m, and many trajectories climb there.
  p <- Quorvane:::default_inputs(height = 2, ustar = 0.35, L = -0.05, z0 = 0.03,
                                 fetch = 60, integrator = "rk4")
  scalars <- Quorvane:::module_scalars(p)
  routine <- Quorvane:::run_routine(p)
  set.seed(7)
  release <- Quorvane:::draw_release(300, Quorvane:::release_statistics(p, routine))
  exact <- Quorvane:::module_call(routine, release, scalars)
  threaded <- Quorvane:::threads_call(routine, scalars, 0, 300, 7, 2, "scalar",
                                      "sampled")
  vector <- Quorvane:::threads_call(routine, scalars, 0, 300, 7, 2,
                                    Quorvane:::threads_form(routine), "sampled")
  bound <- 100 * sqrt(max(unlist(Quorvane:::release_statistics(
    utils::modifyList(p, list(height = 999.99)), routine)[c("sigmaV2", "sigmaW2")])))
  for (got in list(exact = exact, threaded = threaded, vector = vector)) {
    away <- Quorvane:::ran_away(got)
    expect_gt(length(away), 30)
    expect_true(all(away >= 0 & away < 300 & !duplicated(away)))
    expect_true(all(abs(got$wTDOut) < bound & got$xOut < 1000))
  }
  # The scalar and vector forms end the same trajectories.
  expect_identical(Quorvane:::ran_away(threaded), Quorvane:::ran_away(vector))
  td <- Quorvane:::run_touchdowns(exact, Quorvane:::new_run(p, 300))
  expect_identical(attr(td, "ran_away"), length(Quorvane:::ran_away(exact)))
  # Without one, a catalogue says nothing.
  calm <- utils::modifyList(p, list(L = -40))
  expect_null(attr(Quorvane:::module_call(Quorvane:::run_routine(calm),
                                          release, Quorvane:::module_scalars(calm)),
                   "ran_away"))
})

test_that("a campaign skips an interval outside the domain, with its reason", {
  iv <- data.frame(start = as.POSIXct("2026-06-01", tz = "UTC") + 900 * 0:2,
                   ustar = 0.35, L = -40, z0 = 0.03, wind_direction = 270,
                   sv_ustar = c(2, 0.01, 2), C_point = 1280, C_background = 1250)
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  res <- campaign(iv, sensor_point(35, 10, 2), field, n = 200, fetch = 40,
                  seed = 1, engine = "threads")
  expect_identical(is.na(res$skipped), c(TRUE, FALSE, TRUE))
  expect_match(res$skipped[2], "outside the model's domain at 2 m: .*sv_ustar must be at least")
  expect_true(all(is.finite(res$CQ[c(1, 3)])))
  # The others are run as they would be alone.
  alone <- campaign(iv[3, ], sensor_point(35, 10, 2), field, n = 200,
                    fetch = 40, seed = 1, engine = "threads")
  expect_identical(res$CQ[3], alone$CQ)
})

test_that("sonic statistics the steps cannot integrate are refused", {
  stats <- data.frame(u = 3, v = 0, w = 0, uu = (2.5 * 0.35)^2,
                      vv = (0.01 * 0.35)^2, ww = (1.25 * 0.35)^2, uv = 0,
                      uw = -0.35^2, vw = 0, wT = 0, T = 293)
  out <- sonic_inputs(stats, height = 2)
  expect_match(out$note, "the steps of csFsRK4 cannot integrate")
  expect_true(is.na(out$ustar))
})

test_that("a run that would take hours says so before it starts", {
  expect_message(
    Quorvane:::announce_long_run(utils::modifyList(inputs_at("csFi"), list(
      n = 1e8, integrator = "rk4")), 1000),
    "touchdowns\\(\\): about .* steps .* h on 1 thread; Ctrl-C stops it")
  expect_silent(touchdowns(2, 0.35, -40, 0.03, n = 20, fetch = 20, engine = "exact"))
})

test_that("the expected steps of a trajectory are those the engine takes, within a factor of three", {
  for (x in list(list(), list(L = 40), list(height = 5), list(fetch = 20),
                 list(C0 = 10), list(L = -2))) {
    p <- utils::modifyList(inputs_at("csFi"), x)
    routine <- Quorvane:::module_routine(p$L, "euler")
    f <- Quorvane:::step_factors(p, routine)
    run <- .Call("Quorvane_threads", routine, Quorvane:::module_scalars(p), 0,
                 500, 1, 2L, 64L, FALSE, 0L, PACKAGE = "Quorvane")
    ratio <- run$steps / 500 / Quorvane:::expected_steps(p, f)
    expect_true(ratio > 1 / 3 && ratio < 3, label = paste(deparse(x), ratio))
  }
})

test_that("no touchdown lies beyond the fetch: the first crossing of a step decides", {
  # Long steps and a short fetch: many steps cross the fetch and the
  # ground at once.
  n <- 3000
  fetch <- 3
  beyond <- 0
  for (routine in routines) {
    v <- variant_of(routine)
    L <- if (is_unstable(routine)) -40 else 40
    set.seed(4)
    td <- touchdowns(2, 0.35, L, 0.03, n = n, fetch = fetch,
                     step_fraction = 0.5, integrator = v$integrator, engine = "exact")
    set.seed(4)
    p <- attr(td, "inputs")
    rel <- Quorvane:::draw_release(n, Quorvane:::release_statistics(p, routine))
    utils::capture.output(raw <- do.call(.Call, c(
      list(paste0("Quorvane_", routine), rel$u, rel$v, rel$w),
      Quorvane:::module_scalars(p), PACKAGE = "Quorvane")))
    # Each trajectory's rows (in trajectory order) up to, not including,
    # its first at the fetch.
    keep <- unlist(lapply(split(raw$xOut <= -fetch, raw$Traj_IDOut),
                          function(b) cumsum(b) == 0), use.names = FALSE)
    beyond <- beyond + sum(!keep)
    expected <- as.data.frame(lapply(raw, `[`, keep))
    expect_identical(as.data.frame(td)[names(expected)], expected, label = routine)
    expect_true(all(td$xOut > -fetch))
    threads <- touchdowns(2, 0.35, L, 0.03, n = n, fetch = fetch,
                          step_fraction = 0.5, integrator = v$integrator,
                          engine = "threads", seed = 1, threads = 2)
    expect_true(all(threads$xOut > -fetch), label = routine)
  }
  # The fixture shows the fault: the module itself records such rows.
  expect_gt(beyond, 0)
})

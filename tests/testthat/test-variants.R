# What sets the routines apart: the touchdown rule of the Runge-Kutta
# routines and the unstable closure's end for stable input.

test_that("Runge-Kutta rows carry dz/dt and the state follows StepAverage", {
  for (routine in c("csFsRK4", "csFiRK4")) {
    # Released just above z0 heading down: the first step touches down.
    vel <- list(uRelease = c(3, 2.5, 3.5), vRelease = c(0.2, -0.4, 0),
                wRelease = c(4, 3, 5))
    s <- utils::modifyList(default_scalars(routine),
                           list(zRelease = 0.021, fetchLimit = 40))
    set.seed(17)
    res <- do.call(quiet_call, c(list(routine), vel, s))
    set.seed(17)
    ref <- ref_run(routine, vel$uRelease, vel$vRelease, vel$wRelease, s)
    expect_identical(res, ref$catalogue, label = routine)
    # The first row of each trajectory is its first step's dz/dt.
    cl <- ref_variant(routine)$closure(s)
    set.seed(17)
    xi <- stats::rnorm(3)
    first <- ref_rk4(cl, s$zRelease, vel$uRelease[1], vel$vRelease[1],
                     vel$wRelease[1], xi)
    expect_identical(res$wTDOut[1], first$dz / first$dt)
    expect_false(res$wTDOut[1] == first$w_new)
    # The other rule would give another catalogue from there on.
    set.seed(17)
    other <- ref_run(routine, vel$uRelease, vel$vRelease, vel$wRelease, s,
                     rule = "FinalVelocity")
    expect_false(identical(res$xOut, other$catalogue$xOut))
  }
})

test_that("stable input to the unstable routines ends without a touchdown", {
  # 1 - 16 z invL < 0 above z = 6.25 m: one NaN step, no row, no error.
  for (routine in c("csFi", "csFiRK4")) {
    set.seed(12)
    expect_no_error(res <- quiet_call(routine, n = 4, invL = 0.01,
                                      zRelease = 10))
    after <- seed_state()
    expect_length(res$xOut, 0)
    set.seed(12)
    invisible(stats::rnorm(4 * 1003))
    expect_identical(after, seed_state())
  }
})

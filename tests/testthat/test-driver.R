# The trajectory driver of every routine, checked against an independent
# step-by-step transcription in R (helper-reference.R): the catalogue bit
# for bit, and R's generator left exactly where the replay leaves it.

replay_case <- function(routine, seed = 21, n = 12, ...) {
  set.seed(seed)
  vel <- release_velocities(n)
  s <- utils::modifyList(default_scalars(routine), list(...))
  set.seed(seed + 1)
  res <- do.call(quiet_call, c(list(routine), vel, s))
  after <- seed_state()
  set.seed(seed + 1)
  ref <- ref_run(routine, vel$uRelease, vel$vRelease, vel$wRelease, s)
  list(res = res, ref = ref, after = after, seed = seed + 1)
}

test_that("catalogue and generator state match the step-by-step replay", {
  cases <- list(
    list(routine = "csFs"),
    list(routine = "csFs", invL = 0, fetchLimit = 100, z0 = 0.05),
    list(routine = "csFi"),
    list(routine = "csFi", invL = 0, zRelease = 1.5),
    list(routine = "csFsRK4"),
    list(routine = "csFiRK4", invL = -0.1, n = 8))
  for (case in cases) {
    r <- do.call(replay_case, case)
    label <- deparse(case)
    expect_gt(length(r$res$xOut), 0)
    expect_identical(r$res, r$ref$catalogue, label = label)
    # A trajectory of s steps consumes 1003 * (1 + floor(s/334)) deviates.
    set.seed(r$seed)
    invisible(stats::rnorm(sum(1003 * (1 + r$ref$steps %/% 334))))
    expect_identical(r$after, seed_state(), label = label)
  }
})

test_that("a trajectory longer than 334 steps draws a second block", {
  r <- replay_case("csFs", n = 4, fetchLimit = 150)
  expect_true(any(r$ref$steps >= 334))
  expect_identical(r$res, r$ref$catalogue)
})

test_that("touchdown rows are ordered, negative in time and inside the fetch", {
  for (routine in routines) {
    set.seed(4)
    vel <- release_velocities(40)
    res <- do.call(quiet_call, c(list(routine), vel))
    id <- res$Traj_IDOut
    expect_true(all(id >= 0 & id < 40))
    expect_false(is.unsorted(id))
    for (k in unique(id)) expect_true(all(diff(res$TimeOut[id == k]) < 0))
    expect_true(all(res$TimeOut < 0))
    expect_true(all(res$xOut > -60))
    expect_true(all(res$wTDOut > 0))
  }
})

progress_lines <- function(n) {
  out <- utils::capture.output(
    invisible(call_routine("csFs", n = n, fetchLimit = 1)))
  as.integer(sub("%$", "", sub("^\t", "", out)))
}

test_that("progress lines follow the trajectories", {
  expect_identical(progress_lines(10), seq(0L, 90L, by = 10L))
  expect_identical(progress_lines(25), seq(0L, 120L, by = 10L))
  expect_identical(progress_lines(100), seq(0L, 90L, by = 10L))
  # Below ten trajectories: a line after each, showing (k*100)/N.
  expect_identical(progress_lines(5), c(0L, 20L, 40L, 60L, 80L))
  expect_identical(progress_lines(3), c(0L, 33L, 66L))
  expect_identical(progress_lines(1), 0L)
  out <- utils::capture.output(
    invisible(call_routine("csFs", n = 10, fetchLimit = 1)))
  expect_identical(out[1:2], c("\t0%", "\t10%"))
})

test_that("trajectories that take no step still draw one block each", {
  for (args in list(list(zRelease = 1000), list(fetchLimit = 0),
                    list(fetchLimit = NaN), list(zRelease = NA))) {
    set.seed(8)
    expect_output(res <- do.call(call_routine, c(list("csFi", n = 3), args)),
                  "\t0%")
    after <- seed_state()
    expect_length(res$xOut, 0)
    set.seed(8)
    invisible(stats::rnorm(3 * 1003))
    expect_identical(after, seed_state(), label = deparse(args))
  }
})

test_that("NaN ends a trajectory without an error", {
  for (routine in routines) {
    expect_length(quiet_call(routine, uRelease = c(NaN, NA))$xOut, 0)
  }
})

test_that("release vectors shorter than uRelease are refused before drawing", {
  for (routine in routines) {
    set.seed(2)
    before <- seed_state()
    expect_error(call_routine(routine, uRelease = rep(3, 5), vRelease = 0,
                              wRelease = rep(0, 5)),
                 "vRelease has 1 elements but uRelease has N = 5",
                 fixed = TRUE, class = "std::invalid_argument")
    expect_error(call_routine(routine, uRelease = rep(3, 5),
                              vRelease = rep(0, 5), wRelease = numeric()),
                 "wRelease has 0 elements but uRelease has N = 5",
                 fixed = TRUE)
    expect_identical(seed_state(), before)
  }
})

test_that("longer release vectors are accepted, their extra elements ignored", {
  set.seed(6)
  short <- quiet_call("csFsRK4", uRelease = c(3, 4), vRelease = c(0.1, 0),
                      wRelease = c(0.2, -0.3))
  set.seed(6)
  long <- quiet_call("csFsRK4", uRelease = c(3, 4), vRelease = c(0.1, 0, 9),
                     wRelease = c(0.2, -0.3, 9, 9))
  expect_identical(long, short)
})

test_that("a zero time step is an error, not an endless loop", {
  for (routine in routines) {
    for (args in list(list(stepFraction = 0), list(sigmaWRatio = 0))) {
      expect_error(utils::capture.output(
        do.call(call_routine, c(list(routine), args))),
        "the time step is zero", class = "std::domain_error",
        label = paste(routine, names(args)))
    }
  }
})

test_that("a vanishing time step is an error, not an endless loop", {
  # dt tiny but not zero: z never changes and x creeps by 1e-300 m a step.
  for (routine in routines) {
    for (args in list(list(c0 = 1e300), list(c0 = -1e300),
                      list(stepFraction = 1e-320))) {
      expect_error(utils::capture.output(
        do.call(call_routine, c(list(routine), args))),
        "the time step is too small to move the particles",
        class = "std::domain_error", label = paste(routine, args))
    }
  }
})

# The R boundary of every routine: conversion of the fourteen arguments, its
# messages and their precedence, and the shape of the result.

extent_msg <- function(n) sprintf("Expecting a single value: [extent=%d].", n)
type_msg <- function(type) sprintf(
  "Not compatible with requested type: [type=%s; target=double].", type)

conversion_cases <- list(
  list(args = list(zRelease = c(1, 2)), msg = extent_msg(2)),
  list(args = list(fetchLimit = numeric()), msg = extent_msg(0)),
  list(args = list(uStar = "a"), msg = type_msg("character")),
  list(args = list(kappa = list(0.4)), msg = type_msg("list")),
  list(args = list(c0 = function() 1), msg = type_msg("closure")),
  list(args = list(vRelease = list()), msg = type_msg("list")),
  list(args = list(uRelease = NULL), msg = type_msg("NULL")),
  list(args = list(wRelease = c("a", "b", "c")), msg = type_msg("character")),
  # scalars before vectors
  list(args = list(invL = c(0, 1), uRelease = "a"), msg = extent_msg(2)),
  # the lowest-numbered scalar first
  list(args = list(zRelease = NULL, fetchLimit = "a"), msg = extent_msg(0)),
  list(args = list(sigmaVRatio = "a", stepFraction = 1:2),
       msg = type_msg("character")),
  # vectors from wRelease back to uRelease
  list(args = list(uRelease = NULL, wRelease = list()), msg = type_msg("list")),
  list(args = list(uRelease = NULL, vRelease = "v"),
       msg = type_msg("character"))
)

test_that("conversion failures give Rcpp's messages, first failure wins", {
  for (routine in routines) {
    for (case in conversion_cases) {
      expect_error(do.call(call_routine, c(list(routine), case$args)),
                   case$msg, fixed = TRUE, class = "Rcpp::not_compatible",
                   label = paste(routine, deparse(case$args)))
    }
  }
})

test_that("every scalar given as NULL fails with extent 0", {
  for (name in scalar_names) {
    args <- stats::setNames(list(NULL), name)
    expect_error(do.call(call_routine, c(list("csFs"), args)),
                 extent_msg(0), fixed = TRUE, label = name)
  }
})

test_that("a failed conversion leaves R's generator where it was", {
  set.seed(11)
  before <- seed_state()
  for (routine in routines) {
    expect_error(call_routine(routine, uRelease = "a"))
    expect_error(call_routine(routine, fetchLimit = NULL))
  }
  expect_identical(seed_state(), before)
})

test_that("integer, logical, raw and complex arguments are coerced", {
  for (routine in routines) {
    set.seed(3)
    ref <- quiet_call(routine, uRelease = c(3, 2), vRelease = c(0, 1),
                      wRelease = c(1, 0), zRelease = 2, sigmaVRatio = 2,
                      stepFraction = 1 / 40)
    set.seed(3)
    # R's own coercion warns that the imaginary part is dropped.
    expect_warning(coerced <- quiet_call(routine, uRelease = c(3L, 2L),
                          vRelease = c(FALSE, TRUE), wRelease = as.raw(1:0),
                          zRelease = 2L, sigmaVRatio = complex(real = 2,
                                                               imaginary = 5),
                          stepFraction = 1 / 40),
      "imaginary parts discarded")
    expect_identical(coerced, ref, label = routine)
  }
})

test_that("the result is five named columns and nothing else", {
  for (routine in routines) {
    set.seed(5)
    res <- quiet_call(routine, n = 20)
    expect_identical(names(attributes(res)), "names")
    expect_identical(names(res),
                     c("Traj_IDOut", "TimeOut", "xOut", "yOut", "wTDOut"))
    expect_type(res$Traj_IDOut, "integer")
    for (col in res[-1]) expect_type(col, "double")
    expect_identical(length(unique(lengths(res))), 1L)
    expect_gt(length(res$xOut), 0)
    for (col in res) expect_null(attributes(col))
  }
})

test_that("an empty call returns empty columns, draws nothing, prints nothing", {
  for (routine in routines) {
    set.seed(9)
    before <- seed_state()
    expect_silent(res <- call_routine(routine, n = 0))
    expect_identical(res, list(Traj_IDOut = integer(), TimeOut = numeric(),
                               xOut = numeric(), yOut = numeric(),
                               wTDOut = numeric()))
    expect_identical(seed_state(), before)
  }
})

test_that("the caller's vectors are left unchanged", {
  u <- c(3, 3.5); v <- c(0.2, -0.1); w <- c(0.1, 0.3)
  keep <- list(u, v, w)
  quiet_call("csFs", uRelease = u, vRelease = v, wRelease = w)
  expect_identical(list(u, v, w), keep)
})

# Calls whose trajectories the step loop's bounds end early: release
# velocities with missing values, the unstable routines in stable air
# (their closure is NaN above 1/(16 invL), here 2.1 m), and a trajectory carried
# beyond the downwind bound. A change is (element, value) of a release
# vector.
test_that("the result is the five columns alone where trajectories end early", {
  result_names <- c("Traj_IDOut", "TimeOut", "xOut", "yOut", "wTDOut")
  cases <- list(
    list(label = "missing release velocities", unstable_only = FALSE,
         change = list(uRelease = c(2, NaN), vRelease = c(5, NA),
                       wRelease = c(9, NaN)), scalars = list()),
    list(label = "unstable routines in stable air", unstable_only = TRUE,
         change = list(), scalars = list(invL = 0.03)),
    list(label = "beyond the downwind bound", unstable_only = FALSE,
         change = list(uRelease = c(4, -3e4), wRelease = c(4, -140)),
         scalars = list()))
  for (case in cases) {
    for (routine in routines) {
      if (case$unstable_only && !is_unstable(routine)) next
      label <- paste(routine, case$label)
      set.seed(31)
      vel <- release_velocities(12)
      for (v in names(case$change)) {
        at <- case$change[[v]][1]
        vel[[v]][at] <- case$change[[v]][2]
      }
      s <- utils::modifyList(default_scalars(routine), case$scalars)
      set.seed(32)
      lines <- utils::capture.output(res <- do.call(call_routine,
                                                    c(list(routine, n = 12), vel, s)))
      after <- seed_state()
      expect_identical(attributes(res), list(names = result_names), label = label)
      set.seed(32)
      # R's sqrt() warns of the NaN it gives where the closure has none.
      ref <- suppressWarnings(
        ref_run(routine, vel$uRelease, vel$vRelease, vel$wRelease, s))
      expect_identical(res, ref$catalogue, label = label)
      expect_identical(lines, paste0("\t", ref$progress, "%"), label = label)
      set.seed(32)
      invisible(stats::rnorm(sum(1003 * (1 + ref$steps %/% 334))))
      expect_identical(after, seed_state(), label = label)
      expect_gt(length(ref$away), 0, label = label)
      # The package's own entry point: the same catalogue and draws, and
      # the trajectories ended early, a missing release velocity apart.
      set.seed(32)
      utils::capture.output(own <- .Call(
        "Quorvane_exactTrajectories", routine, vel$uRelease, vel$vRelease,
        vel$wRelease, unname(s[scalar_names]), PACKAGE = "Quorvane"))
      expect_identical(own$catalogue, res, label = label)
      expect_identical(seed_state(), after, label = label)
      missing <- which(is.na(vel$uRelease) | is.na(vel$vRelease) |
                         is.na(vel$wRelease)) - 1L
      expect_identical(own$missingRelease, missing, label = label)
      expect_identical(own$ranAway, setdiff(ref$away, missing), label = label)
    }
  }
})

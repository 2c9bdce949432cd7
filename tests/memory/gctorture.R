# One call of each entry point under gctorture(TRUE): every allocation runs
# the garbage collector, so an R object the module forgot to protect is
# collected and its use shows up (under the sanitizer build, as a report).
library(Quorvane)

call_entry <- function(routine, u, v, w, z = 2, invL = 0.01, sf = 0.025,
                       fetch = 3, uStar = 0.3) {
  .Call(paste0("Quorvane_", routine), u, v, w, z, uStar, invL, 0.02, 1.25,
        2.5, 2, 0.4, 4.44, sf, fetch, PACKAGE = "Quorvane")
}
expect_error_msg <- function(expr, pattern) {
  msg <- tryCatch({ expr; NA_character_ }, error = conditionMessage)
  if (is.na(msg) || !grepl(pattern, msg, fixed = TRUE))
    stop("expected an error matching '", pattern, "', got: ", msg)
}

set.seed(1)
# Released just above z0 heading down: every call records touchdowns.
u <- c(3, 3.5); v <- c(0.1, -0.2); w <- c(4, 3)
results <- list()
gctorture(TRUE)
for (routine in c("csFs", "csFi", "csFsRK4", "csFiRK4")) {
  invL <- if (grepl("^csFi", routine)) -0.02 else 0.01
  utils::capture.output(
    results[[routine]] <- call_entry(routine, u, v, w, z = 0.021,
                                     invL = invL))
  expect_error_msg(call_entry(routine, u, v, w, z = c(1, 2)),
                   "Expecting a single value")
  # The error paths are shared by the routines: all of them once.
  if (routine != "csFs") next
  utils::capture.output(call_entry(routine, c(3L, 2L), c(TRUE, FALSE),
                                   as.raw(0:1), z = 2L, invL = invL))
  expect_error_msg(call_entry(routine, u, list(), w),
                   "Not compatible with requested type")
  expect_error_msg(call_entry(routine, NULL, v, "w"), "type=character")
  expect_error_msg(call_entry(routine, u, v, 0.1), "wRelease has 1 elements")
  expect_error_msg(utils::capture.output(call_entry(routine, u, v, w, sf = 0)),
                   "the time step is zero")
  expect_error_msg(utils::capture.output(call_entry(routine, u, v, w,
                                                    sf = 1e-320)),
                   "the time step is too small")
}
# The helpers and the threaded engine (two threads), once each.
scalars <- list(0.021, 0.3, -0.02, 0.02, 1.25, 2.5, 2, 0.4, 4.44, 0.025, 3)
facts <- .Call("Quorvane_moduleFacts", PACKAGE = "Quorvane")
stats <- .Call("Quorvane_velocityStatistics", "csFi", scalars,
               PACKAGE = "Quorvane")
step <- .Call("Quorvane_singleStep", "csFiRK4", c(1, 3, 0, 0.2),
              c(0.1, -0.2, 0.3), scalars, PACKAGE = "Quorvane")
utils::capture.output(
  exact <- .Call("Quorvane_exactTrajectories", "csFiRK4", c(u, NaN), c(v, 0),
                 c(w, 0), scalars, PACKAGE = "Quorvane"))
threaded <- .Call("Quorvane_threads", "csFiRK4", scalars, 0, 40, 1,
                  2L, 8L, TRUE, 1L, PACKAGE = "Quorvane")
replayed <- .Call("Quorvane_threadsReplay", "csFs", scalars, u, v, w,
                  rnorm(2 * 1003 * 3), c(0, 3 * 1003), 2L, 1L,
                  PACKAGE = "Quorvane")
expect_error_msg(.Call("Quorvane_threads", "csFs",
                       replace(scalars, 10, list(0)), 0, 40, 1, 2L, 8L,
                       FALSE, 0L, PACKAGE = "Quorvane"), "the time step is zero")
gctorture(FALSE)
stopifnot(identical(facts$scalars[1], "zRelease"), length(stats) == 5,
          length(step) == 7, length(threaded$catalogue$xOut) > 0,
          length(exact$catalogue$xOut) > 0, identical(exact$missingRelease, 2L),
          is.integer(threaded$catalogue$Traj_IDOut))

for (routine in names(results)) {
  r <- results[[routine]]
  stopifnot(identical(names(r), c("Traj_IDOut", "TimeOut", "xOut", "yOut",
                                  "wTDOut")),
            is.integer(r$Traj_IDOut), length(r$xOut) > 0)
}
cat("gctorture pass: all entry points ok\n")

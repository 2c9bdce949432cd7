# The threaded engine: its streams, its driver and merge (identical for any
# number of threads and chunk size, and the exact routines when fed R's
# stream), its errors, and its statistics against the exact engine.

threads_run <- function(routine, n, seed = 11, threads = 1L, chunk = 256L,
                        first = 0, vector = FALSE, lateral = 0L, ...) {
  s <- utils::modifyList(default_scalars(routine), list(...))
  .Call("Quorvane_threads", routine, unname(s[scalar_names]), first, n, seed,
        as.integer(threads), as.integer(chunk), vector, lateral,
        PACKAGE = "Quorvane")
}

# The routines with a vector form on this processor.
vector_routines <- Filter(function(r) Quorvane:::threads_form(r) == "vector",
                          routines)

test_that("where the build and processor offer the vector form, every routine has it", {
  # A step that stops being generic over the lane type would drop its
  # routine to the scalar form (2 to 3.5 times slower) without a word.
  skip_if(length(vector_routines) == 0, "no vector form on this build or processor")
  expect_setequal(vector_routines, routines)
})

test_that("a trajectory's stream depends on the seed and its index alone", {
  stream <- function(seed, k) {
    .Call("Quorvane_streamNormals", seed, k, 3L, PACKAGE = "Quorvane")
  }
  expect_identical(stream(2026, 0), c(-0x1.118021252a9d4p-1,
                                      -0x1.2339a0fc4cfacp-1,
                                      -0x1.366b7647883adp-2))
  expect_identical(stream(2026, 1), c(0x1.0dacec3bbf594p+0,
                                      -0x1.4c798ef53fe98p-3,
                                      0x1.bca1a8c0c3107p-2))
  expect_false(identical(stream(2027, 0), stream(2026, 0)))
})

test_that("catalogues are identical for any thread count and chunk size", {
  forms <- rbind(data.frame(routine = routines, vector = FALSE),
                 data.frame(routine = vector_routines,
                            vector = rep(TRUE, length(vector_routines))))
  for (i in seq_len(nrow(forms))) {
    routine <- forms$routine[i]
    vector <- forms$vector[i]
    label <- paste(routine, if (vector) "vector" else "scalar")
    one <- threads_run(routine, 300, threads = 1, chunk = 256, vector = vector)
    expect_gt(length(one$catalogue$xOut), 0)
    expect_identical(one$form, if (vector) "vector" else "scalar")
    for (case in list(c(2, 256), c(3, 7), c(3, 1), c(2, 1000))) {
      expect_identical(threads_run(routine, 300, threads = case[1],
                                   chunk = case[2], vector = vector), one,
                       label = paste(label, paste(case, collapse = " ")))
    }
    # Slices of a run make the run.
    a <- threads_run(routine, 120, threads = 2, first = 0, vector = vector)
    b <- threads_run(routine, 180, threads = 3, first = 120, vector = vector)
    joined <- Map(c, a$catalogue, b$catalogue)
    expect_identical(joined, one$catalogue, label = paste(label, "slices"))
  }
})

test_that("runs drawn in one call are the runs drawn alone", {
  # Routines, sizes, slices, seeds, lateral modes and forms mixed in one
  # pool of threads.
  cases <- list(
    list(routine = routines[1], n = 300, first = 0, seed = 11, lateral = 0L, vector = FALSE),
    list(routine = routines[length(routines)], n = 57, first = 120, seed = 3,
         lateral = 2L, vector = length(vector_routines) > 0),
    list(routine = routines[2], n = 0, first = 0, seed = 5, lateral = 1L, vector = FALSE),
    list(routine = routines[3], n = 180, first = 0, seed = 11, lateral = 1L,
         vector = length(vector_routines) > 0))
  cases <- lapply(cases, function(k) {
    if (k$vector && !k$routine %in% vector_routines) k$vector <- FALSE
    k
  })
  alone <- lapply(cases, function(k) {
    threads_run(k$routine, k$n, seed = k$seed, threads = 2, first = k$first,
                vector = k$vector, lateral = k$lateral)
  })
  batch <- lapply(cases, function(k) {
    list(k$routine, unname(default_scalars(k$routine)[scalar_names]), k$first, k$n,
         k$seed, 16L, k$vector, k$lateral)
  })
  for (threads in c(1L, 3L)) {
    together <- .Call("Quorvane_threadsBatch", batch, threads, PACKAGE = "Quorvane")
    expect_identical(together, alone, label = paste(threads, "threads"))
  }
  expect_error(.Call("Quorvane_threadsBatch", list(batch[[1]][1:7]), 2L,
                     PACKAGE = "Quorvane"), "each run needs")
  # Drawn in the background while R goes on: the same; a handle is spent
  # once collected, and a batch stopped or dropped leaves no thread.
  started <- .Call("Quorvane_threadsBatchStart", batch, 3L, PACKAGE = "Quorvane")
  expect_identical(.Call("Quorvane_threadsBatchWait", started, PACKAGE = "Quorvane"),
                   alone)
  expect_error(.Call("Quorvane_threadsBatchWait", started, PACKAGE = "Quorvane"),
               "already collected")
  big <- batch[1]
  big[[1]][[4]] <- 2e5
  stopped <- .Call("Quorvane_threadsBatchStart", big, 2L, PACKAGE = "Quorvane")
  expect_null(.Call("Quorvane_threadsBatchStop", stopped, PACKAGE = "Quorvane"))
  expect_error(.Call("Quorvane_threadsBatchWait", stopped, PACKAGE = "Quorvane"),
               "already collected")
  dropped <- .Call("Quorvane_threadsBatchStart", big, 2L, PACKAGE = "Quorvane")
  rm(dropped)
  invisible(gc())
  expect_error(.Call("Quorvane_threadsBatchStart", list(batch[[1]][1:7]), 2L,
                     PACKAGE = "Quorvane"), "each run needs")
})

test_that("the vector form follows the scalar form's trajectories", {
  skip_if(length(vector_routines) == 0, "no vector form on this processor")
  for (routine in vector_routines) {
    s <- threads_run(routine, 2000, seed = 3, threads = 2)
    v <- threads_run(routine, 2000, seed = 3, threads = 2, vector = TRUE)
    # The same streams, rounded differently in the last bits: nearly every
    # trajectory touches down as often, and then at the same places to
    # within rounding.
    count <- function(r) tabulate(r$catalogue$Traj_IDOut + 1L, 2000)
    same <- count(s) == count(v)
    expect_gt(mean(same), 0.99, label = paste(routine, "same touchdowns"))
    rows <- function(r) r$catalogue$xOut[same[r$catalogue$Traj_IDOut + 1L]]
    expect_lt(max(abs(rows(v) - rows(s))), 1e-9,
              label = paste(routine, "touchdown positions"))
    expect_false(identical(s$catalogue, v$catalogue))
    # The vector form draws every lane's triplets at once from the lanes'
    # streams: the deviates each lane draws on its own, bit for bit (tails,
    # wedges and rejections included).
    own <- threads_run(routine, 2000, seed = 3, threads = 2, vector = 2L)
    expect_identical(v, own, label = paste(routine, "vector draws"))
  }
})

test_that("fed R's stream in the exact order, the driver is the exact routine", {
  for (routine in routines) {
    s <- default_scalars(routine)
    set.seed(21)
    vel <- release_velocities(12)
    set.seed(22)
    exact <- do.call(quiet_call, c(list(routine), vel, s))
    # The exact routine's consumption: a block per trajectory and one more
    # per 334 steps.
    set.seed(22)
    steps <- ref_run(routine, vel$uRelease, vel$vRelease, vel$wRelease,
                     s)$steps
    blocks <- 1003 * (1 + steps %/% 334)
    set.seed(22)
    deviates <- stats::rnorm(sum(blocks))
    offsets <- c(0, cumsum(blocks))[seq_along(blocks)]
    for (threads in c(1L, 3L)) {
      got <- .Call("Quorvane_threadsReplay", routine,
                   unname(s[scalar_names]), vel$uRelease, vel$vRelease,
                   vel$wRelease, deviates, offsets, threads, 2L,
                   PACKAGE = "Quorvane")
      expect_identical(got$catalogue, exact, label = paste(routine, threads))
      expect_identical(got$steps, sum(as.numeric(steps)))
    }
  }
})

test_that("a zero time step on two threads is an R error, not a crash", {
  for (routine in routines) for (vector in c(FALSE, TRUE)) {
    expect_error(threads_run(routine, 50, threads = 2L, stepFraction = 0,
                             vector = vector),
                 "the time step is zero")
    expect_error(threads_run(routine, 50, threads = 2L, c0 = 1e300,
                             vector = vector),
                 "time step is too small")
  }
})

test_that("touchdowns() with the threaded engine leaves R's generator alone", {
  set.seed(4)
  before <- seed_state()
  a <- touchdowns(2, 0.35, -40, 0.03, n = 500, fetch = 60,
                  engine = "threads", seed = 99, threads = 1)
  b <- touchdowns(2, 0.35, -40, 0.03, n = 500, fetch = 60,
                  engine = "threads", seed = 99, threads = 3)
  expect_identical(seed_state(), before)
  expect_identical(a, b)
  expect_identical(attr(a, "inputs")$engine, "threads")
  expect_identical(attr(a, "inputs")$seed, 99)
  expect_null(attr(a, "inputs")$threads)
  # Without a seed, one comes from R's generator.
  set.seed(5)
  c1 <- touchdowns(2, 0.35, -40, 0.03, n = 100, fetch = 60, engine = "threads")
  set.seed(5)
  c2 <- touchdowns(2, 0.35, -40, 0.03, n = 100, fetch = 60, engine = "threads")
  expect_identical(c1, c2)
  expect_error(touchdowns(2, 0.35, -40, 0.03, n = 10, seed = 1, engine = "exact"),
               "seed, threads and vector are for engine = \"threads\"")
  expect_error(touchdowns(2, 0.35, -40, 0.03, n = 10, engine = "threads",
                          seed = 1, vector = NA), "vector must be TRUE or FALSE")
  # The form is kept with the inputs; FALSE keeps the scalar form.
  expect_identical(attr(a, "inputs")$form, Quorvane:::threads_form("csFiRK4"))
  scalar <- touchdowns(2, 0.35, -40, 0.03, n = 500, fetch = 60,
                       engine = "threads", seed = 99, threads = 2,
                       vector = FALSE)
  expect_identical(attr(scalar, "inputs")$form, "scalar")
  expect_output(print(scalar), "threads engine, seed 99, scalar form")
  old <- options(Quorvane.vector = FALSE)
  on.exit(options(old))
  expect_identical(touchdowns(2, 0.35, -40, 0.03, n = 500, fetch = 60,
                              engine = "threads", seed = 99), scalar)
  expect_error(touchdowns(2, 0.35, -40, 0.03, n = 10, engine = "threads",
                          seed = -1), "seed must be a whole number")
  expect_error(touchdowns(2, 0.35, -40, 0.03, n = 10, engine = "threads",
                          seed = 1, threads = 0), "threads must be a positive")
})

# Per-trajectory statistics of a catalogue: touchdowns and the C/Q sum
# 2 * sum(1/|w|) inside a source (the trajectory is the unit: its own
# touchdowns are correlated), with standard errors of their means.
trajectory_stats <- function(td, sensor, source, wind) {
  n <- attr(td, "inputs")$n
  pos <- map_touchdowns(td, sensor, wind)
  inside <- Quorvane:::in_polygon(as.matrix(source), pos$x, pos$y)
  count <- tabulate(td$Traj_IDOut + 1L, n)
  cq <- numeric(n)
  sums <- tapply(2 / abs(td$wTDOut[inside]), td$Traj_IDOut[inside], sum)
  cq[as.integer(names(sums)) + 1L] <- sums
  first <- !duplicated(td$Traj_IDOut)
  list(count = mean(count), count_se = sd(count) / sqrt(n),
       cq = mean(cq), cq_se = sd(cq) / sqrt(n),
       first_w = abs(td$wTDOut[first]))
}

test_that("the threaded engine is statistically the exact engine", {
  slow_test()
  field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  cases <- expand.grid(L = c(-40, 60), integrator = c("euler", "rk4"),
                       sensor = c("point", "line"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    sensor <- if (case$sensor == "point") sensor_point(50, 10, 2) else
      sensor_line(c(45, 45), c(-10, 30), 2)
    run <- function(engine) {
      if (engine == "exact") set.seed(100 + i)
      touchdowns(2, 0.35, case$L, 0.03, n = 4000, fetch = 70,
                 integrator = case$integrator, engine = engine,
                 seed = if (engine == "threads") 200 + i, threads = if
                 (engine == "threads") 2)
    }
    e <- trajectory_stats(run("exact"), sensor, field, 270)
    # Both forms of the threaded engine's closures (the vector form where
    # the processor has one).
    for (vector in c(FALSE, TRUE)) {
      options(Quorvane.vector = vector)
      t <- trajectory_stats(run("threads"), sensor, field, 270)
      options(Quorvane.vector = NULL)
      label <- paste(c(case, if (vector) "vector" else "scalar"), collapse = " ")
      expect_lt(abs(e$count - t$count), 4 * sqrt(e$count_se^2 + t$count_se^2),
                label = paste(label, "touchdowns per trajectory"))
      expect_lt(abs(e$cq - t$cq), 4 * sqrt(e$cq_se^2 + t$cq_se^2),
                label = paste(label, "C/Q"))
      # 1/|w| has a heavy tail: its distribution (one touchdown per
      # trajectory, so independent draws) by a rank test.
      expect_gt(stats::ks.test(e$first_w, t$first_w)$p.value, 1e-3,
                label = paste(label, "|w| at the first touchdown"))
    }
  }
})
